// The team journal against a real PostgreSQL server on this machine (the tests' peer):
// - 10 desks writing 500 results each at once, each with its sender: every entry in the team's
//   journal once and in order, and the time from the last local write until no desk has
//   anything waiting (goal 2 s); the local writes alone are the reference;
// - one claim and release of a server, median (goal 10 ms); a bare round trip is the reference;
// - the team chooser (every run) and a 500-server run's entries, from 100 runs x 500 servers
//   (goal 300 ms); the same reads from a desk's own journal of the same size are the reference;
//   then the same as the report tab reads it (this desk's runs from its own journal, the other
//   desks' from the team's, then the chosen run), and the 52 weeks of the weeks page from the
//   team's journal (goal 150 ms; the weeks of the desk's own journal are the reference);
// - a backlog of 5,000 results sent after an outage (goal 5 s); writing them locally is the
//   reference.
// The server flushes every commit to disk, as a team's server does.
// Prints milliseconds and the ratio to the goal and to the reference.
//   bench_team_journal
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/reports/week_stats.h"
#include "core/team/team_claims.h"
#include "core/team/team_journal.h"
#include "core/team/team_schema.h"
#include "core/team/team_sender.h"
#include "core/team/team_week_source.h"
#include "support/postgres_peer.h"
#include "support/temp_home.h"

namespace {

constexpr int DESKS = 10;
constexpr int RESULTS = 500;
constexpr int RUNS = 100;
constexpr int SERVERS = 500;
constexpr int CLAIMS = 200;
constexpr int BACKLOG_RUNS = 10;
const QString PASSWORD = QStringLiteral("bench");

template <class F> double ms(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void line(const char* what, double value, double goal, double reference) {
    std::printf("%-44s %9.3f ms   goal %5.0f ms (x%.3f)", what, value, goal, value / goal);
    if (reference > 0)
        std::printf("   reference %9.3f ms (x%.2f)", reference, value / reference);
    std::printf("\n");
}

struct Desk {
    TempHome home;
    QString path = home.file(QStringLiteral(".quillon.db"));
    Database db{path, test_deployment().admin_seed_password};
    RunJournal journal{path};
};

ServerRecord result_of(int i) {
    ServerRecord r;
    r.server = QStringLiteral("srv-%1").arg(i);
    r.os = QStringLiteral("RHEL 8");
    r.env = QStringLiteral("Recette");
    r.status = QStringLiteral("OK");
    r.patch_status = QStringLiteral("PATCHED");
    r.patch_detail = QStringLiteral("openssl: 3.0.7-25 -> 3.0.7-27 | openssl-libs: 3.0.7-25 -> "
                                    "3.0.7-27");
    r.duration = QStringLiteral("42.0s");
    return r;
}

RunStart start_of(const QString& user) {
    RunStart s;
    s.username = user;
    s.patcher = QStringLiteral("oPS");
    s.started_at = QDateTime::currentDateTime();
    s.week = 51;
    s.dry_run = false;
    s.planned = RESULTS;
    return s;
}

// One run of RESULTS results, each in its own transaction, as a patch run writes them.
void write_run(RunJournal& j, const QString& user) {
    const qint64 run = j.open_run(start_of(user));
    for (int i = 0; i < RESULTS; ++i)
        j.record_result(run, result_of(i), QDateTime::currentDateTime(), i);
    j.close_run(run, RunEnd::Finished, QDateTime::currentDateTime());
}

TeamTarget target_of(const PostgresPeer& pg, const QString& db) {
    return TeamTarget{pg.url(db, db), PASSWORD};
}

void make_tables(const TeamTarget& t) {
    TeamFailure why;
    auto c = TeamConnection::open(t, &why);
    if (!c) {
        std::fprintf(stderr, "%s\n", qPrintable(why.detail));
        std::exit(1);
    }
    prepare_team_schema(*c);
}

// Two years of weekly runs of ten desks, straight into the team's tables.
void fill_team(const PostgresPeer& pg, const QString& db) {
    pg.sql(QStringLiteral(R"(
INSERT INTO team_runs (store_id, local_id, workstation, username, patcher, started_at, ended_at,
    outcome, week, sheet, workbook, dry_run, preset, packages, planned)
SELECT 'store-' || (r % 10), r, 'poste-' || (r % 10), CASE WHEN r % 3 = 0 THEN 'paul' ELSE 'jean' END,
    'oPS', now() - (%1 - r) * interval '7 days', now() - (%1 - r) * interval '7 days' + interval '1 hour',
    'finished', r % 52 + 1, 'S1', 'C:/plan.xlsx', false, 'Tous', '', %2
FROM generate_series(1, %1) r;
INSERT INTO team_results (run_id, store_id, local_id, recorded_at, position, finished, server, os,
    env, domain, app, accord, status, patch_status, patch_detail, reboot_required, snap_done,
    duration)
SELECT r.id, r.store_id, r.local_id * 1000 + s, r.started_at, s, true, 'srv-' || s, 'RHEL 8',
    'Recette', 'Infra', 'Portail', 'oui', 'OK', 'PATCHED',
    'openssl: 3.0.7-25 -> 3.0.7-27 | openssl-libs: 3.0.7-25 -> 3.0.7-27', s % 7 = 0, true, '42.0s'
FROM team_runs r, generate_series(0, %2 - 1) s;
ANALYZE;)")
               .arg(RUNS)
               .arg(SERVERS),
           db);
}

// The same history in a desk's own store.
void fill_local(const QString& path) {
    sqlite3* c = nullptr;
    sqlite3_open(path.toUtf8().constData(), &c);
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* run = nullptr;
    sqlite3_stmt* res = nullptr;
    sqlite3_prepare_v2(c,
                       "INSERT INTO journal_runs (username, patcher, started_at, ended_at, "
                       "outcome, week, sheet, workbook, dry_run, preset, packages, planned) "
                       "VALUES (?, 'oPS', ?, ?, 'finished', 1, 'S1', 'C:/plan.xlsx', 0, 'Tous', "
                       "'', 500)",
                       -1, &run, nullptr);
    sqlite3_prepare_v2(c,
                       "INSERT INTO journal_results (run_id, recorded_at, server, os, env, domain, "
                       "app, accord, status, patch_status, patch_detail, reboot_required, "
                       "snap_done, is_physical, duration, position) VALUES (?, ?, ?, 'RHEL 8', "
                       "'Recette', 'Infra', 'Portail', 'oui', 'OK', 'PATCHED', "
                       "'openssl: 3.0.7-25 -> 3.0.7-27 | openssl-libs: 3.0.7-25 -> 3.0.7-27', "
                       "?, 1, 0, '42.0s', ?)",
                       -1, &res, nullptr);
    const QDateTime first = QDateTime::currentDateTime().addDays(-7 * RUNS);
    for (int r = 0; r < RUNS; ++r) {
        const QByteArray when =
            first.addDays(7 * r).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+01:00")).toUtf8();
        sqlite3_bind_text(run, 1, r % 3 ? "jean" : "paul", -1, SQLITE_STATIC);
        sqlite3_bind_text(run, 2, when.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(run, 3, when.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(run);
        sqlite3_reset(run);
        const qint64 id = sqlite3_last_insert_rowid(c);
        for (int s = 0; s < SERVERS; ++s) {
            const QByteArray name = "srv-" + QByteArray::number(s);
            sqlite3_bind_int64(res, 1, id);
            sqlite3_bind_text(res, 2, when.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(res, 3, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(res, 4, s % 7 == 0);
            sqlite3_bind_int(res, 5, s);
            sqlite3_step(res);
            sqlite3_reset(res);
        }
    }
    sqlite3_finalize(run);
    sqlite3_finalize(res);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(c);
}

void writers(PostgresPeer& pg) {
    pg.add_desk_database(QStringLiteral("writers"), QStringLiteral("writers"), PASSWORD);
    const TeamTarget t = target_of(pg, QStringLiteral("writers"));
    make_tables(t);
    std::vector<std::unique_ptr<Desk>> desks;
    std::vector<std::unique_ptr<TeamSender>> senders;
    for (int d = 0; d < DESKS; ++d) {
        desks.push_back(std::make_unique<Desk>());
        senders.push_back(std::make_unique<TeamSender>(desks.back()->journal, t,
                                                       QStringLiteral("poste-%1").arg(d)));
    }
    std::vector<std::thread> threads;
    QElapsedTimer all;
    all.start();
    for (int d = 0; d < DESKS; ++d)
        threads.emplace_back(
            [&, d] { write_run(desks[d]->journal, QStringLiteral("op%1").arg(d)); });
    for (std::thread& th : threads)
        th.join();
    const double writing = static_cast<double>(all.nsecsElapsed()) / 1e6;
    const double drain = ms([&] {
        for (auto& s : senders)
            if (!s->wait_idle(120000))
                std::printf("a sender never finished: %s\n", qPrintable(s->status().detail));
    });
    const QStringList counts = pg.sql(
        QStringLiteral("SELECT count(*), count(DISTINCT (store_id, local_id)), "
                       "(SELECT count(*) FROM (SELECT local_id < lag(local_id) OVER (PARTITION "
                       "BY store_id ORDER BY id) AS back FROM team_results) t WHERE back) "
                       "FROM team_results"),
        QStringLiteral("writers"));
    std::printf("10 desks x 500 results: team rows, distinct, out of order = %s (expected "
                "%d|%d|0)\n",
                qPrintable(counts.value(0)), DESKS * RESULTS, DESKS * RESULTS);
    line("backlog gone after the last local write", drain, 2000, 0);
    std::printf("%-44s %9.3f ms\n", "(the 10 x 500 local writes took)", writing);
}

void claims(PostgresPeer& pg) {
    pg.add_desk_database(QStringLiteral("claims"), QStringLiteral("claims"), PASSWORD);
    const TeamTarget t = target_of(pg, QStringLiteral("claims"));
    make_tables(t);
    TeamClaims c(t, {QStringLiteral("poste-A"), QStringLiteral("jean"), QStringLiteral("oPS")});
    c.claim(QStringLiteral("warm-up"));
    std::vector<double> times, trips;
    TeamFailure why;
    auto conn = TeamConnection::open(t, &why);
    for (int i = 0; i < CLAIMS; ++i) {
        const QString server = QStringLiteral("srv-%1").arg(i);
        times.push_back(ms([&] {
            if (c.claim(server).outcome != Claim::Outcome::Granted)
                std::printf("claim refused: %s\n", qPrintable(server));
            c.release(server);
        }));
        trips.push_back(ms([&] { conn->exec("SELECT 1"); }));
    }
    line("claim + release, median", median(times), 10, median(trips));
}

void reads(PostgresPeer& pg) {
    pg.add_desk_database(QStringLiteral("history"), QStringLiteral("history"), PASSWORD);
    const TeamTarget t = target_of(pg, QStringLiteral("history"));
    make_tables(t);
    fill_team(pg, QStringLiteral("history"));
    Desk local;
    fill_local(local.path);

    TeamJournal team(t);
    team.runs(std::nullopt); // connected once, as the window is when it shows the tab
    std::vector<double> times, references;
    for (int i = 0; i < 5; ++i) {
        int rows = 0;
        times.push_back(ms([&] {
            const QList<RunInfo> runs = team.runs(std::nullopt);
            const qint64 past = runs.value(runs.size() / 2).id;
            rows = int(team.entries(past).size());
            team.run(past);
        }));
        references.push_back(ms([&] {
            const QList<RunInfo> runs = local.journal.runs(std::nullopt);
            const qint64 past = runs.value(runs.size() / 2).id;
            local.journal.entries(past);
            local.journal.run(past);
        }));
        if (rows != SERVERS)
            std::printf("report rows: %d\n", rows);
    }
    line("team chooser + a 500-server run's entries", median(times), 300, median(references));

    // As the report tab lists and shows a run with "Équipe" ticked.
    std::vector<double> tab_times;
    const QString own_store = local.journal.store_id();
    for (int i = 0; i < 5; ++i) {
        tab_times.push_back(ms([&] {
            const QList<RunInfo> own = local.journal.runs(std::nullopt);
            const QList<RunInfo> others = team.other_desks_runs(own_store, std::nullopt);
            const qint64 past = others.value(others.size() / 2).id;
            team.run(past);
            if (team.entries(past).size() + own.size() == 0)
                std::printf("nothing listed\n");
        }));
    }
    line("report tab: both lists + a team run's report", median(tab_times), 300,
         median(references));

    // The weeks page over 52 weeks, from the team's journal and from the desk's own.
    std::vector<double> weeks, local_weeks;
    TeamWeekSource team_weeks(std::shared_ptr<TeamJournal>(&team, [](TeamJournal*) {}));
    JournalWeekSource own_weeks(local.journal);
    const auto now = [] { return QDateTime::currentDateTime(); };
    for (int i = 0; i < 5; ++i) {
        int counted = 0;
        weeks.push_back(ms([&] {
            for (const WeekRow& r : WeekStats(team_weeks, std::nullopt, now).rows(52))
                counted += r.total();
        }));
        local_weeks.push_back(ms([&] { WeekStats(own_weeks, std::nullopt, now).rows(52); }));
        if (counted == 0)
            std::printf("the team's weeks counted nothing\n");
    }
    line("weeks page, 52 weeks, from the team", median(weeks), 150, median(local_weeks));
}

void backlog(PostgresPeer& pg) {
    pg.add_desk_database(QStringLiteral("backlog"), QStringLiteral("backlog"), PASSWORD);
    const TeamTarget t = target_of(pg, QStringLiteral("backlog"));
    make_tables(t);
    Desk d;
    d.journal.set_forwarding(true); // as under a sender that cannot reach the team
    const double local = ms([&] {
        for (int r = 0; r < BACKLOG_RUNS; ++r)
            write_run(d.journal, QStringLiteral("jean"));
    });
    std::printf("backlog: %d changes waiting\n", d.journal.outbox_size());
    double sent = 0;
    {
        QElapsedTimer timer;
        timer.start();
        TeamSender sender(d.journal, t, QStringLiteral("poste-A"));
        if (!sender.wait_idle(120000))
            std::printf("not sent: %s\n", qPrintable(sender.status().detail));
        sent = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    std::printf("team rows: %s\n",
                qPrintable(pg.sql(QStringLiteral("SELECT count(*) FROM team_results"),
                                  QStringLiteral("backlog"))
                               .value(0)));
    line("5,000-result backlog sent after an outage", sent, 5000, local);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PostgresPeer pg;
    if (!pg.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(pg.error()));
        return 1;
    }
    // The tests' server runs without flushing to disk; a team's server does flush.
    pg.sql(QStringLiteral("ALTER SYSTEM SET fsync = on"));
    pg.sql(QStringLiteral("ALTER SYSTEM SET full_page_writes = on"));
    pg.sql(QStringLiteral("SELECT pg_reload_conf()"));
    std::printf("server: fsync = %s, synchronous_commit = %s\n",
                qPrintable(pg.sql(QStringLiteral("SHOW fsync")).value(0)),
                qPrintable(pg.sql(QStringLiteral("SHOW synchronous_commit")).value(0)));
    writers(pg);
    claims(pg);
    reads(pg);
    backlog(pg);
    return 0;
}
