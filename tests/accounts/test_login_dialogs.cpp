/*
 * Drives the login dialog and the password-change dialog with simulated keys and clicks, then
 * checks both what the dialog shows and what the account database holds afterwards. Each test
 * first creates a TempHome, then opens a Database on default_db_path() with the seeded admin
 * account, and hands that database to the dialog. The order matters because the path has to be
 * taken while the temporary home is in place. The dialog writes through the same Database object
 * that the test reads back with list_users(), get_logs() and authenticate(), so rows, counters and
 * locks can be compared at once.
 */
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core/accounts/database.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/password_dialog.h"
#include "support/temp_home.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Has to equal the admin_seed_password that test_deployment() returns, because the tests
// authenticate as admin with it on a store just created.
const QString SEED = QStringLiteral("seed-pass-1");

// Enters text as a user would, one key event after another, so the field's own input handling
// takes part.
void type_into(QLineEdit* field, const QString& text) {
    // Key clicks insert at the cursor, and some refusals leave the field filled; without this the
    // new text would be added to the old.
    field->clear();
    QTest::keyClicks(field, text);
}

// The label shows its whole text: one line that fits, or as many lines as it needs.
bool shown_whole(QWidget* dialog, QLabel* label) {
    // A changed label text only schedules a new layout; activating it now makes the sizes below
    // belong to the current text.
    dialog->layout()->activate();
    const int width = label->contentsRect().width();
    // A wrapped label fits when the height its text needs at the present width is no more than the
    // height it was given. An unwrapped one is judged by the width of its single line instead.
    if (label->wordWrap())
        return label->heightForWidth(label->width()) <= label->height();
    return label->fontMetrics().horizontalAdvance(label->text()) <= width;
}

// Looks the account up by its exact stored name, case included, and reads the store anew on each
// call, so call it again after an action. An unknown name gives a default-constructed row.
AccountRow user_row(Database& db, const QString& name) {
    for (const AccountRow& r : db.list_users())
        if (r.value("username").toString() == name)
            return r;
    return {};
}

} // namespace

TEST(LoginDialog, ThreeWrongPasswordsShowTheMessagesInOrderAndLock) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    LoginDialog dlg(nullptr, &db);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "VARNOR Quillon - Connexion");
    EXPECT_EQ(dlg.size(), QSize(420, 340));

    type_into(dlg.user_entry, "admin");
    // The password is still empty here, so the form answers before any attempt is counted. That is
    // why the first wrong password below still reports 2 remaining attempts and not 1.
    QTest::keyClick(dlg.pwd_entry, Qt::Key_Return);
    EXPECT_EQ(dlg.msg_label->text(), "Saisir utilisateur et mot de passe");

    // With a limit of three, the first failure leaves 3 - 1 = 2 attempts and the second leaves 1;
    // the third reports the lock instead of a count of 0.
    const QStringList expected = {
        "Mot de passe incorrect (2 essai(s) restant(s))",
        "Mot de passe incorrect (1 essai(s) restant(s))",
        "Compte verrouille apres 3 echecs.",
    };
    for (const QString& message : expected) {
        type_into(dlg.pwd_entry, "wrong");
        QTest::keyClick(dlg.pwd_entry, Qt::Key_Return);
        EXPECT_EQ(dlg.msg_label->text(), message);
        // A refusal clears the password but keeps the user name, so each round only has to type
        // the password again.
        EXPECT_TRUE(dlg.pwd_entry->text().isEmpty());
        EXPECT_EQ(dlg.user_entry->text(), "admin");
        EXPECT_TRUE(dlg.isVisible());
    }
    type_into(dlg.pwd_entry, SEED); // even the right one, now
    QTest::mouseClick(dlg.login_button, Qt::LeftButton);
    // The lock is tested before the password counts: the right password gets the lock message,
    // which differs from the one shown at the moment of locking.
    EXPECT_EQ(dlg.msg_label->text(), "Compte verrouille (3 tentatives). Contactez l'admin.");
    EXPECT_FALSE(dlg.result);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(user_row(db, "admin").value("locked").toLongLong(), 1);

    // Every refusal is recorded (the empty password was no attempt), and the lock once.
    QStringList rows;
    // get_logs() gives the newest row first; prepending each one restores the order in which
    // things happened.
    for (const QVariantMap& r : db.get_logs())
        rows.prepend(QStringList{r.value("username").toString(), r.value("action").toString(),
                                 r.value("details").toString()}
                         .join(" | "));
    // Four refused attempts give five rows, because the third one writes both its LOGIN_FAILED and
    // the ACCOUNT_LOCKED. The attempt on the locked account adds a failure but no second lock row.
    EXPECT_EQ(rows, (QStringList{
                        "admin | LOGIN_FAILED | Mot de passe incorrect (2 essai(s) restant(s))",
                        "admin | LOGIN_FAILED | Mot de passe incorrect (1 essai(s) restant(s))",
                        "admin | LOGIN_FAILED | Compte verrouille apres 3 echecs.",
                        "admin | ACCOUNT_LOCKED | 3 echecs",
                        "admin | LOGIN_FAILED | Compte verrouille (3 tentatives). Contactez "
                        "l'admin.",
                    }));
}

// Under a lock message the dialog says how to unlock without an administrator; not before.
TEST(LoginDialog, TheLockMessageTellsTheWayBack) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    LoginDialog dlg(nullptr, &db);
    dlg.show();
    // Found by its object name, so renaming the widget in the dialog breaks this lookup.
    // findChild() gives null when nothing matches, hence the assertion before the first use.
    auto* hint = dlg.findChild<QLabel*>("unlock_hint");
    ASSERT_TRUE(hint) << "no help under the lock message";
    type_into(dlg.user_entry, "admin");
    for (int i = 0; i < 3; ++i) {
        // Checked before each attempt, so the hint must still be hidden after the first and second
        // failures and may appear only with the third.
        EXPECT_FALSE(hint->isVisible()) << "attempt " << i;
        type_into(dlg.pwd_entry, "wrong");
        QTest::keyClick(dlg.pwd_entry, Qt::Key_Return);
    }
    EXPECT_EQ(dlg.msg_label->text(), "Compte verrouille apres 3 echecs.");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains("quillon --unlock NOM")) << hint->text().toStdString();
    EXPECT_TRUE(hint->toolTip().contains("quillon --unlock NOM"));
    // The hint and the whole form fit in the fixed window.
    dlg.layout()->activate();
    // Geometry is relative to the parent widget, so this comparison has a meaning only while the
    // hint and the button share one parent.
    EXPECT_LE(hint->geometry().bottom(), dlg.login_button->geometry().top());
    // In a window of fixed size a layout can squeeze a label below its size hint, which would clip
    // the command the user has to copy.
    EXPECT_GE(hint->width(), hint->sizeHint().width());
    EXPECT_GE(hint->height(), hint->sizeHint().height());
    for (const QLabel* l : dlg.findChildren<QLabel*>()) {
        if (l->text().startsWith("Tulka Quillon")) {
            EXPECT_LE(l->geometry().bottom(), dlg.height());
        }
    }

    // The hint follows the latest message and not the state of the store: admin is still locked,
    // but an unknown name hides the hint again.
    type_into(dlg.user_entry, "personne");
    type_into(dlg.pwd_entry, "x");
    QTest::keyClick(dlg.pwd_entry, Qt::Key_Return);
    EXPECT_EQ(dlg.msg_label->text(), "Utilisateur inconnu");
    EXPECT_FALSE(hint->isVisible());
}

// A name that matches no account is recorded as typed, without what could forge a line of the
// log or its export, and cut.
TEST(LoginDialog, AnUnknownNameIsRecordedCleanedAndCut) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    LoginDialog dlg(nullptr, &db);
    dlg.show();
    // setText() puts the line break into the field directly, without going through key events.
    dlg.user_entry->setText("  intrus\n2026-01-01;admin;LOGIN" + QString(80, 'x') + " ");
    dlg.pwd_entry->setText("x");
    dlg._login();
    EXPECT_EQ(dlg.msg_label->text(), "Utilisateur inconnu");
    const auto logs = db.get_logs();
    ASSERT_EQ(logs.size(), 1);
    const QString name = logs[0].value("username").toString();
    // The outer spaces and the line break go first, then the cut is made. The cleaned prefix has
    // 28 characters, so 36 of the 80 x remain in the 64. Cutting first would have left only 61,
    // since three of the first 64 raw characters are dropped. Semicolons stay.
    EXPECT_EQ(name, ("intrus2026-01-01;admin;LOGIN" + QString(80, 'x')).left(64));
    EXPECT_EQ(logs[0].value("action").toString(), "LOGIN_FAILED");
    EXPECT_EQ(logs[0].value("details").toString(), "Utilisateur inconnu");
}

TEST(LoginDialog, SuccessRecordsTheNameAsTypedAndCloses) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    LoginDialog dlg(nullptr, &db);
    dlg.show();
    // Spaces around the name and its case do not matter for finding the account.
    type_into(dlg.user_entry, "  ADMIN ");
    type_into(dlg.pwd_entry, SEED);
    QTest::keyClick(dlg.user_entry, Qt::Key_Return); // Return from either field logs in
    // Must stop the test on failure, because the result is dereferenced on the next line.
    ASSERT_TRUE(dlg.result);
    EXPECT_EQ(dlg.result->value("username").toString(), "admin");
    EXPECT_FALSE(dlg.isVisible());
    const auto logs = db.get_logs();
    ASSERT_EQ(logs.size(), 1);
    // The result carries the stored name, "admin", while the log keeps what was typed, trimmed but
    // with its capitals.
    EXPECT_EQ(logs[0].value("username").toString(), "ADMIN");
    EXPECT_EQ(logs[0].value("action").toString(), "LOGIN");
    EXPECT_EQ(logs[0].value("details").toString(), "role=admin");
}

TEST(LoginDialog, QuitAndCloseControlGiveNoResult) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    {
        LoginDialog dlg(nullptr, &db);
        dlg.show();
        type_into(dlg.user_entry, "admin");
        type_into(dlg.pwd_entry, SEED);
        // Both fields hold valid credentials, so an empty result shows that quitting does not log
        // in on the way out.
        QTest::mouseClick(dlg.quit_button, Qt::LeftButton);
        EXPECT_FALSE(dlg.result);
        EXPECT_FALSE(dlg.isVisible());
    }
    {
        LoginDialog dlg(nullptr, &db);
        dlg.show();
        EXPECT_TRUE(dlg.close());
        EXPECT_FALSE(dlg.result);
    }
    // Leaving the dialog is no attempt, so neither way out writes a row.
    EXPECT_TRUE(db.get_logs().isEmpty());
}

TEST(ChangePasswordDialog, ForcedModeRefusesBadInputAndCannotBeClosed) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    // The last argument selects the forced mode; the voluntary tests leave it out.
    ChangePasswordDialog dlg(nullptr, &db, "admin", true);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Changement de mot de passe");
    EXPECT_GE(dlg.width(), 420); // wider when the forced banner needs it
    EXPECT_EQ(dlg.height(), 300);
    EXPECT_TRUE(dlg.findChild<QLabel*>() != nullptr);

    struct Attempt {
        const char* first;
        const char* second;
        const char* message;
    };
    // The first two pairs match, so only the length can refuse them. The last pair differs by one
    // trailing space, which shows that passwords are compared untrimmed.
    const Attempt refused[] = {
        {"abc", "abc", "Minimum 4 caracteres"},
        {"", "", "Minimum 4 caracteres"},
        {"abcd", "abce", "Les mots de passe ne correspondent pas"},
        {"abcd", "abcd ", "Les mots de passe ne correspondent pas"},
    };
    for (const Attempt& a : refused) {
        type_into(dlg.new_entry, a.first);
        type_into(dlg.confirm_entry, a.second);
        QTest::keyClick(dlg.confirm_entry, Qt::Key_Return);
        EXPECT_EQ(dlg.msg_label->text(), a.message) << a.first << "/" << a.second;
        EXPECT_EQ(dlg.new_entry->text(), a.first); // both fields keep their content
        EXPECT_EQ(dlg.confirm_entry->text(), a.second);
        EXPECT_FALSE(dlg.success);
    }
    // close() returns false when the dialog ignores the close event. Escape is tried apart from
    // it, because a QDialog turns that key into reject().
    EXPECT_FALSE(dlg.close());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    // The flag that demands the change must survive the refusals, or a later login would no longer
    // ask for it.
    EXPECT_EQ(user_row(db, "admin").value("must_change_pwd").toLongLong(), 1);

    // The seed itself is no new password.
    type_into(dlg.new_entry, SEED);
    type_into(dlg.confirm_entry, SEED);
    QTest::keyClick(dlg.confirm_entry, Qt::Key_Return);
    EXPECT_EQ(dlg.msg_label->text(), "Le nouveau mot de passe doit être différent de l'actuel.");
    // This message is much longer than the earlier ones, so its fit in the label is checked as
    // well.
    EXPECT_TRUE(shown_whole(&dlg, dlg.msg_label));
    EXPECT_FALSE(dlg.success);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.new_entry->text(), SEED);
    // Refusals of the new password leave no trace in the log.
    EXPECT_TRUE(db.get_logs().isEmpty());

    type_into(dlg.new_entry, "abcd"); // exactly four is enough
    type_into(dlg.confirm_entry, "abcd");
    QTest::mouseClick(dlg.ok_button, Qt::LeftButton);
    EXPECT_TRUE(dlg.success);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(user_row(db, "admin").value("must_change_pwd").toLongLong(), 0);
    EXPECT_TRUE(db.authenticate("admin", "abcd").row);
    const auto logs = db.get_logs();
    // One row only, although authenticate() has just succeeded: that call writes no log row of its
    // own, so the dialogs are what record logins and changes.
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("action").toString(), "CHANGE_PASSWORD");
    EXPECT_EQ(logs[0].value("username").toString(), "admin");
    EXPECT_EQ(logs[0].value("details").toString(), "");
}

TEST(ChangePasswordDialog, MinimumLengthCountsCharactersNotUtf16Units) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    ChangePasswordDialog dlg(nullptr, &db, "admin", true);
    dlg.show();
    // Two characters outside the BMP: four UTF-16 units, still two characters.
    const QString two = QStringLiteral("🔑🔑");
    // keyClicks() works through the string one QChar at a time and would split the surrogate
    // pairs, so the text is set whole and _change() is called directly.
    dlg.new_entry->setText(two);
    dlg.confirm_entry->setText(two);
    dlg._change();
    EXPECT_EQ(dlg.msg_label->text(), "Minimum 4 caracteres");
    EXPECT_FALSE(dlg.success);

    // Four characters in six UTF-16 units (2 + 1 + 2 + 1), so the minimum is met exactly.
    // Authenticating with it afterwards shows that the text survives storage unchanged.
    const QString four = QStringLiteral("🔑é🔑é");
    dlg.new_entry->setText(four);
    dlg.confirm_entry->setText(four);
    dlg._change();
    EXPECT_TRUE(dlg.success);
    EXPECT_TRUE(db.authenticate("admin", four).row);
}

TEST(ChangePasswordDialog, VoluntaryModeClosesWithoutChange) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    ChangePasswordDialog dlg(nullptr, &db, "admin");
    dlg.show();
    EXPECT_EQ(dlg.findChildren<QLabel*>().first()->text(), "Changement de mot de passe");
    type_into(dlg.new_entry, "abcdef");
    // Unlike in forced mode, the close is accepted, even with a half-filled form, and the typed
    // text is dropped.
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.success);
    EXPECT_TRUE(db.get_logs().isEmpty());
    EXPECT_TRUE(db.authenticate("admin", SEED).row);
}

namespace {

// An account that has been through its first change, as "Mon MDP" finds it.
void add_settled_user(Database& db, const QString& name, const QString& password) {
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper.
    ASSERT_TRUE(db.create_user(name, password));
    db.change_password(name, password);
}

// Gives the log oldest first, as "action username details". Empty details leave a trailing space,
// as in "CHANGE_PASSWORD carol ".
QStringList actions_of(Database& db) {
    QStringList out;
    for (const QVariantMap& r : db.get_logs())
        out.prepend(r.value("action").toString() + " " + r.value("username").toString() + " " +
                    r.value("details").toString());
    return out;
}

} // namespace

// "Mon MDP": the current password first; a wrong one is a failed attempt like a wrong login,
// and the third locks the account.
TEST(ChangePasswordDialog, VoluntaryModeAsksForTheCurrentPassword) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    add_settled_user(db, "carol", "pw-carol");
    ChangePasswordDialog dlg(nullptr, &db, "carol");
    dlg.show();
    auto* current = dlg.findChild<QLineEdit*>("current_entry");
    ASSERT_TRUE(current) << "the voluntary change does not ask for the current password";
    EXPECT_EQ(current->echoMode(), QLineEdit::Password);
    // focusWidget() tells which child would receive the keys once the window is active, so this
    // does not depend on the window really having the focus.
    EXPECT_EQ(dlg.focusWidget(), current);
    QStringList labels;
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("Mdp actuel :")) << labels.join(" / ").toStdString();
    // Three rows still fit in the fixed window, none squeezed.
    dlg.layout()->activate();
    EXPECT_LE(dlg.ok_button->geometry().bottom(), dlg.height());
    for (const QLineEdit* e : dlg.findChildren<QLineEdit*>()) {
        // A field lower than its size hint would mean that the extra row was gained by squeezing
        // the others.
        EXPECT_GE(e->height(), e->sizeHint().height());
    }

    struct Attempt {
        const char* current;
        const char* fresh;
        const char* message;
        // The counter expected in the store after this attempt, not the number of failures so far.
        int failed_attempts;
    };
    // The first two rows stop at the form, so the counter stays 0. The third raises it to 1. The
    // fourth gives the right current password, which resets it to 0 although the new password is
    // refused, so the fifth again reports 2 remaining and not 1.
    const Attempt attempts[] = {
        {"", "nouveau-1", "Saisir le mot de passe actuel", 0},
        {"pw-carol", "abc", "Minimum 4 caracteres", 0}, // the form's rules come first
        {"faux", "nouveau-1", "Mot de passe incorrect (2 essai(s) restant(s))", 1},
        {"pw-carol", "pw-carol", "Le nouveau mot de passe doit être différent de l'actuel.", 0},
        {"faux", "nouveau-1", "Mot de passe incorrect (2 essai(s) restant(s))", 1},
    };
    for (const Attempt& a : attempts) {
        type_into(current, a.current);
        type_into(dlg.new_entry, a.fresh);
        // Both new fields get the same text, so the mismatch rule cannot hide the answer under
        // test.
        type_into(dlg.confirm_entry, a.fresh);
        QTest::keyClick(dlg.confirm_entry, Qt::Key_Return);
        EXPECT_EQ(dlg.msg_label->text(), a.message) << a.current << " / " << a.fresh;
        EXPECT_TRUE(shown_whole(&dlg, dlg.msg_label)) << a.message;
        EXPECT_FALSE(dlg.success);
        EXPECT_EQ(user_row(db, "carol").value("failed_attempts").toLongLong(), a.failed_attempts)
            << a.current << " / " << a.fresh;
    }
    EXPECT_TRUE(current->text().isEmpty()) << "a wrong current password is cleared";
    EXPECT_TRUE(db.authenticate("carol", "pw-carol").row);

    type_into(current, "pw-carol");
    type_into(dlg.new_entry, "nouveau-1");
    type_into(dlg.confirm_entry, "nouveau-1");
    QTest::mouseClick(dlg.ok_button, Qt::LeftButton);
    EXPECT_TRUE(dlg.success);
    EXPECT_TRUE(db.authenticate("carol", "nouveau-1").row);
    // Only the two wrong current passwords and the final change are logged; the empty, short and
    // unchanged inputs are not. The "Mon MDP :" prefix tells these failures from those of the
    // login window.
    EXPECT_EQ(actions_of(db),
              (QStringList{
                  "LOGIN_FAILED carol Mon MDP : Mot de passe incorrect (2 essai(s) restant(s))",
                  "LOGIN_FAILED carol Mon MDP : Mot de passe incorrect (2 essai(s) restant(s))",
                  "CHANGE_PASSWORD carol ",
              }));
}

TEST(ChangePasswordDialog, ThreeWrongCurrentPasswordsLockTheAccount) {
    TempHome home;
    Database db(default_db_path(), test_deployment().admin_seed_password);
    add_settled_user(db, "carol", "pw-carol");
    ChangePasswordDialog dlg(nullptr, &db, "carol");
    dlg.show();
    auto* current = dlg.findChild<QLineEdit*>("current_entry");
    ASSERT_TRUE(current);
    // Typed once: refusals here clear only the current password, so each round below retypes that
    // field alone and submits from it.
    type_into(dlg.new_entry, "nouveau-1");
    type_into(dlg.confirm_entry, "nouveau-1");
    for (const char* message :
         {"Mot de passe incorrect (2 essai(s) restant(s))",
          "Mot de passe incorrect (1 essai(s) restant(s))", "Compte verrouille apres 3 echecs.",
          "Compte verrouille (3 tentatives). Contactez l'admin."}) {
        type_into(current, "faux");
        QTest::keyClick(current, Qt::Key_Return);
        EXPECT_EQ(dlg.msg_label->text(), message);
    }
    type_into(current, "pw-carol"); // too late
    QTest::keyClick(current, Qt::Key_Return);
    EXPECT_FALSE(dlg.success);
    EXPECT_EQ(user_row(db, "carol").value("locked").toLongLong(), 1);
    // The lock belongs to the account and not to the dialog, so a direct authentication with the
    // right password is refused too.
    EXPECT_EQ(db.authenticate("carol", "pw-carol").message,
              "Compte verrouille (3 tentatives). Contactez l'admin.");
    EXPECT_TRUE(actions_of(db).contains("ACCOUNT_LOCKED carol 3 echecs (Mon MDP)"));
}
