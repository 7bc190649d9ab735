#!/bin/bash
# Takes the picture of the pre-patch script again after an update, compares both and reports
# what disappeared (ALERTE) and what appeared (WARN). The report also goes to a file in /tmp.
HOSTNAME=$(hostname)
SNAPSHOT_DIR=/tmp
RAPPORT="/tmp/rapport_patching_${HOSTNAME}_$(date +%Y%m%d_%H%M).txt"
SERVICES_AVANT="${SNAPSHOT_DIR}/brevik_services_avant_${HOSTNAME}.txt"
SERVICES_APRES="${SNAPSHOT_DIR}/brevik_services_apres_${HOSTNAME}.txt"
PORTS_AVANT="${SNAPSHOT_DIR}/brevik_ports_avant_${HOSTNAME}.txt"
PORTS_APRES="${SNAPSHOT_DIR}/brevik_ports_apres_${HOSTNAME}.txt"
DETAIL_AVANT="${SNAPSHOT_DIR}/brevik_ports_detail_avant_${HOSTNAME}.txt"
DETAIL_APRES="${SNAPSHOT_DIR}/brevik_ports_detail_apres_${HOSTNAME}.txt"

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

# Stores standard input as $1 through a private file of this account (see the pre-patch script):
# a file of that name left by another account is never written through nor kept.
store() {
    local tmp
    tmp=$(mktemp "$1.XXXXXXXXXX") || return 1
    if cat > "${tmp}" && mv -f -T "${tmp}" "$1" && [ -O "$1" ] && [ ! -L "$1" ]; then
        return 0
    fi
    rm -f "${tmp}"
    return 1
}

# True when $1 is a plain file of this account: the pictures compared must be this account's own,
# never a file someone else put under the same name.
own() {
    [ -f "$1" ] && [ -O "$1" ] && [ ! -L "$1" ]
}

# Printed and kept for the report, which is written once at the end: its name can be foreseen,
# so another account may have put a file, a link or a pipe there first.
REPORT_TEXT=""
report() {
    echo "$1"
    REPORT_TEXT+="$1"$'\n'
}

# Prints the OK line when the list is empty, otherwise the heading and the list.
section() {
    local list=$1 ok=$2 heading=$3
    if [ -z "${list}" ]; then
        report "${ok}"
    else
        report "${heading}"
        report "${list}"
    fi
}

systemctl list-units --type=service --state=running --no-pager | awk '{print $1}' \
    | grep '\.service$' | store "${SERVICES_APRES}"
ss -tlnup | store "${PORTS_APRES}"
ss -tlnup | port_detail | sort -u | store "${DETAIL_APRES}"

for f in SERVICES_AVANT SERVICES_APRES PORTS_AVANT PORTS_APRES DETAIL_AVANT DETAIL_APRES; do
    if ! own "${!f}"; then
        [ -e "${!f}" ] && report "ALERTE fichier d'un autre compte ignore : ${!f}"
        printf -v "${f}" '%s' /dev/null
    fi
done

# User manager units come and go with logins; setroubleshootd starts on demand.
SVC_DISPARUS=$(comm -23 <(sort "${SERVICES_AVANT}") <(sort "${SERVICES_APRES}") | grep -v 'user@')
SVC_NOUVEAUX=$(comm -13 <(sort "${SERVICES_AVANT}") <(sort "${SERVICES_APRES}") \
    | grep -v -e 'setroubleshootd' -e 'user@')

report "--- SERVICES ---"
report "Avant: $(wc -l < "${SERVICES_AVANT}") | Apres: $(wc -l < "${SERVICES_APRES}")"
section "${SVC_DISPARUS}" "OK - Aucun service disparu" "ALERTE services disparus:"
section "${SVC_NOUVEAUX}" "OK - Aucun nouveau service" "WARN nouveaux services:"

PORTS_DISPARUS=$(comm -23 <(sort "${DETAIL_AVANT}") <(sort "${DETAIL_APRES}"))
PORTS_NOUVEAUX=$(comm -13 <(sort "${DETAIL_AVANT}") <(sort "${DETAIL_APRES}"))

report "--- PORTS ---"
report "Avant: $(grep -c LISTEN "${PORTS_AVANT}") | Apres: $(grep -c LISTEN "${PORTS_APRES}")"
section "${PORTS_DISPARUS}" "OK - Aucun port disparu" "ALERTE ports disparus:"
section "${PORTS_NOUVEAUX}" "OK - Aucun nouveau port" "WARN nouveaux ports:"

report ""
# A report of this account from the same minute keeps its lines, as when it was appended to.
if { if own "${RAPPORT}"; then cat "${RAPPORT}"; fi; printf '%s' "${REPORT_TEXT}"; } \
    | store "${RAPPORT}"; then
    echo "RAPPORT: ${RAPPORT}"
else
    echo "ALERTE rapport non ecrit : ${RAPPORT}"
fi
echo "POST_PATCH_OK"
