// The journal seen from the window: runs over the sshd peer land in it, the report tab's chooser
// shows and exports past runs, post-patching outcomes reach the report, each operator sees their
// own runs, and the servers tree opens a server's history on a right click.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <QLabel>
#include <sqlite3.h>

#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/postpatch/post_rules.h"
#include "core/workbook/mark_patched.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "patching/patch_fixture.h"
#include "reports/report_test_entries.h"

namespace {

// Applies every yum command and says yes/OK to every box.
void answer(QWidget* w) {
    if (qobject_cast<YumConfirmDialog*>(w)) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("▶  Appliquer"))
                b->click();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
        return;
    }
    w->close();
}

bool run_go(PatchWindow& w) {
    w.app->tab_patch->go_btn->click();
    const bool ended = wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); });
    drain_events();
    return ended;
}

// The newest file of the export folder whose name starts with `prefix`.
QByteArray newest_export(const QString& prefix) {
    const QDir dir(QDir::home().filePath(QStringLiteral("Documents/patch_reports")));
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Time);
    if (names.isEmpty())
        return {};
    QFile f(dir.filePath(names.first()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString newest_export_name(const QString& prefix) {
    const QDir dir(QDir::home().filePath(QStringLiteral("Documents/patch_reports")));
    return dir.entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Time).value(0);
}

// The wiki page without its generation line.
QByteArray without_generation_line(const QByteArray& page) {
    QList<QByteArray> lines = page.split('\n');
    lines.removeIf([](const QByteArray& l) { return l.startsWith("//G"); });
    return lines.join('\n');
}

struct Exports {
    QByteArray csv;
    QByteArray wiki;
};

Exports export_both(PatchWindow& w) {
    w.app->tab_report->_export_csv();
    const QByteArray csv = newest_export(QStringLiteral("patch_S"));
    w.app->tab_report->_export_dokuwiki();
    return {csv, newest_export(QStringLiteral("patch_wiki_S"))};
}

QComboBox* chooser(const PatchWindow& w) {
    return w.root->findChild<QComboBox*>(QStringLiteral("run_chooser"));
}

void choose(QComboBox* c, int index) {
    c->setCurrentIndex(index);
    emit c->activated(index);
}

QStringList report_column(const QuillonV2* app, int column) {
    QStringList out;
    for (int i = 0; i < app->tab_report->report_tree->topLevelItemCount(); ++i)
        out << app->tab_report->report_tree->topLevelItem(i)->text(column);
    return out;
}

RunStart start_of(const QString& user, int planned) {
    RunStart s;
    s.username = user;
    s.started_at = QDateTime::currentDateTime();
    s.week = 51;
    s.planned = planned;
    return s;
}

// The program started again on the store of `w`, wired to the same peer: what the operator
// has after closing the program and opening it again.
struct Restarted {
    std::unique_ptr<QMainWindow> root = std::make_unique<QMainWindow>();
    QuillonV2* app = nullptr;

    Restarted(PatchWindow& w, const QStringList& reachable) {
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("jdupont"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        app = new QuillonV2(root.get(), w.db.get(), user, test_deployment());
        w.peer.apply(app->session.settings);
        app->session.settings.set(QStringLiteral("sharepoint_notif_path"),
                                  w.home.file(QStringLiteral("teams")));
        app->session.settings.set(QStringLiteral("parallelism"), 1);
        app->session.ssh_options =
            w.peer.options(w.home.file(QStringLiteral(".quillon_known_hosts")), reachable);
        app->session.pkey = load_key(app->session.settings.text(QStringLiteral("keyfile")));
        app->session.pkey2 = load_key(app->session.settings.text(QStringLiteral("keyfile2")));
    }
    ServerPtr add(const QString& name) {
        auto s = std::make_shared<ServerRecord>();
        s->server = name;
        s->domain = QStringLiteral("Infra");
        s->env = QStringLiteral("Recette");
        s->accord = QStringLiteral("oui");
        s->selected = true;
        s->snap_done = true;
        app->session.servers << s;
        return s;
    }
};

// Remote commands see a /tmp of their own: files other tests leave in the machine's /tmp (such
// as another account's pre-patch files) cannot block a verification.
SshdPeer::Options private_tmp() {
    SshdPeer::Options o;
    o.private_tmp = true;
    return o;
}

bool run_go(QuillonV2* app) {
    app->tab_patch->go_btn->click();
    const bool ended =
        wait_until([&] { return !app->session.running && app->tab_patch->go_btn->isEnabled(); });
    drain_events();
    return ended;
}

QStringList names(const QList<ServerRecord>& records) {
    QStringList out;
    for (const ServerRecord& r : records)
        out << r.server;
    return out;
}

QStringList names(const ServerList& records) {
    QStringList out;
    for (const ServerPtr& r : records)
        out << r->server;
    return out;
}

void set_layout(const QString& path, int version) {
    sqlite3* c = nullptr;
    sqlite3_open(path.toUtf8().constData(), &c);
    const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version);
    sqlite3_exec(c, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(c);
}

} // namespace

// A past run chosen in the chooser exports the same CSV and wiki text as the exports made right
// after it (the file names and the wiki's generation line aside).
TEST(JournalWindow, PastRunExportsAsRightAfterIt) {
    PatchWindow w({"srv-a", "srv-b"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ModalDriver driver(&answer);
    w.peer.scenario("yum", {.out = "openssl.x86_64   3.0.7-27.el9   baseos\n"});
    w.add("srv-a");
    w.add("srv-b", QStringLiteral("Péage, Nord"));
    w.add("srv-down"); // unreachable: an AUTH_KO entry
    w.app->session.clock.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(14, 50)); };

    ASSERT_TRUE(run_go(w));
    ASSERT_TRUE(
        wait_until([&] { return w.app->tab_report->report_tree->topLevelItemCount() == 3; }, 5000));
    const Exports after_run = export_both(w);
    ASSERT_FALSE(after_run.csv.isEmpty());
    // The dry run's table is named as one.
    EXPECT_TRUE(
        newest_export_name(QStringLiteral("patch_S")).endsWith(QStringLiteral("_simulation.csv")))
        << newest_export_name(QStringLiteral("patch_S")).toStdString();
    ASSERT_FALSE(after_run.wiki.isEmpty());
    ASSERT_EQ(chooser(w)->count(), 1);
    EXPECT_EQ(chooser(w)->currentIndex(), 0);
    // Dry Run is ticked: the chooser, the report's title and the wiki page say it was one.
    EXPECT_TRUE(
        chooser(w)->currentText().endsWith(QStringLiteral("— 3 serveurs — terminé — simulation")))
        << chooser(w)->currentText().toStdString();
    EXPECT_TRUE(w.app->tab_report->report_text->toPlainText().contains(
        QStringLiteral("  RAPPORT PATCHING — Semaine %1 — 2026-12-15 14:50:00 — simulation\n")
            .arg(w.app->session._week_number())))
        << w.app->tab_report->report_text->toPlainText().toStdString();
    EXPECT_TRUE(after_run.wiki.startsWith(
        QStringLiteral("====== Rapport Patching — Semaine %1 — simulation ======\r\n")
            .arg(w.app->session._week_number())
            .toUtf8()))
        << after_run.wiki.left(80).toStdString();

    // A second run, on one server only; its report replaces the first.
    for (int i = 1; i < w.app->session.servers.size(); ++i)
        w.app->session.servers[i]->selected = false;
    ASSERT_TRUE(run_go(w));
    ASSERT_TRUE(
        wait_until([&] { return w.app->tab_report->report_tree->topLevelItemCount() == 1; }, 5000));
    ASSERT_EQ(chooser(w)->count(), 2);
    EXPECT_EQ(chooser(w)->currentIndex(), 0); // newest first, and on display

    w.app->session.clock.now = [] { return QDateTime(QDate(2026, 12, 22), QTime(9, 5)); };
    choose(chooser(w), 1);
    EXPECT_EQ(report_column(w.app, 0), (QStringList{"srv-a", "srv-b", "srv-down"}));
    EXPECT_EQ(report_column(w.app, 5), (QStringList{"OK", "OK", "AUTH_KO"}));
    const Exports chosen = export_both(w);
    EXPECT_EQ(chosen.csv, after_run.csv);
    EXPECT_NE(chosen.wiki, after_run.wiki); // generated at another time
    EXPECT_EQ(without_generation_line(chosen.wiki), without_generation_line(after_run.wiki));

    // Back to the newest run: the exports follow the chooser.
    choose(chooser(w), 0);
    EXPECT_EQ(report_column(w.app, 0), QStringList{"srv-a"});
    EXPECT_EQ(export_both(w).csv.count("\r\n"), 2);
}

// A verification over the peer joins the server's entry of a real run and shows in the
// report's columns.
TEST(JournalWindow, PostPatchingOutcomesReachTheReport) {
    PatchWindow w({"srv-a"}, private_tmp());
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ModalDriver driver(&answer);
    w.add("srv-a");
    w.app->tab_patch->dryrun_check->setChecked(false);
    ASSERT_TRUE(run_go(w));
    ASSERT_TRUE(
        wait_until([&] { return w.app->tab_report->report_tree->topLevelItemCount() == 1; }, 5000));
    const int verification = 9;
    EXPECT_EQ(w.app->tab_report->report_tree->headerItem()->text(verification),
              QStringLiteral("Verification"));
    EXPECT_EQ(report_column(w.app, verification), QStringList{QStringLiteral("—")});

    w.app->tab_post->_post_patch_check();
    ASSERT_TRUE(wait_until([&] { return w.app->session._post_running == 0; }));
    drain_events();
    const auto runs = w.app->desk().journal.store()->runs(std::nullopt);
    const QList<JournalEntry> entries = w.app->desk().journal.store()->entries(runs.first().id);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].post.verified_ok, std::optional<bool>(true))
        << w.app->desk().logs.post_log->toPlainText().toStdString();

    w.app->nb->setCurrentWidget(w.app->tab_servers);
    w.app->nb->setCurrentWidget(w.app->tab_report); // the columns follow the journal on show
    EXPECT_EQ(report_column(w.app, verification), QStringList{"OK"});
}

// An operator is offered their own runs only, in the chooser and in a server's history; an
// administrator everyone's.
TEST(JournalWindow, EachOperatorSeesTheirOwnRuns) {
    TempHome home;
    const QString path = home.file(QStringLiteral(".quillon.db"));
    { Database first(path, test_deployment().admin_seed_password); }
    {
        RunJournal j(path);
        for (const char* user : {"jean", "paul", "jean"}) {
            const qint64 run = j.open_run(start_of(QString::fromLatin1(user), 2));
            j.record_result(run,
                            entry(QStringLiteral("srv-x"), QStringLiteral("OK"),
                                  QStringLiteral("PATCHED"), QString::fromLatin1(user)),
                            QDateTime::currentDateTime());
            j.close_run(run, RunEnd::Finished, QDateTime::currentDateTime());
        }
    }
    struct Case {
        const char* user;
        const char* role;
        QStringList owners; // of the chooser's lines and the history's rows, newest first
    };
    const Case cases[] = {{"jean", "operator", {"jean", "jean"}},
                          {"paul", "viewer", {"paul"}},
                          {"chef", "admin", {"jean", "paul", "jean"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Database db(path, test_deployment().admin_seed_password);
        QMainWindow root;
        AccountRow user;
        user.insert(QStringLiteral("username"), QString::fromLatin1(c.user));
        user.insert(QStringLiteral("role"), QString::fromLatin1(c.role));
        auto* app = new QuillonV2(&root, &db, user, test_deployment());
        auto* box = root.findChild<QComboBox*>(QStringLiteral("run_chooser"));
        QStringList owners;
        for (int i = 0; i < box->count(); ++i)
            owners << box->itemText(i).section(QStringLiteral(" — "), 1, 1);
        EXPECT_EQ(owners, c.owners);
        EXPECT_EQ(box->currentIndex(), -1); // nothing on display before a choice, as before

        app->desk().journal.open_history(QStringLiteral("srv-x"));
        auto* table = root.findChild<QTreeWidget*>(QStringLiteral("server_history_table"));
        ASSERT_TRUE(table);
        QStringList history;
        for (int i = 0; i < table->topLevelItemCount(); ++i)
            history << table->topLevelItem(i)->text(1);
        EXPECT_EQ(history, c.owners);
    }
}

// Right click on a row: the history menu, and the selection stays; left click still toggles.
TEST(JournalWindow, RightClickOpensTheHistoryLeftClickToggles) {
    PatchWindow w({"srv-a"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ModalDriver driver(&answer);
    ServerPtr a = w.add("srv-a");
    ASSERT_TRUE(run_go(w));
    w.app->tab_servers->_populate_tree(w.app->session.servers);
    QTreeView* tree = w.app->tab_servers->tree;
    const QModelIndex cell = tree->model()->index(0, 2);
    const QPoint pos(tree->header()->sectionViewportPosition(2) + 5,
                     tree->visualRect(cell).center().y());

    const bool before = a->selected;
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, pos);
    EXPECT_EQ(a->selected, before);
    emit tree->customContextMenuRequested(pos);
    auto* menu = tree->findChild<QMenu*>(QStringLiteral("server_menu"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Historique du serveur"));
    menu->actions().first()->trigger();
    auto* table = w.root->findChild<QTreeWidget*>(QStringLiteral("server_history_table"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->topLevelItemCount(), 1);
    EXPECT_EQ(table->topLevelItem(0)->text(1), QStringLiteral("jdupont"));
    EXPECT_EQ(table->topLevelItem(0)->text(2), a->patch_status);

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, pos);
    EXPECT_EQ(a->selected, !before);
}

// After a restart, a real run of today shown from the chooser is the run the post-patching tab
// works on, as right after it: the servers it patched are the ones to mark, the one that needs a
// reboot is the one to reboot, and the tab says which run it uses. A run of another day is only
// shown.
TEST(JournalWindow, RunOfTodayTakenUpAfterRestart) {
    PatchWindow w({"srv-a", "srv-b"}, private_tmp());
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ModalDriver driver(&answer);
    // The first server is updated and then needs a reboot; the second has nothing to do.
    w.peer.scenario("yum", {.run = "n=$(( $(cat \"$dir/state/yum_count\" 2>/dev/null || echo 0) "
                                   "+ 1 )); echo $n > \"$dir/state/yum_count\"; "
                                   "if [ $n -eq 1 ]; then echo 'Running transaction'; "
                                   "echo 'Complete!'; else echo 'Nothing to do.'; fi"});
    w.peer.scenario("needs-restarting",
                    {.run = "[ \"$(cat \"$dir/state/yum_count\" 2>/dev/null)\" = 1 ] && exit 1; "
                            "exit 0"});
    w.add("srv-a");
    w.add("srv-b");
    w.app->tab_patch->dryrun_check->setChecked(false);
    ASSERT_TRUE(run_go(w));
    ASSERT_EQ(names(patched_candidates(w.app->session.servers, w.app->session.results)),
              QStringList{"srv-a"});
    ASSERT_EQ(names(reboot_list(w.app->session.servers)), QStringList{"srv-a"});

    struct Case {
        const char* name;
        int days_later; // the day the program starts again
        bool taken_up;
    };
    const Case cases[] = {{"same day", 0, true}, {"next day", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restarted again(w, {"srv-a", "srv-b"});
        again.app->session.clock.today = [days = c.days_later] {
            return QDate::currentDate().addDays(days);
        };
        for (const char* name : {"srv-a", "srv-b", "srv-c"})
            again.add(QString::fromLatin1(name));
        auto* line = again.root->findChild<QLabel*>(QStringLiteral("post_run_line"));
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->isHidden()); // no run yet: the tab works on the selection alone
        EXPECT_TRUE(
            patched_candidates(again.app->session.servers, again.app->session.results).isEmpty());
        EXPECT_EQ(names(reboot_list(again.app->session.servers)),
                  (QStringList{"srv-a", "srv-b", "srv-c"}));

        auto* box = again.root->findChild<QComboBox*>(QStringLiteral("run_chooser"));
        ASSERT_EQ(box->count(), 1);
        choose(box, 0);
        EXPECT_EQ(report_column(again.app, 0), (QStringList{"srv-a", "srv-b"}));
        if (!c.taken_up) {
            EXPECT_TRUE(line->isHidden());
            EXPECT_TRUE(again.app->session.results.isEmpty());
            EXPECT_EQ(names(reboot_list(again.app->session.servers)).size(), 3);
            continue;
        }
        EXPECT_FALSE(line->isHidden());
        EXPECT_EQ(line->text(), QStringLiteral("Résultats du run : ") + box->itemText(0));
        EXPECT_TRUE(line->text().endsWith(QStringLiteral("— 2 serveurs — terminé")))
            << line->text().toStdString();
        EXPECT_EQ(names(again.app->session.results), (QStringList{"srv-a", "srv-b"}));
        EXPECT_EQ(names(patched_candidates(again.app->session.servers, again.app->session.results)),
                  QStringList{"srv-a"});
        EXPECT_EQ(names(reboot_list(again.app->session.servers)), QStringList{"srv-a"});
        EXPECT_EQ(again.app->session.servers[1]->patch_status, QStringLiteral("UP_TO_DATE"));
        EXPECT_EQ(again.app->session.servers[2]->patch_status, QStringLiteral("—"));

        // The verification over the peer joins this run's entry.
        again.app->tab_post->_post_patch_check();
        ASSERT_TRUE(wait_until([&] { return again.app->session._post_running == 0; }));
        drain_events();
        RunJournal* store = again.app->desk().journal.store();
        const QList<JournalEntry> entries = store->entries(store->runs(std::nullopt)[0].id);
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0].post.verified_ok, std::optional<bool>(true))
            << again.app->desk().logs.post_log->toPlainText().toStdString();
    }
}

// The line offering an interrupted run goes once a newer run of this desk has finished: the
// interrupted one is no longer the operator's last run.
TEST(JournalWindow, InterruptedRunLineGoesOnceANewerRunFinishes) {
    PatchWindow w({"srv-a"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ModalDriver driver(&answer);
    // An earlier program's run that never got its end.
    RunStart earlier = start_of(QStringLiteral("jdupont"), 2);
    earlier.started_at = QDateTime::currentDateTime().addSecs(-600);
    w.app->desk().journal.store()->open_run(earlier);

    Restarted again(w, {"srv-a"});
    auto* line = again.root->findChild<QLabel*>(QStringLiteral("interrupted_run_line"));
    auto* button = again.root->findChild<QPushButton*>(QStringLiteral("interrupted_run_button"));
    ASSERT_TRUE(line && button);
    ASSERT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("⚠ Votre dernier run")))
        << line->text().toStdString();
    EXPECT_FALSE(button->isHidden());

    again.add("srv-a");
    ASSERT_TRUE(run_go(again.app));
    EXPECT_TRUE(line->isHidden()) << line->text().toStdString();
    EXPECT_TRUE(button->isHidden());
    // A second run: the line stays away.
    ASSERT_TRUE(run_go(again.app));
    EXPECT_TRUE(line->isHidden()) << line->text().toStdString();
}

// A store a newer program has written: the run goes on, its log says once that the journal is
// read-only, and no server reports a failed write.
TEST(JournalWindow, NewerStoreIsReadOnlyWithOneLine) {
    PatchWindow w({"srv-a", "srv-b"});
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    ModalDriver driver(&answer);
    set_layout(w.home.file(QStringLiteral(".quillon.db")), 9);
    Restarted again(w, {"srv-a", "srv-b"});
    again.add("srv-a");
    again.add("srv-b");
    ASSERT_TRUE(run_go(again.app));
    EXPECT_EQ(again.app->session.results.size(), 2);

    const QString log = again.app->desk().logs.patch_log->toPlainText();
    EXPECT_EQ(log.count(QStringLiteral("Journal en lecture seule")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Journal non enregistre"))) << log.toStdString();
    auto* notice = again.root->findChild<QLabel*>(QStringLiteral("interrupted_run_line"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("Journal en lecture seule")));
    EXPECT_TRUE(again.app->desk().journal.store()->runs(std::nullopt).isEmpty());
}
