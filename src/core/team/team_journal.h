#pragma once
// The team's journal read back: every desk's runs and entries, with the same types a desk's own
// journal gives, so that the report tab, the run chooser and the server history take either.
// Run and entry ids are the team's. Each call throws JournalError (a TeamError, French text)
// when the database cannot be read; the caller then shows the desk's own journal.
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

#include "core/journal/journal_source.h"
#include "core/team/team_link.h"

// A server another desk patched: the servers tab shows "Patché par {patcher} à {HH:MM}".
struct PatchedElsewhere {
    QString server;
    QString patcher;
    QString username;
    QString workstation;
    QDateTime at; // local time
};

// "Patché par {patcher} à {HH:MM}".
QString patched_elsewhere_text(const PatchedElsewhere& p);

class TeamJournal : public JournalSource {
public:
    explicit TeamJournal(TeamTarget target);
    ~TeamJournal() override;

    QList<RunInfo> runs(const std::optional<QString>& username) override;
    std::optional<RunInfo> run(qint64 run_id) override;
    std::optional<RunInfo> last_run_of(const QString& username) override;
    QList<JournalEntry> entries(qint64 run_id) override;
    QList<JournalEntry> server_history(const QString& server,
                                       const std::optional<QString>& username) override;

    // Servers patched (result OK, "PATCHED", not a dry run) in [from, until) by any store but
    // `own_store_id`: the latest such entry of each server.
    QList<PatchedElsewhere> patched_elsewhere(const QString& own_store_id, const QDateTime& from,
                                              const QDateTime& until);

    // ---- what the team views read beside the calls above ----
    // The runs of every desk but the one whose store is `own_store_id`, of `username`
    // (everyone's when absent), newest first.
    QList<RunInfo> other_desks_runs(const QString& own_store_id,
                                    const std::optional<QString>& username);
    // The real runs started from Monday `from` to the day before `to`, or holding an entry
    // written then (days on this desk's clock), of `username` (everyone's when absent), of
    // every store but `except_store` when it is given; newest first.
    QList<RunInfo> runs_between(const QDate& from, const QDate& to,
                                const std::optional<QString>& username,
                                const QString& except_store = {});
    // The last entry of each server (of `server` alone when given) in each ISO week from
    // Monday `from` to the week before Monday `to`, of the real runs of `username` (everyone's
    // when absent). Weeks are cut at midnight on this desk's clock; in any order.
    QList<WeekEntry> last_entries_by_week(const QDate& from, const QDate& to,
                                          const std::optional<QString>& username,
                                          const std::optional<QString>& server);

private:
    // Runs `query` on a live connection, opening it (again) when needed; a connection that
    // dies during the call is opened again once.
    template <typename F>
    auto with_connection(F query) -> decltype(query(std::declval<TeamConnection&>()));
    QList<RunInfo> read_runs(const QByteArray& where, const QVariantList& params);
    QList<JournalEntry> read_entries(const QByteArray& where, const QVariantList& params);

    const TeamTarget target_;
    std::mutex lock_;
    std::unique_ptr<TeamConnection> conn_;
};
