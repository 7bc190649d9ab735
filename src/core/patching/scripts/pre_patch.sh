#!/bin/bash
# Records, before an update, the running services and the listening sockets of this host, so
# that the post-patch script can tell what disappeared or appeared.
HOSTNAME=$(hostname)
SNAPSHOT_DIR=/tmp
SERVICES="${SNAPSHOT_DIR}/brevik_services_avant_${HOSTNAME}.txt"
PORTS="${SNAPSHOT_DIR}/brevik_ports_avant_${HOSTNAME}.txt"
PORTS_DETAIL="${SNAPSHOT_DIR}/brevik_ports_detail_avant_${HOSTNAME}.txt"

# "port process" for every socket below 32768 whose process is visible to this account.
port_detail() {
    awk 'NR > 1 && $7 != "" {
        name = ""
        if (match($7, /users:\(\("[^"]*"/))
            name = substr($7, RSTART + 9, RLENGTH - 10)
        n = split($5, parts, ":")
        port = parts[n]
        if (name != "" && port + 0 < 32768)
            print port " " name
    }'
}

# Stores standard input as $1. /tmp is shared: the text goes to a private file first, which then
# takes the name; a file of that name left by another account can be neither written through nor
# replaced, and then the store fails instead of leaving someone else's file in place.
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

STORED=yes
systemctl list-units --type=service --state=running --no-pager | awk '{print $1}' \
    | grep '\.service$' | store "${SERVICES}" || STORED=no
echo "Services sauvegardes : $(wc -l < "${SERVICES}")"

ss -tlnup | store "${PORTS}" || STORED=no
ss -tlnup | port_detail | sort -u | store "${PORTS_DETAIL}" || STORED=no
echo "Ports sauvegardes : $(grep -c LISTEN "${PORTS}")"

# The post-patch comparison trusts these files only when this run wrote all of them.
if [ "${STORED}" = yes ]; then
    echo "PRE_PATCH_OK"
fi
