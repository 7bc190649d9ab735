/*
 * Holds the post-patching decisions as functions over records and command results. Targets start
 * from patch_selection(), and the reboot list narrows them further. Command output is cut into
 * lines by output_lines(), then each operation tags its lines; failures of the comparison and pod
 * scripts become `ko` lines. verification_passed() reads only those tags, so the tagging rules
 * decide whether a server passes. Only post_output() talks to a server.
 */
#include "core/postpatch/post_rules.h"

#include <algorithm>

#include "core/patching/patch_plan.h"

namespace {

const QString OK = QStringLiteral("ok");
const QString KO = QStringLiteral("ko");
const QString WARN = QStringLiteral("warn");
const QString INFO = QStringLiteral("info");

// Accepts ASCII digits only, so a sign, an inner space or an empty text is refused.
bool all_digits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

} // namespace

QString shell_quote(const QString& text) {
    QString q = text;
    // Closes the quoted part, adds an escaped quote and reopens it: it's becomes 'it'\''s', still
    // one shell word.
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString boot_id_command(const QString& path) {
    return QStringLiteral("cat ") + shell_quote(path);
}

QString yum_undo_command(const QString& tid) {
    // Quoting keeps the typed id a single argument, whatever characters it holds.
    return QStringLiteral("sudo yum history undo %1 -y 2>&1 | tail -15").arg(shell_quote(tid));
}

ServerList post_targets(const ServerList& servers) {
    return patch_selection(servers);
}

ServerList reboot_list(const ServerList& servers) {
    const ServerList targets = post_targets(servers);
    ServerList flagged;
    for (const ServerPtr& s : targets)
        if (s->reboot_required)
            flagged << s;
    // One flagged server is enough to leave out the unflagged ones; the full list comes back only
    // when no target is flagged.
    return flagged.isEmpty() ? targets : flagged;
}

QString dry_run_mode_text(bool dryrun, bool results_simulated) {
    // Dry run is tested first, so `results_simulated` has no effect while it is on.
    if (dryrun)
        return QStringLiteral("Mode : Dry Run");
    return results_simulated ? QStringLiteral("Mode : réel — résultats simulés, sans notification")
                             : QStringLiteral("Mode : réel");
}

QString reboot_question(const ServerList& list) {
    QStringList names;
    // For 12 servers the question announces 12 but names the first 10.
    for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), 10); ++i)
        names << list.at(i)->server;
    return QStringLiteral("Redémarrer %1 serveur(s) ?\n\n%2")
        .arg(list.size())
        .arg(names.join(QLatin1Char('\n')));
}

QString kernel_question(qsizetype n) {
    return QStringLiteral("Supprimer les anciens kernels sur %1 serveur(s) ?\n\n"
                          "Garde uniquement le kernel actif + le dernier installe.")
        .arg(n);
}

QString undo_prompt(const QString& server, const QString& history) {
    return QStringLiteral("Historique yum sur %1 :\n\n%2\n\nID de transaction à annuler :")
        .arg(server, history);
}

QStringList output_lines(const QString& out) {
    // Splitting an empty text would give one empty line, hence the early return.
    if (out.isEmpty())
        return {};
    QStringList lines = out.split(QLatin1Char('\n'));
    // Only one trailing piece goes: "a\n\n" still gives "a" and an empty line.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The order of the tests matters. A line starting with "OK" is `ok` even if it mentions "disparu",
// while "WARN port OK" is `warn` because the looser "OK" test comes last. The upper-case words are
// matched as written; "disparu" and "nouveau" in any case.
QString compare_line_tag(const QString& line) {
    const QString lower = line.toLower();
    if (line.startsWith(QLatin1String("OK")))
        return OK;
    if (line.contains(QLatin1String("ALERTE")) || lower.contains(QLatin1String("disparu")))
        return KO;
    if (line.contains(QLatin1String("WARN")) || lower.contains(QLatin1String("nouveau")))
        return WARN;
    if (line.contains(QLatin1String("OK")))
        return OK;
    return INFO;
}

QList<LogLine> compare_log_lines(const CmdResult& r) {
    QList<LogLine> out;
    if (command_failed(r)) {
        out << LogLine{QStringLiteral("  Comparaison impossible : %1").arg(failure_reason(r)), KO};
        return out;
    }
    // The end marker must be a whole line of its own, without extra spaces. It is also logged, and
    // its "OK" gives it the `ok` tag.
    const QStringList lines = output_lines(r.out);
    for (const QString& line : lines)
        out << LogLine{QStringLiteral("  ") + line, compare_line_tag(line)};
    // The script's last line; without it the comparison did not run to its end.
    if (!lines.contains(QStringLiteral("POST_PATCH_OK")))
        out << LogLine{QStringLiteral("  Comparaison impossible : script incomplet "
                                      "(POST_PATCH_OK absent)"),
                       KO};
    return out;
}

// A single `ko` line fails the verification, while `warn` lines do not. An empty list fails too,
// since it shows that nothing was compared.
bool verification_passed(const QList<LogLine>& compare_lines) {
    for (const LogLine& l : compare_lines)
        if (l.tag == KO)
            return false;
    return !compare_lines.isEmpty();
}

QList<LogLine> fl_post_log_lines(const CmdResult& r) {
    QList<LogLine> out;
    if (command_failed(r)) {
        out << LogLine{
            QStringLiteral("    Verification pods impossible : %1").arg(failure_reason(r)), KO};
        return out;
    }
    // Keeps everything after the first "=", so a value that itself contains "=" stays whole.
    auto after_eq = [](const QString& line) { return line.section(QLatin1Char('='), 1); };
    // Lines without a known marker are dropped, so a successful run can give an empty list. The
    // "=" in "FL_RESTART=" keeps "FL_RESTARTED=2" from matching the first test.
    for (const QString& line : output_lines(r.out)) {
        if (line.contains(QLatin1String("FL_RESTART=")))
            out << LogLine{QStringLiteral("    Redemarrage pod: ") + after_eq(line), WARN};
        else if (line.contains(QLatin1String("FL_ALL_OK")))
            out << LogLine{QStringLiteral("    Tous les pods sont actifs"), OK};
        else if (line.contains(QLatin1String("FL_RESTARTED=")))
            out << LogLine{QStringLiteral("    %1 pod(s) redemarres").arg(after_eq(line)), WARN};
        else if (line.contains(QLatin1String("FL_USER=")))
            out << LogLine{QStringLiteral("    ") + line, INFO};
        else if (line.contains(QLatin1String("FL_NO_PODS")))
            out << LogLine{QStringLiteral("    Pas de pods Podman"), INFO};
    }
    return out;
}

QList<LogLine> compare_run_log_lines(const ScriptRun& run) {
    // Tested before the result is read, because the output then holds the not-written marker
    // rather than a comparison report.
    if (!run.not_started.isEmpty())
        return {script_not_started_line(QStringLiteral("de comparaison"), run)};
    return compare_log_lines(run.result);
}

QList<LogLine> fl_post_run_log_lines(const ScriptRun& run) {
    if (!run.not_started.isEmpty())
        return {script_not_started_line(QStringLiteral("pods Podman"), run)};
    return fl_post_log_lines(run.result);
}

std::optional<int> kernel_count(const CmdResult& r) {
    if (command_failed(r))
        return std::nullopt;
    const QString text = r.out.trimmed();
    bool ok = false;
    const int n = text.toInt(&ok);
    // Both tests are needed: toInt() accepts "+2", which all_digits() refuses, and all_digits()
    // accepts "99999999999", which overflows an int. Neither gives a count, whereas "0" is a valid
    // one.
    if (!all_digits(text) || !ok)
        return std::nullopt;
    return n;
}

// Meant for a result that kernel_count() refused; a failed command is reported as such before its
// output is considered.
QString kernel_count_unreadable(const CmdResult& r) {
    QString why;
    if (command_failed(r))
        why = failure_reason(r);
    else if (r.out.trimmed().isEmpty())
        why = QStringLiteral("sortie vide");
    else
        why = QStringLiteral("sortie \"%1\"").arg(cut(r.out.trimmed(), 60));
    return QStringLiteral("  Nombre de kernels illisible (%1) : aucune suppression").arg(why);
}

QList<LogLine> kernel_removal_log_lines(const QString& out) {
    const QStringList lines = output_lines(out);
    QList<LogLine> result;
    // The lower bound matters for short outputs: 4 lines would start at -6 and start at 0 instead,
    // while 14 lines start at index 4.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 10); i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const QString lower = line.toLower();
        QString tag = INFO;
        // Removal words are tested first, so a line holding both "removed" and "error" is tagged
        // `ok`.
        if (lower.contains(QLatin1String("removed")) || lower.contains(QLatin1String("erasing")))
            tag = OK;
        else if (lower.contains(QLatin1String("error")))
            tag = KO;
        result << LogLine{QStringLiteral("    ") + line, tag};
    }
    return result;
}

// The search is case-sensitive: "Complete!" is `ok`, "complete" stays `info`.
QList<LogLine> undo_log_lines(const QString& out) {
    QList<LogLine> result;
    for (const QString& line : output_lines(out))
        result << LogLine{QStringLiteral("  ") + line,
                          line.contains(QLatin1String("Complete")) ? OK : INFO};
    return result;
}

QString post_output(SshConnection& client, const QString& cmd, int timeout_seconds) {
    const CmdResult r = run_cmd(client, cmd, timeout_seconds);
    // Callers cannot tell a failed command from one that printed nothing.
    return command_failed(r) ? QString() : r.out.trimmed();
}
