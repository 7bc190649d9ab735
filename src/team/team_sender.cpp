/*
 * Copies the local journal to the team's PostgreSQL database from a background thread. The loop
 * connects, prepares the schema, reconciles once, then repeatedly takes a batch from the journal's
 * outbox, upserts it in one transaction and drops it from the outbox only after the commit. A
 * batch may therefore be sent twice, which is harmless because both statements overwrite the row
 * having the same store and local id. The status, the wake flag and the stop flag are shared with
 * callers under one mutex, and one condition variable signals their changes.
 */
#include "team/team_sender.h"

#include <QSet>
#include <chrono>

#include "team/team_schema.h"

namespace {

// The delay between failed connection attempts doubles from here up to the cap: 500, 1000, 2000,
// 4000, then 5000 ms.
constexpr int FIRST_RETRY_MS = 500;
constexpr int LAST_RETRY_MS = 5000;
// Another program writing into the same store does not wake this one: look now and then.
constexpr int IDLE_LOOK_MS = 2000;

// The fifteen parameters follow the order of run_values. Times arrive in milliseconds while
// to_timestamp takes seconds, and the float8 division keeps the fraction: 1500 becomes 1.5. DO
// UPDATE lets a run that has since ended overwrite its open version, and makes RETURNING yield the
// id of an existing row too, which DO NOTHING would not.
constexpr const char* UPSERT_RUN = R"(
INSERT INTO team_runs (store_id, local_id, workstation, username, patcher, started_at, ended_at,
    outcome, week, sheet, workbook, dry_run, preset, packages, planned)
VALUES ($1, $2, $3, $4, $5, to_timestamp($6::float8 / 1000), to_timestamp($7::float8 / 1000),
    $8, $9, $10, $11, $12, $13, $14, $15)
ON CONFLICT (store_id, local_id) DO UPDATE SET
    (workstation, username, patcher, started_at, ended_at, outcome, week, sheet, workbook,
     dry_run, preset, packages, planned) =
    (EXCLUDED.workstation, EXCLUDED.username, EXCLUDED.patcher, EXCLUDED.started_at,
     EXCLUDED.ended_at, EXCLUDED.outcome, EXCLUDED.week, EXCLUDED.sheet, EXCLUDED.workbook,
     EXCLUDED.dry_run, EXCLUDED.preset, EXCLUDED.packages, EXCLUDED.planned)
RETURNING id)";

// $1 is the team's run id, not the local one; it is set on insert and left as it is when the
// result already exists.
constexpr const char* UPSERT_RESULT = R"(
INSERT INTO team_results (run_id, store_id, local_id, recorded_at, position, finished, server, os,
    env, domain, app, accord, status, patch_status, patch_detail, reboot_required, snap_done,
    is_physical, duration, excel_file, excel_sheet, excel_row, verified_ok, reboot_asked,
    reboot_back, kernel, marked, restored_at, restored_ok)
VALUES ($1, $2, $3, to_timestamp($4::float8 / 1000), $5, $6, $7, $8, $9, $10, $11, $12, $13, $14,
    $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27,
    to_timestamp($28::float8 / 1000), $29)
ON CONFLICT (store_id, local_id) DO UPDATE SET
    (recorded_at, position, finished, server, os, env, domain, app, accord, status, patch_status,
     patch_detail, reboot_required, snap_done, is_physical, duration, excel_file, excel_sheet,
     excel_row, verified_ok, reboot_asked, reboot_back, kernel, marked, restored_at,
     restored_ok) =
    (EXCLUDED.recorded_at, EXCLUDED.position, EXCLUDED.finished, EXCLUDED.server, EXCLUDED.os,
     EXCLUDED.env, EXCLUDED.domain, EXCLUDED.app, EXCLUDED.accord, EXCLUDED.status,
     EXCLUDED.patch_status, EXCLUDED.patch_detail, EXCLUDED.reboot_required, EXCLUDED.snap_done,
     EXCLUDED.is_physical, EXCLUDED.duration, EXCLUDED.excel_file, EXCLUDED.excel_sheet,
     EXCLUDED.excel_row, EXCLUDED.verified_ok, EXCLUDED.reboot_asked, EXCLUDED.reboot_back,
     EXCLUDED.kernel, EXCLUDED.marked, EXCLUDED.restored_at, EXCLUDED.restored_ok))";

// An empty optional becomes a null QVariant, hence SQL NULL, so "not known" stays distinct from
// false.
QVariant optional_flag(const std::optional<bool>& v) {
    return v ? QVariant(*v) : QVariant();
}

QVariantList run_values(const QString& store, const QString& workstation, const RunInfo& r) {
    // Stays null, hence NULL in the table, while the run has no end time.
    QVariant outcome;
    if (r.ended_at)
        outcome = r.end == RunEnd::Stopped ? QStringLiteral("stopped") : QStringLiteral("finished");
    return {store,
            r.id,
            workstation,
            r.start.username,
            r.start.patcher,
            team_time(r.start.started_at),
            r.ended_at ? team_time(*r.ended_at) : QVariant(),
            outcome,
            r.start.week,
            r.start.sheet,
            r.start.workbook,
            r.start.dry_run,
            r.start.preset,
            r.start.packages,
            r.start.planned};
}

// The order must match the placeholders of UPSERT_RESULT: six values here, sixteen from
// record_values ($7 to $22), then seven more, 29 in all. A column added to the record shifts every
// number after it.
QVariantList result_values(qint64 team_run, const QString& store, const JournalEntry& e) {
    const ServerRecord& r = e.record;
    // The record's columns come in the local journal's order, which the team table keeps.
    return QVariantList{team_run,
                        store,
                        e.id,
                        team_time(e.recorded_at),
                        e.position >= 0 ? QVariant(e.position) : QVariant(),
                        e.finished} +
           record_values(r) +
           QVariantList{optional_flag(e.post.verified_ok),
                        e.post.reboot_asked,
                        optional_flag(e.post.back),
                        e.post.kernel,
                        e.post.marked,
                        e.post.restored_at ? team_time(*e.post.restored_at) : QVariant(),
                        optional_flag(e.post.restored_ok)};
}

} // namespace

// The thread starts last, once the members and the journal's hooks are in place, because loop()
// uses them at once.
TeamSender::TeamSender(RunJournal& journal, TeamTarget target, QString workstation,
                       StatusCallback on_status)
    : journal_(journal), target_(std::move(target)), workstation_(std::move(workstation)),
      store_id_(journal.store_id()), on_status_(std::move(on_status)) {
    journal_.set_forwarding(true);
    journal_.set_change_listener([this] { wake(); });
    thread_ = std::thread([this] { loop(); });
}

// The listener goes first, so that later journal changes no longer call wake() on an object being
// destroyed. The join then waits for whatever the loop is doing, since stopping_ is looked at only
// between rounds and in pause().
TeamSender::~TeamSender() {
    journal_.set_change_listener({});
    journal_.set_forwarding(false);
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TeamSender::wake() {
    {
        std::lock_guard lock(lock_);
        woken_ = true;
    }
    changed_.notify_all();
}

TeamStatus TeamSender::status() const {
    std::lock_guard lock(lock_);
    return status_;
}

// Idle means that the last published status is free of problems with nothing pending, and that the
// store confirms an empty outbox now, as the status may be older than the latest change.
bool TeamSender::wait_idle(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(lock_);
    for (;;) {
        if (has_status_ && status_.problem == TeamProblem::None && status_.pending == 0) {
            // Released during the store query, so that the sender can publish meanwhile.
            lock.unlock();
            if (journal_.outbox_size() == 0)
                return true;
            lock.lock();
        }
        if (changed_.wait_until(lock, until) == std::cv_status::timeout)
            return false;
    }
}

void TeamSender::pause(int ms, bool wakeable) {
    std::unique_lock lock(lock_);
    // The flags are tested before waiting, so a change noted while a batch was being sent ends a
    // wakeable pause at once. A pause after a failure ignores changes, otherwise a busy desk would
    // defeat the retry delay, but stopping ends either kind.
    changed_.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return stopping_ || (wakeable && woken_); });
    // Clearing the flag loses nothing: the loop reads the outbox again after the pause.
    woken_ = false;
}

void TeamSender::publish(const TeamFailure& failure, bool unencrypted) {
    int pending = 0;
    try {
        pending = journal_.outbox_size();
    } catch (const JournalError&) {
        // The count is unknown; -1 also keeps wait_idle from taking this for an empty outbox.
        pending = -1;
    }
    const TeamStatus s = team_status(failure, pending, unencrypted);
    {
        std::lock_guard lock(lock_);
        // has_status_ makes the first status count as news even if it equals the default one.
        const bool same = has_status_ && s == status_;
        status_ = s;
        has_status_ = true;
        if (same) {
            // Waiters are woken even without news, because wait_idle must look at the store again.
            changed_.notify_all();
            return;
        }
    }
    changed_.notify_all();
    // Called on the sender's thread, for a changed status only, and after the lock is released so
    // that the callback may itself call status().
    if (on_status_)
        on_status_(s);
}

void TeamSender::loop() {
    std::unique_ptr<TeamConnection> conn;
    int retry_ms = FIRST_RETRY_MS;
    const bool url_unencrypted = team_url_unencrypted(target_.url);
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (stopping_)
                return;
        }
        if (!conn) {
            TeamFailure why;
            conn = TeamConnection::open(target_, &why);
            if (conn) {
                try {
                    prepare_team_schema(*conn);
                } catch (const TeamError& e) {
                    // A connection whose schema cannot be used is dropped and handled like one
                    // that never opened.
                    why = e.failure;
                    conn.reset();
                }
            }
            if (!conn) {
                publish(why, url_unencrypted);
                pause(retry_ms, false);
                retry_ms = std::min(retry_ms * 2, LAST_RETRY_MS);
                continue;
            }
            retry_ms = FIRST_RETRY_MS;
        }
        try {
            // The flag is set only after success, so a failure here repeats the comparison on the
            // next connection.
            if (!reconciled_) {
                note_what_the_team_lacks(*conn);
                reconciled_ = true;
            }
            const OutboxBatch batch = journal_.outbox(BATCH);
            if (batch.items.isEmpty()) {
                publish({}, conn->unencrypted());
                pause(IDLE_LOOK_MS, true);
                continue;
            }
            send(*conn, batch);
            // Must follow the commit made by send(): if the connection fails before this point,
            // the batch is still in the outbox and goes out again. There is no pause afterwards,
            // so a backlog drains batch after batch.
            journal_.drop_outbox(batch.last_seq());
            publish({}, conn->unencrypted());
        } catch (const TeamError& e) {
            // TeamError derives from JournalError, so this handler has to come before the other
            // one, which keeps the connection because the trouble lies in the local store.
            conn.reset(); // a fresh session after any failure: nothing half-done stays open
            publish(e.failure, url_unencrypted);
            pause(retry_ms, false);
            retry_ms = std::min(retry_ms * 2, LAST_RETRY_MS);
        } catch (const JournalError& e) {
            publish({TeamProblem::Failed, QString::fromUtf8(e.what())}, false);
            pause(LAST_RETRY_MS, false);
        }
    }
}

// Once per sender, on its first connection: what this store wrote before the desk joined the
// team (or while it wrote to another team's database) goes out as well, after what waits.
void TeamSender::note_what_the_team_lacks(TeamConnection& c) {
    // Collects the local ids the team already holds for this store. Both sets are complete before
    // note_missing is called, so a failed query notes nothing.
    const auto held = [&c, this](const char* sql) {
        QSet<qint64> ids;
        const TeamRows rows = c.exec(sql, {store_id_});
        ids.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i)
            ids.insert(rows.number(i, 0));
        return ids;
    };
    journal_.note_missing(held("SELECT local_id FROM team_runs WHERE store_id = $1"),
                          held("SELECT local_id FROM team_results WHERE store_id = $1"));
}

void TeamSender::send(TeamConnection& c, const OutboxBatch& batch) {
    // If a statement throws, COMMIT is not reached and the caller drops the connection, upon which
    // the server rolls the whole batch back.
    c.run("BEGIN");
    QHash<qint64, qint64> team_runs; // local run id -> the team's
    QSet<qint64> sent;               // results already in this transaction
    for (const OutboxItem& item : batch.items) {
        const auto run = batch.runs.constFind(item.run_id);
        // An item skipped in this loop still leaves the outbox with its batch, so it cannot block
        // the queue.
        if (run == batch.runs.cend())
            continue; // nothing to send: the row is gone from the store
        // The team orders runs by their start: a run without a readable one (written by hand or
        // by a program of long ago) stays in this store with its results, rather than stopping
        // everything after it at the team's refusal.
        if (!run->start.started_at.isValid())
            continue;
        // A result id of 0 stands for a change to the run itself. For the items (7, 0), (7, 12),
        // (7, 12), the first upserts run 7, the second reuses its team id and sends result 12, and
        // the third sends nothing.
        if (item.result_id == 0 || !team_runs.contains(item.run_id)) {
            const TeamRows rows =
                c.exec_prepared("run", UPSERT_RUN, run_values(store_id_, workstation_, *run));
            team_runs.insert(item.run_id, rows.number(0, 0));
        }
        if (item.result_id == 0 || sent.contains(item.result_id))
            continue;
        const auto entry = batch.entries.constFind(item.result_id);
        if (entry == batch.entries.cend())
            continue;
        // The run's team id is in the map by now, from this item or an earlier one, so the lookup
        // finds it.
        c.exec_prepared("result", UPSERT_RESULT,
                        result_values(team_runs.value(item.run_id), store_id_, *entry));
        sent.insert(item.result_id);
    }
    c.run("COMMIT");
}
