#pragma once
// A run of the journal taken up again by the post-patching operations after a restart: the
// results list it had, and what it had written into the records of the servers it went over.
#include <QList>
#include <QString>
#include <utility>

#include "core/journal/journal_types.h"

// The run's results list, from its finished entries in plan order. An entry that does not know
// its place in the workbook (written before the journal kept it) takes the place of the live
// record it matches.
ResultList run_results(const QList<JournalEntry>& entries, const ServerList& live,
                       const QString& run_sheet);

// The live record a result of the run was made from: the same server, on the same sheet and
// row when the result knows them (`run_sheet` stands in for an entry's unknown sheet).
bool same_row(const ServerRecord& live, const ServerRecord& result, const QString& run_sheet);

// Writes into each matching live record what the run wrote at the server's end: all of a
// server that was reached, only the connection status of one that was not. Returns the
// records changed, each with its values before.
using RecordsBefore = QList<std::pair<ServerPtr, ServerRecord>>;
RecordsBefore apply_run_results(const ResultList& results, const ServerList& live,
                                const QString& run_sheet);
// Puts the values a run wrote back as they were.
void restore_records(const RecordsBefore& before);
