#pragma once
// What the report tab, the run chooser and the server history read: a desk's own journal or the
// team's, through the same calls and the same types. Every call may throw JournalError (a French
// text) when the journal cannot be read.
#include <QList>
#include <QString>
#include <optional>

#include "core/journal/journal_types.h"

class JournalSource {
public:
    virtual ~JournalSource() = default;
    // Newest first; every user's when `username` is absent.
    virtual QList<RunInfo> runs(const std::optional<QString>& username) = 0;
    virtual std::optional<RunInfo> run(qint64 run_id) = 0;
    virtual std::optional<RunInfo> last_run_of(const QString& username) = 0;
    // In the run's plan order.
    virtual QList<JournalEntry> entries(qint64 run_id) = 0;
    // Newest first; every user's when `username` is absent.
    virtual QList<JournalEntry> server_history(const QString& server,
                                               const std::optional<QString>& username) = 0;
};
