/*
 * Drives the real main window, the login sequence before it and the process exit behind it, using
 * GoogleTest and simulated Qt input. Most tests build the same stack in order: a TempHome, a
 * Database at the default path, a hidden QMainWindow, then a QuillonV2 holding pointers to both;
 * reverse destruction takes the window down before its database. Dialogs that hold up their caller
 * are answered by when_shown handlers, which must be registered before the call that opens the
 * dialog. Log lines reach their panes through the event loop, so tests pump it before reading
 * text. The closing tests run in a child process because success there means the process is gone.
 */
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "app/quillon_v2.h"
#include "app/startup.h"
#include "core/accounts/database.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/password_dialog.h"
#include "gui/patching/run_close_guard.h"
#include "gui/scheduling/run_panes.h"
#include "gui/widgets/style.h"
#include "support/admin_window.h"
#include "support/desk_parts.h"
#include "support/modal_driver.h"
#include "support/temp_home.h"

namespace {

// Typed in as the first password of the admin account, so it has to equal the admin_seed_password
// of test_deployment(); otherwise the login and password-change tests are refused.
const QString SEED = QStringLiteral("seed-pass-1");

QStringList tab_titles(QTabWidget* nb) {
    QStringList out;
    for (int i = 0; i < nb->count(); ++i)
        out << nb->tabText(i);
    return out;
}

// Gives the account row a window is built with. "admin" already exists in a new database, so its
// row is fetched and the role argument is ignored; another name is created first and then
// authenticated, for example olga with "pw-olga". The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value; after a failure the caller gets an empty row and the
// test carries on.
AccountRow login_as(Database& db, const QString& name, const QString& role) {
    if (name == "admin")
        return admin_account(db);
    EXPECT_TRUE(db.create_user(name, "pw-" + name, role));
    const AuthResult r = db.authenticate(name, "pw-" + name);
    EXPECT_TRUE(r.row) << r.message.toStdString();
    return r.row.value_or(AccountRow{});
}

// Delivers events that are already queued, without waiting for new ones, so a worker thread must
// have finished before this is called. Several rounds are run because handling one event can post
// another.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(MainWindow, TabsTitleAndStartRecordFollowTheRole) {
    const QStringList four = {"1. Selection serveurs", "2. Patch", "3. Post-patching",
                              "4. Rapport"};
    struct Case {
        const char* user;
        const char* role;
        QStringList tabs;
        // One flag per tab, in the order of `tabs`. The loop below indexes it by the window's tab
        // index, so it must be as long as the tab list.
        QList<bool> enabled;
    };
    const std::vector<Case> cases = {
        {"admin", "admin", four + QStringList{"5. Audit", "6. Utilisateurs"}, {1, 1, 1, 1, 1, 1}},
        {"olga", "operator", four, {1, 1, 1, 1}},
        {"vera", "viewer", four, {1, 0, 0, 1}},
        {"ursula", "auditor", four, {1, 1, 1, 1}}, // any other role behaves as operator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        // A new home and database for each case, so the records read below belong to this case's
        // window alone.
        TempHome home;
        Database db(default_db_path(), test_deployment().admin_seed_password);
        const AccountRow row = login_as(db, c.user, c.role);
        QMainWindow root;
        QuillonV2 w(&root, &db, row, test_deployment());
        EXPECT_EQ(root.windowTitle(),
                  QStringLiteral("VARNOR Linux Quillon v2.0 — %1 (%2)").arg(c.user, c.role));
        EXPECT_EQ(tab_titles(w.nb), c.tabs);
        for (int i = 0; i < w.nb->count(); ++i)
            EXPECT_EQ(w.nb->isTabEnabled(i), c.enabled[i]) << i;
        // The two administration tabs are not merely hidden for other roles: their pointers stay
        // null, so code using them has to check first.
        EXPECT_EQ(w.tab_audit != nullptr, c.tabs.size() == 6);
        EXPECT_EQ(w.tab_users != nullptr, c.tabs.size() == 6);
        const auto logs = db.get_logs();
        // Stops here on an empty journal, since the next lines read its first entry. Entries come
        // newest first, so entry 0 is the one written as the window was built.
        ASSERT_FALSE(logs.isEmpty());
        EXPECT_EQ(logs[0].value("action").toString(), "APP_START");
        EXPECT_EQ(logs[0].value("username").toString(), c.user);
        EXPECT_EQ(logs[0].value("details").toString(), "");
        EXPECT_EQ(w.session.settings, load_settings(test_deployment()));
        EXPECT_FALSE(w.session.running);
        EXPECT_TRUE(w.session.is_current_week);
    }
}

TEST(MainWindow, HeaderShowsVersionWeekAndDate) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    QStringList texts;
    for (QLabel* l : root.findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("⚡  VARNOR LINUX QUILLON  v2.0")) << texts.join('|').toStdString();
    // Exactly one label may match. The week has no leading zero and the bar has two spaces on
    // either side: "Semaine 7  |  09/02/2026" matches, "Semaine 07  |  09/02/2026" does not.
    EXPECT_EQ(
        texts.filter(QRegularExpression("^Semaine [1-9]\\d?  \\|  \\d\\d/\\d\\d/\\d{4}$")).size(),
        1)
        << texts.join('|').toStdString();
    QStringList buttons;
    for (QPushButton* b : root.findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains("Settings"));
    EXPECT_TRUE(buttons.contains("Mon MDP"));
    EXPECT_TRUE(buttons.contains("A propos"));
}

TEST(MainWindow, ViewerCannotSelectTheDisabledTabs) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "vera", "viewer"), test_deployment());
    root.show();
    // The clicks below are aimed with tabRect(), which needs a window that has been shown and laid
    // out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QTabBar* bar = w.nb->tabBar();
    ASSERT_EQ(w.nb->currentIndex(), 0);
    for (int disabled : {1, 2}) {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(disabled).center());
        EXPECT_EQ(w.nb->currentIndex(), 0) << disabled;
    }
    // The keyboard skips them too.
    bar->setFocus();
    // From tab 0 one press must land on 3, passing over the disabled 1 and 2; the Left key then
    // makes the same jump back.
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(w.nb->currentIndex(), 3);
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(w.nb->currentIndex(), 0);
    // The same kind of click on an enabled tab does switch, which proves that the clicks refused
    // above really hit the tab bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
    EXPECT_EQ(w.nb->currentIndex(), 3);
}

// The whole way in: login, forced change with its refusals, then the main window.
TEST(StartUp, LoginThenForcedChangeThenMainWindow) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root; // hidden, as at start-up
    QStringList seen;
    // Nothing runs yet: the handler waits until admit_user() shows the login dialog. The handler
    // for the password dialog is nested and registered before Return is sent, because accepting
    // the login is what leads to that dialog.
    when_shown<LoginDialog>([&](LoginDialog* login) {
        QTest::keyClicks(login->user_entry, "admin");
        QTest::keyClicks(login->pwd_entry, SEED);
        when_shown<ChangePasswordDialog>([&](ChangePasswordDialog* change) {
            seen << change->findChildren<QLabel*>().first()->text();
            // Each pair trips a different check. "abc" has three characters, one under the minimum
            // of four; "abcd" is long enough, so it gets as far as the comparison with "abdc" and
            // fails there.
            const std::pair<const char*, const char*> attempts[] = {{"abc", "abc"},
                                                                    {"abcd", "abdc"}};
            for (const auto& [a, b] : attempts) {
                change->new_entry->setText(a);
                change->confirm_entry->setText(b);
                QTest::keyClick(change->confirm_entry, Qt::Key_Return);
                seen << change->msg_label->text();
            }
            change->close(); // refused in forced mode
            seen << (change->isVisible() ? "still open" : "closed");
            change->new_entry->setText("nouveau");
            change->confirm_entry->setText("nouveau");
            QTest::keyClick(change->confirm_entry, Qt::Key_Return);
        });
        QTest::keyClick(login->pwd_entry, Qt::Key_Return);
    });
    // Returns only after both dialogs have been answered by the handlers above, so `seen` is
    // complete from here on.
    const auto row = admit_user(&root, &db);
    ASSERT_TRUE(row);
    EXPECT_EQ(seen, QStringList({"Premier login : vous devez changer votre mot de passe",
                                 "Minimum 4 caracteres", "Les mots de passe ne correspondent pas",
                                 "still open"}));
    EXPECT_FALSE(root.isVisible());
    root.show();
    QuillonV2 w(&root, &db, *row, test_deployment());
    EXPECT_EQ(w.nb->count(), 6);
    QStringList actions;
    for (const auto& log : db.get_logs())
        actions << log.value("action").toString();
    // Newest first: the login, then the forced change, then the start record added by building
    // QuillonV2. The refused attempts and the refused close leave no record.
    EXPECT_EQ(actions, QStringList({"APP_START", "CHANGE_PASSWORD", "LOGIN"}));
    EXPECT_TRUE(db.authenticate("admin", "nouveau").row);
}

TEST(StartUp, QuittingTheLoginAdmitsNobody) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    // Leaving by the quit button gives an empty result and writes nothing to the journal, not even
    // a failed login.
    when_shown<LoginDialog>([](LoginDialog* login) { login->quit_button->click(); });
    EXPECT_FALSE(admit_user(&root, &db));
    EXPECT_TRUE(db.get_logs().isEmpty());
}

TEST(StartUp, AccountWithoutForcedChangeGoesStraightIn) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    // A new admin account is made to change its password at first login; setting one through the
    // database beforehand lifts that, which is the state this test needs.
    db.change_password("admin", "direct");
    QMainWindow root;
    bool change_shown = false;
    // Watches for a dialog that must not appear. If it does, the handler fills it in and submits
    // it, so the test fails on the flag instead of hanging in admit_user(). The lambda refers to
    // locals of this test, hence the delete below; QPointer turns null if the timer is already
    // gone, and deleting null does nothing.
    QPointer<QTimer> watcher = when_shown<ChangePasswordDialog>([&](ChangePasswordDialog* d) {
        change_shown = true;
        d->new_entry->setText("xxxx");
        d->confirm_entry->setText("xxxx");
        d->_change();
    });
    when_shown<LoginDialog>([](LoginDialog* login) {
        login->user_entry->setText("admin");
        login->pwd_entry->setText("direct");
        login->_login();
    });
    const auto row = admit_user(&root, &db);
    delete watcher; // must not outlive this test
    ASSERT_TRUE(row);
    EXPECT_FALSE(change_shown);
}

TEST(LogPanes, LinesFromAnyThreadCarryStampAndTagColour) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    struct Line {
        const char* msg;
        const char* tag;
        // The two panes agree on the colour of a tag except for "cmd", which has its own colour in
        // the patch pane and the plain foreground in the post pane.
        const char* patch_colour;
        const char* post_colour;
    };
    const Line lines[] = {
        {"good", "ok", GREEN, GREEN},         {"bad", "ko", RED, RED},
        {"hmm", "warn", YELLOW, YELLOW},      {"note", "info", ACCENT, ACCENT},
        {"yum -y update", "cmd", CMD_FG, FG},
    };
    std::thread worker([&] {
        for (const Line& l : lines) {
            w.desk().logs._log_patch(l.msg, l.tag);
            w.desk().logs._log_post(l.msg, l.tag);
        }
        // Called without a tag, to pin the default: the line must come out in the same colour as
        // "info".
        w.desk().logs._log_patch("default tag");
    });
    // After the join the worker's log calls have all returned, so the empty pane checked next
    // shows that they only queued their text.
    worker.join();
    EXPECT_TRUE(
        w.desk().logs.patch_log->toPlainText().isEmpty()); // nothing until the UI thread runs
    settle();

    const QRegularExpression stamped("^\\[\\d\\d:\\d\\d:\\d\\d\\] (.*)$");
    // Walks the pane's text blocks in step with `lines`, so order is checked as well as content.
    // The colour is read from the first fragment of a block, which is where the stamp begins.
    // Returns the block after the last expected line; in the patch pane that is the "default tag"
    // line.
    auto check = [&](QTextEdit* pane, bool patch) -> QTextBlock {
        QTextBlock block = pane->document()->begin();
        for (const Line& l : lines) {
            const auto m = stamped.match(block.text());
            EXPECT_TRUE(m.hasMatch()) << block.text().toStdString();
            EXPECT_EQ(m.captured(1), l.msg);
            const QColor colour = block.begin().fragment().charFormat().foreground().color();
            EXPECT_EQ(colour, QColor(patch ? l.patch_colour : l.post_colour)) << l.tag;
            block = block.next();
        }
        return block;
    };
    const QTextBlock last = check(w.desk().logs.patch_log, true);
    EXPECT_TRUE(last.text().endsWith("] default tag"));
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(ACCENT));
    check(w.desk().logs.post_log, false);
    EXPECT_TRUE(w.desk().logs.patch_log->isReadOnly());
}

TEST(LogPanes, MessageStartingWithLineBreakPutsTheStampAlone) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    w.desk().logs._log_post("\n=== srv01 ===");
    settle();
    const QStringList lines = w.desk().logs.post_log->toPlainText().split('\n');
    // Guards the two index reads below. It asks for at least two lines, since a line break after
    // the message would add an empty third.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] $").match(lines[0]).hasMatch());
    EXPECT_EQ(lines[1], "=== srv01 ===");
}

// A server's lines reach the pane together when it is done; each keeps the time it was produced.
TEST(LogPanes, ABlockShowsEachLineAtTheTimeItWasProduced) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    w.desk().runs.begin(w.desk().logs.patch_log, "srv01");
    // The times are fixed values, so the stamps in the pane can only match if they come from the
    // lines and not from the clock at display time.
    w.desk().runs.end(w.desk().logs.patch_log, "srv01",
                      {{"\n[1/1] ── srv01 ──", "info", QTime(8, 15, 2)},
                       {"  Commande : sudo yum update -y...", "cmd", QTime(8, 15, 9)},
                       {"  PATCHE : Packages mis a jour", "ok", QTime(8, 45, 30)}});
    settle();
    // Compared as a whole, which also pins the order and the line breaks. The first message starts
    // with a line break, so its stamp 08:15:02 stands alone, while the two spaces that open the
    // other messages follow the space after the stamp.
    EXPECT_EQ(w.desk().logs.patch_log->toPlainText(),
              "[08:15:02] \n[1/1] ── srv01 ──\n[08:15:09]   Commande : sudo yum update -y...\n"
              "[08:45:30]   PATCHE : Packages mis a jour\n");
}

TEST(Audit, EightThreadsAtOnceLoseNoRow) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    // Being constexpr, PER_THREAD can be read inside the lambda without being captured.
    constexpr int THREADS = 8, PER_THREAD = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&w, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                w.desk().auditor.audit("PATCH_CMD", QString("srv%1 | %2").arg(t).arg(i));
        });
    for (auto& t : threads)
        t.join();
    QSet<QString> details;
    // Asks for far more than the 200 rows written, so the rows of interest are not cut off by a
    // smaller default.
    for (const auto& row : db.get_logs(10000))
        if (row.value("action") == "PATCH_CMD") {
            EXPECT_EQ(row.value("username").toString(), "admin");
            details.insert(row.value("details").toString());
        }
    // Every detail text is unique, such as "srv3 | 17", so the set must hold 8 x 25 = 200 entries;
    // a row written twice cannot make up for a lost one.
    EXPECT_EQ(details.size(), THREADS * PER_THREAD);
}

TEST(AboutDialog, OpensModalWithoutBlockingTheCaller) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    root.show();
    w._show_about(); // returns at once
    // The dialog is found by its object name among the children of the main window, so both the
    // name and the parent matter here.
    auto* about = root.findChild<QDialog*>("about_dialog");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->isModal());
    EXPECT_EQ(about->windowTitle(), "A propos");
    EXPECT_EQ(about->size(), QSize(380, 320));
    QStringList texts;
    for (QLabel* l : about->findChildren<QLabel*>())
        texts << l->text();
    // Compared as an ordered list, so adding a label or creating the labels in another order fails
    // here.
    EXPECT_EQ(texts, QStringList({"VARNOR Linux Quillon", "Version 2.0",
                                  "Orchestration du patching Linux\nvia Excel + SSH + vSphere"}));
    auto* close = about->findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Fermer");
    close->click();
    EXPECT_FALSE(about->isVisible());
}

TEST(MainWindow, ChangeMyPasswordShowsConfirmation) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    QMainWindow root;
    QuillonV2 w(&root, &db, login_as(db, "admin", "admin"), test_deployment());
    QString info;
    when_shown<ChangePasswordDialog>([&](ChangePasswordDialog* d) {
        // Opened from the main window the dialog is not forced, and so the current password has to
        // be given as well.
        EXPECT_FALSE(d->forced);
        EXPECT_EQ(d->username, "admin");
        d->current_entry->setText(SEED);
        d->new_entry->setText("mon-nouveau");
        d->confirm_entry->setText("mon-nouveau");
        // Registered before _change(), because a successful change opens this box and it has to be
        // closed for the call to go on.
        when_shown<QMessageBox>([&](QMessageBox* box) {
            info = box->windowTitle() + "|" + box->text();
            box->accept();
        });
        d->_change();
    });
    // Both dialogs are answered while this call runs, so `info` can be checked as soon as it
    // returns.
    w._change_my_password();
    EXPECT_EQ(info, "OK|Mot de passe modifie avec succes");
    EXPECT_TRUE(db.authenticate("admin", "mon-nouveau").row);
}

// Closing the main window ends the process at once, even with a worker thread still running.
TEST(StartUpDeathTest, ClosingTheMainWindowEndsTheProcess) {
    // Makes GoogleTest start the test program afresh for the child instead of only forking it,
    // which matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only a normal exit with code 0 passes. The detached thread sleeps for an hour, so an exit
    // that waited for it would hang, and reaching abort() ends the child by a signal instead of a
    // code.
    EXPECT_EXIT(
        {
            QMainWindow root;
            exit_when_closed(&root);
            root.show();
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
            root.close();
            std::abort(); // not reached when the close ended the process
        },
        ::testing::ExitedWithCode(0), "");
}

// The close reaches the patch run's guard before the exit installed at start-up: a close the
// operator refuses leaves the process running; confirmed twice (the second time while the
// window waits for the servers in flight), it ends the process at once.
TEST(StartUpDeathTest, AGuardedCloseIsAskedBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With No, both closes are refused, the window is still visible and the child leaves with 7.
    // With Yes, the process must end with 0 inside the second close(); as the guard's own quit_now
    // does nothing here, that code has to come from exit_when_closed. A window hidden in a process
    // still alive falls through to abort().
    for (const bool confirm : {false, true}) {
        EXPECT_EXIT(
            {
                QMainWindow root;
                exit_when_closed(&root);
                RunCloseGuard guard(&root, {.in_flight = [] { return QStringList{"srv01"}; },
                                            .stop = [] {},
                                            .quit_now = [] {}});
                guard.run_started();
                root.show();
                const auto button = confirm ? QMessageBox::Yes : QMessageBox::No;
                for (int i = 0; i < 2; ++i) {
                    // Set up anew for each round and before close(), since the question is asked,
                    // and must be answered, while close() is running.
                    when_shown<QMessageBox>(
                        [button](QMessageBox* box) { box->button(button)->click(); });
                    root.close();
                }
                if (root.isVisible())
                    std::_Exit(7);
                std::abort();
            },
            ::testing::ExitedWithCode(confirm ? 0 : 7), "");
    }
}
