#pragma once
// Forwards a desk's journal to the team's: runs, results and post-patching outcomes, each
// exactly once and in the order they were written. The local journal is always written first;
// it notes each change in its outbox (same transaction), and this sender, on a thread of its
// own, copies the noted rows to the team's database and forgets them once committed there.
// A row is named there by (store, local id): sending it again (after a commit whose answer was
// lost) replaces it with the same values, never adds it twice. While the team's database cannot
// be reached the changes wait in the outbox, and go out in order once it is back. On its first
// connection the sender also notes what the team lacks of this store, or holds in an older
// state (what was written before the desk joined the team, or while no sender ran), which then
// goes out after what waited. A row the team refuses stays on this desk and is told once; it
// holds back nothing after it. An idle connection is probed now and then, so that the state
// told follows an outage.
//
// The sender must be made right after the journal is opened, and destroyed before it.
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/journal/run_journal.h"
#include "core/team/team_link.h"
#include "core/team/team_status.h"

class TeamSender {
public:
    // Called on the sender's thread each time the status changes; the window posts it to the
    // UI thread.
    using StatusCallback = std::function<void(const TeamStatus&)>;
    // Called on the sender's thread with a line for the log, once for each thing worth saying
    // that is not a state: a row the team refused, a store that went back.
    using NoticeCallback = std::function<void(const QString&)>;

    // `workstation`: this machine's name, which the team's entries carry.
    TeamSender(RunJournal& journal, TeamTarget target, QString workstation,
               StatusCallback on_status = {}, NoticeCallback on_notice = {});
    ~TeamSender(); // stops (within the connection time-out) and joins
    TeamSender(const TeamSender&) = delete;
    TeamSender& operator=(const TeamSender&) = delete;

    TeamStatus status() const;
    // Waits until nothing is pending and the last sending succeeded; false after `timeout_ms`.
    bool wait_idle(int timeout_ms);

    // Changes at most this many per transaction.
    static constexpr int BATCH = 500;

private:
    void loop();
    void wake();
    void send(TeamConnection& c, const OutboxBatch& batch);
    void send_rows(TeamConnection& c, const OutboxBatch& batch, bool one_by_one);
    qint64 send_run(TeamConnection& c, const OutboxBatch& batch, const RunInfo& run);
    void send_result(TeamConnection& c, const OutboxBatch& batch, qint64 team_run,
                     const RunInfo& run, const JournalEntry& entry);
    void reconcile(TeamConnection& c);
    void notice(const QString& line);
    void publish(const TeamFailure& failure, bool unencrypted);
    // Sleeps `ms`, or less when stopping (or woken, when `wakeable`).
    void pause(int ms, bool wakeable);

    RunJournal& journal_;
    const TeamTarget target_;
    const QString workstation_;
    const QString store_id_;
    StatusCallback on_status_;
    NoticeCallback on_notice_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool woken_ = false;
    TeamStatus status_;
    bool has_status_ = false;
    bool reconciled_ = false;       // the sender's thread only
    QList<Generation> generations_; // the sender's thread only, once reconciled
    std::thread thread_;
};
