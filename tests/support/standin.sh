#!/bin/bash
# Stand-in for a server tool on the test sshd account. Installed once per tool name (a copy named
# yum, rpm, sudo, ...); answers from the scenario the test wrote under $QUILLON_SCENARIO_DIR:
#   <tool>/p0001/{pattern,out,err,rc,delay,run}  checked in order; the first whose pattern is a
#                                                  substring of the argument line answers
#   <tool>/default/{out,err,rc,delay,run}         otherwise
# With no scenario at all the tool prints nothing and exits 0. Every call is appended to
# calls.log as "<tool> <arguments>".
# Apart from `sleep`, it starts no process of its own: a test peer stands for many servers on one
# machine, and the runs that go side by side must not wait for its processor.
tool=${0##*/}
dir="${QUILLON_SCENARIO_DIR:?QUILLON_SCENARIO_DIR is not set}"
printf '%s %s\n' "$tool" "$*" >>"$dir/calls.log"

if [ "$tool" = sudo ]; then
    # Password-less sudo: drop the options, run the rest (su - user [-c cmd] runs bash).
    while [ $# -gt 0 ]; do
        case "$1" in
        -n | -E | -H | -S | -i | -k) shift ;;
        -u) shift 2 ;;
        --) shift; break ;;
        *) break ;;
        esac
    done
    [ $# -eq 0 ] && exit 0
    if [ "$1" = su ]; then
        shift
        while [ $# -gt 0 ]; do
            case "$1" in
            - | -l | --login) shift ;;
            -c) exec bash -c "$2" ;;
            *) shift ;; # the account name: everything runs as the test account
            esac
        done
        exec bash -s
    fi
    exec "$@"
fi

# Sets REPLY to the text of file $1 as `$(cat "$1")` gives it: without its trailing newlines.
slurp() {
    IFS= read -r -d '' REPLY <"$1"
    while [[ "$REPLY" == *$'\n' ]]; do REPLY=${REPLY%$'\n'}; done
}

# The whole of file $1 on standard output (or $2 with "err"), as it stands.
emit() {
    local text
    IFS= read -r -d '' text <"$1"
    if [ "${2:-}" = err ]; then printf '%s' "$text" >&2; else printf '%s' "$text"; fi
}

args="$*"
pick=""
if [ -d "$dir/$tool" ]; then
    for s in "$dir/$tool"/p*; do
        [ -f "$s/pattern" ] || continue
        slurp "$s/pattern"
        if [[ "$args" == *"$REPLY"* ]]; then
            pick=$s
            break
        fi
    done
    if [ -z "$pick" ] && [ -d "$dir/$tool/default" ]; then pick="$dir/$tool/default"; fi
fi
[ -z "$pick" ] && exit 0
if [ -s "$pick/delay" ]; then
    slurp "$pick/delay"
    sleep "$REPLY"
fi
[ -f "$pick/out" ] && emit "$pick/out"
[ -f "$pick/err" ] && emit "$pick/err" err
if [ -f "$pick/run" ]; then
    # shellcheck source=/dev/null
    . "$pick/run"
fi
rc=0
if [ -s "$pick/rc" ]; then
    slurp "$pick/rc"
    rc=$REPLY
fi
exit "$rc"
