/*
 * Sends a remote script as a single command, then searches its output for the marker line that
 * says the script could not be written on the server. The raw result and that reason travel
 * together in a ScriptRun.
 */
#include "core/patching/script_runner.h"

#include <QStringList>

namespace {

const QString NOT_WRITTEN = QStringLiteral("SCRIPT_NON_ECRIT=");

} // namespace

QString script_not_started_reason(const CmdResult& r) {
    // A failed command gives no reason here; callers find the failure in `result`.
    if (r.failed)
        return QString();
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (!l.startsWith(NOT_WRITTEN))
            continue;
        // "SCRIPT_NON_ECRIT=mktemp" leaves "mktemp"; any other step gets the general message
        // below.
        const QString step = l.mid(NOT_WRITTEN.size());
        if (step == QLatin1String("mktemp"))
            return QStringLiteral("aucun fichier prive possible dans /tmp");
        return QStringLiteral("script non ecrit en entier dans /tmp");
    }
    return QString();
}

ScriptRun run_remote_script(SshConnection& client, RemoteScript script, int timeout_seconds) {
    ScriptRun run;
    run.result = run_cmd(client, remote_script_command(script), timeout_seconds);
    run.not_started = script_not_started_reason(run.result);
    return run;
}

LogLine script_not_started_line(const QString& label, const ScriptRun& run) {
    return {QStringLiteral("  ❌ Script %1 non lance : %2").arg(label, run.not_started),
            QStringLiteral("ko")};
}
