// The main window's notice glue: settings and dry-run state read on the requesting thread, the
// file written on a thread of its own.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

#include "support/desk_parts.h"
#include "support/temp_home.h"

namespace {

// Keeps the UI thread's event loop turning until `pred` holds or ten seconds pass.
template <class Pred> bool wait_for(Pred pred) {
    QDeadlineTimer deadline(10000);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

ServerRecord record(const QString& server, const QString& domain, const QString& env) {
    ServerRecord r;
    r.server = server;
    r.domain = domain;
    r.env = env;
    return r;
}

class SendTeams : public ::testing::Test {
protected:
    void SetUp() override {
        root = new QMainWindow;
        session = std::make_unique<Session>(
            nullptr, AccountRow{{"username", "admin"}, {"role", "admin"}}, test_deployment());
        session->settings = load_settings(test_deployment());
        teams =
            std::make_unique<Notices>(Notices::Fields{session->settings, session->current_user,
                                                      session->_dryrun_active, session->deployment},
                                      logs, root);
        base = notices.filePath("sync/Teams");
        session->settings.set("sharepoint_notif_path", "  " + base + "  ");
        session->settings.set("patcher", "");
    }
    void TearDown() override {
        teams.reset();
        session.reset();
        delete root;
    }
    // Calls it from a worker thread, as the runs do.
    void send_from_worker(const ServerRecord& r, const QString& type) {
        bool returned = false;
        std::thread t([&] {
            teams->_send_teams_notification(r, type);
            returned = true;
        });
        // The worker needs the UI thread for the settings: keep the loop turning.
        wait_for([&] { return returned; });
        t.join();
    }
    QStringList files(const QString& route) const {
        return QDir(base + "/" + route).entryList(QDir::Files);
    }
    // The text of the one notice in `route`; empty while there is none. The writer thread may
    // have created the file and not yet written it, so callers wait for the text they expect.
    QString notice_text(const QString& route) const {
        const QStringList names = files(route);
        if (names.size() != 1)
            return QString();
        QFile f(base + "/" + route + "/" + names[0]);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TempHome home;
    QTemporaryDir notices;
    QString base;
    QMainWindow* root = nullptr;
    // The desk's notices by themselves, for an administrator.
    std::unique_ptr<Session> session;
    LogPanes logs;
    std::unique_ptr<Notices> teams;
};

TEST_F(SendTeams, WorkerNoticeLandsInItsRouteFolder) {
    session->_dryrun_active = false;
    send_from_worker(record("vrhbst01", "Viro Rodav", "Production"), "debut");
    const QString expected = "[BREVIK] : Intervenant(Admin) => Début d'intervention sur vrhbst01";
    wait_for([&] { return notice_text("fl_bst") == expected; });
    EXPECT_EQ(files("fl_bst").size(), 1);
    EXPECT_EQ(notice_text("fl_bst"), expected);
}

TEST_F(SendTeams, DryRunWritesNoNoticeOfAnyType) {
    session->_dryrun_active = true;
    const ServerRecord r = record("pg01", "Péage", "Recette");
    for (const char* type : {"debut", "fin", "reboot"})
        send_from_worker(r, type);
    // Then a real one, to know the writer had every chance to run.
    session->_dryrun_active = false;
    send_from_worker(record("pg02", "Péage", "Recette"), "fin");
    ASSERT_TRUE(wait_for([&] { return files("peage").size() == 1; }));
    EXPECT_TRUE(files("peage")[0].startsWith("fin_pg02_"));
    EXPECT_FALSE(QDir(base + "/dsi_general").exists());
}

TEST_F(SendTeams, NoBaseFolderNoNotice) {
    session->_dryrun_active = false;
    session->settings.set("sharepoint_notif_path", "   ");
    teams->_send_teams_notification(record("pg01", "Péage", "Recette"), "reboot");
    session->settings.set("sharepoint_notif_path", base);
    session->settings.set("patcher", "oPS-NORD");
    teams->_send_teams_notification(record("pg01", "Péage", "Recette"), "fin");
    ASSERT_TRUE(wait_for([&] { return notice_text("peage").contains("Intervenant(Ops-nord)"); }));
    EXPECT_EQ(files("peage").size(), 1);
    EXPECT_FALSE(QDir(base + "/dsi_general").exists());
}

} // namespace
