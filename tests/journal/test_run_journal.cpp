// The run journal in the account store: what it keeps, how it meets old stores and other
// programs, and the texts it shows.
#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

#include "accounts/database.h"
#include "journal/journal_texts.h"
#include "journal/run_journal.h"
#include "patching/patch_outcome.h"
#include "patching/result_entry.h"
#include "reports/report_exports.h"
#include "reports/report_test_entries.h"
#include "support/temp_home.h"
#include "workbook/mark_patched.h"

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
    std::unique_ptr<Database> db = std::make_unique<Database>(path);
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

} // namespace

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

    Database again(s.path); // the account store opened beside the journal, as on every start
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

    const QList<JournalEntry> latest = j.entries(new_run);
    EXPECT_EQ(latest[0].post.verified_ok, std::optional<bool>(false));
    EXPECT_TRUE(latest[0].post.reboot_asked);
    EXPECT_EQ(latest[0].post.back, std::optional<bool>(true));
    EXPECT_EQ(latest[0].post.kernel, QStringLiteral("5.14.0-427.el9.x86_64"));
    EXPECT_TRUE(latest[2].post.marked);
    EXPECT_EQ(latest[1].post, PostOutcomes{});
    for (const JournalEntry& e : j.entries(old_run))
        EXPECT_EQ(e.post, PostOutcomes{}) << e.record.server.toStdString();

    EXPECT_EQ(post_column_values(latest[0].post),
              (QStringList{"KO", "OUI", "OUI", "5.14.0-427.el9.x86_64", QStringLiteral("—")}));
    EXPECT_EQ(post_column_values(latest[2].post),
              (QStringList{QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"),
                           QStringLiteral("—"), "Marque"}));

    // A second reboot forgets the first return until the server answers again.
    j.record_reboot_asked(QStringLiteral("srv-a"));
    EXPECT_FALSE(j.entries(new_run)[0].post.back);

    // The history: newest first, each user's own unless an administrator asks.
    const auto everyone = j.server_history(QStringLiteral("srv-a"), std::nullopt);
    ASSERT_EQ(everyone.size(), 2);
    EXPECT_EQ(everyone[0].run_id, new_run);
    EXPECT_EQ(
        history_row(everyone[0]),
        (QStringList{"15/12/2026 10:10", "paul", "PATCHED",
                     "openssl: 1.0 -> 2.0 | openssl-libs: 1.0 -> 2.0, \"x\"", "lance", "KO"}));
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
