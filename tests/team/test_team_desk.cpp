// The team journal from the whole window, against a real PostgreSQL server: the address and
// password typed in the settings dialog, the header's line and the log for each way the team's
// database can be refused or lost, and the desk's own journal going on meanwhile; the password
// kept in the system's credential store across a restart.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <memory>

#include "core/accounts/database.h"
#include "core/base/secret_store.h"
#include "core/journal/run_journal.h"
#include "core/team/team_schema.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/settings/settings_dialog.h"
#include "gui/team/team_desk.h"
#include "gui/team/team_password_keeper.h"
#include "gui/team/team_status_label.h"
#include "reports/report_test_entries.h"
#include "support/admin_window.h"
#include "support/https_peers.h"
#include "support/keyring.h"
#include "support/modal_driver.h"
#include "support/postgres_suite.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace {

const QString PASSWORD = QStringLiteral("mdp-équipe-7c1e");
constexpr int WAIT_MS = 30000;

// The whole window of the seed administrator over a home of its own.
struct TeamWindow {
    TempHome home;
    AdminWindow a;

    TeamStatusLabel* header() const { return a.root.findChild<TeamStatusLabel*>("team_status"); }
    QString patch_log() const { return a.w->desk().logs.patch_log->toPlainText(); }

    // Types the address and the password in the settings dialog, ticks the box that keeps the
    // password or not, and saves.
    void set_team(const QString& url, const QString& password, bool keep = false) {
        when_shown<SettingsDialog>([&](SettingsDialog* d) {
            d->fields.value("journal_url")->setText(url);
            d->team_password_entry->setText(password);
            d->keep_team_password_check->setChecked(keep);
            d->save_button->click();
        });
        a.root.findChild<QPushButton*>("settings_button")->click();
    }
    TeamPasswordKeeper& keeper() const { return a.w->desk().team.password_keeper(); }
    // Waits until the header shows `text`.
    bool header_becomes(const QString& text) const {
        return QTest::qWaitFor([&] { return header()->text() == text; }, WAIT_MS);
    }
    // A run with one result, written to the desk's own journal; its id.
    qint64 write_locally(const QString& server) const {
        RunJournal* store = a.w->desk().journal.store();
        RunStart start;
        start.username = QStringLiteral("admin");
        start.patcher = QStringLiteral("oPS-A");
        start.started_at = QDateTime::currentDateTime();
        start.week = current_week_number();
        start.sheet = QStringLiteral("S%1").arg(start.week);
        start.dry_run = false;
        start.planned = 1;
        const qint64 run = store->open_run(start);
        store->record_result(run,
                             entry(server, QStringLiteral("OK"), QStringLiteral("PATCHED"),
                                   QStringLiteral("openssl: 1.0 -> 2.0")),
                             QDateTime::currentDateTime(), 0);
        return run;
    }
};

class TeamDeskTest : public PostgresSuite {
protected:
    static void SetUpTestSuite() {
        PostgresSuite::SetUpTestSuite();
        // With a session bus, every window of these tests reads a real credential store.
        (void)keyring();
    }
    void SetUp() override {
        ASSERT_TRUE(pg_->ok()) << pg_->error().toStdString();
        ASSERT_TRUE(test_pki().ok()) << test_pki().error.toStdString();
        qunsetenv("PGPASSWORD");
    }
    // A database of its own for the test, owned by a desk role of the same name.
    static QString fresh_database() {
        return PostgresSuite::fresh_database(QStringLiteral("desk"), PASSWORD);
    }
};

} // namespace

// Each way the team's database refuses the desk gives a French line in the header and in the
// log, and the desk's own journal goes on; the good address says "connecté" and its entries
// reach the team.
TEST_F(TeamDeskTest, HeaderAndLogSayWhyAndTheDeskGoesOnLocally) {
    const QString db = fresh_database();
    const QString newer = fresh_database();
    {
        TeamFailure why;
        auto c = TeamConnection::open({pg_->url(newer, newer), PASSWORD}, &why);
        ASSERT_TRUE(c) << why.detail.toStdString();
        prepare_team_schema(*c);
    }
    pg_->sql(QStringLiteral("UPDATE team_schema SET version = %1").arg(TEAM_SCHEMA_VERSION + 1),
             newer);
    const QString trusted = QStringLiteral("sslmode=verify-full&sslrootcert=") + pg_->ca_cert();
    struct Case {
        const char* name;
        QString url;
        QString password;
        QString header;
        QString log; // the start of the log's line; empty: no line
    };
    const Case cases[] = {
        {"connected", pg_->url(db, db, trusted), PASSWORD, QStringLiteral("Équipe : connecté"), {}},
        {"wrong password", pg_->url(db, db), QStringLiteral("pas-le-bon"),
         QStringLiteral("Équipe : mot de passe refusé"),
         QStringLiteral("Journal d'équipe : mot de passe refusé pour %1@localhost").arg(db)},
        {"certificate of an unknown authority",
         pg_->url(db, db,
                  QStringLiteral("sslmode=verify-full&sslrootcert=") + test_pki().other_ca_cert),
         PASSWORD, QStringLiteral("Équipe : certificat refusé"),
         QStringLiteral("Journal d'équipe : certificat du serveur refusé")},
        {"certificate for another name",
         QStringLiteral("postgresql://%1@127.0.0.1:%2/%1?%3").arg(db).arg(pg_->port()).arg(trusted),
         PASSWORD, QStringLiteral("Équipe : certificat refusé"),
         QStringLiteral("Journal d'équipe : certificat du serveur refusé")},
        {"newer schema", pg_->url(newer, newer), PASSWORD,
         QStringLiteral("Équipe : base plus récente que ce programme"),
         QStringLiteral("Journal d'équipe : la base est au schéma %1, ce programme ne connaît "
                        "que le %2 ; rien n'y est écrit")
             .arg(TEAM_SCHEMA_VERSION + 1)
             .arg(TEAM_SCHEMA_VERSION)},
        {"nobody listening",
         QStringLiteral("postgresql://%1@127.0.0.1:%2/%1").arg(db).arg(free_loopback_port()),
         PASSWORD, QStringLiteral("Équipe : injoignable"),
         QStringLiteral("Journal d'équipe injoignable : %1@127.0.0.1 (connexion refusée)").arg(db)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TeamWindow d;
        ASSERT_TRUE(d.header());
        EXPECT_FALSE(d.header()->isVisible()) << "no team journal set yet";
        d.a.root.show();
        d.set_team(c.url, c.password);
        EXPECT_TRUE(d.header_becomes(c.header)) << d.header()->text().toStdString();
        EXPECT_TRUE(d.header()->isVisible());
        if (!c.log.isEmpty())
            (void)QTest::qWaitFor([&] { return d.patch_log().contains(c.log); }, WAIT_MS);
        const QString log = d.patch_log();
        if (c.log.isEmpty()) {
            EXPECT_FALSE(log.contains("Journal d'équipe")) << log.toStdString();
        } else {
            EXPECT_TRUE(log.contains(c.log)) << log.toStdString();
            EXPECT_EQ(d.header()->toolTip().left(c.log.size()), c.log);
        }
        EXPECT_FALSE(log.contains(c.password));

        // The desk's own journal takes the run all the same.
        const qint64 run = d.write_locally(QStringLiteral("srv01"));
        EXPECT_EQ(d.a.w->desk().journal.store()->entries(run).size(), 1);
        if (c.log.isEmpty()) {
            EXPECT_TRUE(d.a.w->desk().team.wait_sent(WAIT_MS));
            EXPECT_EQ(pg_->sql("SELECT count(*) FROM team_results WHERE server = 'srv01'", db),
                      QStringList{"1"});
        } else {
            EXPECT_GT(d.a.w->desk().journal.store()->outbox_size(), 0) << "waiting to be sent";
        }
        d.a.root.hide();
    }
    EXPECT_EQ(pg_->sql("SELECT count(*) FROM team_runs", newer), QStringList{"0"});
}

// The database stops under a connected desk: the header turns red with the log's line, the
// desk's writes wait in its own journal, and go out once the database is back.
TEST_F(TeamDeskTest, StoppedDatabaseTurnsTheHeaderRedUntilItIsBack) {
    const QString db = fresh_database();
    TeamWindow d;
    d.a.root.show();
    d.set_team(pg_->url(db, db), PASSWORD);
    ASSERT_TRUE(d.header_becomes(QStringLiteral("Équipe : connecté")))
        << d.header()->text().toStdString();

    ASSERT_TRUE(pg_->stop_immediate());
    const qint64 run = d.write_locally(QStringLiteral("srv02"));
    // The run and its result wait, and the header counts them.
    EXPECT_TRUE(d.header_becomes(QStringLiteral("Équipe : injoignable — 2 en attente")))
        << d.header()->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return d.patch_log().contains("Journal d'équipe injoignable"); }, WAIT_MS))
        << d.patch_log().toStdString();
    EXPECT_EQ(d.a.w->desk().journal.store()->entries(run).size(), 1);
    EXPECT_GT(d.a.w->desk().journal.store()->outbox_size(), 0);

    ASSERT_TRUE(pg_->start());
    EXPECT_TRUE(d.header_becomes(QStringLiteral("Équipe : connecté")))
        << d.header()->text().toStdString();
    EXPECT_TRUE(d.a.w->desk().team.wait_sent(WAIT_MS));
    EXPECT_EQ(pg_->sql("SELECT count(*) FROM team_results WHERE server = 'srv02'", db),
              QStringList{"1"});
}

// While a team is set, what the desk writes waits for it whatever becomes of the sender: with
// an address refused (one the settings file held from before), the header counts it, and it
// goes out once a good address is saved.
TEST_F(TeamDeskTest, WritesWaitForTheTeamWhileItsAddressIsRefused) {
    const QString db = fresh_database();
    TeamWindow d;
    d.a.root.show();
    d.a.w->session.settings.set(QStringLiteral("journal_url"), QStringLiteral("pas une adresse"));
    d.a.w->desk().team.apply();
    ASSERT_TRUE(d.header_becomes(QStringLiteral("Équipe : adresse refusée")))
        << d.header()->text().toStdString();
    d.write_locally(QStringLiteral("srv05"));
    EXPECT_TRUE(d.header_becomes(QStringLiteral("Équipe : adresse refusée — 2 en attente")))
        << d.header()->text().toStdString();

    d.set_team(pg_->url(db, db), PASSWORD);
    EXPECT_TRUE(d.header_becomes(QStringLiteral("Équipe : connecté")))
        << d.header()->text().toStdString();
    EXPECT_TRUE(d.a.w->desk().team.wait_sent(WAIT_MS));
    EXPECT_EQ(pg_->sql("SELECT count(*) FROM team_results WHERE server = 'srv05'", db),
              QStringList{"1"});
}

// The claims name the operator of the moment: after a new `patcher` is saved, another desk
// reads that name on a server this desk holds.
TEST_F(TeamDeskTest, ClaimsNameThePatcherOfTheMoment) {
    const QString db = fresh_database();
    TeamWindow d;
    d.a.root.show();
    d.set_team(pg_->url(db, db), PASSWORD);
    ASSERT_TRUE(d.header_becomes(QStringLiteral("Équipe : connecté")))
        << d.header()->text().toStdString();
    when_shown<SettingsDialog>([](SettingsDialog* dlg) {
        dlg->fields.value("patcher")->setText(QStringLiteral("oPS-Relève"));
        dlg->save_button->click();
    });
    d.a.root.findChild<QPushButton*>("settings_button")->click();

    const std::shared_ptr<TeamClaims> mine = d.a.w->desk().team.claims();
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->claim(QStringLiteral("srv07")).outcome, Claim::Outcome::Granted);
    TeamClaims other(
        TeamTarget{pg_->url(db, db), PASSWORD},
        DeskIdentity{QStringLiteral("poste-B"), QStringLiteral("bob"), QStringLiteral("oPS-B")});
    const Claim seen = other.claim(QStringLiteral("srv07"));
    ASSERT_EQ(seen.outcome, Claim::Outcome::Held);
    EXPECT_EQ(seen.holder.patcher, QStringLiteral("oPS-Relève"));
}

// Kept at the operator's request, the password comes back from the credential store at the next
// start, never from the settings file, and the desk connects with it without first saying that
// it is missing; unticking the box forgets it.
TEST_F(TeamDeskTest, KeptPasswordComesBackAfterARestart) {
    NEED_KEYRING();
    const QString db = fresh_database();
    const QString url = pg_->url(db, db);
    TempHome home;
    const auto start = [] {
        auto d = std::make_unique<AdminWindow>();
        SecretStore* store = d->w->desk().team.password_keeper().store();
        EXPECT_TRUE(store);
        QSignalSpy read(store, &SecretStore::read_done);
        EXPECT_TRUE(read.wait(WAIT_MS)) << "the start-up read did not answer";
        return d;
    };
    const auto header_becomes = [](AdminWindow& a, const QString& text) {
        auto* h = a.root.findChild<TeamStatusLabel*>("team_status");
        const bool seen = QTest::qWaitFor([&] { return h->text() == text; }, WAIT_MS);
        EXPECT_TRUE(seen) << h->text().toStdString();
        return seen;
    };
    const auto save = [](AdminWindow& a, const std::function<void(SettingsDialog*)>& edit) {
        when_shown<SettingsDialog>([edit](SettingsDialog* d) {
            edit(d);
            d->save_button->click();
        });
        a.root.findChild<QPushButton*>("settings_button")->click();
    };
    {
        auto a = start();
        QSignalSpy kept(a->w->desk().team.password_keeper().store(), &SecretStore::keep_done);
        save(*a, [&](SettingsDialog* d) {
            EXPECT_FALSE(d->keep_team_password_check->isChecked());
            d->fields.value("journal_url")->setText(url);
            d->team_password_entry->setText(PASSWORD);
            d->keep_team_password_check->setChecked(true);
        });
        ASSERT_TRUE(kept.wait(WAIT_MS));
        EXPECT_EQ(kept.first().value(0).toString(), "");
        header_becomes(*a, QStringLiteral("Équipe : connecté"));
    }
    EXPECT_FALSE(read_file(settings_file_path()).contains(PASSWORD.toUtf8()));
    {
        auto a = start(); // the next start
        EXPECT_EQ(a->w->session.settings.text(TEAM_PASSWORD_KEY), PASSWORD);
        header_becomes(*a, QStringLiteral("Équipe : connecté"));
        EXPECT_FALSE(a->w->desk().logs.patch_log->toPlainText().contains("Journal d'équipe"))
            << a->w->desk().logs.patch_log->toPlainText().toStdString();
        QSignalSpy forgotten(a->w->desk().team.password_keeper().store(),
                             &SecretStore::forget_done);
        save(*a, [&](SettingsDialog* d) {
            EXPECT_TRUE(d->keep_team_password_check->isChecked());
            EXPECT_EQ(d->team_password_entry->text(), PASSWORD);
            d->keep_team_password_check->setChecked(false);
        });
        ASSERT_TRUE(forgotten.wait(WAIT_MS));
        EXPECT_EQ(forgotten.first().value(0).toString(), "");
    }
    auto a = start();
    EXPECT_EQ(a->w->session.settings.text(TEAM_PASSWORD_KEY), "");
    header_becomes(*a, QStringLiteral("Équipe : mot de passe manquant"));
}

// A credential store that cannot keep the password says so in the log, the cause in
// parentheses; the password still serves for this run.
TEST(TeamPassword, AStoreThatCannotKeepItSaysWhy) {
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        TeamWindow d;
        SecretStore* store = d.keeper().store();
        ASSERT_TRUE(store);
        QSignalSpy kept(store, &SecretStore::keep_done);
        d.set_team(QStringLiteral("postgresql://op1@127.0.0.1:1/patching"), PASSWORD, true);
        ASSERT_TRUE(kept.wait(WAIT_MS));
        QApplication::processEvents();
        EXPECT_TRUE(d.patch_log().contains(
            "Le mot de passe du journal d'équipe n'a pas pu être conservé dans le coffre du "
            "système (pas de session D-Bus)"))
            << d.patch_log().toStdString();
        EXPECT_FALSE(d.keeper().kept());
        EXPECT_EQ(d.a.w->session.settings.text(TEAM_PASSWORD_KEY), PASSWORD);
    }
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}
