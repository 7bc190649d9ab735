#include "core/team/team_sender.h"

#include <QSet>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/team/team_schema.h"

namespace {

constexpr int FIRST_RETRY_MS = 500;
constexpr int LAST_RETRY_MS = 5000;
// Another program writing into the same store does not wake this one: look now and then.
constexpr int IDLE_LOOK_MS = 2000;
// An idle connection is asked whether the server is still there this often.
constexpr int PROBE_MS = 12000;

// A row is named by its store, generation and local id. A state older than the one the team
// holds (a second program on the same store sending late) never replaces it.
constexpr const char* UPSERT_RUN = R"(
WITH up AS (
INSERT INTO team_runs (store_id, local_id, workstation, username, patcher, started_at, ended_at,
    outcome, week, sheet, workbook, dry_run, preset, packages, planned, generation, revision)
VALUES ($1, $2, $3, $4, $5, to_timestamp($6::float8 / 1000), to_timestamp($7::float8 / 1000),
    $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)
ON CONFLICT (store_id, generation, local_id) DO UPDATE SET
    (workstation, username, patcher, started_at, ended_at, outcome, week, sheet, workbook,
     dry_run, preset, packages, planned, revision) =
    (EXCLUDED.workstation, EXCLUDED.username, EXCLUDED.patcher, EXCLUDED.started_at,
     EXCLUDED.ended_at, EXCLUDED.outcome, EXCLUDED.week, EXCLUDED.sheet, EXCLUDED.workbook,
     EXCLUDED.dry_run, EXCLUDED.preset, EXCLUDED.packages, EXCLUDED.planned, EXCLUDED.revision)
WHERE team_runs.revision IS NULL OR team_runs.revision <= EXCLUDED.revision
RETURNING id)
SELECT id FROM up
UNION ALL
SELECT id FROM team_runs WHERE store_id = $1 AND generation = $16 AND local_id = $2
LIMIT 1)";

constexpr const char* UPSERT_RESULT = R"(
INSERT INTO team_results (run_id, store_id, local_id, recorded_at, position, finished, server, os,
    env, domain, app, accord, status, patch_status, patch_detail, reboot_required, snap_done,
    is_physical, duration, excel_file, excel_sheet, excel_row, verified_ok, reboot_asked,
    reboot_back, kernel, marked, restored_at, restored_ok, generation, revision)
VALUES ($1, $2, $3, to_timestamp($4::float8 / 1000), $5, $6, $7, $8, $9, $10, $11, $12, $13, $14,
    $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27,
    to_timestamp($28::float8 / 1000), $29, $30, $31)
ON CONFLICT (store_id, generation, local_id) DO UPDATE SET
    (recorded_at, position, finished, server, os, env, domain, app, accord, status, patch_status,
     patch_detail, reboot_required, snap_done, is_physical, duration, excel_file, excel_sheet,
     excel_row, verified_ok, reboot_asked, reboot_back, kernel, marked, restored_at,
     restored_ok, revision) =
    (EXCLUDED.recorded_at, EXCLUDED.position, EXCLUDED.finished, EXCLUDED.server, EXCLUDED.os,
     EXCLUDED.env, EXCLUDED.domain, EXCLUDED.app, EXCLUDED.accord, EXCLUDED.status,
     EXCLUDED.patch_status, EXCLUDED.patch_detail, EXCLUDED.reboot_required, EXCLUDED.snap_done,
     EXCLUDED.is_physical, EXCLUDED.duration, EXCLUDED.excel_file, EXCLUDED.excel_sheet,
     EXCLUDED.excel_row, EXCLUDED.verified_ok, EXCLUDED.reboot_asked, EXCLUDED.reboot_back,
     EXCLUDED.kernel, EXCLUDED.marked, EXCLUDED.restored_at, EXCLUDED.restored_ok,
     EXCLUDED.revision)
WHERE team_results.revision IS NULL OR team_results.revision <= EXCLUDED.revision)";

// A store belongs to the role that first wrote it; the team's rules let no other role write
// its rows.
constexpr const char* REGISTER_STORE =
    "INSERT INTO team_stores (store_id) VALUES ($1) ON CONFLICT (store_id) DO NOTHING";
constexpr const char* STORE_OWNER =
    "SELECT owner = current_user, owner::text, current_user::text FROM team_stores "
    "WHERE store_id = $1";

constexpr const char* TEAM_RUNS_HELD =
    "SELECT generation, local_id, coalesce(revision, -1), username, "
    "(extract(epoch FROM started_at) * 1000)::int8 FROM team_runs WHERE store_id = $1";
constexpr const char* TEAM_RESULTS_HELD =
    "SELECT x.generation, x.local_id, coalesce(x.revision, -1), r.local_id, x.server, "
    "coalesce(x.position, -1) FROM team_results x JOIN team_runs r ON r.id = x.run_id "
    "WHERE x.store_id = $1";

QVariant optional_flag(const std::optional<bool>& v) {
    return v ? QVariant(*v) : QVariant();
}

// The start the team orders a run by: its own, else its end; none when neither can be read
// (the team then refuses the run, which stays here).
QDateTime run_time(const RunInfo& r) {
    if (r.start.started_at.isValid())
        return r.start.started_at;
    return r.ended_at && r.ended_at->isValid() ? *r.ended_at : QDateTime();
}

QVariantList run_values(const QString& store, const QString& workstation, const RunInfo& r,
                        int generation, qint64 revision) {
    QVariant outcome;
    if (r.ended_at)
        outcome = r.end == RunEnd::Stopped ? QStringLiteral("stopped") : QStringLiteral("finished");
    return {store,
            r.id,
            workstation,
            r.start.username,
            r.start.patcher,
            team_time(run_time(r)),
            r.ended_at ? team_time(*r.ended_at) : QVariant(),
            outcome,
            r.start.week,
            r.start.sheet,
            r.start.workbook,
            r.start.dry_run,
            r.start.preset,
            r.start.packages,
            r.start.planned,
            generation,
            revision};
}

QVariantList result_values(qint64 team_run, const QString& store, const JournalEntry& e,
                           const RunInfo& run, int generation, qint64 revision) {
    const ServerRecord& r = e.record;
    // A time that cannot be read goes as its run's start: the entry still counts in its week.
    const QDateTime at = e.recorded_at.isValid() ? e.recorded_at : run_time(run);
    // The record's columns come in the local journal's order, which the team table keeps.
    return QVariantList{team_run,
                        store,
                        e.id,
                        team_time(at),
                        e.position >= 0 ? QVariant(e.position) : QVariant(),
                        e.finished} +
           record_values(r) +
           QVariantList{optional_flag(e.post.verified_ok),
                        e.post.reboot_asked,
                        optional_flag(e.post.back),
                        e.post.kernel,
                        e.post.marked,
                        e.post.restored_at ? team_time(*e.post.restored_at) : QVariant(),
                        optional_flag(e.post.restored_ok),
                        generation,
                        revision};
}

// What tells two rows of the same local id apart: the same row has the same run, server and
// place (a result), or the same user and start (a run; see same_run).
QString result_mark(qint64 run_id, const QString& server, int position) {
    return QString::number(run_id) + QLatin1Char('\n') + server + QLatin1Char('\n') +
           QString::number(position);
}

struct HeldRow {
    qint64 revision = -1; // -1: sent before the team counted revisions
    QString mark;         // results
    QString username;     // runs
    qint64 started_ms = 0;
};

// The same run. A start written by an older program, without its offset from UTC, reads in
// the machine's time zone of the moment: one changed since moves it by whole quarters of an
// hour, which a run of another day to the second would not match.
bool same_run(const HeldRow& held, const RunJournal::StoreRow& r) {
    constexpr qint64 QUARTER_MS = 15 * 60 * 1000;
    constexpr qint64 WIDEST_OFFSET_MS = 14 * 3600 * 1000;
    const qint64 shift = r.started_at.toMSecsSinceEpoch() - held.started_ms;
    return held.username == r.username && shift % QUARTER_MS == 0 &&
           std::abs(shift) <= 2 * WIDEST_OFFSET_MS;
}
using HeldRows = QHash<QPair<int, qint64>, HeldRow>; // (generation, local id)

QString short_text(const QString& s) {
    return s.size() <= 60 ? s : s.left(60) + QStringLiteral("…");
}

QString day_text(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QStringLiteral("?");
}

// "le run du {date} de {user}", or its number on this desk when it has no time or no user.
QString run_named(const QDateTime& at, const QString& username, qint64 local_id) {
    if (!at.isValid())
        return QStringLiteral("le run n° %1").arg(local_id) +
               (username.isEmpty() ? QString() : QStringLiteral(" de %1").arg(username));
    return username.isEmpty() ? QStringLiteral("le run du %1").arg(day_text(at))
                              : QStringLiteral("le run du %1 de %2").arg(day_text(at), username);
}

// Why the team refused a row, without saying again that it is the team's journal.
QString refusal_cause(const TeamFailure& f) {
    static const QString prefix = QStringLiteral("Journal d'équipe : ");
    return f.detail.startsWith(prefix) ? f.detail.mid(prefix.size()) : f.detail;
}

// The store went back behind what the team holds of it when the team holds, under the ids the
// store would use, rows beyond its last one or rows that are not its own. Its rows from the
// first such id on are then a new generation.
std::optional<Generation> new_generation(const RunJournal::StoreRows& local,
                                         const QList<Generation>& generations,
                                         const HeldRows& team_runs, const HeldRows& team_results,
                                         int team_generation) {
    const qint64 last_run = local.runs.isEmpty() ? 0 : local.runs.last().id;
    const qint64 last_result = local.results.isEmpty() ? 0 : local.results.last().id;
    qint64 first_run = -1, first_result = -1;
    const auto lower = [](qint64& first, qint64 id) {
        if (first < 0 || id < first)
            first = id;
    };
    for (auto it = team_runs.cbegin(); it != team_runs.cend(); ++it)
        if (it.key().second > last_run &&
            it.key().first >= generation_of(generations, it.key().second, false))
            lower(first_run, last_run + 1);
    for (auto it = team_results.cbegin(); it != team_results.cend(); ++it)
        if (it.key().second > last_result &&
            it.key().first >= generation_of(generations, it.key().second, true))
            lower(first_result, last_result + 1);
    for (const RunJournal::StoreRow& r : local.runs) {
        const auto held = team_runs.constFind({generation_of(generations, r.id, false), r.id});
        if (held != team_runs.cend() && r.started_at.isValid() && !same_run(*held, r)) {
            lower(first_run, r.id);
            break;
        }
    }
    for (const RunJournal::StoreRow& r : local.results) {
        const auto held = team_results.constFind({generation_of(generations, r.id, true), r.id});
        const bool other_run = first_run >= 0 && r.run_id >= first_run;
        if ((held != team_results.cend() &&
             held->mark != result_mark(r.run_id, r.server, r.position)) ||
            (other_run && held != team_results.cend())) {
            lower(first_result, r.id);
            break;
        }
    }
    if (first_run < 0 && first_result < 0)
        return std::nullopt;
    int number = team_generation;
    for (const Generation& g : generations)
        number = std::max(number, g.number);
    return Generation{number + 1, first_run < 0 ? last_run + 1 : first_run,
                      first_result < 0 ? last_result + 1 : first_result};
}

} // namespace

TeamSender::TeamSender(RunJournal& journal, TeamTarget target, QString workstation,
                       StatusCallback on_status, NoticeCallback on_notice)
    : journal_(journal), target_(std::move(target)), workstation_(std::move(workstation)),
      store_id_(journal.store_id()), on_status_(std::move(on_status)),
      on_notice_(std::move(on_notice)) {
    journal_.set_forwarding(true);
    journal_.set_change_listener([this] { wake(); });
    thread_ = std::thread([this] { loop(); });
}

TeamSender::~TeamSender() {
    // Forwarding stays on: what is written until the next sender starts waits for it.
    journal_.set_change_listener({});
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

bool TeamSender::wait_idle(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(lock_);
    for (;;) {
        if (has_status_ && status_.problem == TeamProblem::None && status_.pending == 0) {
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
    changed_.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return stopping_ || (wakeable && woken_); });
    woken_ = false;
}

void TeamSender::publish(const TeamFailure& failure, bool unencrypted) {
    int pending = 0;
    try {
        pending = journal_.outbox_size();
    } catch (const JournalError&) {
        pending = -1;
    }
    const TeamStatus s = team_status(failure, pending, unencrypted);
    {
        std::lock_guard lock(lock_);
        const bool same = has_status_ && s == status_;
        status_ = s;
        has_status_ = true;
        if (same) {
            changed_.notify_all();
            return;
        }
    }
    changed_.notify_all();
    if (on_status_)
        on_status_(s);
}

void TeamSender::notice(const QString& line) {
    if (on_notice_)
        on_notice_(line);
}

void TeamSender::loop() {
    std::unique_ptr<TeamConnection> conn;
    int retry_ms = FIRST_RETRY_MS;
    const bool url_unencrypted = team_url_unencrypted(target_.url);
    auto last_word = std::chrono::steady_clock::now(); // the server's last answer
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
            last_word = std::chrono::steady_clock::now();
        }
        try {
            if (!reconciled_) {
                reconcile(*conn);
                reconciled_ = true;
            }
            const OutboxBatch batch = journal_.outbox(BATCH);
            if (batch.items.isEmpty()) {
                // Idle, the connection would look fine through any outage: ask now and then.
                if (std::chrono::steady_clock::now() - last_word >=
                    std::chrono::milliseconds(PROBE_MS)) {
                    conn->exec("SELECT 1");
                    last_word = std::chrono::steady_clock::now();
                }
                publish({}, conn->unencrypted());
                pause(IDLE_LOOK_MS, true);
                continue;
            }
            send(*conn, batch);
            journal_.drop_outbox(batch.last_seq());
            last_word = std::chrono::steady_clock::now();
            publish({}, conn->unencrypted());
        } catch (const TeamError& e) {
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

// Once per sender, on its first connection: the store is this role's; what the team lacks of
// it, or holds in an older state, goes out after what waits (what was written before the desk
// joined the team, or while no sender ran); a store brought back from a backup starts a new
// generation.
void TeamSender::reconcile(TeamConnection& c) {
    c.exec(REGISTER_STORE, {store_id_});
    const TeamRows owner = c.exec(STORE_OWNER, {store_id_});
    if (owner.size() == 0 || !owner.flag(0, 0))
        throw TeamError(
            {TeamProblem::Failed,
             QStringLiteral("Journal d'équipe : le journal de ce poste appartient au rôle « %1 » "
                            "de la base, et ce poste s'y connecte en « %2 » ; rien n'est envoyé")
                 .arg(owner.size() ? owner.text(0, 1) : QStringLiteral("?"),
                      owner.size() ? owner.text(0, 2) : QStringLiteral("?"))});

    HeldRows team_runs, team_results;
    int team_generation = 0;
    {
        const TeamRows rows = c.exec(TEAM_RUNS_HELD, {store_id_});
        for (int i = 0; i < rows.size(); ++i) {
            const int g = int(rows.number(i, 0));
            team_generation = std::max(team_generation, g);
            team_runs.insert({g, rows.number(i, 1)},
                             {rows.number(i, 2), QString(), rows.text(i, 3), rows.number(i, 4)});
        }
    }
    {
        const TeamRows rows = c.exec(TEAM_RESULTS_HELD, {store_id_});
        for (int i = 0; i < rows.size(); ++i) {
            const int g = int(rows.number(i, 0));
            team_generation = std::max(team_generation, g);
            team_results.insert(
                {g, rows.number(i, 1)},
                {rows.number(i, 2),
                 result_mark(rows.number(i, 3), rows.text(i, 4), int(rows.number(i, 5))), QString(),
                 0});
        }
    }
    const RunJournal::StoreRows local = journal_.store_rows();
    QList<Generation> generations = journal_.generations();
    if (const std::optional<Generation> next =
            new_generation(local, generations, team_runs, team_results, team_generation)) {
        journal_.start_generation(*next);
        generations << *next;
        notice(QStringLiteral("Journal d'équipe : ce poste reprend un journal plus ancien que "
                              "celui que l'équipe a reçu de lui (sauvegarde restaurée ?) ; ses "
                              "nouvelles entrées s'ajoutent à celles de l'équipe sans les "
                              "remplacer"));
    }
    generations_ = generations;

    // Sent unless the team holds it as it is now (or newer).
    const auto behind = [](const HeldRows& held, const QPair<int, qint64>& key, qint64 revision) {
        const auto found = held.constFind(key);
        return found == held.cend() || found->revision < revision ||
               (found->revision < 0 && revision >= 0);
    };
    QList<OutboxItem> changes;
    for (const RunJournal::StoreRow& r : local.runs)
        if (!r.kept_local &&
            behind(team_runs, {generation_of(generations, r.id, false), r.id}, r.revision))
            changes << OutboxItem{0, r.id, 0};
    for (const RunJournal::StoreRow& r : local.results)
        if (!r.kept_local &&
            behind(team_results, {generation_of(generations, r.id, true), r.id}, r.revision))
            changes << OutboxItem{0, r.run_id, r.id};
    journal_.note_changes(changes);
}

qint64 TeamSender::send_run(TeamConnection& c, const OutboxBatch& batch, const RunInfo& run) {
    const TeamRows rows = c.exec_prepared("run", UPSERT_RUN,
                                          run_values(store_id_, workstation_, run,
                                                     generation_of(generations_, run.id, false),
                                                     batch.run_revisions.value(run.id)));
    return rows.number(0, 0);
}

void TeamSender::send_result(TeamConnection& c, const OutboxBatch& batch, qint64 team_run,
                             const RunInfo& run, const JournalEntry& entry) {
    c.exec_prepared("result", UPSERT_RESULT,
                    result_values(team_run, store_id_, entry, run,
                                  generation_of(generations_, entry.id, true),
                                  batch.result_revisions.value(entry.id)));
}

// The whole batch in one transaction; when the team refuses a row, the batch again row by row,
// and what the team refuses stays on this desk, said once.
void TeamSender::send(TeamConnection& c, const OutboxBatch& batch) {
    try {
        send_rows(c, batch, false);
    } catch (const TeamError& e) {
        if (e.failure.problem != TeamProblem::Failed || !c.alive())
            throw;
        c.run("ROLLBACK");
        send_rows(c, batch, true);
    }
}

void TeamSender::send_rows(TeamConnection& c, const OutboxBatch& batch, bool one_by_one) {
    c.run("BEGIN");
    QHash<qint64, qint64> team_runs; // local run id -> the team's; 0: refused
    QSet<qint64> sent;               // results already in this transaction
    const auto attempt = [&](const auto& step) -> std::optional<TeamFailure> {
        if (!one_by_one) {
            step();
            return std::nullopt;
        }
        c.run("SAVEPOINT row");
        try {
            step();
        } catch (const TeamError& e) {
            if (e.failure.problem != TeamProblem::Failed || !c.alive())
                throw;
            c.run("ROLLBACK TO SAVEPOINT row");
            return e.failure;
        }
        c.run("RELEASE SAVEPOINT row");
        return std::nullopt;
    };
    for (const OutboxItem& item : batch.items) {
        const auto run = batch.runs.constFind(item.run_id);
        if (run == batch.runs.cend())
            continue; // nothing to send: the row is gone from the store
        if (item.result_id == 0 || !team_runs.contains(item.run_id)) {
            qint64 id = 0;
            if (const auto refused = attempt([&] { id = send_run(c, batch, *run); })) {
                if (journal_.keep_local(run->id, 0))
                    notice(QStringLiteral("Journal d'équipe : %1 reste sur ce poste avec ses "
                                          "résultats, l'équipe le refuse (%2)")
                               .arg(run_named(run_time(*run), run->start.username, run->id),
                                    refusal_cause(*refused)));
            }
            team_runs.insert(item.run_id, id);
        }
        if (item.result_id == 0 || sent.contains(item.result_id))
            continue;
        const auto entry = batch.entries.constFind(item.result_id);
        if (entry == batch.entries.cend())
            continue;
        sent.insert(item.result_id);
        const qint64 team_run = team_runs.value(item.run_id);
        if (team_run == 0) {
            journal_.keep_local(run->id, entry->id); // with its run, said with it
            continue;
        }
        if (const auto refused = attempt([&] { send_result(c, batch, team_run, *run, *entry); })) {
            if (journal_.keep_local(run->id, entry->id))
                notice(QStringLiteral("Journal d'équipe : le résultat de %1 du %2 reste sur ce "
                                      "poste, l'équipe le refuse (%3)")
                           .arg(short_text(entry->record.server), day_text(entry->recorded_at),
                                refusal_cause(*refused)));
        }
    }
    c.run("COMMIT");
}
