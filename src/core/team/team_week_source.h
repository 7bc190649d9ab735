#pragma once
// The weeks view over the team's journal: every desk's entries, counted as a desk's own journal
// counts its own. Its reads throw JournalError (a TeamError) when the database cannot be read.
#include <memory>

#include "core/reports/week_stats.h"

class TeamJournal;

class TeamWeekSource : public WeekSource {
public:
    explicit TeamWeekSource(std::shared_ptr<TeamJournal> team) : team_(std::move(team)) {}
    QList<WeekEntry> last_entries_by_week(const QDate& from, const QDate& to,
                                          const std::optional<QString>& owner,
                                          const std::optional<QString>& server) override;
    QList<RunInfo> runs_between(const QDate& from, const QDate& to,
                                const std::optional<QString>& owner) override;

private:
    std::shared_ptr<TeamJournal> team_;
};
