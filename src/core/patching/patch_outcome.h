#pragma once
// How one server's yum run is read: the dry-run and real-update classifications, the package
// version comparison, the reboot check, and the small texts of the per-server log. No widget and
// no network here: the patch run hands in what the server answered and shows the result.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>

#include "core/base/log_line.h"
#include "core/remote/ssh.h"

// A package of the operator's list with the trimmed answers of the version query taken before
// and after the update.
struct PackageVersions {
    QString name;
    QString before;
    QString after;
};

// What the run writes into the record after the update, the log line it shows (if any) and the
// details of the "PATCH_DONE" audit event (absent: no event).
struct PatchOutcome {
    QString patch_status;
    QString patch_detail;
    std::optional<LogLine> log;
    std::optional<QString> audit_done;
};

// True when the remote command did not run to its end: a time-out or a channel failure. Text on
// standard error alone is not a failure.
bool command_failed(const CmdResult& r);
// Why a failed command failed: "TIMEOUT" or the error text.
QString failure_reason(const CmdResult& r);

// The lines of a dry run's output that announce an update: at least one word, the first word
// holding a ".", and none of "kB", "bps", "00:", "Updat".
QStringList update_lines(const QString& out);

// The package names of a package list (split at white space); empty for an empty list.
QStringList package_names(const QString& packages);
// The version query sent for one package.
QString rpm_query_command(const QString& pkg);
// "{pkg}: {before} -> {after}" for every package whose version changed, in list order.
QStringList package_changes(const QList<PackageVersions>& pkgs);

// `yum check-update`'s exit status when it lists updates.
inline constexpr int YUM_UPDATES_PENDING = 100;

// Without a relayed exit status, an output with an error line, or an empty one, is "KO". With
// one, a status other than 0 or `YUM_UPDATES_PENDING` and no update line is "KO" with
// "Echec yum (code {n})" and the first error line.
PatchOutcome classify_dry_run(const CmdResult& r);
// A command that did not run to its end is "KO" with its reason; a non-zero exit status is "KO"
// with "Echec yum (code {n}) : {first error line}"; then changed versions or "Complete!" mean
// "PATCHED", unless no version changed and yum said it had nothing to do. Without a relayed exit
// status nothing but a success reads green: an error line of the output makes "KO" with that
// line, and an output that says neither "Complete!" nor "Nothing to do" is "KO" with "Aucune
// sortie" or "Résultat inconnu : {first line}".
PatchOutcome classify_real_run(const QString& server, const CmdResult& r,
                               const QList<PackageVersions>& pkgs);

// The first line of an output (trimmed) that states a failure: it begins with "Error:",
// "Erreur", "sudo:" or "Cannot" (letter case ignored), or reports "No space left". Empty when
// there is none.
QString output_error_line(const QString& out);

// The first line, error text before output, that begins with "Error:"; else the first that
// mentions an error; else the last line of the output (empty when there is none).
QString first_error_line(const CmdResult& r);
// What is sent for a dry run: the confirmed command, ending with the exit status of its first
// command (yum's) rather than that of the filters it is piped into.
QString dry_run_command(const QString& cmd);
// What is sent for a real update: the confirmed command, run so that its exit status is yum's
// rather than that of the `tail` it is piped into.
QString real_run_command(const QString& cmd);

// The pending-reboot query and its reading: the return code 1 ("RC:1") in the output.
inline constexpr const char* REBOOT_CHECK_CMD = "needs-restarting -r 2>/dev/null; echo RC:$?";
bool reboot_required_from(const QString& out);

// Seconds rounded to one decimal, as written in the log and (with "s") in the record.
QString duration_text(qint64 elapsed_ms);

// The last `n` lines of a command's output, each indented by five spaces.
QStringList output_tail_lines(const QString& out, int n = 10);

// The left `n` characters of a text (whole characters, never half a surrogate pair).
QString cut(const QString& text, int n);
