#!/bin/bash
# Viro Rodav podman hosts: restarts, after an update, the containers of the newest pre-patch
# snapshot that no longer run.

# shellcheck disable=SC2009 # same account lookup as the pre-patch script
APP_USER=$(ps aux | grep -E "conmon|podman" | grep -v grep | awk '{print $1}' | sort -u | head -1)
if [ -z "${APP_USER}" ]; then
    echo "FL_NO_PODS"
    exit 0
fi
echo "FL_USER=${APP_USER}"

# The newest snapshot of this host that this account wrote: another account's file of the same
# form would choose the containers started. The names come from the glob itself, never from a
# listing split into words, where a name holding a blank and a "*" would name files of the
# current folder.
SNAPSHOT=""
for candidate in /tmp/fl_pods_avant_"$(hostname)"_*.txt; do
    if [ -f "${candidate}" ] && [ -O "${candidate}" ] && [ ! -L "${candidate}" ]; then
        if [ -z "${SNAPSHOT}" ] || [ "${candidate}" -nt "${SNAPSHOT}" ]; then
            SNAPSHOT=${candidate}
        fi
    fi
done
if [ -z "${SNAPSHOT}" ]; then
    echo "FL_NO_SNAPSHOT"
    sudo su - "${APP_USER}" -c "boo_manage -a -c start" 2>/dev/null || true
    exit 0
fi

# shellcheck disable=SC2016 # $(id -u) is expanded by the application account's shell
RUNNING=$(sudo su - "${APP_USER}" -c 'XDG_RUNTIME_DIR=/run/user/$(id -u) podman ps --format "{{.Names}}"')

COUNT=0
# The snapshot comes in on descriptor 3 and the start commands read /dev/null: a tool that reads
# its input can neither swallow the names still to come nor wait on the session's input.
while IFS= read -r -u 3 pod; do
    # An empty line names no container: nothing to start.
    [ -z "${pod}" ] && continue
    if ! printf '%s\n' "${RUNNING}" | grep -qxF -- "${pod}"; then
        echo "FL_RESTART=${pod}"
        # The name comes from a file in /tmp: quoted so that it stays one word.
        quoted=$(printf '%q' "${pod}")
        sudo su - "${APP_USER}" -c "boo_manage -p ${quoted} -c start" </dev/null 2>/dev/null \
            || sudo su - "${APP_USER}" -c "XDG_RUNTIME_DIR=/run/user/\$(id -u) podman start ${quoted}" </dev/null 2>/dev/null
        COUNT=$((COUNT + 1))
    fi
done 3< "${SNAPSHOT}"

if [ "${COUNT}" -eq 0 ]; then
    echo "FL_ALL_OK"
else
    echo "FL_RESTARTED=${COUNT}"
fi

sudo su - "${APP_USER}" -c "boo_manage -a -c status" 2>/dev/null || true

echo "FL_POST_OK"
