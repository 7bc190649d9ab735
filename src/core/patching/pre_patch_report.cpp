/*
 * Turns the output of the two pre-patch scripts into coloured log lines. Both readers follow the
 * same order: a script that was never started is reported first, then the success marker is looked
 * for, and only without it are the script's own failure lines gathered by store_failures and
 * closed with an "incomplet" warning.
 */
#include "core/patching/pre_patch_report.h"

#include <QStringList>

namespace {

const QString OK = QStringLiteral("ok");
const QString KO = QStringLiteral("ko");
const QString WARN = QStringLiteral("warn");
const QString INFO = QStringLiteral("info");

// The scripts' own lines about a file they could not store.
QList<LogLine> store_failures(const QString& out) {
    // Only lines that begin with "ECHEC " count, the space included; they keep the script's order.
    QList<LogLine> lines;
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("ECHEC ")))
            lines << LogLine{QStringLiteral("    ") + line, KO};
    return lines;
}

} // namespace

QList<LogLine> pre_patch_log_lines(const ScriptRun& run) {
    if (!run.not_started.isEmpty())
        return {script_not_started_line(QStringLiteral("pre-patch"), run),
                {QStringLiteral("  Pre-patch incomplet"), WARN}};
    if (run.result.out.contains(QLatin1String("PRE_PATCH_OK")))
        return {{QStringLiteral("  Pre-patch OK"), OK}};
    QList<LogLine> lines = store_failures(run.result.out);
    lines << LogLine{QStringLiteral("  Pre-patch incomplet"), WARN};
    return lines;
}

// The absence of pods is information, not a warning: there was nothing to save. An output with
// none of the markers, an empty one included, ends as incomplete.
QList<LogLine> fl_pre_log_lines(const ScriptRun& run) {
    const QString& out = run.result.out;
    if (!run.not_started.isEmpty())
        return {script_not_started_line(QStringLiteral("pods Podman"), run),
                {QStringLiteral("    Snapshot pods incomplet"), WARN}};
    QList<LogLine> lines;
    if (out.contains(QLatin1String("FL_PRE_OK"))) {
        // The marker only opens this branch; the lines shown are the account and the count, so
        // "FL_PODS_SAVED=4" appears indented by four spaces.
        for (const QString& line : out.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("FL_USER=")) ||
                line.startsWith(QLatin1String("FL_PODS_SAVED=")))
                lines << LogLine{QStringLiteral("    ") + line, OK};
        return lines;
    }
    if (out.contains(QLatin1String("FL_NO_PODS")))
        return {{QStringLiteral("    Pas de pods Podman detectes"), INFO}};
    lines = store_failures(out);
    lines << LogLine{QStringLiteral("    Snapshot pods incomplet"), WARN};
    return lines;
}
