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

systemctl list-units --type=service --state=running --no-pager | awk '{print $1}' \
    | grep '\.service$' > "${SERVICES}"
echo "Services sauvegardes : $(wc -l < "${SERVICES}")"

ss -tlnup > "${PORTS}"
ss -tlnup | port_detail | sort -u > "${PORTS_DETAIL}"
echo "Ports sauvegardes : $(grep -c LISTEN "${PORTS}")"

echo "PRE_PATCH_OK"
