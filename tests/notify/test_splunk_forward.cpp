// Audit events of the main window reach the collector: from the UI thread, from a worker, after
// the settings dialog switched forwarding on, and never at the cost of the audit record.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>
#include <atomic>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/base/deployment.h"
#include "core/notify/splunk.h"
#include "gui/settings/settings_dialog.h"
#include "patching/patch_fixture.h" // wait_until
#include "support/admin_window.h"
#include "support/desk_parts.h"
#include "support/https_peers.h"
#include "support/modal_driver.h"
#include "support/temp_home.h"

namespace {

// What the tests share: a collector switched on in the settings, and how each attempt ended.
class ForwardingBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_pki().ok()) << test_pki().error.toStdString();
        deployment.vsphere_ca_file = test_pki().ca_cert; // the deployment's extra CA file
        db = std::make_unique<Database>(default_db_path(), deployment.admin_seed_password);
    }
    void listen() {
        notices->splunk_done = [this](const SplunkOutcome& o) {
            last_code = o.curl_code;
            ++attempts;
        };
    }
    void TearDown() override {
        // No forwarding thread may outlive the window it reports to.
        EXPECT_TRUE(wait_until([this] { return attempts.load() >= expected_attempts; }));
    }
    void switch_on(const QString& url) {
        session->settings.set("splunk_enabled", "true");
        session->settings.set("splunk_url", url);
        session->settings.set("_splunk_token_session", "tok-ui");
        session->settings.set("proxy_url", "");
    }

    TempHome home;
    Deployment deployment = test_deployment();
    QMainWindow root;
    std::unique_ptr<Database> db;
    Session* session = nullptr;
    Notices* notices = nullptr;
    Auditor* auditor = nullptr;
    std::atomic<int> attempts{0};
    std::atomic<int> last_code{-1};
    int expected_attempts = 0;
};

// The whole window: the settings dialog and its save.
class Forwarding : public ForwardingBase {
protected:
    void SetUp() override {
        ForwardingBase::SetUp();
        w = std::make_unique<QuillonV2>(&root, db.get(), admin_account(*db), deployment);
        session = &w->session;
        notices = &w->desk().notices;
        auditor = &w->desk().auditor;
        listen();
    }
    void TearDown() override {
        ForwardingBase::TearDown();
        w.reset();
    }
    std::unique_ptr<QuillonV2> w;
};

// The audit trail and the notices by themselves, for the store's administrator.
class ForwardingAlone : public ForwardingBase {
protected:
    void SetUp() override {
        ForwardingBase::SetUp();
        own_session = std::make_unique<Session>(db.get(), admin_account(*db), deployment);
        own_session->settings = load_settings(deployment);
        own_notices = std::make_unique<Notices>(
            Notices::Fields{own_session->settings, own_session->current_user,
                            own_session->_dryrun_active, own_session->deployment},
            logs, &root);
        own_auditor = std::make_unique<Auditor>(own_session->db, own_session->current_user,
                                                *own_notices, &root);
        session = own_session.get();
        notices = own_notices.get();
        auditor = own_auditor.get();
        listen();
    }
    void TearDown() override {
        ForwardingBase::TearDown();
        own_auditor.reset();
        own_notices.reset();
    }
    std::unique_ptr<Session> own_session;
    LogPanes logs;
    std::unique_ptr<Notices> own_notices;
    std::unique_ptr<Auditor> own_auditor;
};

} // namespace

TEST_F(ForwardingAlone, EventsFromTheUiThreadAndFromAWorkerArrive) {
    CollectorPeer collector({.cert = test_pki().server_cert, .key = test_pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    switch_on(collector.url());
    expected_attempts = 2;
    auditor->audit("LOAD_EXCEL", "C:\\Planning\\Sem 3 é.xlsx");
    std::thread([this] { auditor->audit("SNAP_CREATE", "srv01 | TEKO_x | OK"); }).join();
    ASSERT_TRUE(collector.wait_for_requests(2, 30000));

    QStringList actions;
    for (const ReceivedRequest& r : collector.requests()) {
        EXPECT_EQ(r.header("Authorization"), "Splunk tok-ui");
        const auto j = nlohmann::ordered_json::parse(r.body.toStdString());
        EXPECT_EQ(j["host"], QSysInfo::machineHostName().toStdString());
        const auto& e = j["event"];
        std::vector<std::string> keys;
        for (auto it = e.begin(); it != e.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"action", "user", "details", "timestamp"}));
        EXPECT_EQ(e["user"], "admin");
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)")
                        .match(QString::fromStdString(e["timestamp"]))
                        .hasMatch());
        actions << QString::fromStdString(e["action"]) + " " + QString::fromStdString(e["details"]);
    }
    actions.sort(); // the two threads may arrive in either order
    EXPECT_EQ(actions, (QStringList{"LOAD_EXCEL C:\\Planning\\Sem 3 é.xlsx",
                                    "SNAP_CREATE srv01 | TEKO_x | OK"}));
}

TEST_F(Forwarding, TheSettingsDialogSwitchesItOn) {
    CollectorPeer collector({.cert = test_pki().server_cert, .key = test_pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    // The save's own record, made with forwarding on, and the next one.
    expected_attempts = 2;
    when_shown<SettingsDialog>([&](SettingsDialog* d) {
        d->splunk_check->setChecked(true);
        d->fields["splunk_url"]->setText(collector.url() + "/");
        d->fields["proxy_url"]->clear();
        QTest::keyClicks(d->token_entry, " tok-typed ");
        d->save_button->click();
    });
    root.findChild<QPushButton*>("settings_button")->click();
    auditor->audit("MARK_EXCEL", "2 serveurs marques, sheet=S03");
    ASSERT_TRUE(collector.wait_for_requests(2, 30000));
    QStringList actions;
    for (const ReceivedRequest& r : collector.requests()) {
        EXPECT_EQ(r.header("Authorization"), "Splunk tok-typed");
        EXPECT_EQ(r.path, "/services/collector/event");
        actions << QString::fromStdString(
            nlohmann::ordered_json::parse(r.body.toStdString())["event"]["action"]);
    }
    actions.sort(); // the two threads may arrive in either order
    EXPECT_EQ(actions, (QStringList{"MARK_EXCEL", "SETTINGS_CHANGED"}));
}

TEST_F(ForwardingAlone, ASilentCollectorDoesNotHoldUpTheRecord) {
    CollectorPeer silent({.cert = test_pki().server_cert,
                          .key = test_pki().server_key,
                          .answer = CollectorPeer::Options::Answer::never});
    ASSERT_TRUE(silent.ok()) << silent.error().toStdString();
    switch_on(silent.url());
    expected_attempts = 1;
    QElapsedTimer attempt;
    std::atomic<qint64> attempt_ms{-1};
    notices->splunk_done = [&](const SplunkOutcome& o) {
        attempt_ms = attempt.elapsed();
        last_code = o.curl_code;
        ++attempts;
    };

    attempt.start();
    auditor->audit("REBOOT", "srv01 | reboot dans 15s");
    const qint64 audit_ms = attempt.elapsed();
    // Recorded, and returned, while the attempt is still under way.
    EXPECT_EQ(attempts.load(), 0);
    EXPECT_EQ(db->get_logs(1).first().value("action").toString(), "REBOOT");

    ASSERT_TRUE(silent.wait_for_requests(1, 30000)); // the collector has it and stays silent
    ASSERT_TRUE(wait_until([&] { return attempts.load() == 1; }));
    EXPECT_EQ(last_code.load(), CURLE_OPERATION_TIMEDOUT);
    // The record is written before, and without, any wait on the collector.
    EXPECT_LT(audit_ms, 1000);
    // The attempt ends at the 5-second time-out, a little after the request went out.
    EXPECT_GE(attempt_ms.load(), SPLUNK_TIMEOUT_MS);
    EXPECT_LT(attempt_ms.load(), SPLUNK_TIMEOUT_MS + 3000);
}

// A save records which settings changed, by name: never a password's or a token's value.
TEST_F(Forwarding, ASaveRecordsTheNamesOfTheKeysItChanged) {
    const auto save = [&](const std::function<void(SettingsDialog*)>& edit) {
        when_shown<SettingsDialog>([&](SettingsDialog* d) {
            edit(d);
            d->save_button->click();
        });
        root.findChild<QPushButton*>("settings_button")->click();
    };
    save([](SettingsDialog* d) {
        d->fields["timeout"]->setText("42");
        d->vs_pwd_entry->setText("vc-secret-1");
        d->token_entry->setText("tok-secret-2");
    });
    QList<QVariantMap> logs = db->get_logs();
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs[0].value("action").toString(), "SETTINGS_CHANGED");
    EXPECT_EQ(logs[0].value("username").toString(), "admin");
    EXPECT_EQ(logs[0].value("details").toString(),
              "timeout, splunk_token, _vs_pwd_session, _splunk_token_session");

    save([](SettingsDialog*) {}); // nothing changed: nothing recorded
    save([](SettingsDialog* d) { d->fields["patcher"]->setText(" jdupont "); });
    logs = db->get_logs();
    ASSERT_GE(logs.size(), 3);
    EXPECT_EQ(logs[0].value("details").toString(), "patcher");
    EXPECT_EQ(logs[1].value("action").toString(), "SETTINGS_CHANGED");
    EXPECT_EQ(logs[2].value("action").toString(), "APP_START");
    for (const QVariantMap& row : logs)
        for (const char* secret : {"vc-secret-1", "tok-secret-2"})
            EXPECT_FALSE(row.value("details").toString().contains(secret));
}

// Switching forwarding off is the last event the collector receives: it learns why the events
// stop.
TEST_F(Forwarding, SwitchingItOffIsTheLastEventForwarded) {
    CollectorPeer collector({.cert = test_pki().server_cert, .key = test_pki().server_key});
    ASSERT_TRUE(collector.ok()) << collector.error().toStdString();
    switch_on(collector.url());
    session->settings.set("splunk_token", "tok-ui"); // as a save of the dialog leaves it
    std::atomic<int> sent{0};
    notices->splunk_done = [&](const SplunkOutcome& o) {
        sent += o.attempted ? 1 : 0;
        ++attempts;
    };
    expected_attempts = 2;
    when_shown<SettingsDialog>([&](SettingsDialog* d) {
        d->splunk_check->setChecked(false);
        d->save_button->click();
    });
    root.findChild<QPushButton*>("settings_button")->click();
    auditor->audit("LOAD_EXCEL", "after the switch");
    ASSERT_TRUE(collector.wait_for_requests(1, 30000));
    ASSERT_TRUE(wait_until([&] { return attempts.load() == 2; }));
    EXPECT_EQ(sent.load(), 1);
    ASSERT_EQ(collector.requests().size(), 1);
    EXPECT_EQ(collector.requests()[0].header("Authorization"), "Splunk tok-ui");
    const auto j = nlohmann::ordered_json::parse(collector.requests()[0].body.toStdString());
    EXPECT_EQ(j["event"]["action"], "SETTINGS_CHANGED");
    EXPECT_EQ(j["event"]["details"], "splunk_enabled");
}
