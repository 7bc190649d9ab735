#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "accounts/database.h"
#include "accounts/login_dialog.h"
#include "accounts/password_dialog.h"
#include "support/temp_home.h"

namespace {

const QString SEED = QStringLiteral("seed-pass-1");

void type_into(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

AccountRow user_row(Database& db, const QString& name) {
    for (const AccountRow& r : db.list_users())
        if (r.value("username").toString() == name)
            return r;
    return {};
}

} // namespace

TEST(LoginDialog, ThreeWrongPasswordsShowTheMessagesInOrderAndLock) {
    TempHome home;
    Database db;
    LoginDialog dlg(nullptr, &db);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "VARNOR Quillon - Connexion");
    EXPECT_EQ(dlg.size(), QSize(420, 340));

    type_into(dlg.user_entry, "admin");
    QTest::keyClick(dlg.pwd_entry, Qt::Key_Return);
    EXPECT_EQ(dlg.msg_label->text(), "Saisir utilisateur et mot de passe");

    const QStringList expected = {
        "Mot de passe incorrect (2 essai(s) restant(s))",
        "Mot de passe incorrect (1 essai(s) restant(s))",
        "Compte verrouille apres 3 echecs.",
    };
    for (const QString& message : expected) {
        type_into(dlg.pwd_entry, "wrong");
        QTest::keyClick(dlg.pwd_entry, Qt::Key_Return);
        EXPECT_EQ(dlg.msg_label->text(), message);
        EXPECT_TRUE(dlg.pwd_entry->text().isEmpty());
        EXPECT_EQ(dlg.user_entry->text(), "admin");
        EXPECT_TRUE(dlg.isVisible());
    }
    type_into(dlg.pwd_entry, SEED); // even the right one, now
    QTest::mouseClick(dlg.login_button, Qt::LeftButton);
    EXPECT_EQ(dlg.msg_label->text(), "Compte verrouille (3 tentatives). Contactez l'admin.");
    EXPECT_FALSE(dlg.result);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(user_row(db, "admin").value("locked").toLongLong(), 1);
    EXPECT_TRUE(db.get_logs().isEmpty()); // failed logins are not recorded
}

TEST(LoginDialog, SuccessRecordsTheNameAsTypedAndCloses) {
    TempHome home;
    Database db;
    LoginDialog dlg(nullptr, &db);
    dlg.show();
    type_into(dlg.user_entry, "  ADMIN ");
    type_into(dlg.pwd_entry, SEED);
    QTest::keyClick(dlg.user_entry, Qt::Key_Return); // Return from either field logs in
    ASSERT_TRUE(dlg.result);
    EXPECT_EQ(dlg.result->value("username").toString(), "admin");
    EXPECT_FALSE(dlg.isVisible());
    const auto logs = db.get_logs();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("username").toString(), "ADMIN");
    EXPECT_EQ(logs[0].value("action").toString(), "LOGIN");
    EXPECT_EQ(logs[0].value("details").toString(), "role=admin");
}

TEST(LoginDialog, QuitAndCloseControlGiveNoResult) {
    TempHome home;
    Database db;
    {
        LoginDialog dlg(nullptr, &db);
        dlg.show();
        type_into(dlg.user_entry, "admin");
        type_into(dlg.pwd_entry, SEED);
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
    EXPECT_TRUE(db.get_logs().isEmpty());
}

TEST(ChangePasswordDialog, ForcedModeRefusesBadInputAndCannotBeClosed) {
    TempHome home;
    Database db;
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
    EXPECT_FALSE(dlg.close());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(user_row(db, "admin").value("must_change_pwd").toLongLong(), 1);

    type_into(dlg.new_entry, "abcd"); // exactly four is enough
    type_into(dlg.confirm_entry, "abcd");
    QTest::mouseClick(dlg.ok_button, Qt::LeftButton);
    EXPECT_TRUE(dlg.success);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(user_row(db, "admin").value("must_change_pwd").toLongLong(), 0);
    EXPECT_TRUE(db.authenticate("admin", "abcd").row);
    const auto logs = db.get_logs();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value("action").toString(), "CHANGE_PASSWORD");
    EXPECT_EQ(logs[0].value("username").toString(), "admin");
    EXPECT_EQ(logs[0].value("details").toString(), "");
}

TEST(ChangePasswordDialog, MinimumLengthCountsCharactersNotUtf16Units) {
    TempHome home;
    Database db;
    ChangePasswordDialog dlg(nullptr, &db, "admin", true);
    dlg.show();
    // Two characters outside the BMP: four UTF-16 units, still two characters.
    const QString two = QStringLiteral("🔑🔑");
    dlg.new_entry->setText(two);
    dlg.confirm_entry->setText(two);
    dlg._change();
    EXPECT_EQ(dlg.msg_label->text(), "Minimum 4 caracteres");
    EXPECT_FALSE(dlg.success);

    const QString four = QStringLiteral("🔑é🔑é");
    dlg.new_entry->setText(four);
    dlg.confirm_entry->setText(four);
    dlg._change();
    EXPECT_TRUE(dlg.success);
    EXPECT_TRUE(db.authenticate("admin", four).row);
}

TEST(ChangePasswordDialog, VoluntaryModeClosesWithoutChange) {
    TempHome home;
    Database db;
    ChangePasswordDialog dlg(nullptr, &db, "admin");
    dlg.show();
    EXPECT_EQ(dlg.findChildren<QLabel*>().first()->text(), "Changement de mot de passe");
    type_into(dlg.new_entry, "abcdef");
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.success);
    EXPECT_TRUE(db.get_logs().isEmpty());
    EXPECT_TRUE(db.authenticate("admin", SEED).row);
}
