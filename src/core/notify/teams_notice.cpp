/*
 * Turns a server record and a message type into a small text file in a route folder.
 * plan_teams_notice takes the decisions without touching the disk, and yields nothing when the
 * route, the base folder or the text is missing. write_teams_notice then works from that plan
 * alone, which lets write_teams_notice_async hand it to a detached thread.
 */
#include "core/notify/teams_notice.h"
#include "core/base/whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <system_error>
#include <thread>

#include "core/workbook/server_record.h"

// Reboots and reverts get a route whatever the domain. Other types, even unknown ones, are routed
// by domain alone; an unknown type is stopped later by its empty text.
std::optional<QString> _get_teams_route(const ServerRecord& server_info, const QString& msg_type) {
    // A return to a snapshot restarts the machine: told where reboots are.
    if (msg_type == QLatin1String("reboot") || msg_type == QLatin1String("revert"))
        return QStringLiteral("dsi_general");
    // toLower folds accented capitals too: "PÉAGE" reads "péage".
    const QString domain = server_info.domain.toLower();
    if (domain.contains(QStringLiteral("viro rodav"))) {
        // The name outranks the environment: a production server called "SRVBST01" goes to fl_bst,
        // not fl_prod.
        if (server_info.server.toLower().contains(QStringLiteral("bst")))
            return QStringLiteral("fl_bst");
        if (server_info.env.toLower() == QLatin1String("production"))
            return QStringLiteral("fl_prod");
        return QStringLiteral("fl_horsprod");
    }
    // Both spellings are tested because lowering the case keeps the accent.
    if (domain.contains(QStringLiteral("peage")) || domain.contains(QStringLiteral("péage")))
        return QStringLiteral("peage");
    return std::nullopt;
}

QString _format_teams_msg(const QString& server_name, const QString& msg_type,
                          const QString& intervenant) {
    // Only the first character ends up in upper case: "equipe NUIT" becomes "Equipe nuit".
    const QString nom = intervenant.isEmpty()
                            ? QStringLiteral("Brevik")
                            : intervenant.left(1).toUpper() + intervenant.mid(1).toLower();
    const QString head = QStringLiteral("[BREVIK] : Intervenant(%1) => ").arg(nom);
    if (msg_type == QLatin1String("debut"))
        return head + QStringLiteral("Début d'intervention sur ") + server_name;
    if (msg_type == QLatin1String("fin"))
        return head + QStringLiteral("Fin d'intervention sur ") + server_name;
    if (msg_type == QLatin1String("reboot"))
        return head + QStringLiteral("Reboot suite MAJ de ") + server_name;
    if (msg_type == QLatin1String("revert"))
        return head + QStringLiteral("Reboot suite retour snapshot de ") + server_name;
    // plan_teams_notice takes this empty text as "no notice".
    return QString();
}

QString teams_notice_file_name(const QString& msg_type, const QString& server_name,
                               const QDateTime& when) {
    QString server = server_name.isEmpty() ? QStringLiteral("unknown") : server_name;
    // With no separator left, the name is one path component that starts with the type, so
    // neither "/", "\" nor ".." can lead out of the route folder.
    server.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Passing the three values in one arg() call keeps a "%1" inside a server name as plain text.
    // Names are precise to the second, so two notices of one type for one server within the same
    // second share a file, and the later one replaces the earlier.
    return QStringLiteral("%1_%2_%3.txt")
        .arg(msg_type, server, when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString notice_held_text(const QString& msg_type) {
    return QStringLiteral("Notification %1 non envoyée (Dry Run coché)").arg(msg_type);
}

QString notice_simulated_text(const QString& msg_type) {
    return QStringLiteral("Notification %1 non envoyée (résultat d'un Dry Run)").arg(msg_type);
}

std::optional<TeamsNotice> plan_teams_notice(const ServerRecord& server_info,
                                             const QString& msg_type, bool dryrun,
                                             const QString& base_path, const QString& patcher,
                                             const QString& username, const QDateTime& when) {
    if (dryrun)
        return std::nullopt;
    const auto route = _get_teams_route(server_info, msg_type);
    if (!route)
        return std::nullopt;
    // A blank setting has to stop here: QDir on an empty path means the current directory, and
    // notices would land there.
    const QString base = QDir::fromNativeSeparators(base_path.trimmed());
    if (base.isEmpty())
        return std::nullopt;
    const QString who = patcher.trimmed().isEmpty() ? username : patcher.trimmed();
    const QString message = _format_teams_msg(server_info.server, msg_type, who);
    if (message.isEmpty())
        return std::nullopt;
    return TeamsNotice{QDir(base).filePath(*route),
                       teams_notice_file_name(msg_type, server_info.server, when), message};
}

bool write_teams_notice(const TeamsNotice& notice) {
    const QString folder = QDir::cleanPath(notice.folder);
    if (!QDir().mkpath(folder))
        return false;
    // cleanPath resolves ".." first, so the check below compares real parents: "../x.txt" would
    // give the folder above and be refused.
    const QString path = QDir::cleanPath(QDir(folder).filePath(notice.file_name));
    // Belt and braces: the file must sit directly in its route folder.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        return false;
    // Whole or not at all: the synchronised folder never offers a half-written notice.
    return write_whole_file(path, notice.message.toUtf8());
}

// The thread may outlive the caller, so `done` must not hold references to the caller's locals.
void write_teams_notice_async(TeamsNotice notice, std::function<void(bool)> done) {
    try {
        std::thread([notice = std::move(notice), done = std::move(done)] {
            const bool ok = write_teams_notice(notice);
            if (done)
                done(ok);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the notice is lost, as any other failure.
        if (done)
            done(false);
    }
}
