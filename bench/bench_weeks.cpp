// The weeks view on a journal holding two years of weekly runs (100 runs of 500 servers, two
// operators, every tenth run cut short): the rows of the last 52 weeks for an administrator and
// for an operator, a week's runs and a server's timeline. The reference computes the same rows
// from the journal's reads of whole runs (the runs, then every entry of each run of the span).
// Then the report tab's weeks page, offscreen, on that journal: its 52 weeks read, charted,
// tabled and painted, for an administrator.
// Prints milliseconds (median of the repetitions) and the ratio to the goal (150 ms) and to the
// reference.
//   bench_weeks [FOLDER]   (the store is made in FOLDER, default: the current folder)
#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <tuple>
#include <vector>

#include "app/desk_services.h"
#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/reports/week_stats.h"
#include "core/session/session.h"
#include "gui/reports/weeks_view.h"
#include "support/temp_home.h"

namespace {

constexpr int RUNS = 100;
constexpr int SERVERS = 500;
constexpr int REPEATS = 9;
constexpr double GOAL_MS = 150;

// As the journal writes times: wall-clock time and offset from UTC.
QByteArray time_text(const QDateTime& t) {
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return (t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
            QLatin1Char(offset < 0 ? '-' : '+') +
            QStringLiteral("%1:%2")
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0')))
        .toUtf8();
}

// One of the outcomes a real run leaves, spread over the servers and the runs.
void outcome_of(int run, int server, const char*& status, const char*& patch) {
    status = "OK";
    patch = "PATCHED";
    const int k = (run * 7 + server) % 40;
    if (k < 10)
        patch = "UP_TO_DATE";
    else if (k == 10)
        patch = "KO";
    else if (k == 11)
        status = "AUTH_KO", patch = "KO";
}

// The history straight into the tables in one transaction: what 100 runs would have left. The
// last run is in the current week.
void fill(const QString& path) {
    sqlite3* c = nullptr;
    sqlite3_open(path.toUtf8().constData(), &c);
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* run = nullptr;
    sqlite3_stmt* res = nullptr;
    sqlite3_prepare_v2(c,
                       "INSERT INTO journal_runs (username, patcher, started_at, ended_at, "
                       "outcome, week, sheet, workbook, dry_run, preset, packages, planned) "
                       "VALUES (?, 'oPS', ?, ?, ?, ?, 'S1', 'C:/plan.xlsx', 0, 'Tous', '', 500)",
                       -1, &run, nullptr);
    sqlite3_prepare_v2(c,
                       "INSERT INTO journal_results (run_id, recorded_at, server, os, env, domain, "
                       "app, accord, status, patch_status, patch_detail, reboot_required, "
                       "snap_done, is_physical, duration, position, finished) VALUES (?, ?, ?, "
                       "'RHEL 8', 'Recette', 'Infra', 'Portail', 'oui', ?, ?, "
                       "'openssl: 3.0.7-25 -> 3.0.7-27 | openssl-libs: 3.0.7-25 -> 3.0.7-27', "
                       "0, 1, 0, '42.0s', ?, ?)",
                       -1, &res, nullptr);
    const QDateTime first = QDateTime::currentDateTime().addDays(-7 * (RUNS - 1));
    for (int r = 0; r < RUNS; ++r) {
        const QDateTime start = first.addDays(7 * r);
        const QByteArray when = time_text(start);
        const bool cut_short = r % 10 == 9;
        const QByteArray user = r % 3 ? "jean" : "paul";
        sqlite3_bind_text(run, 1, user.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(run, 2, when.constData(), -1, SQLITE_TRANSIENT);
        if (cut_short) {
            sqlite3_bind_null(run, 3);
            sqlite3_bind_null(run, 4);
        } else {
            sqlite3_bind_text(run, 3, when.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(run, 4, "finished", -1, SQLITE_STATIC);
        }
        sqlite3_bind_int(run, 5, start.date().weekNumber());
        sqlite3_step(run);
        sqlite3_reset(run);
        const qint64 id = sqlite3_last_insert_rowid(c);
        for (int s = 0; s < SERVERS; ++s) {
            const QByteArray name = QByteArray("srv-") + QByteArray::number(s);
            const QByteArray at = time_text(start.addSecs(30 * s));
            const char* status = nullptr;
            const char* patch = nullptr;
            outcome_of(r, s, status, patch);
            sqlite3_bind_int64(res, 1, id);
            sqlite3_bind_text(res, 2, at.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(res, 3, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(res, 4, status, -1, SQLITE_STATIC);
            sqlite3_bind_text(res, 5, patch, -1, SQLITE_STATIC);
            sqlite3_bind_int(res, 6, s);
            sqlite3_bind_int(res, 7, !(cut_short && s >= SERVERS - 4)); // four left in flight
            sqlite3_step(res);
            sqlite3_reset(res);
        }
    }
    sqlite3_finalize(run);
    sqlite3_finalize(res);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(c);
}

// The same rows from the reads the report tab already has: every entry of every run of the
// span, the last of each server and week kept here.
QList<WeekRow> reference_rows(RunJournal& j, const std::optional<QString>& owner, int weeks,
                              const QDate& today) {
    const QDate last = monday_of(today);
    const QDate first = last.addDays(-7 * (weeks - 1));
    QList<WeekRow> rows(weeks);
    for (int i = 0; i < weeks; ++i) {
        rows[i].monday = first.addDays(7 * i);
        rows[i].week = rows[i].monday.weekNumber(&rows[i].year);
    }
    struct Last {
        QDateTime at;
        qint64 id = 0;
        WeekEntry entry;
    };
    QHash<QString, Last> latest; // by week and server
    for (const RunInfo& run : j.runs(owner)) {
        if (run.start.dry_run || run.start.started_at.date() < first.addDays(-7))
            continue;
        for (const JournalEntry& e : j.entries(run.id)) {
            const QDate monday = monday_of(e.recorded_at.date());
            if (monday < first || monday > last)
                continue;
            const QString key = monday.toString(Qt::ISODate) + e.record.server;
            Last& l = latest[key];
            if (l.id != 0 && (e.recorded_at < l.at || (e.recorded_at == l.at && e.id < l.id)))
                continue;
            l = {e.recorded_at,
                 e.id,
                 {monday, e.record.server, e.run_id, e.finished, e.record.status,
                  e.record.patch_status}};
        }
    }
    for (const Last& l : latest)
        ++rows[first.daysTo(l.entry.week) / 7]
              .counts[static_cast<std::size_t>(week_outcome(l.entry))];
    return rows;
}

template <class F> double median_ms(F&& f) {
    std::vector<double> v;
    for (int i = 0; i < REPEATS; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        v.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void line(const char* what, double value, double goal, double reference) {
    std::printf("%-40s %9.3f ms", what, value);
    if (goal > 0)
        std::printf("   goal %4.0f ms (x%.3f)", goal, value / goal);
    if (reference > 0)
        std::printf("   reference %8.3f ms (x%.3f)", reference, value / reference);
    std::printf("\n");
}

bool same_counts(const QList<WeekRow>& a, const QList<WeekRow>& b) {
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].monday != b[i].monday || a[i].counts != b[i].counts)
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_weeks-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral(".quillon.db"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return 1;
        }
    }
    { RunJournal tables(path); }
    fill(path);

    RunJournal journal(path);
    JournalWeekSource source(journal);
    const QDateTime now = QDateTime::currentDateTime();
    const auto clock = [now] { return now; };
    const std::optional<QString> everyone;
    const std::optional<QString> jean = QStringLiteral("jean");
    WeekStats admin(source, everyone, clock);
    WeekStats operator_view(source, jean, clock);

    std::printf("journal: %d runs x %d servers, weekly; median of %d\n", RUNS, SERVERS, REPEATS);
    for (const auto& [who, stats, owner] : {std::tuple{"administrator", &admin, everyone},
                                            std::tuple{"operator", &operator_view, jean}}) {
        QList<WeekRow> rows;
        const double ours = median_ms([&] { rows = stats->rows(52); });
        QList<WeekRow> ref;
        const double reference =
            median_ms([&] { ref = reference_rows(journal, owner, 52, now.date()); });
        int servers = 0;
        for (const WeekRow& r : rows)
            servers += r.total();
        const QByteArray what = QByteArray("52 weeks, ") + who;
        line(what.constData(), ours, GOAL_MS, reference);
        std::printf("%-40s %d server-weeks counted; same rows as the reference: %s\n", "", servers,
                    same_counts(rows, ref) ? "yes" : "NO");
    }
    const QDate to = monday_of(now.date()).addDays(7);
    line("of which the journal's query",
         median_ms([&] { (void)journal.last_entries_by_week(to.addDays(-7 * 52), to, everyone); }),
         0, 0);
    line("one week's runs, administrator",
         median_ms([&] { (void)admin.runs_of_week(now.date().addDays(-21)); }), 0, 0);
    line("a server's 26-week timeline, administrator",
         median_ms([&] { (void)admin.server_timeline(QStringLiteral("srv-42")); }), 0, 0);

    // The weeks page of the report tab on the same store, as an administrator sees it.
    Database db(path, test_deployment().admin_seed_password);
    AccountRow account;
    account.insert(QStringLiteral("username"), QStringLiteral("chef"));
    account.insert(QStringLiteral("role"), QStringLiteral("admin"));
    Session session(&db, account, test_deployment());
    session.clock.now = clock;
    QMainWindow window;
    DeskServices services(session, &window);
    auto* view = new WeeksView(session.clock, services.desk());
    window.setCentralWidget(view);
    window.resize(1366, 600);
    window.show();
    QApplication::processEvents();
    view->set_span(52);
    QApplication::processEvents();
    const double shown = median_ms([&] {
        view->refresh();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        view->chart_view->viewport()->repaint(); // painted now, not at the next event loop turn
        view->table->viewport()->repaint();
    });
    int servers = 0;
    for (const WeekRow& r : view->rows())
        servers += r.total();
    line("52 weeks read and shown, administrator", shown, GOAL_MS, 0);
    std::printf("%-40s %d bars, %d server-weeks counted\n", "",
                static_cast<int>(view->rows().size()), servers);
    return 0;
}
