/*
 * Answers the weeks view by passing its dates and filters unchanged to the shared team journal;
 * nothing is caught here, so a failed read's exception reaches the caller.
 */
#include "core/team/team_week_source.h"

#include "core/team/team_journal.h"

QList<WeekEntry> TeamWeekSource::last_entries_by_week(const QDate& from, const QDate& to,
                                                      const std::optional<QString>& owner,
                                                      const std::optional<QString>& server) {
    // Requires a non-null journal from construction.
    return team_->last_entries_by_week(from, to, owner, server);
}

QList<RunInfo> TeamWeekSource::runs_between(const QDate& from, const QDate& to,
                                            const std::optional<QString>& owner) {
    return team_->runs_between(from, to, owner);
}
