#!/bin/bash
# Viro Rodav podman hosts: records which containers run before an update, under the
# application account that owns them, so that the post-patch script can restart missing ones.

# The application account: the first owner of a conmon or podman process.
# shellcheck disable=SC2009 # pgrep cannot match the whole command line the same way
APP_USER=$(ps aux | grep -E "conmon|podman" | grep -v grep | awk '{print $1}' | sort -u | head -1)
if [ -z "${APP_USER}" ]; then
    echo "FL_NO_PODS"
    exit 0
fi
echo "FL_USER=${APP_USER}"

# Stores standard input as $1 through a private file of this account (see the pre-patch script):
# a file of that name left by another account is never written through nor kept.
store() {
    local tmp
    tmp=$(mktemp "$1.XXXXXXXXXX") || return 1
    if cat > "${tmp}" && mv -f -T "${tmp}" "$1" && [ -O "$1" ] && [ ! -L "$1" ]; then
        return 0
    fi
    rm -f "${tmp}"
    echo "ECHEC ecriture : $1"
    return 1
}

SNAPSHOT="/tmp/fl_pods_avant_$(hostname)_$(date +%Y%m%d_%H%M).txt"
# $(id -u) is expanded by the application account's shell: its own runtime directory. The
# snapshot is written by this account, not through sudo. Without it the run stops here: the
# post-patch script would restart from whatever file holds that name.
# shellcheck disable=SC2016
sudo su - "${APP_USER}" -c 'XDG_RUNTIME_DIR=/run/user/$(id -u) podman ps --format "{{.Names}}" --filter "status=running"' \
    | store "${SNAPSHOT}" || exit 0
# Counted on the snapshot just written, the newest one, whatever older ones remain.
echo "FL_PODS_SAVED=$(wc -l < "${SNAPSHOT}")"

if command -v boo_manage > /dev/null 2>&1 \
    || sudo su - "${APP_USER}" -c "which boo_manage" > /dev/null 2>&1; then
    sudo su - "${APP_USER}" -c "boo_manage -a -c status" 2>/dev/null || true
fi

echo "FL_PRE_OK"
