/*
 * Reads the raw answers of the prerequisite commands, judges one server from them and words the
 * result for the log and the message box. The readings parse_disk_mb and read_satellite fill the
 * kind of values a PrereqResult holds, judge_prereq turns such a result into a verdict, and
 * summarize_prereq sorts the verdicts into the lists that the PrereqSummary texts are built from.
 * ssh_failure_lines stands apart and explains a connection that failed. All of it works on values
 * passed in, with no state kept between calls.
 */
#include "core/patching/prereq_rules.h"

#include "core/base/count_text.h"
#include "core/base/network_error.h"
#include "core/remote/ssh.h"

// A server with a warning goes into both ok and warnings, as a warning does not block. With 10
// servers, 2 of them blocked and 1 warned, ok holds 8, warnings 1 and blocked 2: n is ok plus
// blocked, and the warnings are not added to it.
PrereqSummary summarize_prereq(const QList<QPair<QString, PrereqVerdict>>& verdicts) {
    PrereqSummary sum;
    sum.n = static_cast<int>(verdicts.size());
    for (const auto& [server, v] : verdicts) {
        if (v.blocked)
            sum.blocked << qMakePair(server, v.reason);
        else
            sum.ok << server;
        if (v.warning)
            sum.warnings << qMakePair(server, v.reason);
    }
    return sum;
}

// toInt clears ok for an empty text, for trailing letters and for a number too large for int, so
// "8123" with a line break gives 8123 while "12G" gives -1.
int parse_disk_mb(const QString& out) {
    bool ok = false;
    const int v = out.trimmed().toInt(&ok, 10);
    return ok ? v : -1;
}

// The minimum itself passes, in step with the "<" tests of judge_prereq: 1200 MB against a minimum
// of 1200 is ok in both places.
LogLine disk_log_line(const QString& label, int mb, int min_mb) {
    if (mb >= min_mb)
        return {
            QStringLiteral("  Disque %1 : %2 Mo libre (OK >= %3)").arg(label).arg(mb).arg(min_mb),
            QStringLiteral("ok")};
    return {QStringLiteral("  Disque %1 : %2 Mo libre (KO < %3)").arg(label).arg(mb).arg(min_mb),
            QStringLiteral("ko")};
}

SatelliteReading read_satellite(const QString& raw) {
    const QString out = raw.toLower();
    // The answer has been put in lower case, so the words passed here must be lower case too or
    // they would never match.
    auto has = [&](const char* w) { return out.contains(QLatin1String(w)); };
    if (has("current") || has("valide") || has("disabled") || has("content access")) {
        // The "or" binds tighter than the "?", so either word gives SCA: an answer holding
        // "Disabled" reads as "OK (SCA)".
        const QString mode = has("content access") || has("disabled") ? QStringLiteral("SCA")
                                                                      : QStringLiteral("classique");
        return {true, {QStringLiteral("  Satellite : OK (%1)").arg(mode), QStringLiteral("ok")}};
    }
    if (has("unknown") || has("not registered"))
        return {false, {QStringLiteral("  Satellite : NON enregistre"), QStringLiteral("ko")}};
    if (!out.isEmpty() && (has("status") || has("system")))
        return {true,
                {QStringLiteral("  Satellite : OK (reponse detectee)"), QStringLiteral("ok")}};
    // Reached by an empty answer and by one holding none of the words above. The absent value is
    // not a refusal: judge_prereq makes it a warning and lets the server through.
    return {std::nullopt,
            {QStringLiteral("  Satellite : N/A (subscription-manager absent)"),
             QStringLiteral("warn")}};
}

// The first failing rule ends the judgement, in the order connection, "/", "/var/log",
// subscription, so a verdict carries a single reason: with 900 MB on "/" and 100 MB on "/var/log",
// only "/" is named.
PrereqVerdict judge_prereq(const std::optional<PrereqResult>& r) {
    if (!r || !r->ssh)
        return {QStringLiteral("SSH_KO"), true, false, QStringLiteral("SSH connexion impossible")};
    // An absent field and an unreadable answer both become -1, which the "root >= 0" test skips:
    // only a figure that was really read can block a server.
    const int root = r->disk_root.value_or(-1);
    if (root >= 0 && root < PREREQ_MIN_ROOT_MB)
        return {QStringLiteral("DISK_KO"), true, false,
                QStringLiteral("/ : %1 Mo libre (min %2 Mo)").arg(root).arg(PREREQ_MIN_ROOT_MB)};
    const int log = r->disk_log.value_or(-1);
    if (log >= 0 && log < PREREQ_MIN_LOG_MB)
        return {
            QStringLiteral("DISK_KO"), true, false,
            QStringLiteral("/var/log : %1 Mo libre (min %2 Mo)").arg(log).arg(PREREQ_MIN_LOG_MB)};
    // Comparing the optional with false matches only a definite "not registered"; an absent value
    // is not equal to false and goes on to the warning below.
    if (r->satellite == false)
        return {QStringLiteral("SAT_KO"), true, false,
                QStringLiteral("Satellite : non enregistre")};
    if (!r->satellite.has_value())
        return {QStringLiteral("OK"), false, true,
                QStringLiteral("subscription-manager absent (Debian/physique ?)")};
    return {QStringLiteral("OK"), false, false, {}};
}

QString PrereqSummary::message() const {
    QString msg = QStringLiteral("Prerequis verifies : %1\n\n").arg(servers_text(n));
    msg += QStringLiteral("OK : %1\n").arg(ok.size());
    if (!warnings.isEmpty())
        msg += QStringLiteral("Avertissements : %1\n").arg(warnings.size());
    if (!blocked.isEmpty()) {
        msg += QStringLiteral("BLOQUANTS : %1\n\n").arg(blocked.size());
        msg += QStringLiteral("Serveurs bloques :\n");
        for (const auto& [server, reason] : blocked)
            msg += QStringLiteral("  %1 : %2\n").arg(server, reason);
        msg += QStringLiteral("\nDeselectionnez les serveurs bloques pour continuer.");
    }
    return msg;
}

// The count of OK servers includes those with a warning.
QString PrereqSummary::status_text() const {
    if (!blocked.isEmpty())
        return count_text(blocked.size(), QStringLiteral("serveur bloque"),
                          QStringLiteral("serveurs bloques"));
    return servers_text(ok.size()) + QStringLiteral(" OK");
}

QString prereq_start_text(int n) {
    return QStringLiteral("Prerequis : %1...")
        .arg(count_text(n, QStringLiteral("serveur a verifier"),
                        QStringLiteral("serveurs a verifier")));
}

// A server with a warning gets two lines, one OK and one WARN, and is counted under both in the
// total line.
QList<LogLine> PrereqSummary::log_lines() const {
    QList<LogLine> lines;
    for (const QString& s : ok)
        lines << LogLine{QStringLiteral("  OK : %1").arg(s), QStringLiteral("ok")};
    for (const auto& [server, reason] : warnings)
        lines << LogLine{QStringLiteral("  WARN : %1 — %2").arg(server, reason),
                         QStringLiteral("warn")};
    for (const auto& [server, reason] : blocked)
        lines << LogLine{QStringLiteral("  KO : %1 — %2").arg(server, reason),
                         QStringLiteral("ko")};
    lines << LogLine{QStringLiteral("\nTotal : %1 OK, %2 WARN, %3 KO")
                         .arg(ok.size())
                         .arg(warnings.size())
                         .arg(blocked.size()),
                     QStringLiteral("info")};
    return lines;
}

QString prereq_method(const QString& env) {
    return is_production(env) ? QStringLiteral("PSMP") : QStringLiteral("cle SSH");
}

QList<LogLine> ssh_failure_lines(const ConnectResult& r, const QString& env,
                                 const QString& cybr_user) {
    // The head is joined to each message after that message's own arg() calls, so its text is
    // never searched for placeholders.
    const QString head = QStringLiteral("  SSH (%1) ECHEC — ").arg(prereq_method(env));
    const QString names = r.failed_hosts.join(QStringLiteral(", "));
    const QString where = r.via_bastion ? QStringLiteral("Bastion") : QStringLiteral("Serveur");
    const auto ko = [](const QString& msg) { return LogLine{msg, QStringLiteral("ko")}; };
    switch (r.failure) {
    case ConnectFailure::NoKey:
        return {
            ko(head + QStringLiteral("Aucune clé SSH chargée (paramètres keyfile et keyfile2)"))};
    case ConnectFailure::Resolve:
        return {ko(head + QStringLiteral("Nom introuvable : %1 (inconnu du DNS)").arg(names))};
    case ConnectFailure::Connect: {
        // An empty cause means there is no wording for this system error; the raw number is shown
        // instead, so the line still says something that can be looked up.
        QString cause = socket_error_cause(r.os_error);
        if (cause.isEmpty())
            cause = QStringLiteral("erreur réseau %1").arg(r.os_error);
        return {ko(head + QStringLiteral("%1 injoignable : %2 (%3)").arg(where, names, cause))};
    }
    case ConnectFailure::Handshake:
        return {ko(head + QStringLiteral("%1 %2 : session SSH impossible (échange interrompu)")
                              .arg(where, names))};
    case ConnectFailure::HostKey:
        // The refused key itself has its own line (and audit record) from the connection.
        return {ko(head + QStringLiteral("Clé d'hôte refusée : %1").arg(names))};
    case ConnectFailure::None:
    case ConnectFailure::Auth:
        break;
    }
    // Reached for refused credentials and also for None, since both cases leave the switch by
    // break. The advice about the vault password is added for production only, where prereq_method
    // names PSMP rather than an SSH key.
    QList<LogLine> lines{ko(head + QStringLiteral("Authentification KO"))};
    if (is_production(env))
        lines << ko(
            QStringLiteral("  Verifier le mot de passe CyberArk ou le compte %1").arg(cybr_user));
    return lines;
}

bool named_as_vm(const QString& server) {
    return server.startsWith(QLatin1Char('v'), Qt::CaseInsensitive);
}
