// The run journal on a store holding two years of weekly runs (100 runs of 500 servers):
// - the run chooser filled, and a 500-server run's report shown from the journal, in the report
//   tab of a real window; the same report from the in-memory results list is the reference;
// - one server result written (its own transaction, on disk); one audit record written by the
//   account store is the reference.
// Prints milliseconds and the ratio to the goal (200 ms, 5 ms) and to the reference.
//   bench_journal [FOLDER]   (the store is made in FOLDER, default: the current folder)
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "gui/journal/journal_desk.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"

namespace {

// Fills a temporary SQLite store directly through SQL, then times the journal's own reading and
// writing on it from inside a window. The tables must exist before fill runs, since it only
// inserts, so main builds Database and a short-lived RunJournal first. Each call of ms gives one
// sample, which median or a maximum reduces and line prints against a goal. The chooser and report
// samples are taken before the timed writes, so those writes do not add to what they read.
constexpr int RUNS = 100;
// The planned count in fill's SQL and the labels printed by main repeat 500 and 100 as literals,
// so they must change together with these constants.
constexpr int SERVERS = 500;
constexpr int WRITES = 200;

// The history straight into the tables in one transaction: what 100 runs would have left.
void fill(const QString& path) {
    // Without the explicit transaction, each of the 50,100 inserts would commit on its own.
    sqlite3* c = nullptr;
    sqlite3_open(path.toUtf8().constData(), &c);
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* run = nullptr;
    sqlite3_stmt* res = nullptr;
    sqlite3_prepare_v2(
        c,
        "INSERT INTO journal_runs (username, patcher, started_at, ended_at, outcome, "
        "week, sheet, workbook, dry_run, preset, packages, planned) VALUES (?, "
        "'oPS', ?, ?, 'finished', ?, 'S1', 'C:/plan.xlsx', 0, 'Tous', '', 500)",
        -1, &run, nullptr);
    sqlite3_prepare_v2(c,
                       "INSERT INTO journal_results (run_id, recorded_at, server, os, env, domain, "
                       "app, accord, status, patch_status, patch_detail, reboot_required, "
                       "snap_done, is_physical, duration) VALUES (?, ?, ?, 'RHEL 8', 'Recette', "
                       "'Infra', 'Portail', 'oui', 'OK', 'PATCHED', "
                       "'openssl: 3.0.7-25 -> 3.0.7-27 | openssl-libs: 3.0.7-25 -> 3.0.7-27', "
                       "?, 1, 0, '42.0s')",
                       -1, &res, nullptr);
    // Run r is dated 7 * r days after this, so the first is 700 days old and the last (r = 99) is
    // 7 days old.
    const QDateTime first = QDateTime::currentDateTime().addDays(-7 * RUNS);
    for (int r = 0; r < RUNS; ++r) {
        const QByteArray when =
            first.addDays(7 * r).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
        // Multiples of 3 go to paul: 34 runs, against 66 for jean.
        const QByteArray user = r % 3 ? "jean" : "paul";
        sqlite3_bind_text(run, 1, user.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(run, 2, when.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(run, 3, when.constData(), -1, SQLITE_TRANSIENT);
        // Stays within 1 to 52 whatever the run's date: r = 51 gives 52, r = 52 gives 1 again.
        sqlite3_bind_int(run, 4, r % 52 + 1);
        sqlite3_step(run);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(run);
        // Read before the result rows go in, because each of those inserts changes the
        // connection's last row id.
        const qint64 id = sqlite3_last_insert_rowid(c);
        for (int s = 0; s < SERVERS; ++s) {
            const QByteArray name = QByteArray("srv-") + QByteArray::number(s);
            sqlite3_bind_int64(res, 1, id);
            sqlite3_bind_text(res, 2, when.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(res, 3, name.constData(), -1, SQLITE_TRANSIENT);
            // True for servers 0, 7, ... 497, so 72 of the 500 need a reboot.
            sqlite3_bind_int(res, 4, s % 7 == 0);
            sqlite3_step(res);
            sqlite3_reset(res);
        }
    }
    // Both statements are finalized first, because sqlite3_close refuses a connection that still
    // has some.
    sqlite3_finalize(run);
    sqlite3_finalize(res);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(c);
}

template <class F> double ms(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; with
// an even count the upper middle value is taken, index 100 of 200.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A goal ratio below 1 is within the goal: 4 ms against 5 prints x0.800. A reference of 0 leaves
// that column out.
void line(const char* what, double value, double goal, double reference) {
    std::printf("%-34s %9.3f ms   goal %4.0f ms (x%.3f)", what, value, goal, value / goal);
    if (reference > 0)
        std::printf("   reference %8.3f ms (x%.2f)", reference, value / reference);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Removed with its contents when main returns, so the store path printed below does not
    // outlive the program.
    QTemporaryDir dir(base + QStringLiteral("/bench_journal-XXXXXX"));
    qputenv("HOME", dir.path().toLocal8Bit());
    const QString path = dir.filePath(QStringLiteral(".quillon.db"));
    Database db(path, test_deployment().admin_seed_password);
    { RunJournal tables(path); }
    fill(path);

    QMainWindow root;
    AccountRow admin;
    admin.insert(QStringLiteral("username"), QStringLiteral("chef"));
    admin.insert(QStringLiteral("role"), QStringLiteral("admin"));
    auto* w = new QuillonV2(&root, &db, admin, test_deployment());
    JournalDesk* desk = &w->desk().journal;
    RunChooser* runs = w->tab_report->chooser.get();
    auto* chooser = root.findChild<QComboBox*>(QStringLiteral("run_chooser"));

    std::vector<double> fills, shows, references, writes, audits;
    for (int i = 0; i < 5; ++i) {
        fills.push_back(ms([&] { runs->refresh_chooser(); }));
        // Looked up again after each refill; the middle entry stands for a run from about halfway
        // through the list.
        const qint64 past = chooser->itemData(chooser->count() / 2).toLongLong();
        shows.push_back(ms([&] { runs->show_run(past); }));
        // Loads the same run's records into the session, untimed, so the reference report covers
        // the same servers.
        w->session.results = entry_records(desk->store()->entries(past));
        const qint64 none = 0;
        // Leaves the past run before the reference is timed, so that the report comes from the
        // session's list.
        runs->show_run(none);
        references.push_back(ms([&] { w->tab_report->_generate_report(); }));
        w->session.results.clear();
    }
    RunJournal* j = desk->store();
    const qint64 run = j->open_run(RunStart{QStringLiteral("chef"),
                                            {},
                                            QDateTime::currentDateTime(),
                                            51,
                                            {},
                                            {},
                                            false,
                                            {},
                                            {},
                                            WRITES,
                                            {}});
    // Copies a filled row as the template; run 1 must have entries, since first() needs a
    // non-empty list.
    ServerRecord rec = j->entries(1).first().record;
    for (int i = 0; i < WRITES; ++i) {
        rec.server = QStringLiteral("new-%1").arg(i);
        // Journal and audit writes alternate, so a slow spell of the disk tends to affect both
        // series.
        writes.push_back(ms([&] { j->record_result(run, rec, QDateTime::currentDateTime()); }));
        audits.push_back(ms([&] {
            db.log_action(QStringLiteral("chef"), QStringLiteral("PATCH_CMD"), rec.server);
        }));
    }
    std::printf("store: %d runs x %d servers, %s\n", RUNS, SERVERS, qPrintable(path));
    line("chooser fill (100 runs)", median(fills), 200, 0);
    line("report of a 500-server past run", median(shows), 200, median(references));
    line("one result written (median)", median(writes), 5, median(audits));
    // The two maxima are taken separately and may come from different passes.
    line("one result written (worst)", *std::max_element(writes.begin(), writes.end()), 5,
         *std::max_element(audits.begin(), audits.end()));
    std::printf("rows shown: %d\n", w->tab_report->report_tree->topLevelItemCount());
    return 0;
}
