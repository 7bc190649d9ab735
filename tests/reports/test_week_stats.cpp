// The weeks view from the run journal: the rows of the last weeks by the outcome of each server's
// last entry of the week, who sees which runs, the runs of one week, the CSV table and a
// server's timeline.
#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

#include "core/accounts/database.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/reports/report_model.h"
#include "core/reports/week_stats.h"
#include "reports/report_test_entries.h"
#include "support/temp_home.h"

namespace {

using O = WeekOutcome;

QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QDate day(const char* text) {
    return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
}

ServerRecord result(const char* server, const char* status, const char* patch) {
    return entry(QString::fromLatin1(server), QString::fromLatin1(status),
                 QString::fromLatin1(patch), QString());
}

ServerRecord patched(const char* server) {
    return result(server, "OK", "PATCHED");
}
ServerRecord up_to_date(const char* server) {
    return result(server, "OK", "UP_TO_DATE");
}
ServerRecord update_failed(const char* server) {
    return result(server, "OK", "KO");
}
ServerRecord unreachable(const char* server) {
    return result(server, "AUTH_KO", "KO");
}

// Fourteen weeks of runs by jean and paul, from ISO week 50 of 2025 to week 11 of 2026, the
// current week of the clock (Thursday 12 March 2026).
class Weeks : public ::testing::Test {
public:
    void SetUp() override {
        // Week 50: jean.
        r1 = run("jean", "2025-12-09 10:00",
                 {patched("srv-a"), up_to_date("srv-b"), unreachable("srv-c")});
        // Week 51: paul; an update that failed on a server reached.
        r2 = run("paul", "2025-12-16 10:00", {patched("srv-a"), update_failed("srv-d")});
        // Started on the Sunday of week 1; its second server ended on the Monday of week 2.
        r3 = open("jean", "2026-01-04 23:30");
        journal.record_result(r3, patched("srv-a"), at("2026-01-04 23:40"), 0);
        journal.record_result(r3, patched("srv-b"), at("2026-01-05 00:05"), 1);
        journal.close_run(r3, RunEnd::Finished, at("2026-01-05 00:06"));
        // Week 2: a dry run patches nothing and is left out.
        r4 = open("paul", "2026-01-06 09:00", true);
        journal.record_result(r4, result("srv-c", "OK", "UPDATE_AVAIL"), at("2026-01-06 09:05"));
        journal.record_result(r4, result("srv-d", "OK", "UPDATE_AVAIL"), at("2026-01-06 09:06"));
        journal.close_run(r4, RunEnd::Finished, at("2026-01-06 09:07"));
        // Week 6: cut short with two servers started and never finished. Their entries still
        // hold the records as they were before, green from an earlier run.
        r5 = open("jean", "2026-02-03 14:00");
        journal.record_result(r5, patched("srv-a"), at("2026-02-03 14:05"), 0);
        journal.server_started(r5, patched("srv-b"), at("2026-02-03 14:06"), 1);
        journal.server_started(r5, patched("srv-c"), at("2026-02-03 14:06"), 2);
        // Week 8: paul stops a run after two servers.
        r6 = open("paul", "2026-02-17 09:00");
        journal.record_result(r6, patched("srv-e"), at("2026-02-17 09:05"));
        journal.record_result(r6, up_to_date("srv-d"), at("2026-02-17 09:06"));
        journal.close_run(r6, RunEnd::Stopped, at("2026-02-17 09:07"));
        // Week 10: servers patched twice or three times; the last entry of the week counts.
        r7 = run("jean", "2026-03-02 10:00",
                 {update_failed("srv-a"), patched("srv-b"), patched("srv-c")});
        r8 = run("jean", "2026-03-04 16:00", {unreachable("srv-c")});
        r9 = run("paul", "2026-03-05 10:00", {patched("srv-a"), up_to_date("srv-b")});
        // Week 11, the current one: paul's run, then jean's, still going this morning.
        r10 = run("paul", "2026-03-10 09:00",
                  {up_to_date("srv-a"), up_to_date("srv-b"), patched("srv-c"), unreachable("srv-d"),
                   update_failed("srv-e")});
        r11 = open("jean", "2026-03-12 08:00");
        journal.server_started(r11, patched("srv-d"), at("2026-03-12 08:01"), 0);
    }

    qint64 open(const char* user, const char* when, bool dry_run = false) {
        RunStart s;
        s.username = QString::fromLatin1(user);
        s.started_at = at(when);
        s.dry_run = dry_run;
        s.planned = 5;
        return journal.open_run(s);
    }

    // A run whose servers end a minute apart, closed after the last one.
    qint64 run(const char* user, const char* when, const ResultList& results) {
        const qint64 id = open(user, when);
        QDateTime t = at(when);
        for (int i = 0; i < results.size(); ++i) {
            t = t.addSecs(60);
            journal.record_result(id, results[i], t, i);
        }
        journal.close_run(id, RunEnd::Finished, t.addSecs(60));
        return id;
    }

    WeekStats stats(const std::optional<QString>& owner) {
        return WeekStats(source, owner, [] { return at("2026-03-12 12:00"); });
    }

    TempHome home;
    QString path = home.file(QStringLiteral(".quillon.db"));
    Database db{path,
                test_deployment().admin_seed_password}; // makes the store file the journal opens
    RunJournal journal{path};
    JournalWeekSource source{journal};
    qint64 r1 = 0, r2 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0, r7 = 0, r8 = 0, r9 = 0, r10 = 0, r11 = 0;
};

} // namespace

namespace {

using Counts =
    std::array<int, WEEK_OUTCOME_COUNT>; // patched, up to date, KO, unreachable, not done

// The weeks that counted anything, by "2026-W10"; an empty week is left out.
std::map<std::string, Counts> non_empty(const QList<WeekRow>& rows) {
    std::map<std::string, Counts> out;
    for (const WeekRow& r : rows)
        if (r.total() > 0)
            out[QStringLiteral("%1-W%2")
                    .arg(r.year)
                    .arg(r.week, 2, 10, QLatin1Char('0'))
                    .toStdString()] = r.counts;
    return out;
}

struct RowsCase {
    const char* who;
    std::optional<QString> owner;
    int weeks;
    const char* first_monday;
    std::map<std::string, Counts> expected;
};

TEST_F(Weeks, RowsCountEachServerByItsLastEntryOfTheWeekForWhoeverMaySeeTheRuns) {
    const std::optional<QString> everyone;
    const auto jean = visible_owner(QStringLiteral("jean"), QStringLiteral("operator"));
    const auto paul = visible_owner(QStringLiteral("paul"), QStringLiteral("operator"));
    const auto admin = visible_owner(QStringLiteral("chef"), QStringLiteral("admin"));
    ASSERT_EQ(admin, everyone);
    const RowsCase cases[] = {
        {"administrator, 12 weeks",
         admin,
         12,
         "2025-12-22",
         {{"2026-W01", {1, 0, 0, 0, 0}},
          {"2026-W02", {1, 0, 0, 0, 0}},
          {"2026-W06", {1, 0, 0, 0, 2}},
          {"2026-W08", {1, 1, 0, 0, 0}},
          {"2026-W10", {1, 1, 0, 1, 0}},
          {"2026-W11", {1, 2, 1, 0, 1}}}},
        {"jean, 12 weeks",
         jean,
         12,
         "2025-12-22",
         {{"2026-W01", {1, 0, 0, 0, 0}},
          {"2026-W02", {1, 0, 0, 0, 0}},
          {"2026-W06", {1, 0, 0, 0, 2}},
          {"2026-W10", {1, 0, 1, 1, 0}},
          {"2026-W11", {0, 0, 0, 0, 1}}}},
        {"paul, 12 weeks",
         paul,
         12,
         "2025-12-22",
         {{"2026-W08", {1, 1, 0, 0, 0}},
          {"2026-W10", {1, 1, 0, 0, 0}},
          {"2026-W11", {1, 2, 1, 1, 0}}}},
        {"administrator, 26 weeks",
         admin,
         26,
         "2025-09-15",
         {{"2025-W50", {1, 1, 0, 1, 0}},
          {"2025-W51", {1, 0, 1, 0, 0}},
          {"2026-W01", {1, 0, 0, 0, 0}},
          {"2026-W02", {1, 0, 0, 0, 0}},
          {"2026-W06", {1, 0, 0, 0, 2}},
          {"2026-W08", {1, 1, 0, 0, 0}},
          {"2026-W10", {1, 1, 0, 1, 0}},
          {"2026-W11", {1, 2, 1, 0, 1}}}},
        {"paul, 4 weeks",
         paul,
         4,
         "2026-02-16",
         {{"2026-W08", {1, 1, 0, 0, 0}},
          {"2026-W10", {1, 1, 0, 0, 0}},
          {"2026-W11", {1, 2, 1, 1, 0}}}},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.who);
        const QList<WeekRow> rows = stats(c.owner).rows(c.weeks);
        ASSERT_EQ(rows.size(), c.weeks);
        EXPECT_EQ(rows.first().monday, day(c.first_monday));
        for (int i = 1; i < rows.size(); ++i)
            EXPECT_EQ(rows[i - 1].monday.daysTo(rows[i].monday), 7);
        EXPECT_EQ(rows.last().monday, day("2026-03-09")); // the clock's week
        EXPECT_EQ(rows.last().week, 11);
        EXPECT_EQ(non_empty(rows), c.expected);
    }
}

TEST_F(Weeks, RowsNameTheIsoWeekAndYearOfTheirMonday) {
    const QList<WeekRow> rows = stats(std::nullopt).rows(12);
    // 29 December 2025 opens week 1 of 2026; week 52 of 2025 comes before it.
    EXPECT_EQ(rows[0].monday, day("2025-12-22"));
    EXPECT_EQ(rows[0].week, 52);
    EXPECT_EQ(rows[0].year, 2025);
    EXPECT_EQ(rows[1].monday, day("2025-12-29"));
    EXPECT_EQ(rows[1].week, 1);
    EXPECT_EQ(rows[1].year, 2026);
    EXPECT_EQ(week_label(rows[1]), QStringLiteral("S1"));
}

TEST_F(Weeks, LastEntryIsTheLatestInTimeWhenTheClocksWentBack) {
    // The second result was written later and carries a time that reads earlier: the clocks
    // went back an hour in between. The time decides, not the text nor the order of writing.
    const auto zone = [](const char* text, int hours) {
        return QDateTime(at(text).date(), at(text).time(), QTimeZone(hours * 3600));
    };
    const qint64 later = open("jean", "2026-02-24 01:00");
    journal.record_result(later, patched("srv-x"), zone("2026-02-24 02:10", 1));
    const qint64 earlier = open("jean", "2026-02-24 01:00");
    journal.record_result(earlier, unreachable("srv-x"), zone("2026-02-24 02:30", 2));
    const QList<WeekRow> rows = stats(std::nullopt).rows(4);
    EXPECT_EQ(rows[1].monday, day("2026-02-23"));
    EXPECT_EQ(rows[1].counts, (Counts{1, 0, 0, 0, 0}));
}

struct RunsCase {
    const char* who;
    std::optional<QString> owner;
    const char* day;
    QList<qint64 Weeks::*> expected; // newest first
};

TEST_F(Weeks, RunsOfAWeekAreThoseStartedInItOrHoldingAnEntryOfIt) {
    const auto jean = std::optional<QString>(QStringLiteral("jean"));
    const auto paul = std::optional<QString>(QStringLiteral("paul"));
    const RunsCase cases[] = {
        {"administrator, week 10",
         std::nullopt,
         "2026-03-08",
         {&Weeks::r9, &Weeks::r8, &Weeks::r7}},
        {"jean, week 10", jean, "2026-03-02", {&Weeks::r8, &Weeks::r7}},
        {"paul, week 10", paul, "2026-03-04", {&Weeks::r9}},
        // Started on the Sunday, a server ended on the Monday: in both weeks.
        {"week 1", std::nullopt, "2026-01-01", {&Weeks::r3}},
        {"week 2, without the dry run", std::nullopt, "2026-01-06", {&Weeks::r3}},
        {"paul, week 2: only a dry run", paul, "2026-01-06", {}},
        {"the run cut short", std::nullopt, "2026-02-05", {&Weeks::r5}},
        {"the run going on now", jean, "2026-03-12", {&Weeks::r11}},
        {"a week without runs", std::nullopt, "2026-02-25", {}},
    };
    for (const RunsCase& c : cases) {
        SCOPED_TRACE(c.who);
        QList<qint64> ids;
        for (const RunInfo& r : stats(c.owner).runs_of_week(day(c.day)))
            ids << r.id;
        QList<qint64> expected;
        for (qint64 Weeks::*member : c.expected)
            expected << this->*member;
        EXPECT_EQ(ids, expected);
    }
    const QList<RunInfo> cut_short = stats(std::nullopt).runs_of_week(day("2026-02-02"));
    ASSERT_EQ(cut_short.size(), 1);
    EXPECT_EQ(cut_short[0].unfinished,
              QStringList({QStringLiteral("srv-b"), QStringLiteral("srv-c")}));
}

TEST_F(Weeks, CsvHoldsTheTableWithFrenchHeadings) {
    EXPECT_EQ(weeks_csv(stats(std::nullopt).rows(4)),
              QByteArray("Semaine,Année,Du,Au,Patchés,Déjà à jour,KO,Injoignables,Non terminés,"
                         "Total\r\n"
                         "S8,2026,16/02/2026,22/02/2026,1,1,0,0,0,2\r\n"
                         "S9,2026,23/02/2026,01/03/2026,0,0,0,0,0,0\r\n"
                         "S10,2026,02/03/2026,08/03/2026,1,1,0,1,0,3\r\n"
                         "S11,2026,09/03/2026,15/03/2026,1,2,1,0,1,5\r\n"));
    // A week across the new year carries the year it belongs to.
    const QList<QByteArray> lines = weeks_csv(stats(QStringLiteral("jean")).rows(12)).split('\n');
    ASSERT_EQ(lines.size(), 14); // heading, 12 weeks, and the empty piece after the last CR LF
    EXPECT_EQ(lines[1], QByteArray("S52,2025,22/12/2025,28/12/2025,0,0,0,0,0,0\r"));
    EXPECT_EQ(lines[2], QByteArray("S1,2026,29/12/2025,04/01/2026,1,0,0,0,0,1\r"));
    EXPECT_EQ(weeks_csv_file_name(12, at("2026-03-12 09:05")),
              QStringLiteral("patch_semaines_12_20260312_090500.csv"));
}

// The chart's title says which weeks, of which year(s), from which journal.
TEST(WeeksTitle, WeeksYearsAndSource) {
    const auto row = [](int week, int year) {
        WeekRow r;
        r.week = week;
        r.year = year;
        return r;
    };
    const struct {
        QList<WeekRow> rows;
        bool team;
        const char* title;
    } cases[] = {
        {{row(8, 2026), row(9, 2026), row(10, 2026), row(11, 2026)},
         false,
         "Patching par semaine — S8 à S11 2026 — ce poste"},
        {{row(52, 2025), row(1, 2026), row(11, 2026)},
         true,
         "Patching par semaine — S52 2025 à S11 2026 — journal d'équipe"},
        {{row(11, 2026)}, true, "Patching par semaine — S11 2026 — journal d'équipe"},
        {{}, false, "Patching par semaine — ce poste"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weeks_chart_title(c.rows, c.team), QString::fromUtf8(c.title));
}

struct TimelineCase {
    const char* who;
    std::optional<QString> owner;
    const char* server;
    QList<std::pair<const char*, WeekOutcome>> expected; // Monday, outcome
};

TEST_F(Weeks, TimelineMarksEachWeekTheServerWasInARunWithItsLastOutcome) {
    const auto jean = std::optional<QString>(QStringLiteral("jean"));
    const auto paul = std::optional<QString>(QStringLiteral("paul"));
    const TimelineCase cases[] = {
        {"administrator, srv-a",
         std::nullopt,
         "srv-a",
         {{"2025-12-08", O::Patched},
          {"2025-12-15", O::Patched},
          {"2025-12-29", O::Patched},
          {"2026-02-02", O::Patched},
          {"2026-03-02", O::Patched},
          {"2026-03-09", O::UpToDate}}},
        {"jean, srv-b",
         jean,
         "srv-b",
         {{"2025-12-08", O::UpToDate},
          {"2026-01-05", O::Patched},
          {"2026-02-02", O::NotDone},
          {"2026-03-02", O::Patched}}},
        {"paul, srv-d: jean's run going on is not his",
         paul,
         "srv-d",
         {{"2025-12-15", O::Ko}, {"2026-02-16", O::UpToDate}, {"2026-03-09", O::Unreachable}}},
        {"administrator, srv-d",
         std::nullopt,
         "srv-d",
         {{"2025-12-15", O::Ko}, {"2026-02-16", O::UpToDate}, {"2026-03-09", O::NotDone}}},
        {"a server of no run", std::nullopt, "srv-z", {}},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.who);
        const Timeline t = stats(c.owner).server_timeline(QString::fromLatin1(c.server));
        EXPECT_EQ(t.first_monday, day("2025-09-15"));
        EXPECT_EQ(t.weeks, 26);
        QList<std::pair<QDate, WeekOutcome>> marks;
        for (const WeekMark& m : t.marks) {
            marks.append({m.monday, m.outcome});
            EXPECT_EQ(m.week, m.monday.weekNumber());
        }
        QList<std::pair<QDate, WeekOutcome>> expected;
        for (const auto& [monday, outcome] : c.expected)
            expected.append({day(monday), outcome});
        EXPECT_EQ(marks, expected);
    }
}

// The workbooks spell a server one way on Monday and another on Wednesday: one server, whose
// last entry of the week counts, and whose timeline holds every entry whatever its spelling.
TEST_F(Weeks, AServerIsOneWhateverTheLetterCaseOfItsName) {
    run("jean", "2025-09-15 10:00", {patched("SRV-Y")});
    run("jean", "2025-09-17 10:00", {update_failed("srv-y")});
    run("jean", "2025-09-23 10:00", {up_to_date("Srv-Y")});
    const QList<WeekRow> rows = stats(std::nullopt).rows(26);
    ASSERT_EQ(rows.size(), 26);
    EXPECT_EQ(rows[0].monday, day("2025-09-15"));
    EXPECT_EQ(rows[0].counts, (Counts{0, 0, 1, 0, 0}));
    EXPECT_EQ(rows[1].counts, (Counts{0, 1, 0, 0, 0}));
    for (const char* spelling : {"SRV-Y", "srv-y", "sRv-y"}) {
        SCOPED_TRACE(spelling);
        const Timeline t = stats(std::nullopt).server_timeline(QString::fromLatin1(spelling));
        ASSERT_EQ(t.marks.size(), 2);
        EXPECT_EQ(t.marks[0].monday, day("2025-09-15"));
        EXPECT_EQ(t.marks[0].outcome, O::Ko);
        EXPECT_EQ(t.marks[1].monday, day("2025-09-22"));
        EXPECT_EQ(t.marks[1].outcome, O::UpToDate);
    }
}

TEST_F(Weeks, TimelineKeepsToItsTwentySixWeeks) {
    // 26 weeks before week 11 of 2026 start on 15 September 2025: an entry of the week before
    // stays out, one of that week counts.
    run("jean", "2025-09-10 10:00", {unreachable("srv-y")});
    run("jean", "2025-09-15 10:00", {patched("srv-y")});
    const Timeline t = stats(std::nullopt).server_timeline(QStringLiteral("srv-y"));
    ASSERT_EQ(t.marks.size(), 1);
    EXPECT_EQ(t.marks[0].monday, day("2025-09-15"));
    EXPECT_EQ(t.marks[0].outcome, O::Patched);
}

struct OutcomeCase {
    bool finished;
    const char* status;
    const char* patch_status;
    WeekOutcome expected;
};

TEST(WeekOutcome, SplitsTheReportsKoBetweenUnreachableAndFailedUpdates) {
    const OutcomeCase cases[] = {
        {true, "OK", "PATCHED", O::Patched},
        {true, "OK", "UP_TO_DATE", O::UpToDate},
        {true, "OK", "KO", O::Ko},
        {true, "AUTH_KO", "KO", O::Unreachable},
        // Started and never finished, whatever the record held before.
        {false, "OK", "PATCHED", O::NotDone},
        {false, "AUTH_KO", "KO", O::NotDone},
        {false, "—", "—", O::NotDone},
    };
    for (const OutcomeCase& c : cases) {
        WeekEntry e;
        e.finished = c.finished;
        e.status = QString::fromUtf8(c.status);
        e.patch_status = QString::fromUtf8(c.patch_status);
        SCOPED_TRACE(e.status.toStdString() + " " + e.patch_status.toStdString());
        const WeekOutcome o = week_outcome(e);
        EXPECT_EQ(o, c.expected);
        if (c.finished) {
            // The KO of the report tab's counters is exactly the two failure classes.
            const ServerRecord r = result("srv", c.status, c.patch_status);
            EXPECT_EQ(o == O::Ko || o == O::Unreachable, count_report({r}).ko == 1);
        }
    }
}

} // namespace
