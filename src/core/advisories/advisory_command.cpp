#include "core/advisories/advisory_command.h"

namespace {

// Seconds `timeout` waits after its TERM before it kills the tool.
constexpr int KILL_GRACE = 5;

} // namespace

QString advisory_command(int tool_seconds) {
    const QString m = ADVISORY_MARKER;
    // _qa_run NAME TOOL ARGS...: one section, its end marker carrying the exit status of
    // `timeout` (the tool's own, or 124 when the bound was reached). Standard input is closed so
    // that nothing can wait on a question.
    return QStringLiteral(
               "LC_ALL=C; LANG=C; export LC_ALL LANG; "
               "_qa_mark() { echo \"%1 $*\"; }; "
               "_qa_run() { _qa_n=$1; shift; _qa_mark section \"$_qa_n\"; "
               "timeout -k %3 %2 sudo -n \"$@\" </dev/null 2>&1; _qa_mark end \"$_qa_n\" $?; }; "
               "_qa_mark begin 1; "
               "if command -v dnf >/dev/null 2>&1; then _qa_mark tool dnf; "
               "_qa_run check-update dnf check-update; "
               "_qa_run list dnf updateinfo list; "
               "_qa_run cves dnf updateinfo list --security --with-cve; "
               "elif command -v yum >/dev/null 2>&1; then _qa_mark tool yum; "
               "_qa_run check-update yum check-update; "
               "_qa_run list yum updateinfo list; "
               "_qa_run cves yum updateinfo list cves; "
               "else _qa_mark tool none; fi; "
               "_qa_mark finished")
        .arg(m)
        .arg(std::max(tool_seconds, 1))
        .arg(KILL_GRACE);
}

int advisory_command_timeout(int tool_seconds) {
    return std::max(tool_seconds, 1) + KILL_GRACE + 10;
}
