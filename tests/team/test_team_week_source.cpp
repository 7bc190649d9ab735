// The weeks counted from the team's journal: a desk's journal of fourteen weeks sent to the
// team's database gives, week by week and for whoever looks, the numbers its own journal gives;
// and the team's weeks take every desk's entries, the last of a server's week wherever it was
// written.
#include <QDateTime>
#include <gtest/gtest.h>
#include <memory>

#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/reports/week_stats.h"
#include "core/team/team_journal.h"
#include "core/team/team_sender.h"
#include "core/team/team_week_source.h"
#include "patching/qt_print.h"
#include "reports/report_test_entries.h"
#include "support/postgres_suite.h"
#include "support/temp_home.h"

namespace {

const QString PASSWORD = QStringLiteral("semaines-équipe");

QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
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

// A desk's own store.
struct Store {
    TempHome home;
    QString path = home.file(QStringLiteral(".quillon.db"));
    std::unique_ptr<Database> db =
        std::make_unique<Database>(path, test_deployment().admin_seed_password);
    RunJournal journal{path};

    qint64 open(const char* user, const char* when, bool dry_run = false) {
        RunStart s;
        s.username = QString::fromLatin1(user);
        s.patcher = s.username.toUpper();
        s.started_at = at(when);
        s.dry_run = dry_run;
        s.planned = 5;
        return journal.open_run(s);
    }
    // A run whose servers end a minute apart, closed after the last one.
    qint64 run(const char* user, const char* when, const ResultList& results,
               bool dry_run = false) {
        const qint64 id = open(user, when, dry_run);
        QDateTime t = at(when);
        for (int i = 0; i < results.size(); ++i) {
            t = t.addSecs(60);
            journal.record_result(id, results[i], t, i);
        }
        journal.close_run(id, RunEnd::Finished, t.addSecs(60));
        return id;
    }
};

// Fourteen weeks of runs by jean and paul, from ISO week 50 of 2025 to week 11 of 2026: a dry
// run, a run cut short, a stopped one, servers ending a week twice or three times, a run
// across midnight between two weeks, and one going on.
void fill_weeks(Store& s) {
    s.run("jean", "2025-12-09 10:00",
          {patched("srv-a"), up_to_date("srv-b"), unreachable("srv-c")});
    s.run("paul", "2025-12-16 10:00", {patched("srv-a"), update_failed("srv-d")});
    const qint64 r3 = s.open("jean", "2026-01-04 23:30");
    s.journal.record_result(r3, patched("srv-a"), at("2026-01-04 23:40"), 0);
    s.journal.record_result(r3, patched("srv-b"), at("2026-01-05 00:05"), 1);
    s.journal.close_run(r3, RunEnd::Finished, at("2026-01-05 00:06"));
    s.run("paul", "2026-01-06 09:00",
          {result("srv-c", "OK", "UPDATE_AVAIL"), result("srv-d", "OK", "UPDATE_AVAIL")}, true);
    const qint64 r5 = s.open("jean", "2026-02-03 14:00");
    s.journal.record_result(r5, patched("srv-a"), at("2026-02-03 14:05"), 0);
    s.journal.server_started(r5, patched("srv-b"), at("2026-02-03 14:06"), 1);
    s.journal.server_started(r5, patched("srv-c"), at("2026-02-03 14:06"), 2);
    const qint64 r6 = s.open("paul", "2026-02-17 09:00");
    s.journal.record_result(r6, patched("srv-e"), at("2026-02-17 09:05"));
    s.journal.record_result(r6, up_to_date("srv-d"), at("2026-02-17 09:06"));
    s.journal.close_run(r6, RunEnd::Stopped, at("2026-02-17 09:07"));
    s.run("jean", "2026-03-02 10:00", {update_failed("srv-a"), patched("srv-b"), patched("srv-c")});
    s.run("jean", "2026-03-04 16:00", {unreachable("srv-c")});
    s.run("paul", "2026-03-05 10:00", {patched("srv-a"), up_to_date("srv-b")});
    s.run("paul", "2026-03-10 09:00",
          {up_to_date("srv-a"), up_to_date("srv-b"), patched("srv-c"), unreachable("srv-d"),
           update_failed("srv-e")});
    const qint64 r11 = s.open("jean", "2026-03-12 08:00");
    s.journal.server_started(r11, patched("srv-d"), at("2026-03-12 08:01"), 0);
}

QDateTime week11_clock() {
    return at("2026-03-12 12:00"); // Thursday of ISO week 11
}

// What a run of the weeks view shows, whichever journal numbered it.
QStringList run_lines(const QList<RunInfo>& runs) {
    QStringList out;
    for (const RunInfo& r : runs)
        out << QStringLiteral("%1 %2 %3/%4 %5 [%6]")
                   .arg(r.start.username, r.start.started_at.toString(Qt::ISODate))
                   .arg(r.recorded)
                   .arg(r.start.planned)
                   .arg(int(r.end))
                   .arg(r.unfinished.join(QLatin1Char(',')));
    return out;
}

QString counts_text(const WeekRow& row) {
    QStringList parts;
    for (int c : row.counts)
        parts << QString::number(c);
    return QStringLiteral("%1 %2").arg(row.monday.toString(Qt::ISODate), parts.join(' '));
}

QStringList mark_lines(const Timeline& t) {
    QStringList out{t.first_monday.toString(Qt::ISODate)};
    for (const WeekMark& m : t.marks)
        out << QStringLiteral("%1 %2").arg(m.monday.toString(Qt::ISODate),
                                           week_outcome_key(m.outcome));
    return out;
}

class TeamWeeks : public PostgresSuite {
protected:
    static TeamTarget fresh_target() {
        const QString name = fresh_database(QStringLiteral("weeks"), PASSWORD);
        return TeamTarget{pg_->url(name, name), PASSWORD};
    }
    // Writes the store's journal with `fill` while it forwards to the team's database as the
    // desk `workstation`, and waits until everything is sent.
    template <typename F>
    static void send(Store& s, const TeamTarget& target, const char* workstation, F fill) {
        TeamSender sender(s.journal, target, QString::fromLatin1(workstation));
        fill();
        ASSERT_TRUE(sender.wait_idle(60000)) << sender.status().detail.toStdString();
    }
};

} // namespace

TEST_F(TeamWeeks, SameNumbersAsTheDesksOwnJournalWeekByWeek) {
    const TeamTarget target = fresh_target();
    Store desk;
    send(desk, target, "poste-A", [&] { fill_weeks(desk); });

    JournalWeekSource local(desk.journal);
    TeamWeekSource team(std::make_shared<TeamJournal>(target));
    const std::optional<QString> owners[] = {std::nullopt, QStringLiteral("jean"),
                                             QStringLiteral("paul")};
    for (const std::optional<QString>& owner : owners) {
        SCOPED_TRACE(owner.value_or(QStringLiteral("everyone")).toStdString());
        const WeekStats mine(local, owner, week11_clock);
        const WeekStats ours(team, owner, week11_clock);
        const QList<WeekRow> expected = mine.rows(52);
        const QList<WeekRow> got = ours.rows(52);
        ASSERT_EQ(got.size(), expected.size());
        int counted = 0;
        for (int i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(counts_text(got[i]), counts_text(expected[i]));
            EXPECT_EQ(got[i].week, expected[i].week);
            EXPECT_EQ(got[i].year, expected[i].year);
            counted += expected[i].total();
            EXPECT_EQ(run_lines(ours.runs_of_week(expected[i].monday)),
                      run_lines(mine.runs_of_week(expected[i].monday)))
                << expected[i].monday.toString(Qt::ISODate).toStdString();
        }
        EXPECT_GT(counted, 0); // the comparison is of weeks that hold something
        for (const char* server : {"srv-a", "srv-b", "srv-c", "srv-d", "srv-e"})
            EXPECT_EQ(mark_lines(ours.server_timeline(QString::fromLatin1(server))),
                      mark_lines(mine.server_timeline(QString::fromLatin1(server))))
                << server;
    }
    // The numbers themselves, as the local journal counts them: week 10 for everyone holds
    // srv-a patched (paul, last), srv-b up to date (paul, last), srv-c unreachable (jean's
    // second run); the dry run of week 2 leaves paul's week empty.
    const QList<WeekRow> rows = WeekStats(team, std::nullopt, week11_clock).rows(12);
    EXPECT_EQ(counts_text(rows[10]), QStringLiteral("2026-03-02 1 1 0 1 0"));
    const QList<WeekRow> pauls = WeekStats(team, QStringLiteral("paul"), week11_clock).rows(12);
    EXPECT_EQ(counts_text(pauls[2]), QStringLiteral("2026-01-05 0 0 0 0 0"));
}

TEST_F(TeamWeeks, EveryDesksEntriesCountAndTheLastOfTheWeekWins) {
    const TeamTarget target = fresh_target();
    {
        Store a;
        send(a, target, "poste-A", [&] {
            a.run("jean", "2026-03-09 09:00", {patched("srv-a"), patched("srv-b")});
        });
    }
    {
        Store b;
        // Later that week another desk finds srv-a unreachable; its dry run counts nothing.
        send(b, target, "poste-B", [&] {
            b.run("paul", "2026-03-11 15:00", {unreachable("srv-a"), up_to_date("srv-c")});
            b.run("paul", "2026-03-11 16:00", {patched("srv-d")}, true);
        });
    }
    TeamWeekSource team(std::make_shared<TeamJournal>(target));
    struct Case {
        std::optional<QString> owner;
        const char* week11;
    };
    const Case cases[] = {
        {std::nullopt, "2026-03-09 1 1 0 1 0"}, // srv-b patched, srv-c up to date, srv-a B's
        {QStringLiteral("jean"), "2026-03-09 2 0 0 0 0"},
        {QStringLiteral("paul"), "2026-03-09 0 1 0 1 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner.value_or(QStringLiteral("everyone")).toStdString());
        const QList<WeekRow> rows = WeekStats(team, c.owner, week11_clock).rows(4);
        EXPECT_EQ(counts_text(rows.last()), QString::fromLatin1(c.week11));
    }
    const QStringList runs =
        run_lines(WeekStats(team, std::nullopt, week11_clock).runs_of_week(week11_clock().date()));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].startsWith(QStringLiteral("paul 2026-03-11T15:00:00")));
    EXPECT_TRUE(runs[1].startsWith(QStringLiteral("jean 2026-03-09T09:00:00")));
}

// Two desks' workbooks spell a server in two ways: the team counts it once, by its last entry of
// the week, and its timeline holds both spellings' entries.
TEST_F(TeamWeeks, AServerIsOneWhateverTheLetterCaseOfItsName) {
    const TeamTarget target = fresh_target();
    {
        Store a;
        send(a, target, "poste-A", [&] {
            a.run("jean", "2026-03-10 09:00", {patched("SRV-01"), patched("srv-02")});
        });
    }
    {
        Store b;
        send(b, target, "poste-B",
             [&] { b.run("paul", "2026-03-11 15:00", {update_failed("srv-01")}); });
    }
    TeamWeekSource team(std::make_shared<TeamJournal>(target));
    const WeekStats stats(team, std::nullopt, week11_clock);
    EXPECT_EQ(counts_text(stats.rows(4).last()), QStringLiteral("2026-03-09 1 0 1 0 0"));
    for (const char* spelling : {"SRV-01", "srv-01"})
        EXPECT_EQ(mark_lines(stats.server_timeline(QString::fromLatin1(spelling))),
                  (QStringList{"2025-09-15", "2026-03-09 ko"}))
            << spelling;
}
