#pragma once
// Teams notices: small text files dropped into a route sub-folder of a folder that SharePoint
// synchronises; carrying them on to Teams happens outside this program. Notices never block nor
// fail the work that requests them: every failure is silent.
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

struct ServerRecord;

// The route sub-folder of a notice ("dsi_general", "fl_bst", "fl_prod", "fl_horsprod",
// "peage"), or nothing when the server's channel gets no notice of this type.
std::optional<QString> _get_teams_route(const ServerRecord& server_info, const QString& msg_type);

// The notice text for "debut", "fin", "reboot" or "revert" (the reboot of a machine taken back
// to its snapshot, routed as a reboot); empty for any other type. The operator name
// is written capitalised ("Ops-nord"), "Brevik" when empty.
QString _format_teams_msg(const QString& server_name, const QString& msg_type,
                          const QString& intervenant);

// "{type}_{server}_{YYYYmmdd_HHMMSS}.txt"; "unknown" for an empty server name. Path separators
// in the name become "_", so the name is always one file name inside the route folder.
QString teams_notice_file_name(const QString& msg_type, const QString& server_name,
                               const QDateTime& when);

// Everything a notice needs once decided; written by write_teams_notice.
struct TeamsNotice {
    QString folder;    // {base}/{route}
    QString file_name; // teams_notice_file_name(...)
    QString message;
};

// What became of a notice asked for: handed on (to be written, or dropped without a word for want
// of a route, a folder or a text), or held back because the patch tab's dry-run box is ticked.
enum class NoticeRequest { HandedOn, HeldByDryRun };
// The post log's line for a notice the dry-run box held back: "Notification {type} non envoyée
// (Dry Run coché)".
QString notice_held_text(const QString& msg_type);
// The line for a notice not asked for because the server's result comes from a dry run:
// "Notification {type} non envoyée (résultat d'un Dry Run)".
QString notice_simulated_text(const QString& msg_type);

// Decides a notice: nothing during a dry run, without route, without base folder or without
// message. `base_path` and `patcher` are the settings' values (trimmed here); `username` is the
// logged-in user's name, used when `patcher` is empty.
std::optional<TeamsNotice> plan_teams_notice(const ServerRecord& server_info,
                                             const QString& msg_type, bool dryrun,
                                             const QString& base_path, const QString& patcher,
                                             const QString& username,
                                             const QDateTime& when = QDateTime::currentDateTime());

// Creates the folder (with its parents) and writes the message, UTF-8 without BOM and without
// line end, replacing any file of that name. Writes only inside the folder. Returns success.
bool write_teams_notice(const TeamsNotice& notice);

// write_teams_notice on a short-lived detached thread; returns at once. `done` (tests) runs on
// that thread with the outcome.
void write_teams_notice_async(TeamsNotice notice, std::function<void(bool)> done = {});
