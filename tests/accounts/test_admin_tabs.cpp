// The administrators' tabs: accounts (create, delete, unlock, reset) and the audit log (table,
// export), driven through their buttons and dialogs.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "gui/accounts/password_dialog.h"
#include "support/admin_window.h"
#include "support/desk_fixture.h"
#include "support/desk_parts.h"
#include "support/modal_driver.h"
#include "support/temp_home.h"
#include "support/test_files.h"

// Readable failures for texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// An empty list prints as {}, which is how a row that row_texts did not find appears in a failure.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QStringLiteral(" , ")).toStdString() << '}';
}

namespace {

// Answers the next message box with `button`, keeping what it said. A box that never came
// leaves `shown` false.
class NextBox {
public:
    // Create the object before the press that opens the box: a modal box holds up click() until
    // something closes it, so the answer must already be waiting. `button` has to be one the box
    // offers, since box->button() gives null for any other.
    explicit NextBox(QMessageBox::StandardButton button = QMessageBox::Ok) {
        timer_ = when_shown<QMessageBox>([this, button](QMessageBox* box) {
            shown = true;
            // Copied before the click, because the click closes the box and may end its life; the
            // tests read these copies after the press has returned.
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->button(button)->click();
        });
    }
    // The callback writes into this object, so a timer still waiting must not outlive it. When the
    // timer is already gone the QPointer holds null and the delete does nothing.
    ~NextBox() { delete timer_.data(); }
    bool shown = false;
    // Both start empty, so a test that compares them with real wording also fails when no box
    // came.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

private:
    QPointer<QTimer> timer_;
};

void settle() {
    // Several rounds, because handling one batch of events can post further ones.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Compares the whole label and takes the first match among the tab's descendants at any depth. A
// miss is recorded with ADD_FAILURE, since the fatal ASSERT macros cannot be used in a function
// that returns a value.
QPushButton* button_in(QWidget* tab, const QString& text) {
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

QStringList column_texts(QTreeWidget* tree, int column) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(column);
    return out;
}

// The row is found by its first column, and the first match from the top wins. No match gives an
// empty list, so check the size before indexing into the result.
QStringList row_texts(QTreeWidget* tree, const QString& first) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        if (item->text(0) == first) {
            QStringList out;
            for (int c = 0; c < tree->columnCount(); ++c)
                out << item->text(c);
            return out;
        }
    }
    return {};
}

// "heading/width"; the last column may grow with the window, so it is given as "heading/>=w".
QStringList headings(QTreeWidget* tree, int last_width) {
    QStringList out;
    const int n = tree->columnCount();
    for (int c = 0; c < n; ++c) {
        const int width = tree->columnWidth(c);
        // With last_width 180, a last column 240 wide gives ">=180" and passes, while one 170 wide
        // gives "170", so the failure message shows the real width.
        out << tree->headerItem()->text(c) + "/" +
                   (c + 1 < n ? QString::number(width)
                              : (width >= last_width ? ">=" + QString::number(last_width)
                                                     : QString::number(width)));
    }
    return out;
}

// What the tests of both tabs share: the store they look into, selection and button presses.
class AccountTabs : public ::testing::Test {
protected:
    // Reads the store afresh on each call, so it shows what was really written rather than what
    // the table displays. The name must match in letter case too; an unknown name gives an empty
    // row.
    AccountRow user(const QString& name) {
        for (const AccountRow& r : db->list_users())
            if (r.value("username").toString() == name)
                return r;
        return {};
    }
    // get_logs puts the newest entry first, so a limit of 1 yields the latest. The log must hold
    // at least one entry, because first() may not be called on an empty list.
    QString last_action() { return db->get_logs(1).first().value("action").toString(); }
    QString last_details() { return db->get_logs(1).first().value("details").toString(); }
    // The large limit is needed because get_logs stops at 500 entries by default, and the export
    // test writes 600.
    int log_count() { return db->get_logs(100000).size(); }
    void select(const QStringList& names) {
        // Starts from a clean selection, so an empty list of names leaves nothing selected. A name
        // that is not in the table is passed over silently.
        users->users_tree->clearSelection();
        for (const QString& n : names)
            for (int i = 0; i < users->users_tree->topLevelItemCount(); ++i)
                if (users->users_tree->topLevelItem(i)->text(0) == n)
                    users->users_tree->topLevelItem(i)->setSelected(true);
    }
    // click() runs the button's handler before it returns, including any modal dialog the handler
    // opens. Whatever answers that dialog must therefore be set up before this call.
    void press(QWidget* tab, const QString& text) {
        button_in(tab, text)->click();
        settle();
    }

    // Not owned: SetUp of the derived fixture points it at the store which that fixture holds.
    Database* db = nullptr;
    UsersTab* users = nullptr;
};

// The users tab by itself, on an administrator's desk.
class UsersTabs : public AccountTabs {
protected:
    void SetUp() override {
        db = fx.db.get();
        users = fx.make<UsersTab>();
    }
    DeskFixture fx{QStringLiteral("admin")};
};

// The audit tab in the whole window: its first entry is the window's start, and its password
// button opens the window's own password dialog.
class AdminTabs : public AccountTabs {
protected:
    void SetUp() override {
        // The store comes first, because the window is given its pointer and the administrator's
        // account read from it. The path is asked for here, when `home` already exists, so it
        // leads into the temporary home.
        store =
            std::make_unique<Database>(default_db_path(), test_deployment().admin_seed_password);
        db = store.get();
        w = std::make_unique<QuillonV2>(&root, db, admin_account(*db), test_deployment());
        users = users;
    }

    // The order of these members matters: they are destroyed from last to first, so the window
    // goes before the store it uses, and the temporary home goes last, once the store in it is
    // closed.
    TempHome home;
    QMainWindow root;
    std::unique_ptr<Database> store;
    std::unique_ptr<QuillonV2> w;
};

} // namespace

TEST_F(UsersTabs, UsersTableAndCreation) {
    EXPECT_EQ(headings(users->users_tree, 180),
              (QStringList{"Utilisateur/150", "Role/100", "Verrouille/100", "Chg. MDP/100",
                           "Derniere connexion/>=180"}));
    const QStringList admin_row = row_texts(users->users_tree, "admin");
    // Fatal, because admin_row[4] below would read past the end of a shorter list.
    ASSERT_EQ(admin_row.size(), 5);
    EXPECT_EQ(admin_row.mid(0, 4), (QStringList{"admin", "admin", "", "OUI"}));
    // The login time varies from run to run, so the cell is compared with the stored value instead
    // of a fixed text.
    EXPECT_EQ(admin_row[4], user("admin").value("last_login").toString());
    EXPECT_EQ(users->new_role_var->currentText(), "operator");
    EXPECT_EQ(users->new_role_var->count(), 3);

    // Blanks around the name and the password are dropped, but the one inside "pw zoe" stays, as
    // the hash check below shows. The reset further down treats its password differently and keeps
    // the outer blanks.
    users->new_user_var->setText("  zoe  ");
    users->new_pwd_var->setText("  pw zoe  ");
    users->new_role_var->setCurrentText("viewer");
    {
        // Expects no box. Should one come, it is still closed, so the test fails at the check
        // instead of hanging.
        NextBox none;
        press(users, "Creer");
        EXPECT_FALSE(none.shown);
    }
    // A new account is not locked, must change its password and has never logged in, hence the
    // empty third and last cells.
    EXPECT_EQ(row_texts(users->users_tree, "zoe"), (QStringList{"zoe", "viewer", "", "OUI", ""}));
    EXPECT_TRUE(_verify_password("pw zoe", user("zoe").value("password_hash").toString()));
    EXPECT_EQ(last_action(), "CREATE_USER");
    EXPECT_EQ(last_details(), "zoe (role=viewer)");
    EXPECT_EQ(users->new_user_var->text(), "");
    EXPECT_EQ(users->new_pwd_var->text(), "");
    // Success clears the name and the password but leaves the chosen role for the next account.
    EXPECT_EQ(users->new_role_var->currentText(), "viewer");
    EXPECT_EQ(users->new_pwd_var->echoMode(), QLineEdit::Password);

    struct Refusal {
        const char* name;
        const char* pwd;
        QMessageBox::Icon icon;
        const char* text;
    };
    // Two kinds of refusal: a field that is empty once trimmed gives a warning, and a name already
    // taken in whatever letter case gives an error. The error names the account as the table
    // spells it, so " Zoe " is answered with 'zoe'.
    const Refusal refusals[] = {
        {"", "pw", QMessageBox::Warning, "Saisir un nom et un mot de passe"},
        {"  ", "pw", QMessageBox::Warning, "Saisir un nom et un mot de passe"},
        {"yann", "   ", QMessageBox::Warning, "Saisir un nom et un mot de passe"},
        {"admin", "pw", QMessageBox::Critical, "L'utilisateur 'admin' existe deja"},
        {"ADMIN", "pw", QMessageBox::Critical, "L'utilisateur 'admin' existe deja"},
        {" Zoe ", "pw", QMessageBox::Critical, "L'utilisateur 'zoe' existe deja"},
    };
    const int logs_before = log_count();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        users->new_user_var->setText(r.name);
        users->new_pwd_var->setText(r.pwd);
        NextBox box;
        press(users, "Creer");
        EXPECT_TRUE(box.shown);
        EXPECT_EQ(box.title, "Erreur");
        EXPECT_EQ(box.text, r.text);
        EXPECT_EQ(box.icon, r.icon);
        EXPECT_EQ(users->new_user_var->text(), r.name); // the fields keep their content
        EXPECT_EQ(users->new_pwd_var->text(), r.pwd);
    }
    // No refusal left a log entry or an account: there are still just admin and zoe.
    EXPECT_EQ(log_count(), logs_before);
    EXPECT_EQ(users->users_tree->topLevelItemCount(), 2);
    EXPECT_EQ(db->list_users().size(), 2);
}

TEST_F(UsersTabs, DeleteUnlockAndResetActOnTheFirstSelectedRow) {
    // These accounts go straight into the store, behind the tab's back, so the table shows them
    // only after a refresh. The LOGIN entry for bob is there to check later that it survives his
    // deletion.
    ASSERT_TRUE(db->create_user("bob", "pw-bob"));
    ASSERT_TRUE(db->create_user("carol", "pw-carol"));
    db->log_action("bob", "LOGIN", "role=operator");
    press(users, "Rafraichir");
    ASSERT_EQ(column_texts(users->users_tree, 0), (QStringList{"admin", "bob", "carol"}));

    // Nothing selected: nothing at all happens.
    select({});
    // This count stays the baseline up to the unlock checks; refreshes, refusals and wrong
    // passwords must add nothing to it.
    const int logs_before = log_count();
    for (const char* b : {"Supprimer", "Deverrouiller", "Reset MDP"}) {
        NextBox none;
        // Closes the password prompt should the reset button open one without a selection, so that
        // the loop cannot hang.
        QPointer<QTimer> prompt = when_shown<QInputDialog>([](QInputDialog* d) { d->reject(); });
        press(users, b);
        EXPECT_FALSE(none.shown) << b;
        // A timer that never fired would otherwise still be waiting and could reject a prompt
        // opened later in this test.
        delete prompt.data();
    }
    EXPECT_EQ(log_count(), logs_before);

    // admin cannot be deleted.
    select({"admin"});
    {
        NextBox box;
        press(users, "Supprimer");
        EXPECT_EQ(box.title, "Erreur");
        EXPECT_EQ(box.text, "Impossible de supprimer admin");
        EXPECT_EQ(box.icon, QMessageBox::Warning);
    }
    EXPECT_EQ(db->list_users().size(), 3);

    // Two rows selected, the later one first: the first row of the table is acted on.
    select({"carol", "bob"});
    {
        // Answering No must leave the account, the log and the selection alone; the Yes round
        // below presses again without selecting anew.
        NextBox no(QMessageBox::No);
        press(users, "Supprimer");
        EXPECT_EQ(no.title, "Confirmer");
        EXPECT_EQ(no.text, "Supprimer 'bob' ?");
    }
    EXPECT_EQ(db->list_users().size(), 3);
    EXPECT_EQ(log_count(), logs_before);
    {
        NextBox yes(QMessageBox::Yes);
        press(users, "Supprimer");
        EXPECT_EQ(yes.text, "Supprimer 'bob' ?");
    }
    // The table has dropped bob by itself, without a press on the refresh button.
    EXPECT_EQ(column_texts(users->users_tree, 0), (QStringList{"admin", "carol"}));
    EXPECT_EQ(last_action(), "DELETE_USER");
    EXPECT_EQ(last_details(), "bob");
    // Looks for bob in the username field, because the DELETE_USER entry also carries his name,
    // but in its details.
    bool bob_entries_kept = false;
    for (const auto& e : db->get_logs(100))
        bob_entries_kept |= e.value("username").toString() == "bob";
    EXPECT_TRUE(bob_entries_kept);

    // Unlock, without a question, also of an account that is not locked.
    for (int i = 0; i < 3; ++i)
        db->authenticate("carol", "wrong");
    // The third wrong password locked carol in the store; the table learns of it only by this
    // refresh.
    press(users, "Rafraichir");
    EXPECT_EQ(row_texts(users->users_tree, "carol").value(2), "OUI");
    // The first round unlocks a locked account, the second one that is already unlocked. Both are
    // logged alike.
    for (int round = 0; round < 2; ++round) {
        select({"carol"});
        NextBox none;
        press(users, "Deverrouiller");
        EXPECT_FALSE(none.shown);
        EXPECT_EQ(row_texts(users->users_tree, "carol").value(2), "");
        EXPECT_EQ(user("carol").value("locked").toLongLong(), 0);
        EXPECT_EQ(last_action(), "UNLOCK_USER");
        EXPECT_EQ(last_details(), "carol");
    }
    const int after_unlock = log_count();
    // One DELETE_USER and two UNLOCK_USER entries; the three failed logins add none, since the
    // store does not log them itself.
    EXPECT_EQ(after_unlock, logs_before + 3);

    // Reset: cancelled or empty does nothing; a password with blanks is stored as typed.
    db->change_password("carol", "changed");
    // "cancel" rejects the prompt, while "" accepts it with its field untouched. After both, the
    // password set just above must still verify.
    for (const char* answer : {"cancel", ""}) {
        select({"carol"});
        when_shown<QInputDialog>([answer](QInputDialog* d) {
            if (QString(answer) == "cancel")
                d->reject();
            else
                d->accept();
        });
        press(users, "Reset MDP");
    }
    EXPECT_EQ(log_count(), after_unlock);
    EXPECT_TRUE(_verify_password("changed", user("carol").value("password_hash").toString()));

    QString title, label;
    // Starts as Normal so that the check for Password fails if the prompt never appears.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    select({"carol"});
    when_shown<QInputDialog>([&](QInputDialog* d) {
        title = d->windowTitle();
        label = d->labelText();
        echo = d->textEchoMode();
        QTest::keyClicks(d->findChild<QLineEdit*>(), "  new pw  ");
        d->accept();
    });
    press(users, "Reset MDP");
    EXPECT_EQ(title, "Reset");
    EXPECT_EQ(label, "Nouveau mot de passe pour carol :");
    EXPECT_EQ(echo, QLineEdit::Password);
    const AccountRow carol = user("carol");
    EXPECT_TRUE(_verify_password("  new pw  ", carol.value("password_hash").toString()));
    // change_password above had cleared this flag, so a 1 here can only come from the reset.
    EXPECT_EQ(carol.value("must_change_pwd").toLongLong(), 1);
    EXPECT_EQ(row_texts(users->users_tree, "carol").value(3), "OUI");
    EXPECT_EQ(last_action(), "RESET_PASSWORD");
    EXPECT_EQ(last_details(), "carol");
}

TEST_F(AdminTabs, AuditTableShowsTheNewest500AndExportWritesAll) {
    EXPECT_EQ(headings(w->tab_audit->audit_tree, 500),
              (QStringList{"Date/Heure/160", "Utilisateur/120", "Action/150", "Details/>=500"}));
    // The tab was built before the window recorded APP_START.
    EXPECT_EQ(w->tab_audit->audit_tree->topLevelItemCount(), 0);
    press(w->tab_audit, "Rafraichir");
    ASSERT_EQ(w->tab_audit->audit_tree->topLevelItemCount(), 1);
    EXPECT_EQ(w->tab_audit->audit_tree->topLevelItem(0)->text(2), "APP_START");

    // The loop adds 599 entries. The last one carries a semicolon, so that its field has to be
    // quoted in the CSV file.
    for (int i = 1; i < 600; ++i) // 600 entries with APP_START
        db->log_action("olga", "PATCH_CMD", i == 599 ? "srv | a;b" : QString::number(i));
    EXPECT_EQ(w->tab_audit->audit_tree->topLevelItemCount(), 1); // until refreshed again
    press(w->tab_audit, "Rafraichir");
    ASSERT_EQ(w->tab_audit->audit_tree->topLevelItemCount(), 500);
    // The row is looked up by its own timestamp. Many entries may share that second, but the
    // search starts at the top, so it ends at row 0; mid(1) then drops the varying time.
    EXPECT_EQ(
        row_texts(w->tab_audit->audit_tree, w->tab_audit->audit_tree->topLevelItem(0)->text(0))
            .mid(1),
        (QStringList{"olga", "PATCH_CMD", "srv | a;b"}));
    // Row 0 shows entry 599 and row n shows 599 - n, so the last visible row, 499, shows 100.
    EXPECT_EQ(w->tab_audit->audit_tree->topLevelItem(499)->text(3), "100");

    QTemporaryDir out;
    QString proposed, suffix;
    QStringList filters;
    when_shown<QFileDialog>([&](QFileDialog* d) {
        // The proposed name has to be read before selectFile below replaces it.
        proposed = QFileInfo(d->selectedFiles().value(0)).fileName();
        suffix = d->defaultSuffix();
        filters = d->nameFilters();
        d->selectFile(out.filePath("journal")); // the default extension is added
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs and adds the extension.
        static_cast<QDialog*>(d)->accept();     // the dialog's own accept, as its button
    });
    // Must be waiting before the press as well: the file dialog and the box after it both open
    // within the same click.
    NextBox done;
    press(w->tab_audit, "Exporter CSV");
    EXPECT_TRUE(QRegularExpression("^audit_patch_\\d{8}_\\d{6}\\.csv$").match(proposed).hasMatch())
        << proposed.toStdString();
    EXPECT_EQ(suffix, "csv");
    EXPECT_EQ(filters, QStringList{"CSV (*.csv)"});

    const QString path = out.filePath("journal.csv");
    // The same information box as the report exports.
    ASSERT_TRUE(done.shown);
    EXPECT_EQ(done.title, "Export CSV");
    EXPECT_EQ(done.text, "Fichier : " + QDir::toNativeSeparators(path));
    EXPECT_EQ(done.icon, QMessageBox::Information);
    const QByteArray bytes = read_file(path);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBFTimestamp;Utilisateur;Action;Details\r\n"));
    // mid(3) skips the byte order mark. No field here holds a line break, so a piece is a record;
    // 601 records that end in a line feed split into 602 pieces, the last one empty.
    const QList<QByteArray> lines = bytes.mid(3).split('\n');
    ASSERT_EQ(lines.size(), 602); // header, 600 rows, nothing after the last CR LF
    for (int i = 0; i < 601; ++i)
        ASSERT_TRUE(lines[i].endsWith('\r')) << i;
    EXPECT_TRUE(lines[1].endsWith(";olga;PATCH_CMD;\"srv | a;b\"\r"));
    EXPECT_TRUE(lines[600].contains(";admin;APP_START;"));
    EXPECT_EQ(last_action(), "EXPORT_AUDIT");
    // The export's own entry is recorded after the rows were read, so the count is 600 and the
    // file does not list it. The log keeps the path with forward slashes, while the box shows it
    // in the system's style.
    EXPECT_EQ(last_details(), "600 entries -> " + path);
}

TEST_F(AdminTabs, ExportThatCannotBeWrittenRecordsNothing) {
    QTemporaryDir out;
    // The folder "gone" does not exist, so the file cannot be created.
    const QString path = out.filePath("gone/audit.csv");
    const int before = log_count();
    when_shown<QFileDialog>([&](QFileDialog* d) {
        d->findChild<QLineEdit*>("fileNameEdit")->setText(path);
        static_cast<QDialog*>(d)->accept();
    });
    NextBox box;
    press(w->tab_audit, "Exporter CSV");
    ASSERT_TRUE(box.shown);
    EXPECT_EQ(box.title, "Erreur");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(path))) << box.text.toStdString();
    // The wording of the cause depends on the system, so only its presence is checked: the text
    // must be longer than the fixed words and the path together.
    EXPECT_GT(box.text.size(), QStringLiteral("Export impossible :\n\n\n").size() + path.size());
    EXPECT_EQ(log_count(), before);
    EXPECT_TRUE(QDir(out.path()).isEmpty());

    // Cancelling the file dialog: nothing either.
    when_shown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    NextBox none;
    press(w->tab_audit, "Exporter CSV");
    EXPECT_FALSE(none.shown);
    EXPECT_EQ(log_count(), before);
}

TEST_F(AdminTabs, EmptyLogSaysSoWithoutAskingForAFile) {
    // The window logs its own start, so the log can only be emptied from outside. A second
    // connection does it, waiting up to five seconds if the store is busy.
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db->path().toUtf8().constData(), &conn), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    ASSERT_EQ(sqlite3_exec(conn, "DELETE FROM audit_log", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(conn);
    // Expected never to fire; if it does, it fails the test and closes the dialog so that the
    // press can return.
    QPointer<QTimer> no_dialog = when_shown<QFileDialog>([](QFileDialog* d) {
        ADD_FAILURE() << "file dialog shown";
        d->reject();
    });
    NextBox box;
    press(w->tab_audit, "Exporter CSV");
    delete no_dialog.data();
    EXPECT_EQ(box.title, "Info");
    EXPECT_EQ(box.text, "Aucun log");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    // An export with nothing to write is not logged either.
    EXPECT_EQ(log_count(), 0);
}

TEST_F(AdminTabs, PasswordButtonOfTheAuditTabChangesOwnPassword) {
    QString banner;
    when_shown<ChangePasswordDialog>([&](ChangePasswordDialog* d) {
        banner = d->findChildren<QLabel*>().first()->text();
        EXPECT_FALSE(d->forced);
        EXPECT_EQ(d->username, "admin");
        // SetUp created the store with this seed password, so it is the administrator's current
        // one.
        QTest::keyClicks(d->current_entry, test_deployment().admin_seed_password);
        QTest::keyClicks(d->new_entry, "nouveau");
        QTest::keyClicks(d->confirm_entry, "nouveau");
        d->ok_button->click();
    });
    NextBox ok;
    press(w->tab_audit, "Changer mon mot de passe");
    EXPECT_EQ(banner, "Changement de mot de passe");
    EXPECT_EQ(ok.title, "OK");
    EXPECT_EQ(ok.text, "Mot de passe modifie avec succes");
    EXPECT_TRUE(_verify_password("nouveau", user("admin").value("password_hash").toString()));
}
