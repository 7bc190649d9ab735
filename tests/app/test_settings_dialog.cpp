// The settings dialog: what it shows, what a save keeps in memory and writes, what cancelling
// leaves alone, and its size.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/team/team_link.h"
#include "gui/desk/log_panes.h"
#include "gui/settings/settings_dialog.h"
#include "gui/settings/settings_form.h"
#include "support/admin_window.h"
#include "support/desk_parts.h"
#include "support/modal_driver.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/test_files.h"

// Drives the settings dialog with keystrokes, clicks and wheel events, and checks its widgets, the
// session's settings in memory and the JSON file on disk. Tests of look and scrolling build the
// dialog on a bare window; the others go through Window, whose open_settings presses the real
// button and runs a callback on the open dialog. A TempHome has to exist before either is built,
// because the settings file and the database are looked up in the current home. A restart is
// imitated by destroying one Window and building another over the same home. The QString printer
// makes failed comparisons readable.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Passed to read_file as its second argument where a test must tell an absent settings file from
// an empty one.
const QByteArray MISSING = "<missing>";

// Replaces the content through key events, as an operator would, rather than with setText. The
// clear comes first because keyClicks adds to what the field already holds.
void type_over(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

// A main window for "admin" over the store in the current home.
struct Window {
    // The window is built in the body because it needs the finished database twice: as a pointer
    // and to look up the admin account.
    Window()
        : db(std::make_unique<Database>(default_db_path(), test_deployment().admin_seed_password)) {
        w = std::make_unique<QuillonV2>(&root, db.get(), admin_account(*db), test_deployment());
    }
    // Presses "Settings" and lets `edit` work on the dialog before it closes.
    void open_settings(const std::function<void(SettingsDialog*)>& edit) {
        // Without this flag, a dialog that did not appear would skip the expectations inside
        // `edit` and the test would pass without checking anything.
        bool seen = false;
        // Armed before the click, since the dialog appears during the click and the handler has to
        // be waiting for it. The captures are references to locals, valid while this call is still
        // running.
        when_shown<SettingsDialog>([&](SettingsDialog* d) {
            seen = true;
            edit(d);
            if (d->isVisible())
                d->reject(); // `edit` did not close it
        });
        root.findChild<QPushButton*>("settings_button")->click();
        EXPECT_TRUE(seen);
    }
    // Declaration order matters: members are destroyed in reverse, so `w` goes first while the
    // database and root window it points to still exist.
    QMainWindow root;
    std::unique_ptr<Database> db;
    std::unique_ptr<QuillonV2> w;
};

// Parses with exceptions turned off: malformed content gives a discarded value, for which
// is_object() is false, instead of throwing out of the test.
nlohmann::json written_settings() {
    const QByteArray bytes = read_file(settings_file_path());
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                 false);
}

} // namespace

TEST(SettingsDialog, HeightFollowsTheScreen) {
    // The expected height is 85% of the screen in whole pixels, capped at 780. 800 gives 680 and
    // 600 gives 510; 917 gives 779.45, so 779, and 918 gives 780.3, so the cap takes over from
    // there. 1080 and 2160 both stay at 780.
    const std::pair<int, int> cases[] = {{800, 680}, {1080, 780}, {917, 779},
                                         {918, 780}, {600, 510},  {2160, 780}};
    for (const auto& [screen, height] : cases)
        EXPECT_EQ(settings_dialog_height(screen), height) << screen;

    TempHome home;
    QMainWindow root;
    SettingsDialog d(&root, Settings(test_deployment()), Settings(test_deployment()));
    EXPECT_EQ(d.windowTitle(), "Parametres");
    // The expected height is computed from the screen the test runs on, so the check holds on any
    // display size; the width is fixed at 600.
    EXPECT_EQ(d.size(), QSize(600, settings_dialog_height(root.screen()->geometry().height())));
}

TEST(SettingsDialog, ShowsTheFieldsInOrderWithTheirValues) {
    TempHome home;
    // Starts from the deployment's defaults and overrides a few keys, so the checks below cover
    // both values that were set and defaults that show through, such as a parallelism of 3.
    Settings s(test_deployment());
    s.set("patcher", "Jérôme");
    s.set("timeout", 45);
    s.set("_vs_pwd_session", "vc pw");
    s.set("_splunk_token_session", "tok");
    s.set("journal_url", "postgresql://op1@db.example.net/patching");
    s.set(TEAM_PASSWORD_KEY, "team pw");
    QMainWindow root;
    SettingsDialog d(&root, s, s);

    QStringList labels;
    // findChildren walks the child lists depth first, so this order is that of the widget tree and
    // not of screen positions. Adding, renaming or re-parenting a label in the form changes the
    // list below.
    for (QLabel* l : d.scroll->widget()->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_EQ(labels,
              (QStringList{"SSH — Recette",
                           "Cle SSH principale :",
                           "Cle SSH secondaire :",
                           "CyberArk — Production",
                           "Compte CyberArk :",
                           "Utilisateur cible :",
                           "PSMP hostname :",
                           "Identite patcheur",
                           "Nom du patcheur :",
                           "vSphere — Snapshots",
                           "Utilisateur vCenter :",
                           "Mot de passe vCenter :",
                           "(non stocke)",
                           "Connexion SSH",
                           "Timeout SSH (s) :",
                           "Parallelisme :",
                           "Splunk HEC (logs)",
                           "URL HEC :",
                           "Token HEC :",
                           "(non stocke)",
                           "Index :",
                           "Proxy (optionnel) :",
                           "Notifications Teams",
                           "Dossier SharePoint :",
                           "Chemin local du dossier SharePoint synchro (ex: "
                           "C:\\Users\\xxx\\ravezoruruda...\\notifications)",
                           "Journal d'équipe (PostgreSQL)",
                           "URL du journal :",
                           "Mot de passe :",
                           "(non stocke)",
                           "Vide : journal local seul. Ex: "
                           "postgresql://operateur1@serveur/patching?sslmode=verify-full"}));
    EXPECT_EQ(d.keep_team_password_check->text(),
              "Conserver le mot de passe dans le coffre du système");
    // A team password held in memory does not tick the box by itself.
    EXPECT_FALSE(d.keep_team_password_check->isChecked());
    EXPECT_EQ(d.fields["journal_url"]->text(), "postgresql://op1@db.example.net/patching");
    EXPECT_EQ(d.team_password_entry->text(), "team pw");
    EXPECT_EQ(d.team_password_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.splunk_check->text(), "Activer l'envoi vers Splunk");
    EXPECT_EQ(d.save_button->text(), "Sauvegarder");
    EXPECT_EQ(d.cancel_button->text(), "Annuler");
    EXPECT_EQ(d.fields["patcher"]->text(), "Jérôme");
    EXPECT_EQ(d.fields["timeout"]->text(), "45");
    EXPECT_EQ(d.fields["parallelism"]->text(), "3");
    EXPECT_EQ(d.fields["keyfile"]->text(), "C:\\scripts\\id_rsa_divedoriv.pem");
    EXPECT_EQ(d.vs_pwd_entry->text(), "vc pw");
    EXPECT_EQ(d.token_entry->text(), "tok");
    EXPECT_EQ(d.vs_pwd_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.token_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.fields["keyfile"]->echoMode(), QLineEdit::Normal);

    // The box is ticked for exactly "true".
    const std::pair<const char*, bool> switches[] = {
        {"true", true}, {"True", false}, {"false", false}, {"", false}, {"yes", false}};
    for (const auto& [value, ticked] : switches) {
        s.set("splunk_enabled", value);
        // A new dialog for each value, because `s` changes after `d` was built from it.
        SettingsDialog again(&root, s, s);
        EXPECT_EQ(again.splunk_check->isChecked(), ticked) << value;
    }
}

TEST(SettingsDialog, SaveKeepsSecretsInMemoryOnlyAndReloadsTheKeys) {
    TempHome home;
    // 33 and 7 differ from the built-in 20 and 3, so the checks below can tell a fallback to the
    // start-up value from a fallback to the default. The file has to be there before the Window is
    // created.
    ASSERT_TRUE(write_file(settings_file_path(),
                           R"({"timeout": 33, "parallelism": 7, "zz_custom": "kept"})"));
    const QString key = test_key_path(KeyType::Rsa);
    {
        // The braces end this window's life before `restarted` is built, so the second one can
        // know only what reached the disk.
        Window win;
        EXPECT_FALSE(win.w->session.pkey); // the default key path does not exist here
        win.w->session.settings.set("vs_user", "vc-admin"); // as a vCenter prompt leaves it
        win.open_settings([&](SettingsDialog* d) {
            EXPECT_EQ(d->fields["vs_user"]->text(), "vc-admin");
            // The padding is deliberate: ordinary fields are trimmed on save, while the two
            // secrets are kept as typed, spaces included.
            type_over(d->fields["keyfile"], "  " + key + "  ");
            d->fields["timeout"]->clear();
            type_over(d->fields["parallelism"], "abc");
            type_over(d->vs_pwd_entry, "  vc secret  ");
            type_over(d->token_entry, " tok-7f3a ");
            type_over(d->fields["splunk_url"], " https://hec.example.test:8088 ");
            d->splunk_check->setChecked(true);
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        const Settings& s = win.w->session.settings;
        EXPECT_EQ(s.text("keyfile"), key);
        // The fallback must be stored as a JSON number, not as the text of the field.
        EXPECT_TRUE(s.json()["timeout"].is_number());
        EXPECT_EQ(s.number("timeout", 0), 33);    // the value at start-up
        EXPECT_EQ(s.number("parallelism", 0), 7); // likewise
        EXPECT_EQ(s.text("_vs_pwd_session"), "  vc secret  ");
        EXPECT_EQ(s.text("_splunk_token_session"), " tok-7f3a ");
        // The token ends up under two keys: the session key holds it as typed, `splunk_token`
        // holds it trimmed. Neither may reach the file.
        EXPECT_EQ(s.text("splunk_token"), "tok-7f3a");
        EXPECT_EQ(s.text("splunk_enabled"), "true");
        EXPECT_EQ(s.text("splunk_url"), "https://hec.example.test:8088");
        EXPECT_TRUE(win.w->session.pkey); // the new key path took effect at once

        const QByteArray bytes = read_file(settings_file_path());
        EXPECT_FALSE(bytes.contains("vc secret"));
        EXPECT_FALSE(bytes.contains("tok-7f3a"));
        // The search on raw bytes looks for the secret values; this pass over the keys also
        // catches a session key written with an empty or altered value.
        const nlohmann::json file = written_settings();
        ASSERT_TRUE(file.is_object()) << bytes.toStdString();
        for (auto it = file.begin(); it != file.end(); ++it) {
            EXPECT_NE(it.key().front(), '_') << it.key();
            EXPECT_NE(it.key(), "splunk_token");
        }
        EXPECT_EQ(file["splunk_enabled"], "true");
        EXPECT_EQ(file["timeout"], 33);
        EXPECT_EQ(file["parallelism"], 7);
        // Set in memory before the dialog opened and not edited in it, yet the save writes it,
        // because the whole of the settings is saved and not just the fields that changed.
        EXPECT_EQ(file["vs_user"], "vc-admin");
        EXPECT_EQ(file["zz_custom"], "kept");
        EXPECT_EQ(file["keyfile"], key.toStdString());

        // Reopened in the same run: the secrets are there, masked. A second save that stores
        // a time-out, then one with the field emptied: the start-up value, not the last one.
        win.open_settings([&](SettingsDialog* d) {
            EXPECT_EQ(d->vs_pwd_entry->text(), "  vc secret  ");
            EXPECT_EQ(d->token_entry->text(), " tok-7f3a ");
            EXPECT_TRUE(d->splunk_check->isChecked());
            type_over(d->fields["timeout"], " 5 ");
            d->splunk_check->setChecked(false);
            d->save_button->click();
        });
        EXPECT_EQ(win.w->session.settings.number("timeout", 0), 5);
        EXPECT_EQ(written_settings()["splunk_enabled"], "false");
        win.open_settings([&](SettingsDialog* d) {
            d->fields["timeout"]->clear();
            d->save_button->click();
        });
        // The file held 5 just before this save, so a fallback that reread the file would give 5
        // here instead of 33.
        EXPECT_EQ(win.w->session.settings.number("timeout", 0), 33);
        EXPECT_EQ(written_settings()["timeout"], 33);
    }
    // After a restart both secrets are gone; what was written is back.
    Window restarted;
    // The callback only reads, so open_settings rejects the dialog afterwards and nothing is
    // saved.
    restarted.open_settings([&](SettingsDialog* d) {
        EXPECT_EQ(d->vs_pwd_entry->text(), "");
        EXPECT_EQ(d->token_entry->text(), "");
        EXPECT_EQ(d->fields["keyfile"]->text(), key);
        EXPECT_EQ(d->fields["timeout"]->text(), "33");
    });
}

TEST(SettingsDialog, WithoutASettingsFileBadNumbersTakeTheDefaults) {
    TempHome home;
    Window win;
    win.open_settings([&](SettingsDialog* d) {
        // "12.5" is refused as a whole number and gives the default 20. The field is stricter than
        // the settings file, where a JSON 35.9 is read as 35.
        type_over(d->fields["timeout"], "12.5");
        d->fields["parallelism"]->clear();
        d->save_button->click();
    });
    EXPECT_EQ(win.w->session.settings.number("timeout", 0), 20);
    EXPECT_EQ(win.w->session.settings.number("parallelism", 0), 3);
    EXPECT_EQ(written_settings()["timeout"], 20);
    // Not range-checked: a negative time-out is stored as entered.
    win.open_settings([&](SettingsDialog* d) {
        type_over(d->fields["timeout"], "-4");
        d->save_button->click();
    });
    EXPECT_EQ(win.w->session.settings.number("timeout", 0), -4);
}

TEST(SettingsDialog, CancelAndCloseChangeNothing) {
    // Both ways out have to behave alike. Each gets its own home, so that nothing left by the
    // first can hide a fault in the second.
    for (const char* way : {"Annuler", "close control"}) {
        SCOPED_TRACE(way);
        TempHome home;
        Window win;
        // A copy, not a reference: the comparison after the dialog closes would otherwise set the
        // settings against themselves.
        const Settings before = win.w->session.settings;
        const QByteArray file_before = read_file(settings_file_path(), MISSING);
        win.open_settings([&](SettingsDialog* d) {
            type_over(d->fields["patcher"], "someone");
            type_over(d->vs_pwd_entry, "pw");
            d->splunk_check->setChecked(true);
            if (QString(way) == "Annuler")
                d->cancel_button->click();
            else
                d->close();
            // Checked inside the callback, while the dialog is still there to be read.
            EXPECT_FALSE(d->result);
        });
        EXPECT_EQ(win.w->session.settings, before);
        EXPECT_EQ(read_file(settings_file_path(), MISSING), file_before);
    }
}

TEST(SettingsDialog, WheelScrollsTheFormOneUnitPerNotch) {
    TempHome home;
    QMainWindow root;
    SettingsDialog d(&root, Settings(test_deployment()), Settings(test_deployment()));
    // With the whole form in view the bar would have no range, its value would stay at 0 and the
    // wheel would have nothing to move.
    d.resize(600, 300); // shorter than the form
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QScrollBar* bar = d.scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2 * bar->singleStep());
    // Builds a wheel event with an angle delta and no pixel delta; Qt counts 120 for one notch of
    // an ordinary mouse. sendEvent delivers it before returning, so the bar can be read straight
    // after.
    const auto turn = [&](QWidget* target, int delta) {
        QWheelEvent ev(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(),
                       QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &ev);
    };
    EXPECT_EQ(bar->value(), 0);
    turn(d.fields["keyfile"], -120); // towards the user: down
    EXPECT_EQ(bar->value(), bar->singleStep());
    // Two notches in a single event add two steps to the one already made, which gives three. The
    // notch upwards that follows brings it back to two.
    turn(d.splunk_check, -240);
    EXPECT_EQ(bar->value(), 3 * bar->singleStep());
    turn(&d, 120); // away from the user: up, even over the title band's window
    EXPECT_EQ(bar->value(), 2 * bar->singleStep());
    turn(d.fields["keyfile"], 60); // less than a notch: nothing
    EXPECT_EQ(bar->value(), 2 * bar->singleStep());
}

// The team journal's password lives in memory for this run only: never in the settings file,
// the audit trail or the log, even though its address is saved.
TEST(SettingsDialog, TeamPasswordStaysOutOfTheFileTheAuditAndTheLog) {
    TempHome home;
    const QString password = QStringLiteral("équipe-s3cr3t-9f1");
    // A loopback address, so any attempt to connect to the journal stays on this machine.
    const QString url = QStringLiteral("postgresql://op1@127.0.0.1:1/patching");
    {
        Window win;
        win.open_settings([&](SettingsDialog* d) {
            type_over(d->fields["journal_url"], "  " + url + " ");
            d->team_password_entry->setText(password);
            d->save_button->click();
        });
        const Settings& s = win.w->session.settings;
        EXPECT_EQ(s.text("journal_url"), url);
        EXPECT_EQ(s.text(TEAM_PASSWORD_KEY), password);
        EXPECT_EQ(written_settings()["journal_url"], url.toStdString());
        EXPECT_FALSE(read_file(settings_file_path()).contains(password.toUtf8()));

        // The entry for the save is expected at the head of the list. Its details name the key
        // that changed, and all the rows are then searched for the password.
        const QList<QVariantMap> logs = win.db->get_logs();
        ASSERT_FALSE(logs.isEmpty());
        EXPECT_EQ(logs.first().value("action").toString(), "SETTINGS_CHANGED");
        EXPECT_TRUE(logs.first().value("details").toString().contains("journal_url"));
        for (const QVariantMap& row : logs)
            EXPECT_FALSE(row.value("details").toString().contains(password));
        // Lets events still in the queue be handled first, so that a line on its way to the log
        // pane is there when the pane is searched.
        QApplication::processEvents();
        EXPECT_FALSE(win.w->desk().logs.patch_log->toPlainText().contains(password));

        win.open_settings([&](SettingsDialog* d) {
            EXPECT_EQ(d->team_password_entry->text(), password); // masked, for this run
        });
    }
    // The address comes back from the file while the password field is empty, which shows that the
    // password lived in the first window's session.
    Window restarted;
    restarted.open_settings([&](SettingsDialog* d) {
        EXPECT_EQ(d->fields["journal_url"]->text(), url);
        EXPECT_EQ(d->team_password_entry->text(), "");
    });
}

// An address with a password in it, or that is not a libpq URI, is refused with a French
// message; the dialog stays open with what was typed, and nothing is saved until it is mended.
TEST(SettingsDialog, RefusedTeamAddressKeepsTheDialogOpen) {
    struct Case {
        const char* url;
        // The start of the expected text, compared with startsWith, so the box may say more after
        // it.
        const char* message;
    };
    // A password outranks other faults: the address with an unclosed bracket and `password=pw`
    // gets the password message, and the same address without it gets the bracket message. In
    // `op1:pa/pw@` the slash is part of the password, which must still be recognised.
    const Case cases[] = {
        {"postgresql://op1:pw@db.example.net/patching",
         "Journal d'équipe : l'adresse contient un mot de passe"},
        {"postgresql://op1@db.example.net/patching?password=pw",
         "Journal d'équipe : l'adresse contient un mot de passe"},
        // libpq cannot read it and would quote it whole, password included.
        {"postgresql://op1:pw@[db.example.net/patching",
         "Journal d'équipe : l'adresse contient un mot de passe"},
        {"postgresql://op1@[db.example.net/patching?password=pw",
         "Journal d'équipe : l'adresse contient un mot de passe"},
        {"postgresql://op1:pa/pw@db.example.net/patching",
         "Journal d'équipe : l'adresse contient un mot de passe"},
        {"postgresql://op1@[db.example.net/patching",
         "Journal d'équipe : adresse invalide (crochet fermant manquant autour de l'adresse "
         "IPv6)"},
        {"host=db.example.net dbname=patching",
         "Journal d'équipe : adresse invalide (une adresse libpq commence par postgresql://)"},
        {"db.example.net/patching",
         "Journal d'équipe : adresse invalide (une adresse libpq commence par postgresql://)"},
        {"postgresql://op1@db.example.net/patching?sslmode=verify-full&bogus=1",
         "Journal d'équipe : adresse invalide (paramètre inconnu)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TempHome home;
        Window win;
        const Settings before = win.w->session.settings;
        // Declared outside the callback so that the text outlives both the message box and the
        // dialog. If no box appears it stays empty and the startsWith check fails.
        QString shown;
        win.open_settings([&](SettingsDialog* d) {
            type_over(d->fields["journal_url"], c.url);
            // Armed before the save is clicked, because the box opens during that click and has to
            // be accepted before the test can go on.
            when_shown<QMessageBox>([&](QMessageBox* box) {
                shown = box->text();
                box->accept();
            });
            d->save_button->click();
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(d->result);
            EXPECT_EQ(d->fields["journal_url"]->text(), c.url);
            // Mended, it saves.
            type_over(d->fields["journal_url"], "postgresql://op1@127.0.0.1:1/patching");
            d->save_button->click();
            EXPECT_FALSE(d->isVisible());
        });
        EXPECT_TRUE(shown.startsWith(c.message)) << shown.toStdString();
        // One search serves all the rows: the passwords in the table contain "pw", and the
        // expected French messages do not.
        EXPECT_FALSE(shown.contains("pw")) << "the password is not repeated";
        EXPECT_EQ(before.text("journal_url"), "");
        EXPECT_EQ(win.w->session.settings.text("journal_url"),
                  "postgresql://op1@127.0.0.1:1/patching");
    }
}
