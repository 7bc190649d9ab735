#pragma once
// Decisions of the post-patching tab that need no widget: which records each operation takes,
// the questions it asks, the remote commands it sends and how their output becomes log lines.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/patching/patch_outcome.h"
#include "core/patching/script_runner.h"
#include "core/remote/ssh.h"
#include "core/workbook/server_record.h"

// ---- remote commands and their time-outs (seconds) --------------------------------------------

// The services-before file of a pre-patch run of the last 24 hours, if any; only the account's
// own files count, since any account can leave a file of that name in /tmp.
inline constexpr char PREPATCH_MARK_CMD[] =
    "find /tmp -name 'brevik_services_avant_*' -uid \"$(id -u)\" -mtime 0 2>/dev/null | head -1";
inline constexpr int PREPATCH_MARK_TIMEOUT = 10;

inline constexpr char KERNEL_LIST_CMD[] = "rpm -q kernel kernel-core 2>/dev/null | sort";
inline constexpr int KERNEL_LIST_TIMEOUT = 15;
inline constexpr int KERNEL_LEFT_TIMEOUT = 10; // the same list after the removal
inline constexpr char KERNEL_RELEASE_CMD[] = "uname -r";
inline constexpr int KERNEL_RELEASE_TIMEOUT = 10;
inline constexpr char KERNEL_COUNT_CMD[] = "rpm -q kernel kernel-core 2>/dev/null | wc -l";
inline constexpr int KERNEL_COUNT_TIMEOUT = 10;
// dnf where it exists, package-cleanup otherwise; both keep 2 installed kernels.
inline constexpr char KERNEL_REMOVE_CMD[] =
    "if command -v dnf &>/dev/null; then   sudo dnf remove --oldinstallonly --setopt "
    "installonly_limit=2 -y 2>&1; else   sudo package-cleanup --oldkernels --count=2 -y 2>&1; fi";
inline constexpr int KERNEL_REMOVE_TIMEOUT = 120;

// Detached from the session: the command returns at once, the reboot comes 15 s later.
inline constexpr char REBOOT_CMD[] =
    "sudo nohup bash -c 'sleep 15 && shutdown -r now' &>/dev/null &";
inline constexpr int REBOOT_TIMEOUT = 5;
// The kernel's boot id, read before the reboot and while waiting for the return.
inline constexpr int BOOT_ID_TIMEOUT = 10;
// "cat '{path}'": the boot id file, or the file a test puts in its place.
QString boot_id_command(const QString& path);

inline constexpr char YUM_HISTORY_CMD[] = "sudo yum history list 2>/dev/null | head -20";
inline constexpr int YUM_HISTORY_TIMEOUT = 20;
inline constexpr int YUM_UNDO_TIMEOUT = 120;

// `text` as one word of a POSIX shell: single quotes, a quote inside written '\''.
QString shell_quote(const QString& text);
// yum's undo of transaction `tid` (as typed, one word), yes to every question, last 15 lines.
QString yum_undo_command(const QString& tid);

// ---- targets and questions ----------------------------------------------------------------------

// The records the verification, the kernel removal and the undo work on: selected, with "oui".
ServerList post_targets(const ServerList& servers);
// Reboot: the targets flagged `reboot_required`; when none is, all the targets.
ServerList reboot_list(const ServerList& servers);
// Counts the whole list, names the first 10, one per line.
QString reboot_question(const ServerList& list);
// The patch tab's dry-run state as the post-patching tab shows it: "Mode : Dry Run" or
// "Mode : réel", the latter saying so when the results worked on come from a dry run (their
// servers get no notice).
QString dry_run_mode_text(bool dryrun, bool results_simulated = false);
QString kernel_question(qsizetype n);
// The input dialog's prompt of the undo.
QString undo_prompt(const QString& server, const QString& history);

// ---- output to log lines
// -------------------------------------------------------------------------

// The output's lines, without the empty piece after a final line break.
QStringList output_lines(const QString& out);
// Tag of one line of the comparison report.
QString compare_line_tag(const QString& line);
// The comparison script's lines, indented and tagged. A run that failed or did not reach its
// final marker ends with a `ko` line saying so, never in silence.
QList<LogLine> compare_log_lines(const CmdResult& r);
// The verification passed: the comparison ran to its end and raised no alert.
bool verification_passed(const QList<LogLine>& compare_lines);
// The container script's lines that carry a marker, as the tab shows them; a run that failed
// says so in a `ko` line.
QList<LogLine> fl_post_log_lines(const CmdResult& r);
// The same for a script run, which may not have started at all.
QList<LogLine> compare_run_log_lines(const ScriptRun& run);
QList<LogLine> fl_post_run_log_lines(const ScriptRun& run);

// The kernel count: the trimmed output when it is digits only; absent when the command failed
// or printed anything else, which is not the same as "nothing to remove".
std::optional<int> kernel_count(const CmdResult& r);
// The `ko` line of a count that could not be read.
QString kernel_count_unreadable(const CmdResult& r);
// The removal's last 10 lines, tagged by what they say.
QList<LogLine> kernel_removal_log_lines(const QString& out);
// The undo's lines, `ok` for those that contain "Complete".
QList<LogLine> undo_log_lines(const QString& out);

// The trimmed output of a command, empty when it failed.
QString post_output(SshConnection& client, const QString& cmd, int timeout_seconds);
