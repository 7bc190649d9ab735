#pragma once
// How the journal shows itself: the run chooser's lines, the extra report columns, the rows of a
// server's history, the line offering an interrupted run, and who may see which runs.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/journal/journal_types.h"

// What a server started and never finished reads as, wherever the run is shown.
inline constexpr char UNFINISHED_TEXT[] = "interrompu pendant le patch — à vérifier";
inline constexpr char UNFINISHED_PATCH_STATUS[] = "À VÉRIFIER";

// "terminé", "arrêté" or "interrompu"; "en cours" for the run this program is doing now.
QString run_state_text(const RunInfo& run, bool running_here);
// "15/12/2026 14:32 — jean — S51 — 12 serveurs — terminé", then " — simulation" for a dry run,
// then the servers it left unfinished ("srv04, srv05 : interrompu pendant le patch — à
// vérifier") unless it is running here.
QString run_choice_text(const RunInfo& run, bool running_here);
// The details a chooser line leaves out: workbook, sheet, dry run, packages, results written.
QString run_details_text(const RunInfo& run);

// An administrator sees every user's runs and entries, anybody else only their own: the user
// name to filter on, or nothing for everyone.
std::optional<QString> visible_owner(const QString& username, const QString& role);

// Headings and values of the post-patching columns the report shows after the run's own.
QStringList post_column_headings();
QStringList post_column_values(const PostOutcomes& post);

// "restauré 15/12 14:32 — OK" for a server taken back to its snapshot (KO: it did not answer
// again afterwards); "—" otherwise.
QString restored_text(const PostOutcomes& post);

// A server's history: headings, and one row per entry (date, operator, patch status, detail,
// reboot, verification, return to the snapshot).
// `team`: the entries of every desk, read from the team's journal: a "Poste" column follows
// "Intervenant", which names the operator ("patcher") beside the account, since accounts such as
// "admin" exist on every desk.
QStringList history_headings(bool team = false);
QStringList history_row(const JournalEntry& entry, bool team = false);

// The report tab's line when this user's last run never got its end.
QString interrupted_run_text(const RunInfo& run);

// The records of a run's entries, in plan order; a server left unfinished reads as such
// (connection "INTERROMPU", patch "À VÉRIFIER", the detail saying why).
ResultList entry_records(const QList<JournalEntry>& entries);
ServerRecord entry_record(const JournalEntry& entry);
