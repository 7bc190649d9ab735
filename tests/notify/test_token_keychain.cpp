// The collector token kept in a real Secret Service: gnome-keyring, started by the test on the
// D-Bus session that CTest opens for it (dbus-run-session), with a keyring in a folder of its own.
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/base/deployment.h"
#include "core/notify/splunk_token.h"
#include "core/notify/splunk_token_store.h"
#include "gui/notify/splunk_token_ui.h"
#include "gui/settings/settings_dialog.h"
#include "support/admin_window.h"
#include "support/desk_parts.h"
#include "support/https_peers.h"
#include "support/keyring.h"
#include "support/modal_driver.h"
#include "support/temp_home.h"

namespace {

constexpr int WAIT_MS = 15000;

// The next answer of a store operation, as (token, error) for a read or ("", error) otherwise.
template <class Signal> QList<QVariant> answer_of(SplunkTokenStore* store, Signal signal) {
    QSignalSpy spy(store, signal);
    EXPECT_TRUE(spy.wait(WAIT_MS)) << "the store did not answer";
    return spy.isEmpty() ? QList<QVariant>{} : spy.takeFirst();
}

QString read_token(const QString& service, QString* error = nullptr) {
    SplunkTokenStore store(nullptr, service);
    QSignalSpy spy(&store, &SplunkTokenStore::read_done);
    store.read();
    EXPECT_TRUE(spy.wait(WAIT_MS));
    if (spy.isEmpty())
        return QStringLiteral("<no answer>");
    if (error)
        *error = spy.first().value(1).toString();
    return spy.first().value(0).toString();
}

// A main window over a home whose settings switch forwarding on; the start-up read of the store
// has answered when the constructor returns.
class Window {
public:
    explicit Window(TempHome& home) {
        QFile f(home.file(QStringLiteral(".quillon_settings.json")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"splunk_enabled": "true", "splunk_url": "https://collector.example.test"})");
        f.close();
        db = std::make_unique<Database>(default_db_path(), test_deployment().admin_seed_password);
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("admin"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        root = std::make_unique<QMainWindow>();
        app = new QuillonV2(root.get(), db.get(), user, test_deployment());
        root->show();
        QSignalSpy read(app->desk().notices.token_store, &SplunkTokenStore::read_done);
        EXPECT_TRUE(read.wait(WAIT_MS)) << "the start-up read did not answer";
        QApplication::processEvents();
    }
    bool warning_shown() const {
        auto* w = root->findChild<SplunkTokenWarning*>();
        EXPECT_TRUE(w);
        return w && w->isVisible();
    }
    // Opens the settings dialog, lets `fill` edit it, saves.
    void save_settings_with(std::function<void(SettingsDialog*)> fill) {
        when_shown<SettingsDialog>([fill](SettingsDialog* d) {
            fill(d);
            d->save_button->click();
        });
        app->_open_settings();
    }
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    QuillonV2* app = nullptr;
};

} // namespace

TEST(TokenStore, KeepsReadsAndForgets) {
    NEED_KEYRING();
    const QString service = QStringLiteral("quillon-test-store");
    SplunkTokenStore store(nullptr, service);
    store.keep(QStringLiteral("tok-1 é"));
    EXPECT_EQ(answer_of(&store, &SplunkTokenStore::keep_done).value(0).toString(), "");
    EXPECT_TRUE(store.holds_token());

    QString error = QStringLiteral("?");
    EXPECT_EQ(read_token(service, &error), "tok-1 é");
    EXPECT_EQ(error, "");

    store.forget();
    EXPECT_EQ(answer_of(&store, &SplunkTokenStore::forget_done).value(0).toString(), "");
    EXPECT_FALSE(store.holds_token());
    error = QStringLiteral("?");
    EXPECT_EQ(read_token(service, &error), "");
    EXPECT_EQ(error, "") << "an absent entry is no error";
}

// Without a D-Bus session there is no Secret Service to ask: every operation says so at once,
// and nothing tries to launch a bus.
TEST(TokenStore, WithoutASessionBusEveryAnswerSaysSo) {
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    SplunkTokenStore store(nullptr, QStringLiteral("quillon-test-nobus"));
    store.read();
    const QList<QVariant> read = answer_of(&store, &SplunkTokenStore::read_done);
    store.keep(QStringLiteral("tok"));
    const QList<QVariant> kept = answer_of(&store, &SplunkTokenStore::keep_done);
    store.forget();
    const QList<QVariant> forgotten = answer_of(&store, &SplunkTokenStore::forget_done);
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    EXPECT_EQ(read.value(0).toString(), "");
    EXPECT_EQ(read.value(1).toString(), "pas de session D-Bus");
    EXPECT_EQ(kept.value(0).toString(), "pas de session D-Bus");
    EXPECT_EQ(forgotten.value(0).toString(), "pas de session D-Bus");
    EXPECT_FALSE(store.holds_token());
}

// Forwarding on and no token: the header says so, until a token is typed.
TEST(TokenWarning, ShownWhileForwardingHasNoToken) {
    TempHome home;
    Window w(home);
    EXPECT_TRUE(w.warning_shown());
    EXPECT_EQ(w.root->findChild<SplunkTokenWarning*>()->text(), "Splunk : jeton manquant");
    w.save_settings_with([](SettingsDialog* d) { d->token_entry->setText("tok-typed"); });
    EXPECT_FALSE(w.warning_shown());
    w.save_settings_with([](SettingsDialog* d) { d->splunk_check->setChecked(false); });
    w.save_settings_with([](SettingsDialog* d) { d->token_entry->clear(); });
    EXPECT_FALSE(w.warning_shown()) << "forwarding is off";
}

// A store that cannot keep the token says so in one French sentence, the cause in parentheses.
TEST(TokenWarning, AStoreThatCannotKeepTheTokenSaysWhy) {
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    TempHome home;
    QString shown;
    {
        Window w(home);
        QSignalSpy kept(w.app->desk().notices.token_store, &SplunkTokenStore::keep_done);
        when_shown<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        w.save_settings_with([](SettingsDialog* d) {
            d->token_entry->setText("tok-kept");
            d->keep_token_check->setChecked(true);
        });
        EXPECT_TRUE(kept.wait(WAIT_MS));
    }
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    EXPECT_EQ(shown.toStdString(), "Le jeton n'a pas pu être conservé dans le coffre du système "
                                   "(pas de session D-Bus).");
}

// Kept at the operator's request, the token comes back at the next start, from the store and
// never from the settings file; unticking the box forgets it.
TEST(TokenWarning, KeptTokenComesBackAfterARestart) {
    NEED_KEYRING();
    TempHome home;
    {
        Window w(home);
        ASSERT_TRUE(w.warning_shown());
        QSignalSpy kept(w.app->desk().notices.token_store, &SplunkTokenStore::keep_done);
        w.save_settings_with([](SettingsDialog* d) {
            EXPECT_FALSE(d->keep_token_check->isChecked());
            d->token_entry->setText("tok-kept");
            d->keep_token_check->setChecked(true);
        });
        ASSERT_TRUE(kept.wait(WAIT_MS));
        EXPECT_EQ(kept.first().value(0).toString(), "");
        EXPECT_FALSE(w.warning_shown());
    }
    QFile file(home.file(QStringLiteral(".quillon_settings.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("tok-kept"));
    file.close();
    {
        Window w(home); // the next start
        EXPECT_EQ(splunk_token_in_use(w.app->session.settings), "tok-kept");
        EXPECT_FALSE(w.warning_shown());
        QSignalSpy forgotten(w.app->desk().notices.token_store, &SplunkTokenStore::forget_done);
        w.save_settings_with([](SettingsDialog* d) {
            EXPECT_TRUE(d->keep_token_check->isChecked());
            EXPECT_EQ(d->token_entry->text(), "tok-kept");
            d->keep_token_check->setChecked(false);
        });
        ASSERT_TRUE(forgotten.wait(WAIT_MS));
        EXPECT_EQ(forgotten.first().value(0).toString(), "");
    }
    Window w(home);
    EXPECT_TRUE(w.warning_shown());
    EXPECT_EQ(read_token(QString::fromLatin1(SplunkTokenStore::SERVICE)), "");
}

// ---- events recorded before the kept token is read ----------------------------------------

namespace {

// Forwarding to `collector`, trusted through the deployment's CA file, with the token in the
// credential store (`token`) or none there (empty).
class StartWithKeptToken {
public:
    StartWithKeptToken(const CollectorPeer& collector, const QString& token) {
        deployment.vsphere_ca_file = test_pki().ca_cert;
        SplunkTokenStore store;
        if (token.isEmpty())
            store.forget();
        else
            store.keep(token);
        QSignalSpy done(&store, token.isEmpty() ? &SplunkTokenStore::forget_done
                                                : &SplunkTokenStore::keep_done);
        EXPECT_TRUE(done.wait(WAIT_MS));
        QFile f(home.file(QStringLiteral(".quillon_settings.json")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"splunk_enabled": "true", "splunk_url": "%1", "proxy_url": ""})")
                    .arg(collector.url())
                    .toUtf8());
        f.close();
    }
    ~StartWithKeptToken() {
        SplunkTokenStore store;
        QSignalSpy done(&store, &SplunkTokenStore::forget_done);
        store.forget(); // the other tests start without a kept token
        EXPECT_TRUE(done.wait(WAIT_MS));
    }
    TempHome home;
    Deployment deployment = test_deployment(); // the window's
};

} // namespace

// APP_START, and what is recorded before the store answers, wait for the kept token and go out
// with it; what comes after goes out at once.
TEST(TokenAtStart, EventsBeforeTheAnswerWaitForTheKeptToken) {
    NEED_KEYRING();
    ASSERT_TRUE(test_pki().ok()) << test_pki().error.toStdString();
    CollectorPeer collector({.cert = test_pki().server_cert, .key = test_pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    StartWithKeptToken start(collector, QStringLiteral("tok-kept"));
    AdminWindow a(start.deployment); // records APP_START, then asks the store
    a.w->desk().auditor.audit(QStringLiteral("LOAD_EXCEL"), QStringLiteral("before the answer"));
    QSignalSpy read(a.w->desk().notices.token_store, &SplunkTokenStore::read_done);
    ASSERT_TRUE(read.wait(WAIT_MS));
    a.w->desk().auditor.audit(QStringLiteral("MARK_EXCEL"), QStringLiteral("after the answer"));

    ASSERT_TRUE(collector.wait_for_requests(3, 30000));
    QStringList actions;
    for (const ReceivedRequest& r : collector.requests()) {
        EXPECT_EQ(r.header("Authorization"), "Splunk tok-kept");
        const QByteArray body = r.body;
        const QString action =
            QString::fromStdString(nlohmann::json::parse(body.toStdString())["event"]["action"]);
        actions << action;
    }
    actions.sort(); // each event has its own thread
    EXPECT_EQ(actions, (QStringList{"APP_START", "LOAD_EXCEL", "MARK_EXCEL"}));
    QApplication::processEvents();
    EXPECT_FALSE(a.w->desk().logs.patch_log->toPlainText().contains("Splunk"));
}

// No token in the store: the events that waited are dropped, and the patch log says so.
TEST(TokenAtStart, WithoutAKeptTokenTheWaitingEventsAreDroppedWithALine) {
    NEED_KEYRING();
    ASSERT_TRUE(test_pki().ok()) << test_pki().error.toStdString();
    CollectorPeer collector({.cert = test_pki().server_cert, .key = test_pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    StartWithKeptToken start(collector, QString());
    AdminWindow a(start.deployment);
    std::atomic<int> outcomes{0};
    a.w->desk().notices.splunk_done = [&](const SplunkOutcome&) { ++outcomes; };
    a.w->desk().auditor.audit(QStringLiteral("LOAD_EXCEL"), QStringLiteral("before the answer"));
    QSignalSpy read(a.w->desk().notices.token_store, &SplunkTokenStore::read_done);
    ASSERT_TRUE(read.wait(WAIT_MS));
    QApplication::processEvents();
    EXPECT_TRUE(a.w->desk().logs.patch_log->toPlainText().contains(
        "Splunk : 2 événement(s) du démarrage non transmis (aucun jeton dans le coffre du "
        "système)"))
        << a.w->desk().logs.patch_log->toPlainText().toStdString();
    EXPECT_EQ(outcomes.load(), 0) << "nothing was handed to the network";
    EXPECT_EQ(collector.requests().size(), 0);
    // The audit log has them all the same.
    EXPECT_EQ(a.db->get_logs(1).value(0).value("action").toString(), "LOAD_EXCEL");
}
