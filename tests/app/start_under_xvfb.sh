#!/usr/bin/env bash
# Starts the real program under Xvfb. A store that is not a SQLite file and a first start without
# the deployment file stop it with an error box and touch nothing. On an empty home the store is
# created with "admin", the login dialog shows, the seed password leads through the forced change
# into the main window, and the audit log holds LOGIN, CHANGE_PASSWORD and APP_START. Once that
# store exists, a missing, incomplete or invalid deployment file still stops the program with an
# error box, store and settings file untouched.
# Usage: start_under_xvfb.sh <quillon executable> <folder for screenshots>
set -euo pipefail
exe=$1
shots=$2
mkdir -p "$shots"

home=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Xvfb picks a free display and writes its number on fd 3.
displayfile="$home/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
[ -s "$displayfile" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$displayfile")"
export DISPLAY

seed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["admin_seed_password"])' \
  "$(dirname "$exe")/quillon.deploy.json")

wait_window() { # name, a regular expression
  local id
  id=$(timeout 90 xdotool search --sync --onlyvisible --name "$1" | head -n1) || fail "no window \"$1\""
  echo "$id"
}
type_in() { xdotool type --delay 20 "$1"; }

# An error box at start: dismissed with Return, the program ends with status 1.
expect_start_error() { # home, executable, screenshot name
  HOME="$1" "$2" >/dev/null 2>&1 &
  app_pid=$!
  local box
  box=$(wait_window "^Erreur$")
  sleep 0.5
  import -window root "$shots/$3"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  [ "$rc" -eq 1 ] || fail "$3: exit status $rc"
}

# 1. A store that is not a SQLite file: refused, the file left byte for byte.
bad_home="$home/bad"
mkdir -p "$bad_home"
printf 'notes, not a database\n%.0s' $(seq 50) >"$bad_home/.quillon.db"
cp "$bad_home/.quillon.db" "$home/bad.copy"
expect_start_error "$bad_home" "$exe" bad_store.png
cmp -s "$bad_home/.quillon.db" "$home/bad.copy" || fail "the bad store was changed"

# 2. A first start without a deployment file beside the executable: no store is created.
lone="$home/lone"
mkdir -p "$lone/home"
cp "$exe" "$lone/quillon"
expect_start_error "$lone/home" "$lone/quillon" no_deployment.png
[ ! -e "$lone/home/.quillon.db" ] || fail "a store was created without a seed password"

# 3. An empty home: the store is created and the way in goes through the forced change.
HOME="$home" "$exe" >"$home/out.log" 2>&1 &
app_pid=$!

login=$(wait_window "VARNOR Quillon - Connexion")
users=$(sqlite3 "$home/.quillon.db" "SELECT username||'|'||role||'|'||must_change_pwd||'|'||length(password_hash) FROM users")
[ "$users" = "admin|admin|1|97" ] || fail "store holds: $users"
sleep 0.5
import -window root "$shots/login.png"

xdotool windowfocus --sync "$login"
type_in admin; xdotool key Tab; type_in "$seed"; xdotool key Return

change=$(wait_window "Changement de mot de passe")
xdotool windowfocus --sync "$change"
sleep 0.3
type_in "Nouveau-2026"; xdotool key Tab; type_in "Nouveau-2026"; xdotool key Return

# The title's dash is not ASCII; match around it.
wait_window "^VARNOR Linux Quillon v2\.0 .* admin \(admin\)$" >/dev/null
sleep 1
import -window root "$shots/main.png"

actions=$(sqlite3 "$home/.quillon.db" "SELECT group_concat(action, ',') FROM (SELECT action FROM audit_log ORDER BY id)")
[ "$actions" = "LOGIN,CHANGE_PASSWORD,APP_START" ] || fail "audit log holds: $actions"
must=$(sqlite3 "$home/.quillon.db" "SELECT must_change_pwd FROM users WHERE username='admin'")
[ "$must" = "0" ] || fail "must_change_pwd still $must"
kill -0 "$app_pid" || fail "the program is not running"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# 4. A store that exists does not make a missing or broken deployment file harmless: the same
#    error box, and neither the store nor the settings file is touched.
printf '{\n  "psmp": "psmp.site.example",\n  "timeout": 25\n}' >"$home/.quillon_settings.json"
cp "$home/.quillon.db" "$home/store.copy"
cp "$home/.quillon_settings.json" "$home/settings.copy"
expect_start_error "$home" "$lone/quillon" no_deployment_with_store.png
broken="$home/broken"
mkdir -p "$broken"
cp "$exe" "$broken/quillon"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); del d["psmp"]; json.dump(d, open(sys.argv[2], "w"))' \
  "$(dirname "$exe")/quillon.deploy.json" "$broken/quillon.deploy.json"
expect_start_error "$home" "$broken/quillon" broken_deployment_with_store.png
printf '{"psmp": ' >"$broken/quillon.deploy.json"
expect_start_error "$home" "$broken/quillon" invalid_deployment_with_store.png
cmp -s "$home/.quillon.db" "$home/store.copy" || fail "the store was changed"
cmp -s "$home/.quillon_settings.json" "$home/settings.copy" || fail "the settings file was changed"
echo "OK: started under $DISPLAY, screenshots in $shots"
