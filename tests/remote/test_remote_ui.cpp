// The desk's keys, vault password and password prompt.
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "app/quillon_v2.h"
#include "core/patching/patch_jobs.h"
#include "support/desk_parts.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

namespace {

// Acts on the next modal dialog as soon as it shows; `seen` tells whether one showed. Delete the
// returned watcher to stop waiting.
QTimer* on_next_dialog(std::function<void(QDialog*)> act, bool* seen = nullptr) {
    // A modal dialog blocks its caller, so the watcher must be set up before the call that opens
    // the dialog; its ticks then arrive through the dialog's own event loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        // Stopped before acting, since the action can run events and another tick would then act a
        // second time.
        timer->stop();
        // The timer is still emitting its signal here, so it cannot be deleted on the spot.
        timer->deleteLater();
        if (seen)
            *seen = true;
        act(dlg);
    });
    timer->start();
    return timer;
}

void type_and_enter(QDialog* dlg, const QString& text) {
    auto* entry = dlg->findChild<QLineEdit*>();
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
}

// The order of members matters: root is built before the desk that takes its address, and
// destroyed after it.
struct Window {
    QMainWindow root;
    QuillonV2 w{&root, nullptr, AccountRow{{"username", "op1"}, {"role", "operator"}},
                test_deployment()};
};

// The credentials of an operator's desk by themselves, with the settings of the home.
struct Vault {
    // Runs once all members are built, so the settings are replaced inside the session that
    // credentials was already given.
    Vault() {
        session.settings = load_settings(session.deployment);
        session._reload_keys();
    }
    QMainWindow root;
    Session session{nullptr, AccountRow{{"username", "op1"}, {"role", "operator"}},
                    test_deployment()};
    // Declared after session because it takes two of its members. The password it obtains shows up
    // in session.cyb_pwd, where the tests read it.
    Credentials credentials{session.settings, session.cyb_pwd, &root};
};

} // namespace

TEST(RemoteUi, KeysLoadedAtConstructionAndReloaded) {
    TempHome home;
    Settings s(test_deployment());
    // The quotes around the path must not keep the key from loading, and the missing second file
    // must leave pkey2 empty without stopping the desk.
    s.set("keyfile", '"' + test_key_path(KeyType::Rsa) + '"');
    s.set("keyfile2", home.file("missing.pem"));
    // Saved before the window is built, because the keys are loaded during construction.
    save_settings(s);
    Window win;
    EXPECT_TRUE(win.w.session.pkey);
    EXPECT_FALSE(win.w.session.pkey2);
    // Changed in memory only. The reload must drop the key whose path is now empty as well as load
    // the new one.
    win.w.session.settings.set("keyfile", "");
    win.w.session.settings.set("keyfile2", test_key_path(KeyType::Ecdsa));
    win.w.session._reload_keys();
    EXPECT_FALSE(win.w.session.pkey);
    EXPECT_TRUE(win.w.session.pkey2);
}

TEST(RemoteUi, PromptReturnsTrimmedTextOrAbsent) {
    TempHome home;
    Vault v;
    on_next_dialog([](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Titre");
        EXPECT_EQ(dlg->size(), QSize(400, 140));
        EXPECT_EQ(dlg->findChild<QLabel*>()->text(), "Libellé :");
        auto* entry = dlg->findChild<QLineEdit*>();
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dlg->focusWidget(), entry);
        type_and_enter(dlg, "  secret  ");
    });
    EXPECT_EQ(v.credentials._prompt_password("Titre", "Libellé :"),
              std::optional<QString>("secret"));

    // Confirming an empty entry gives an empty text, while closing the dialog gives no value at
    // all, so callers can tell the two apart.
    on_next_dialog([](QDialog* dlg) { dlg->findChild<QPushButton*>()->click(); });
    EXPECT_EQ(v.credentials._prompt_password("Titre", "Libellé :"), std::optional<QString>(""));

    on_next_dialog([](QDialog* dlg) { dlg->close(); });
    EXPECT_EQ(v.credentials._prompt_password("Titre", "Libellé :"), std::nullopt);
}

TEST(RemoteUi, EnsureVaultPassword) {
    TempHome home;
    Vault v;

    // No patch tab: the prompt asks, with the vault account in its label.
    on_next_dialog([](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "CyberArk PSMP");
        EXPECT_EQ(dlg->findChild<QLabel*>()->text(), "Mot de passe CyberArk (CYB_TEST) :");
        dlg->close();
    });
    EXPECT_FALSE(v.credentials._ensure_psmp_pwd());
    // Blanks are trimmed to nothing, which counts as no password: the call fails and the session
    // keeps none.
    on_next_dialog([](QDialog* dlg) { type_and_enter(dlg, "   "); });
    EXPECT_FALSE(v.credentials._ensure_psmp_pwd());
    EXPECT_FALSE(v.session.cyb_pwd);

    // The patch tab's field is used when it holds text.
    QLineEdit field;
    v.credentials.set_vault_field(&field);
    field.setText("  from-field ");
    // No watcher is waiting here, so a prompt would block the test; the field's trimmed text has
    // to be enough.
    EXPECT_TRUE(v.credentials._ensure_psmp_pwd());
    EXPECT_EQ(v.session.cyb_pwd, std::optional<QString>("from-field"));

    // Already known: no prompt.
    bool seen = false;
    // If a prompt did open, this would close it and set the flag, so the test would fail instead
    // of hanging.
    QTimer* watcher = on_next_dialog([](QDialog* dlg) { dlg->close(); }, &seen);
    EXPECT_TRUE(v.credentials._ensure_psmp_pwd());
    // Leaves time for several ticks of the 10 ms timer.
    QTest::qWait(50);
    EXPECT_FALSE(seen);
    // A watcher that never fired has not deleted itself, and would close the next dialog before
    // the password is typed.
    delete watcher;

    // Blank field: the prompt's answer is kept and written into the field.
    v.session.cyb_pwd.reset();
    // Both the stored password and the field must be empty, as either one would answer before the
    // prompt.
    field.clear();
    seen = false;
    on_next_dialog([](QDialog* dlg) { type_and_enter(dlg, "typed-pass"); }, &seen);
    EXPECT_TRUE(v.credentials._ensure_psmp_pwd());
    EXPECT_TRUE(seen);
    EXPECT_EQ(v.session.cyb_pwd, std::optional<QString>("typed-pass"));
    EXPECT_EQ(field.text(), "typed-pass");
}

TEST(RemoteUi, VaultPasswordLeavesNoTraceInTheHome) {
    TempHome home;
    // A text found nowhere else, so a match in a file can only be this password.
    const QString secret = "Vault-S3cret-Unique-71";
    Vault v;
    SshdPeer tools;
    v.session.settings.set("target_user", "doradezad");
    // The accepted login joins the vault account, the target user and the host with @ signs, hence
    // the target_user setting above.
    BastionPeer bastion(
        {.password = secret, .accept = {"CYB_TEST@doradezad@srv01"}, .tools = &tools});
    ASSERT_TRUE(bastion.ok() && tools.ok());
    on_next_dialog([&](QDialog* dlg) { type_and_enter(dlg, secret); });
    ASSERT_TRUE(v.credentials._ensure_psmp_pwd());
    ConnectResult r =
        ssh_connect("srv01", "Production", remote_options(v.session.settings, v.session.deployment),
                    v.session.pkey, v.session.pkey2, v.session.cyb_pwd,
                    bastion.options(QString(), "psmp.example.test"));
    ASSERT_TRUE(r.client);
    EXPECT_EQ(run_cmd(*r.client, "echo done", 5).out, "done");
    r.client.reset();
    // Saved while the session holds the password, so a copy slipping into the settings would be
    // found below.
    save_settings(v.session.settings);

    int files = 0;
    // The Hidden flag is needed because the files of interest have names that start with a dot.
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        ++files;
        EXPECT_FALSE(data.contains(secret.toUtf8())) << f.fileName().toStdString();
        // Searches for the UTF-16 form as well, at two bytes per unit. The array only points into
        // secret, which outlives it.
        EXPECT_FALSE(data.contains(QByteArray::fromRawData(
            reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2)));
    }
    // The settings file and the known-hosts store were written, so there was something to search.
    EXPECT_TRUE(QFile::exists(home.file(".quillon_settings.json")));
    EXPECT_TRUE(QFile::exists(home.file(".quillon_known_hosts")));
    // Guards against a search that passes because it opened no files.
    EXPECT_GE(files, 2);
}
