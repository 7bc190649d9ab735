// The run journal in the account store: what it keeps, how it meets old stores and other
// programs, and the texts it shows.
#include <QDateTime>
#include <QFile>
#include <ctime>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

#include "core/accounts/database.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/journal/run_results.h"
#include "core/patching/patch_outcome.h"
#include "core/patching/result_entry.h"
#include "core/reports/report_exports.h"
#include "core/workbook/mark_patched.h"
#include "reports/report_test_entries.h"
#include "support/temp_home.h"

namespace {

QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

RunStart start_of(const QString& user, const char* when, int planned = 3) {
    RunStart s;
    s.username = user;
    s.patcher = QStringLiteral("oPS-nord");
    s.started_at = at(when);
    s.week = 51;
    s.sheet = QStringLiteral("S51");
    s.workbook = QStringLiteral("C:/plans/Planning é.xlsx");
    s.dry_run = false;
    s.preset = QStringLiteral("OpenSSL");
    s.packages = QStringLiteral("openssl openssl-libs");
    s.planned = planned;
    return s;
}

// The results a run leaves, with the texts that stress a CSV and a wiki page.
ResultList sample_results() {
    return {
        entry(QStringLiteral("srv-a"), QStringLiteral("OK"), QStringLiteral("PATCHED"),
              QStringLiteral("openssl: 1.0 -> 2.0 | openssl-libs: 1.0 -> 2.0, \"x\""), true),
        entry(QStringLiteral("srv-b"), QStringLiteral("AUTH_KO"), QStringLiteral("KO"),
              QStringLiteral("Connexion impossible"), false, false, true),
        entry(QStringLiteral("srv-c"), QStringLiteral("OK"), QStringLiteral("UP_TO_DATE"),
              QStringLiteral("Deja a jour"), false, true, false),
    };
}

struct Store {
    TempHome home;
    QString path = home.file(QStringLiteral(".quillon.db"));
    std::unique_ptr<Database> db =
        std::make_unique<Database>(path, test_deployment().admin_seed_password);
};

QStringList table_names(const QString& path) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &c, SQLITE_OPEN_READONLY, nullptr);
    QStringList names;
    sqlite3_exec(
        c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
        [](void* out, int, char** v, char**) {
            static_cast<QStringList*>(out)->append(QString::fromUtf8(v[0]));
            return 0;
        },
        &names, nullptr);
    sqlite3_close(c);
    return names;
}

// One statement on the store through a connection of its own, as another program would; the
// first column of each row, as text.
QStringList raw(const QString& path, const char* sql) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &c, SQLITE_OPEN_READWRITE, nullptr);
    QStringList out;
    char* error = nullptr;
    sqlite3_exec(
        c, sql,
        [](void* rows, int, char** v, char**) {
            static_cast<QStringList*>(rows)->append(QString::fromUtf8(v[0] ? v[0] : ""));
            return 0;
        },
        &out, &error);
    EXPECT_EQ(error, nullptr) << sql << ": " << error;
    sqlite3_free(error);
    sqlite3_close(c);
    return out;
}

QStringList columns_of(const QString& path, const char* table) {
    return raw(path,
               (QByteArray("SELECT name FROM pragma_table_info('") + table + "')").constData());
}

int layout_of(const QString& path) {
    return raw(path, "PRAGMA user_version").value(0).toInt();
}

// The journal's tables as the programs before the version number made them: the first layout,
// then the one that added `position`.
constexpr const char* FIRST_RUNS_TABLE = R"(CREATE TABLE journal_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL,
    patcher TEXT,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    outcome TEXT,
    week INTEGER NOT NULL DEFAULT 0,
    sheet TEXT,
    workbook TEXT,
    dry_run INTEGER NOT NULL DEFAULT 1,
    preset TEXT,
    packages TEXT,
    planned INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX journal_runs_by_user ON journal_runs(username, id);
)";
constexpr const char* FIRST_RESULTS_TABLE = R"(CREATE TABLE journal_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL REFERENCES journal_runs(id),
    recorded_at TEXT NOT NULL,
    server TEXT NOT NULL,
    os TEXT, env TEXT, domain TEXT, app TEXT, accord TEXT,
    status TEXT, patch_status TEXT, patch_detail TEXT,
    reboot_required INTEGER NOT NULL DEFAULT 0,
    snap_done INTEGER NOT NULL DEFAULT 0,
    is_physical INTEGER NOT NULL DEFAULT 0,
    duration TEXT,
    verified_ok INTEGER,
    reboot_asked INTEGER NOT NULL DEFAULT 0,
    reboot_back INTEGER,
    kernel TEXT,
    marked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX journal_results_by_run ON journal_results(run_id);
CREATE INDEX journal_results_by_server ON journal_results(server, id);
)";
constexpr const char* POSITION_RESULTS_TABLE = R"(CREATE TABLE journal_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL REFERENCES journal_runs(id),
    recorded_at TEXT NOT NULL,
    server TEXT NOT NULL,
    os TEXT, env TEXT, domain TEXT, app TEXT, accord TEXT,
    status TEXT, patch_status TEXT, patch_detail TEXT,
    reboot_required INTEGER NOT NULL DEFAULT 0,
    snap_done INTEGER NOT NULL DEFAULT 0,
    is_physical INTEGER NOT NULL DEFAULT 0,
    duration TEXT,
    position INTEGER,
    verified_ok INTEGER,
    reboot_asked INTEGER NOT NULL DEFAULT 0,
    reboot_back INTEGER,
    kernel TEXT,
    marked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX journal_results_by_run ON journal_results(run_id);
CREATE INDEX journal_results_by_server ON journal_results(server, id);
)";
// A finished run of one server, as those programs wrote it (local time without offset).
constexpr const char* OLD_ROWS = R"(
INSERT INTO journal_runs (username, patcher, started_at, ended_at, outcome, week, sheet, workbook,
    dry_run, preset, packages, planned)
VALUES ('jean', 'oPS-nord', '2026-12-15 14:32:00', '2026-12-15 14:50:00', 'finished', 51,
    'S51', 'C:/plans/Planning.xlsx', 0, 'Tous', '', 2);
INSERT INTO journal_results (run_id, recorded_at, server, env, domain, accord, status,
    patch_status, patch_detail, reboot_required, snap_done, duration)
VALUES (1, '2026-12-15 14:40:00', 'srv-old', 'Recette', 'Infra', 'oui', 'OK', 'PATCHED',
    'Packages mis a jour', 1, 1, '42.0s');
)";

// Puts the process in another time zone for one test, and back.
class TimeZone {
public:
    explicit TimeZone(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~TimeZone() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

} // namespace

// A store of each layout the journal had before its version number is brought up to date when
// opened, keeps its rows, and takes the writes of today's program.
TEST(RunJournal, EarlierLayoutsAreBroughtUpToDate) {
    struct Layout {
        const char* name;
        QStringList tables;
    };
    const Layout layouts[] = {
        {"first", {FIRST_RUNS_TABLE, FIRST_RESULTS_TABLE}},
        {"with position", {FIRST_RUNS_TABLE, POSITION_RESULTS_TABLE}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        Store s;
        for (const QString& sql : l.tables)
            raw(s.path, sql.toUtf8().constData());
        raw(s.path, OLD_ROWS);
        ASSERT_EQ(layout_of(s.path), 0);

        {
            RunJournal j(s.path);
            EXPECT_EQ(layout_of(s.path), RunJournal::SCHEMA_VERSION);
            for (const char* column : {"position", "finished", "excel_row", "restored_at"})
                EXPECT_TRUE(columns_of(s.path, "journal_results").contains(column)) << column;

            // The old run reads as it was written, its times as local time.
            const QList<RunInfo> runs = j.runs(std::nullopt);
            ASSERT_EQ(runs.size(), 1);
            EXPECT_EQ(runs[0].end, RunEnd::Finished);
            EXPECT_EQ(runs[0].recorded, 1);
            EXPECT_EQ(runs[0].start.started_at, at("2026-12-15 14:32"));
            QList<JournalEntry> entries = j.entries(runs[0].id);
            ASSERT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0].record.server, QStringLiteral("srv-old"));
            EXPECT_EQ(entries[0].record.patch_status, QStringLiteral("PATCHED"));
            EXPECT_EQ(entries[0].recorded_at, at("2026-12-15 14:40"));

            // Today's writes go in: a result at its place in the plan, a new run, an outcome.
            j.record_result(runs[0].id, sample_results()[2], at("2026-12-15 14:45"), 0);
            ASSERT_EQ(j.entries(runs[0].id).size(), 2);
            EXPECT_EQ(j.entries(runs[0].id)[1].record.server, QStringLiteral("srv-c"));
            j.open_run(start_of(QStringLiteral("jean"), "2026-12-16 09:00"));
            EXPECT_TRUE(j.record_verification(QStringLiteral("srv-old"), true));
        }
        RunJournal again(s.path); // up to date: nothing more to do
        EXPECT_EQ(layout_of(s.path), RunJournal::SCHEMA_VERSION);
        EXPECT_EQ(again.runs(std::nullopt).size(), 2);
        EXPECT_EQ(again.entries(1)[0].post.verified_ok, std::optional<bool>(true));
    }
}

// A store a newer program has written is read, never written: every write is refused at once
// and nothing of it changes.
TEST(RunJournal, NewerLayoutIsReadNeverWritten) {
    Store s;
    qint64 run = 0;
    {
        RunJournal j(s.path);
        run = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 14:32"));
        j.record_result(run, sample_results()[0], at("2026-12-15 14:40"), 0);
    }
    // What a newer program might have done: a column more, a later version number.
    raw(s.path, "ALTER TABLE journal_results ADD COLUMN signed_by TEXT");
    raw(s.path, "PRAGMA user_version = 7");

    RunJournal j(s.path);
    EXPECT_EQ(j.runs(std::nullopt).size(), 1);
    ASSERT_EQ(j.entries(run).size(), 1);
    EXPECT_EQ(j.entries(run)[0].record.server, QStringLiteral("srv-a"));
    EXPECT_THROW(j.open_run(start_of(QStringLiteral("jean"), "2026-12-16 09:00")), JournalError);
    EXPECT_THROW(j.record_result(run, sample_results()[1], at("2026-12-15 14:41"), 1),
                 JournalError);
    EXPECT_THROW(j.record_marked(QStringLiteral("srv-a")), JournalError);
    EXPECT_EQ(layout_of(s.path), 7);
    EXPECT_EQ(raw(s.path, "SELECT count(*) FROM journal_results"), QStringList{"1"});
    EXPECT_EQ(raw(s.path, "SELECT count(*) FROM journal_runs"), QStringList{"1"});
}

// Post-patching outcomes never join a dry run's entry, even the server's latest.
TEST(RunJournal, PostOutcomesJoinOnlyRealRuns) {
    Store s;
    RunJournal j(s.path);
    const qint64 real = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 10:00"));
    RunStart dry_start = start_of(QStringLiteral("paul"), "2026-12-15 11:00");
    dry_start.dry_run = true;
    const qint64 dry = j.open_run(dry_start);
    j.record_result(real, sample_results()[0], at("2026-12-15 10:10"));
    for (const ServerRecord& r : sample_results())
        j.record_result(dry, r, at("2026-12-15 11:10"));

    EXPECT_TRUE(j.record_verification(QStringLiteral("srv-a"), true));
    EXPECT_TRUE(j.record_reboot_asked(QStringLiteral("srv-a")));
    EXPECT_TRUE(j.record_marked(QStringLiteral("srv-a")));
    EXPECT_FALSE(j.record_verification(QStringLiteral("srv-b"), true)); // in the dry run only
    const PostOutcomes joined = j.entries(real)[0].post; // a copy: entries() is a temporary
    EXPECT_EQ(joined.verified_ok, std::optional<bool>(true));
    EXPECT_TRUE(joined.reboot_asked);
    EXPECT_TRUE(joined.marked);
    for (const JournalEntry& e : j.entries(dry))
        EXPECT_EQ(e.post, PostOutcomes{}) << e.record.server.toStdString();
}

// In the autumn hour that repeats, two runs keep their order and their instants; each reads
// back in local time, shown as the local time it was.
TEST(RunJournal, TimesKeepTheirOffsetFromUtc) {
    TimeZone paris("Europe/Paris");
    // 02:30 twice on 25 October 2026: first in summer time (UTC+2), then in winter time (UTC+1).
    const QDateTime summer = QDateTime::fromSecsSinceEpoch(1792888200); // 00:30 UTC
    const QDateTime winter = summer.addSecs(3600);
    ASSERT_EQ(summer.toString(QStringLiteral("HH:mm")), QStringLiteral("02:30"));
    ASSERT_EQ(winter.toString(QStringLiteral("HH:mm")), QStringLiteral("02:30"));

    Store s;
    RunJournal j(s.path);
    RunStart first = start_of(QStringLiteral("jean"), "2026-10-25 00:00");
    first.started_at = summer;
    RunStart second = first;
    second.started_at = winter;
    const qint64 a = j.open_run(first);
    const qint64 b = j.open_run(second);
    j.record_result(b, sample_results()[0], winter.addSecs(60));
    j.close_run(a, RunEnd::Finished, winter.addSecs(120));

    EXPECT_EQ(raw(s.path, "SELECT started_at FROM journal_runs ORDER BY id"),
              (QStringList{"2026-10-25T02:30:00+02:00", "2026-10-25T02:30:00+01:00"}));
    const auto ra = j.run(a);
    const auto rb = j.run(b);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->start.started_at, summer);
    EXPECT_EQ(rb->start.started_at, winter);
    EXPECT_LT(ra->start.started_at, rb->start.started_at);
    EXPECT_EQ(ra->ended_at, winter.addSecs(120));
    EXPECT_EQ(j.entries(b)[0].recorded_at, winter.addSecs(60));
    EXPECT_TRUE(run_choice_text(*rb, false).startsWith(QStringLiteral("25/10/2026 02:30 — ")));

    // A row written elsewhere in UTC reads in local time; a row without offset is local time.
    raw(s.path, "UPDATE journal_runs SET started_at = '2026-12-15T13:32:00Z' WHERE id = 1");
    raw(s.path, "UPDATE journal_runs SET started_at = '2026-12-15 14:32:00' WHERE id = 2");
    EXPECT_EQ(j.run(a)->start.started_at.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
              QStringLiteral("15/12/2026 14:32"));
    EXPECT_EQ(j.run(b)->start.started_at, QDateTime(QDate(2026, 12, 15), QTime(14, 32)));
}

// A store made by the program without the journal gains the tables and keeps everything else;
// the same store still serves the accounts and the audit log afterwards.
TEST(RunJournal, OldStoreGainsTheTablesAndKeepsItsRows) {
    Store s;
    ASSERT_TRUE(s.db->create_user(QStringLiteral("jean"), QStringLiteral("pw-jean-1")));
    s.db->log_action(QStringLiteral("jean"), QStringLiteral("LOAD_EXCEL"),
                     QStringLiteral("a.xlsx"));
    s.db.reset();
    ASSERT_FALSE(table_names(s.path).contains(QStringLiteral("journal_runs")));

    RunJournal journal(s.path);
    EXPECT_TRUE(table_names(s.path).contains(QStringLiteral("journal_runs")));
    EXPECT_TRUE(table_names(s.path).contains(QStringLiteral("journal_results")));
    journal.open_run(start_of(QStringLiteral("jean"), "2026-12-15 14:32"));

    // The account store opened beside the journal, as on every start.
    Database again(s.path, test_deployment().admin_seed_password);
    EXPECT_EQ(again.list_users().size(), 2);
    EXPECT_TRUE(again.authenticate(QStringLiteral("jean"), QStringLiteral("pw-jean-1")).row);
    const auto logs = again.get_logs();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.first().value(QStringLiteral("details")).toString(), QStringLiteral("a.xlsx"));
    again.log_action(QStringLiteral("jean"), QStringLiteral("APP_START"));
    EXPECT_EQ(again.get_logs().size(), 2);

    RunJournal reopened(s.path); // adding the tables again changes nothing
    EXPECT_EQ(reopened.runs(std::nullopt).size(), 1);
}

TEST(RunJournal, NoStoreFileIsAnError) {
    TempHome home;
    EXPECT_THROW(RunJournal(home.file(QStringLiteral("absent.db"))), JournalError);
}

// Every field the report and the exports read comes back as written, so a past run exports
// byte for byte what the export after the run wrote.
TEST(RunJournal, ResultsComeBackAsWritten) {
    Store s;
    RunJournal j(s.path);
    const qint64 run = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 14:32"));
    const ResultList written = sample_results();
    for (const ServerRecord& r : written)
        j.record_result(run, r, at("2026-12-15 14:40"));

    const QList<JournalEntry> entries = j.entries(run);
    ASSERT_EQ(entries.size(), written.size());
    const ResultList back = entry_records(entries);
    EXPECT_EQ(results_csv(back), results_csv(written));
    EXPECT_EQ(wiki_page(back, 51, at("2026-12-16 09:00")),
              wiki_page(written, 51, at("2026-12-16 09:00")));
    for (int i = 0; i < written.size(); ++i) {
        EXPECT_EQ(back[i].os, written[i].os);
        EXPECT_EQ(back[i].duration, written[i].duration);
        EXPECT_EQ(entries[i].username, QStringLiteral("jean"));
        EXPECT_EQ(entries[i].recorded_at, at("2026-12-15 14:40"));
        EXPECT_EQ(entries[i].post, PostOutcomes{});
    }
    const auto info = j.run(run);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->recorded, 3);
    EXPECT_EQ(info->start.workbook, QStringLiteral("C:/plans/Planning é.xlsx"));
    EXPECT_EQ(info->start.packages, QStringLiteral("openssl openssl-libs"));
    EXPECT_FALSE(info->start.dry_run);
}

// Servers run side by side end in any order; the run reads back in the order of its plan, as
// its results list and its exports did.
TEST(RunJournal, EntriesReadInPlanOrderWhateverOrderTheyEnded) {
    Store s;
    RunJournal j(s.path);
    const qint64 run = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 14:32"));
    const ResultList plan = sample_results();
    ASSERT_EQ(plan.size(), 3);
    for (int i : {2, 0, 1})
        j.record_result(run, plan[i], at("2026-12-15 14:40"), i);

    EXPECT_EQ(results_csv(entry_records(j.entries(run))), results_csv(plan));
}

// How each run ended, newest first, and who sees which.
TEST(RunJournal, RunsEndedStoppedOrInterrupted) {
    Store s;
    RunJournal j(s.path);
    const qint64 a = j.open_run(start_of(QStringLiteral("jean"), "2026-12-01 10:00", 12));
    const qint64 b = j.open_run(start_of(QStringLiteral("paul"), "2026-12-08 10:00"));
    const qint64 c = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 14:32"));
    j.close_run(a, RunEnd::Finished, at("2026-12-01 11:00"));
    j.close_run(b, RunEnd::Stopped, at("2026-12-08 10:05"));

    const QList<RunInfo> all = j.runs(std::nullopt);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id, c);
    EXPECT_EQ(all[0].end, RunEnd::Interrupted);
    EXPECT_FALSE(all[0].ended_at);
    EXPECT_EQ(all[1].end, RunEnd::Stopped);
    EXPECT_EQ(all[2].end, RunEnd::Finished);
    EXPECT_EQ(all[2].ended_at, at("2026-12-01 11:00"));

    const QList<RunInfo> jeans = j.runs(visible_owner(QStringLiteral("jean"), "operator"));
    ASSERT_EQ(jeans.size(), 2);
    EXPECT_EQ(jeans[0].id, c);
    EXPECT_EQ(jeans[1].id, a);
    EXPECT_EQ(j.runs(visible_owner(QStringLiteral("root"), "admin")).size(), 3);
    EXPECT_EQ(j.last_run_of(QStringLiteral("paul"))->id, b);
    EXPECT_FALSE(j.last_run_of(QStringLiteral("nobody")));

    struct Case {
        qint64 id;
        bool running_here;
        const char* text;
    };
    const Case cases[] = {
        {a, false, "01/12/2026 10:00 — jean — S51 — 12 serveurs — terminé"},
        {b, false, "08/12/2026 10:00 — paul — S51 — 3 serveurs — arrêté"},
        {c, false, "15/12/2026 14:32 — jean — S51 — 3 serveurs — interrompu"},
        {c, true, "15/12/2026 14:32 — jean — S51 — 3 serveurs — en cours"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(run_choice_text(*j.run(k.id), k.running_here), QString::fromUtf8(k.text));
}

// Later outcomes join the server's latest entry only; a server never run gets nothing.
TEST(RunJournal, PostOutcomesJoinTheLatestEntry) {
    Store s;
    RunJournal j(s.path);
    const qint64 old_run = j.open_run(start_of(QStringLiteral("jean"), "2026-12-08 10:00"));
    const qint64 new_run = j.open_run(start_of(QStringLiteral("paul"), "2026-12-15 10:00"));
    for (qint64 run : {old_run, new_run})
        for (const ServerRecord& r : sample_results())
            j.record_result(run, r, at("2026-12-15 10:10"));

    EXPECT_TRUE(j.record_verification(QStringLiteral("srv-a"), false));
    EXPECT_TRUE(j.record_reboot_asked(QStringLiteral("srv-a")));
    EXPECT_TRUE(j.record_reboot_return(QStringLiteral("srv-a"), true,
                                       QStringLiteral("5.14.0-427.el9.x86_64")));
    EXPECT_TRUE(j.record_marked(QStringLiteral("srv-c")));
    EXPECT_FALSE(j.record_verification(QStringLiteral("srv-never"), true));
    EXPECT_TRUE(j.record_restored(QStringLiteral("srv-b"), false, at("2026-12-15 16:05")));
    EXPECT_FALSE(j.record_restored(QStringLiteral("srv-never"), true, at("2026-12-15 16:05")));

    const QList<JournalEntry> latest = j.entries(new_run);
    EXPECT_EQ(latest[0].post.verified_ok, std::optional<bool>(false));
    EXPECT_TRUE(latest[0].post.reboot_asked);
    EXPECT_EQ(latest[0].post.back, std::optional<bool>(true));
    EXPECT_EQ(latest[0].post.kernel, QStringLiteral("5.14.0-427.el9.x86_64"));
    EXPECT_TRUE(latest[2].post.marked);
    EXPECT_EQ(latest[1].post.restored_at, std::optional<QDateTime>(at("2026-12-15 16:05")));
    EXPECT_EQ(latest[1].post.restored_ok, std::optional<bool>(false));
    EXPECT_EQ(post_column_values(latest[1].post).last(),
              QStringLiteral("restauré 15/12 16:05 — KO"));
    EXPECT_EQ(history_row(latest[1]).last(), QStringLiteral("restauré 15/12 16:05 — KO"));
    j.record_restored(QStringLiteral("srv-b"), true, at("2026-12-15 16:40"));
    EXPECT_EQ(post_column_values(j.entries(new_run)[1].post).last(),
              QStringLiteral("restauré 15/12 16:40 — OK"));
    for (const JournalEntry& e : j.entries(old_run))
        EXPECT_EQ(e.post, PostOutcomes{}) << e.record.server.toStdString();

    EXPECT_EQ(post_column_values(latest[0].post),
              (QStringList{"KO", "OUI", "OUI", "5.14.0-427.el9.x86_64", QStringLiteral("—"),
                           QStringLiteral("—")}));
    EXPECT_EQ(post_column_values(latest[2].post),
              (QStringList{QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"),
                           QStringLiteral("—"), "Marque", QStringLiteral("—")}));

    // A second reboot forgets the first return until the server answers again.
    j.record_reboot_asked(QStringLiteral("srv-a"));
    EXPECT_FALSE(j.entries(new_run)[0].post.back);

    // The history: newest first, each user's own unless an administrator asks.
    const auto everyone = j.server_history(QStringLiteral("srv-a"), std::nullopt);
    ASSERT_EQ(everyone.size(), 2);
    EXPECT_EQ(everyone[0].run_id, new_run);
    EXPECT_EQ(history_row(everyone[0]),
              (QStringList{"15/12/2026 10:10", "paul", "PATCHED",
                           "openssl: 1.0 -> 2.0 | openssl-libs: 1.0 -> 2.0, \"x\"", "lance", "KO",
                           QStringLiteral("—")}));
    const auto jeans = j.server_history(QStringLiteral("srv-a"), QStringLiteral("jean"));
    ASSERT_EQ(jeans.size(), 1);
    EXPECT_EQ(jeans[0].run_id, old_run);
}

// Two programs on one store (two connections, each writing from its own thread) lose no row.
TEST(RunJournal, TwoProgramsOnOneStoreLoseNoRow) {
    Store s;
    RunJournal first(s.path);
    RunJournal second(s.path);
    const qint64 r1 = first.open_run(start_of(QStringLiteral("jean"), "2026-12-15 10:00"));
    const qint64 r2 = second.open_run(start_of(QStringLiteral("paul"), "2026-12-15 10:00"));
    constexpr int N = 150;
    auto writer = [](RunJournal* j, qint64 run) {
        for (int i = 0; i < N; ++i) {
            ServerRecord r = sample_results().at(i % 3);
            r.server = QStringLiteral("srv-%1").arg(i);
            j->record_result(run, r, QDateTime::currentDateTime());
        }
    };
    std::thread t1(writer, &first, r1);
    std::thread t2(writer, &second, r2);
    // The account store keeps writing meanwhile, as audit records do during a run.
    for (int i = 0; i < 50; ++i)
        s.db->log_action(QStringLiteral("jean"), QStringLiteral("PATCH_CMD"), QString::number(i));
    t1.join();
    t2.join();
    EXPECT_EQ(first.entries(r1).size(), N);
    EXPECT_EQ(first.entries(r2).size(), N);
    EXPECT_EQ(s.db->get_logs(100).size(), 50);
}

TEST(ResultEntry, BuiltFromTheWorkersCopy) {
    ServerRecord rec =
        entry(QStringLiteral("srv-a"), QStringLiteral("—"), QStringLiteral("—"), QString(), true);
    const PatchOutcome outcome{
        QStringLiteral("PATCHED"), QStringLiteral("Packages mis a jour"), {}, {}};
    const ServerRecord done = completed_result(rec, true, outcome, false, QStringLiteral("12.3"));
    EXPECT_EQ(done.status, QStringLiteral("OK"));
    EXPECT_EQ(done.patch_status, QStringLiteral("PATCHED"));
    EXPECT_EQ(done.patch_detail, QStringLiteral("Packages mis a jour"));
    EXPECT_TRUE(done.is_physical);
    EXPECT_FALSE(done.reboot_required);
    EXPECT_EQ(done.duration, std::optional<QString>(QStringLiteral("12.3s")));

    const ServerRecord ko = unreachable_result(rec, QStringLiteral("5.0"));
    EXPECT_EQ(ko.status, QStringLiteral("AUTH_KO"));
    EXPECT_EQ(ko.patch_status, QStringLiteral("KO"));
    EXPECT_EQ(ko.patch_detail, QStringLiteral("Connexion impossible"));
    EXPECT_EQ(ko.duration, std::optional<QString>(QStringLiteral("5.0s")));
    EXPECT_TRUE(ko.reboot_required); // left as the record had it, as the results list does
}

TEST(PaintedServers, AskedLessSkipped) {
    const QList<RowToMark> asked{{"a", 2}, {"b", 3}, {"a", 2}, {"c", 9}};
    const QList<RowToMark> skipped{{"a", 2}, {"c", 9}};
    EXPECT_EQ(painted_servers(asked, skipped), (QStringList{"b", "a"}));
    EXPECT_EQ(painted_servers(asked, {}), (QStringList{"a", "b", "a", "c"}));
}

// The layout number this program writes is the one its tables have.
TEST(RunJournal, NewStoreHasTheCurrentLayout) {
    Store s;
    RunJournal j(s.path);
    EXPECT_EQ(layout_of(s.path), RunJournal::SCHEMA_VERSION);
    EXPECT_FALSE(j.read_only());
    EXPECT_TRUE(j.read_only_text().isEmpty());
}

TEST(RunJournal, NewerLayoutSaysWhy) {
    Store s;
    { RunJournal first(s.path); }
    raw(s.path, "PRAGMA user_version = 7");
    RunJournal j(s.path);
    EXPECT_TRUE(j.read_only());
    EXPECT_TRUE(j.read_only_text().startsWith(QStringLiteral("⚠ Journal en lecture seule : ")))
        << j.read_only_text().toStdString();
    EXPECT_TRUE(j.read_only_text().contains(
        QStringLiteral("schéma 7, celui-ci connaît le %1").arg(RunJournal::SCHEMA_VERSION)));
    try {
        j.server_started(1, sample_results()[0], at("2026-12-15 14:40"), 0);
        ADD_FAILURE() << "written";
    } catch (const JournalError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), j.read_only_text());
    }
}

// The entry of the run the post-patching tab works on receives the outcome when that run was
// real; otherwise the server's latest entry of a real run does.
TEST(RunJournal, PostOutcomesJoinTheRunInUse) {
    Store s;
    RunJournal j(s.path);
    const qint64 morning = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 09:00"));
    const qint64 noon = j.open_run(start_of(QStringLiteral("paul"), "2026-12-15 12:00"));
    RunStart dry_start = start_of(QStringLiteral("paul"), "2026-12-15 13:00");
    dry_start.dry_run = true;
    const qint64 dry = j.open_run(dry_start);
    for (qint64 run : {morning, noon, dry})
        j.record_result(run, sample_results()[0], at("2026-12-15 13:10"));

    struct Case {
        const char* name;
        qint64 in_run;
        qint64 joined;
    };
    const Case cases[] = {
        {"none given", 0, noon},
        {"a real run", morning, morning},
        {"a dry run", dry, noon},
        {"a run without the server", 999, noon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw(s.path, "UPDATE journal_results SET verified_ok = NULL");
        EXPECT_TRUE(j.record_verification(QStringLiteral("srv-a"), true, c.in_run));
        for (qint64 run : {morning, noon, dry})
            EXPECT_EQ(j.entries(run)[0].post.verified_ok.has_value(), run == c.joined) << run;
    }
}

// Servers started and never finished: named by the run, read as such, until their result
// comes; a result takes the place of its start.
TEST(RunJournal, UnfinishedServersAreNamed) {
    Store s;
    RunJournal j(s.path);
    const qint64 run = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 14:32", 4));
    ResultList plan = sample_results();
    ServerRecord d = plan[0];
    d.server = QStringLiteral("srv-d");
    plan << d;
    for (int i = 0; i < plan.size(); ++i)
        j.server_started(run, plan[i], at("2026-12-15 14:33"), i);
    EXPECT_EQ(j.run(run)->unfinished, (QStringList{"srv-a", "srv-b", "srv-c", "srv-d"}));
    EXPECT_EQ(j.run(run)->recorded, 0);
    for (int i : {2, 0})
        j.record_result(run, plan[i], at("2026-12-15 14:40"), i);

    const RunInfo info = *j.run(run);
    EXPECT_EQ(info.recorded, 2);
    EXPECT_EQ(info.unfinished, (QStringList{"srv-b", "srv-d"}));
    const QList<JournalEntry> entries = j.entries(run);
    ASSERT_EQ(entries.size(), 4); // one entry per server, start and result alike
    EXPECT_EQ(entries[1].recorded_at, at("2026-12-15 14:33"));
    EXPECT_EQ(entries[0].recorded_at, at("2026-12-15 14:40"));
    const ResultList records = entry_records(entries);
    EXPECT_EQ(results_csv({records[0], records[2]}), results_csv({plan[0], plan[2]}));
    for (int i : {1, 3}) {
        EXPECT_FALSE(entries[i].finished);
        EXPECT_EQ(records[i].server, plan[i].server);
        EXPECT_EQ(records[i].status, QStringLiteral("INTERROMPU"));
        EXPECT_EQ(records[i].patch_status, QStringLiteral("À VÉRIFIER"));
        EXPECT_EQ(records[i].patch_detail,
                  QStringLiteral("interrompu pendant le patch — à vérifier"));
    }

    const QString line = QStringLiteral(
        "15/12/2026 14:32 — jean — S51 — 4 serveurs — interrompu — srv-b, srv-d : interrompu "
        "pendant le patch — à vérifier");
    EXPECT_EQ(run_choice_text(info, false), line);
    EXPECT_EQ(run_choice_text(info, true),
              QStringLiteral("15/12/2026 14:32 — jean — S51 — 4 serveurs — en cours"));
    EXPECT_TRUE(interrupted_run_text(info).endsWith(
        QStringLiteral("2 serveur(s) sur 4 enregistre(s). srv-b, srv-d : interrompu pendant le "
                       "patch — à vérifier.")));
    EXPECT_TRUE(run_details_text(info).endsWith(
        QStringLiteral("\nsrv-b, srv-d : interrompu pendant le patch — à vérifier")));
    const QStringList history = history_row(j.server_history("srv-b", std::nullopt)[0]);
    EXPECT_EQ(history.mid(2, 2), (QStringList{QStringLiteral("À VÉRIFIER"),
                                              "interrompu pendant le patch — à vérifier"}));

    // Many left unfinished: the line names three and counts the others.
    RunInfo many = info;
    many.unfinished = {"s1", "s2", "s3", "s4", "s5"};
    EXPECT_TRUE(run_choice_text(many, false)
                    .endsWith(QStringLiteral(
                        "— s1, s2, s3 +2 : interrompu pendant le patch — à vérifier")));
}

TEST(RunJournal, DryRunMarkedInTheChooser) {
    RunInfo run;
    run.start = start_of(QStringLiteral("jean"), "2026-12-15 14:32");
    run.end = RunEnd::Finished;
    run.start.dry_run = true;
    EXPECT_EQ(run_choice_text(run, false),
              QStringLiteral("15/12/2026 14:32 — jean — S51 — 3 serveurs — terminé — simulation"));
    run.start.dry_run = false;
    EXPECT_EQ(run_choice_text(run, false),
              QStringLiteral("15/12/2026 14:32 — jean — S51 — 3 serveurs — terminé"));
    run.start.planned = 1;
    EXPECT_EQ(run_choice_text(run, false),
              QStringLiteral("15/12/2026 14:32 — jean — S51 — 1 serveur — terminé"));
}

// A run taken up again: its results carry their place in the workbook, and the live records
// of the same rows get what the run wrote to them; the records go back as they were.
TEST(RunResults, TakenUpRunWritesItsRecords) {
    auto live = [](const char* name, const char* sheet, int row) {
        auto s = std::make_shared<ServerRecord>();
        s->server = QString::fromLatin1(name);
        s->excel_file = QStringLiteral("C:/plans/p.xlsx");
        s->excel_sheet = QString::fromLatin1(sheet);
        s->excel_row = row;
        return s;
    };
    const ServerList records{live("srv-a", "S51", 4), live("srv-b", "S51", 5),
                             live("srv-c", "S51", 6), live("srv-a", "S50", 4)};
    ServerRecord patched = entry(QStringLiteral("srv-a"), QStringLiteral("OK"),
                                 QStringLiteral("PATCHED"), QStringLiteral("x"), true);
    patched.excel_sheet = QStringLiteral("S51");
    patched.excel_row = 4;
    patched.duration = QStringLiteral("12.0s");
    // Written before the journal kept the place: the run's sheet decides.
    const ServerRecord down =
        entry(QStringLiteral("srv-b"), QStringLiteral("AUTH_KO"), QStringLiteral("KO"),
              QStringLiteral("Connexion impossible"), true);
    JournalEntry a;
    a.record = patched;
    JournalEntry b;
    b.record = down;
    JournalEntry c;
    c.finished = false;
    c.record = *records[2];

    const ResultList results = run_results({a, b, c}, records, QStringLiteral("S51"));
    ASSERT_EQ(results.size(), 2); // the unfinished server never had a result
    EXPECT_EQ(results[1].excel_row, 5);
    EXPECT_EQ(results[1].excel_sheet, QStringLiteral("S51"));

    const RecordsBefore before = apply_run_results(results, records, QStringLiteral("S51"));
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(records[0]->patch_status, QStringLiteral("PATCHED"));
    EXPECT_TRUE(records[0]->reboot_required);
    EXPECT_EQ(records[0]->duration, std::optional<QString>(QStringLiteral("12.0s")));
    EXPECT_EQ(records[1]->status, QStringLiteral("AUTH_KO"));
    EXPECT_EQ(records[1]->patch_status, QStringLiteral("—")); // as the run leaves it
    EXPECT_FALSE(records[1]->reboot_required);
    EXPECT_EQ(records[3]->patch_status, QStringLiteral("—")); // another week's row
    EXPECT_EQ(records[2]->status, QString::fromUtf8(STATUS_NONE));

    restore_records(before);
    EXPECT_EQ(records[0]->patch_status, QStringLiteral("—"));
    EXPECT_FALSE(records[0]->reboot_required);
    EXPECT_EQ(records[1]->status, QString::fromUtf8(STATUS_NONE));
}

// The outbox for the team's journal: a store of the previous layout gains it (and a name of its
// own) and keeps its rows; each write is noted only while forwarding is on, in the order made,
// naming the row it changed.
TEST(RunJournal, OutboxNotesEachChangeWhileForwarding) {
    Store s;
    qint64 old_run = 0;
    {
        RunJournal j(s.path);
        old_run = j.open_run(start_of(QStringLiteral("jean"), "2026-12-15 09:00"));
    }
    // The previous layout: no outbox, no store name.
    raw(s.path, "DROP TABLE journal_outbox");
    raw(s.path, "DROP TABLE journal_desk");
    raw(s.path, "PRAGMA user_version = 3");

    RunJournal j(s.path);
    EXPECT_EQ(layout_of(s.path), RunJournal::SCHEMA_VERSION);
    const QString name = j.store_id();
    EXPECT_EQ(name.size(), 36) << name.toStdString();
    EXPECT_EQ(j.runs(std::nullopt).size(), 1);

    j.record_result(old_run, sample_results()[0], at("2026-12-15 09:05"), 0);
    EXPECT_EQ(j.outbox_size(), 0); // not forwarding: nothing kept for a team

    j.set_forwarding(true);
    const qint64 run = j.open_run(start_of(QStringLiteral("paul"), "2026-12-15 10:00"));
    j.server_started(run, sample_results()[1], at("2026-12-15 10:01"), 0);
    j.record_result(run, sample_results()[1], at("2026-12-15 10:02"), 0); // takes the start's row
    EXPECT_TRUE(j.record_verification(QStringLiteral("srv-a"), true));
    j.close_run(run, RunEnd::Finished, at("2026-12-15 10:30"));
    const qint64 started = j.entries(run).value(0).id;
    const qint64 verified = j.entries(old_run).value(0).id;

    const OutboxBatch batch = j.outbox(100);
    QList<std::pair<qint64, qint64>> noted;
    for (const OutboxItem& item : batch.items)
        noted.append({item.run_id, item.result_id});
    EXPECT_EQ(noted, (QList<std::pair<qint64, qint64>>{
                         {run, 0}, {run, started}, {run, started}, {old_run, verified}, {run, 0}}));
    EXPECT_EQ(batch.runs.size(), 2);
    EXPECT_TRUE(batch.runs.value(run).ended_at.has_value()); // sent as it is now
    EXPECT_EQ(batch.entries.value(started).record.status, QStringLiteral("AUTH_KO"));
    EXPECT_EQ(batch.entries.value(verified).post.verified_ok, std::optional<bool>(true));
    EXPECT_EQ(batch.entries.value(started).patcher, QStringLiteral("oPS-nord"));

    j.drop_outbox(batch.items[2].seq);
    EXPECT_EQ(j.outbox_size(), 2);
    EXPECT_EQ(j.outbox(100).items.first().result_id, verified);
    RunJournal again(s.path); // the same store keeps its name
    EXPECT_EQ(again.store_id(), name);
}
