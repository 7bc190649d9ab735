// A patch run killed outright (SIGKILL) in the middle: every server finished before the kill is
// in the journal, the one that was in the middle of yum is named as such, the run shows as
// interrupted, and the next start offers its report and takes it up on the post-patching tab.
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/reports/report_exports.h"
#include "gui/journal/journal_desk.h"
#include "patching/patch_fixture.h"
#include "support/desk_parts.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

namespace {

constexpr int FINISHED_BEFORE_KILL = 3;

int recorded_results(RunJournal& j) {
    const QList<RunInfo> runs = j.runs(std::nullopt);
    return runs.isEmpty() ? 0 : runs.first().recorded;
}

} // namespace

TEST(JournalKill, KilledRunKeepsEveryFinishedServer) {
    TempHome home;
    SshdPeer peer; // outlives the child: the child only connects to it
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // The fourth server's yum never answers before the kill.
    peer.scenario("yum", {.run = "n=$(( $(cat \"$dir/state/yum_count\" 2>/dev/null || echo 0) + "
                                 "1 )); echo $n > \"$dir/state/yum_count\"; "
                                 "if [ $n -gt 3 ]; then sleep 30; fi; "
                                 "echo 'bash.x86_64   5.1.8-9.el9   baseos'"});
    const QString store = home.file(QStringLiteral(".quillon.db"));
    { Database first_start(store, test_deployment().admin_seed_password); }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(JOURNAL_RUN_CHILD),
                {home.path(), QString::number(peer.port()), peer.user(),
                 test_key_path(KeyType::Rsa), test_key_path(KeyType::Ed25519),
                 QStringLiteral("jean"), QStringLiteral("srv1,srv2,srv3,srv4,srv5")});
    ASSERT_TRUE(child.waitForStarted(10000));

    RunJournal watcher(store); // another program on the same store, reading while it writes
    ASSERT_TRUE(
        wait_until([&] { return recorded_results(watcher) >= FINISHED_BEFORE_KILL; }, 60000))
        << "the child wrote " << recorded_results(watcher) << " results";
    // The fourth server is under way when the process dies.
    ASSERT_TRUE(wait_until([&] { return peer.calls("yum").size() == 4; }, 20000));
    child.kill(); // SIGKILL here, TerminateProcess on Windows: no handler, no orderly end
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const QList<RunInfo> runs = watcher.runs(std::nullopt);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].end, RunEnd::Interrupted);
    EXPECT_EQ(runs[0].start.planned, 5);
    EXPECT_EQ(runs[0].recorded, 3);
    EXPECT_EQ(runs[0].unfinished, QStringList{"srv4"});
    const ResultList records = entry_records(watcher.entries(runs[0].id));
    ASSERT_EQ(records.size(), 4);
    QStringList servers;
    for (int i = 0; i < 3; ++i) {
        servers << records[i].server;
        EXPECT_EQ(records[i].status, QStringLiteral("OK"));
        EXPECT_EQ(records[i].patch_status, QStringLiteral("UPDATE_AVAIL"));
    }
    EXPECT_EQ(servers, (QStringList{"srv1", "srv2", "srv3"}));
    // The server in the middle of yum: named, never as a result.
    EXPECT_EQ(records[3].server, QStringLiteral("srv4"));
    EXPECT_EQ(records[3].env, QStringLiteral("Recette"));
    EXPECT_EQ(records[3].status, QStringLiteral("INTERROMPU"));
    EXPECT_EQ(records[3].patch_status, QStringLiteral("À VÉRIFIER"));
    EXPECT_EQ(records[3].patch_detail, QStringLiteral("interrompu pendant le patch — à vérifier"));

    // The next start, for the same operator: the report tab offers the interrupted run.
    Database db(store, test_deployment().admin_seed_password);
    QMainWindow root;
    AccountRow user;
    user.insert(QStringLiteral("username"), QStringLiteral("jean"));
    user.insert(QStringLiteral("role"), QStringLiteral("operator"));
    auto* app = new QuillonV2(&root, &db, user, test_deployment());
    auto* line = root.findChild<QLabel*>(QStringLiteral("interrupted_run_line"));
    auto* show = root.findChild<QPushButton*>(QStringLiteral("interrupted_run_button"));
    ASSERT_TRUE(line && show);
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), interrupted_run_text(runs[0]));
    EXPECT_TRUE(line->text().contains(QStringLiteral("3 serveur(s) sur 5")));
    auto* chooser = root.findChild<QComboBox*>(QStringLiteral("run_chooser"));
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(
        line->text().endsWith(QStringLiteral("srv4 : interrompu pendant le patch — à vérifier.")))
        << line->text().toStdString();
    ASSERT_EQ(chooser->count(), 1);
    // A dry run (the box is ticked at start), cut short with srv4 in the middle.
    EXPECT_TRUE(chooser->itemText(0).endsWith(
        QStringLiteral("— 5 serveurs — interrompu — simulation — srv4 : interrompu pendant le "
                       "patch — à vérifier")))
        << chooser->itemText(0).toStdString();

    show->click();
    ASSERT_EQ(app->tab_report->report_tree->topLevelItemCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(app->tab_report->report_tree->topLevelItem(i)->text(0), servers[i]);
    QTreeWidgetItem* cut = app->tab_report->report_tree->topLevelItem(3);
    EXPECT_EQ(cut->text(0), QStringLiteral("srv4"));
    EXPECT_EQ(cut->text(5), QStringLiteral("INTERROMPU"));
    EXPECT_EQ(cut->text(6), QStringLiteral("À VÉRIFIER"));
    EXPECT_EQ(cut->text(8), QStringLiteral("interrompu pendant le patch — à vérifier"));
    const QString text = app->tab_report->report_text->toPlainText();
    for (const QString& s : servers)
        EXPECT_TRUE(text.contains(QStringLiteral("  ") + s.leftJustified(35))) << s.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("    → interrompu pendant le patch — à vérifier\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" — simulation\n")));
    EXPECT_TRUE(line->isHidden());
    EXPECT_EQ(app->nb->currentWidget(), app->tab_report);

    // The exports of that run say it too.
    const ShownRun shown = app->tab_report->shown_report_run();
    EXPECT_TRUE(QString::fromUtf8(results_csv(shown.results))
                    .contains(QStringLiteral("srv4,Recette,Infra,,oui,INTERROMPU,À VÉRIFIER,"
                                             "interrompu pendant le patch — à vérifier,")));
    const QString wiki = QString::fromUtf8(
        wiki_page(shown.results, shown.week, QDateTime::currentDateTime(), shown.dry_run));
    EXPECT_TRUE(wiki.contains(QStringLiteral("  * srv4 : interrompu pendant le patch — à "
                                             "vérifier\r\n")))
        << wiki.toStdString();

    // The run is today's: the post-patching tab works on its results and names it.
    auto* post_line = root.findChild<QLabel*>(QStringLiteral("post_run_line"));
    ASSERT_TRUE(post_line);
    EXPECT_FALSE(post_line->isHidden());
    EXPECT_EQ(post_line->text(), QStringLiteral("Résultats du run : ") + chooser->itemText(0));
    QStringList results;
    for (const ServerRecord& r : app->session.results)
        results << r.server;
    EXPECT_EQ(results, (QStringList{"srv1", "srv2", "srv3"}));
}
