#!/bin/bash
# Stand-in for a server tool on the test sshd account. Installed once per tool name (a copy named
# yum, rpm, sudo, ...); answers from the scenario the test wrote under $QUILLON_SCENARIO_DIR:
#   <tool>/p0001/{pattern,out,err,rc,delay,run}  checked in order; the first whose pattern is a
#                                                  substring of the argument line answers
#   <tool>/default/{out,err,rc,delay,run}         otherwise
# With no scenario at all the tool prints nothing and exits 0. Every call is appended to
# calls.log as "<tool> <arguments>".
tool=$(basename "$0")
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

args="$*"
pick=""
if [ -d "$dir/$tool" ]; then
    for s in "$dir/$tool"/p*; do
        [ -f "$s/pattern" ] || continue
        pat=$(cat "$s/pattern")
        if [[ "$args" == *"$pat"* ]]; then
            pick=$s
            break
        fi
    done
    if [ -z "$pick" ] && [ -d "$dir/$tool/default" ]; then pick="$dir/$tool/default"; fi
fi
[ -z "$pick" ] && exit 0
if [ -s "$pick/delay" ]; then sleep "$(cat "$pick/delay")"; fi
[ -f "$pick/out" ] && cat "$pick/out"
[ -f "$pick/err" ] && cat "$pick/err" >&2
if [ -f "$pick/run" ]; then
    # shellcheck source=/dev/null
    . "$pick/run"
fi
rc=0
[ -s "$pick/rc" ] && rc=$(cat "$pick/rc")
exit "$rc"
