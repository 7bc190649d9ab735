#pragma once
// One tab of the desk without the whole window: a temporary home and account store, a hidden
// main window (the parent of every dialog), a session for one account and the desk's services,
// over the tests' deployment or the one given.
//
//     DeskFixture fx(QStringLiteral("admin"));   // an administrator's desk
//     UsersTab* users = fx.make<UsersTab>();
//     users->_refresh_users();
//
// The tab is built inside the window, as the shell builds it; the fixture waits for the
// session's run counters to reach zero before anything is destroyed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QThread>
#include <QVBoxLayout>
#include <memory>
#include <type_traits>

#include "app/desk_services.h"
#include "core/accounts/database.h"
#include "core/base/deployment.h"
#include "core/session/session.h"
#include "gui/accounts/audit_tab.h"
#include "gui/accounts/users_tab.h"
#include "gui/desk/log_panes.h"
#include "gui/patching/patch_tab.h"
#include "gui/postpatch/post_tab.h"
#include "gui/reports/report_tab.h"
#include "gui/snapshots/snapshot_desk.h"
#include "gui/workbook/mark_patched_ui.h"
#include "gui/workbook/servers_tab.h"
#include "support/temp_home.h"

// The workbook a tab reads when no servers tab is made: a fixed path and sheet.
struct FixedWorkbook : WorkbookSelection {
    QString path;
    QString sheet;
    QString excel_path() const override { return path.trimmed(); }
    QString current_sheet() const override { return sheet; }
    QString excel_path_text() const override { return path; }
};

// `seed_password`: the one the store was seeded with.
inline AccountRow desk_account(Database& db, const QString& role, const QString& username,
                               const QString& seed_password) {
    if (role == QLatin1String("admin") && username == QLatin1String("admin"))
        return db.authenticate(QStringLiteral("admin"), seed_password).row.value_or(AccountRow{});
    AccountRow row;
    row.insert(QStringLiteral("username"), username);
    row.insert(QStringLiteral("role"), role);
    return row;
}

class DeskFixture {
public:
    // `username` "admin" with the role "admin" is the store's seed administrator, logged in.
    explicit DeskFixture(const QString& role, const QString& username = QStringLiteral("admin"),
                         const Deployment& deployment = test_deployment())
        : db(std::make_unique<Database>(home.file(QStringLiteral(".quillon.db")),
                                        deployment.admin_seed_password)),
          session(db.get(), desk_account(*db, role, username, deployment.admin_seed_password),
                  deployment),
          services(std::make_unique<DeskServices>(session, &window)), desk(services->desk()) {
        session.settings = load_settings(session.deployment);
        session.startup_settings = session.settings;
        auto* central = new QWidget;
        tabs = new QVBoxLayout(central);
        window.setCentralWidget(central);
        snapshots = std::make_unique<SnapshotDesk>(
            SnapshotDesk::Fields{session.servers, session.settings, session.current_user,
                                 session.vsphere_options, session.snapshot_runs,
                                 session.deployment},
            desk);
    }

    ~DeskFixture() {
        wait_for_counters();
        delete window.takeCentralWidget(); // the tabs go before the services they use
    }

    // Builds a tab of type Tab inside the window, with what its constructor needs: the
    // fixture's snapshot runs, its marking over `workbook` (or over the servers tab once one is
    // made). The log panes are made before the first tab, as the shell makes them.
    template <class Tab> Tab* make() {
        Tab* tab = nullptr;
        if constexpr (std::is_same_v<Tab, ServersTab>)
            tab = new Tab(session, desk, *snapshots);
        else if constexpr (std::is_same_v<Tab, PostTab>)
            tab = new Tab({.servers = session.servers,
                           .dry_run = session._dryrun_active,
                           .reboot_wait = session.reboot_wait,
                           .script_timeout = session.post_script_timeout,
                           .post_running = session._post_running,
                           .current_user = session.current_user,
                           .snapshot_runs = session.snapshot_runs,
                           .deployment = session.deployment},
                          desk, marking(), *snapshots);
        else if constexpr (std::is_same_v<Tab, ReportTab>)
            tab = new Tab({.settings = session.settings,
                           .results = session.results,
                           .clock = session.clock,
                           .current_user = session.current_user,
                           .running = session.running},
                          desk, selection());
        else if constexpr (std::is_same_v<Tab, AuditTab> || std::is_same_v<Tab, UsersTab>)
            tab = new Tab(session.db, desk);
        else
            tab = new Tab(session, desk);
        tabs->addWidget(tab);
        if (!desk.logs.patch_log)
            desk.logs.make_panes(tab, tab);
        tab->build();
        if constexpr (std::is_same_v<Tab, ServersTab>)
            servers_tab = tab;
        return tab;
    }

    MarkPatched& marking() {
        if (!marking_)
            marking_ =
                std::make_unique<MarkPatched>(session.servers, session.results, desk, selection());
        return *marking_;
    }

    WorkbookSelection& selection() {
        if (servers_tab)
            return *servers_tab;
        return workbook;
    }

    // Spins the event loop until no post-patching operation or snapshot run is at work.
    void wait_for_counters(int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while ((session._post_running > 0 || session.snapshot_runs > 0) && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    TempHome home; // first: the store lives there
    std::unique_ptr<Database> db;
    QMainWindow window;
    Session session;
    std::unique_ptr<DeskServices> services;
    const Desk& desk;
    std::unique_ptr<SnapshotDesk> snapshots;
    FixedWorkbook workbook;
    ServersTab* servers_tab = nullptr;

private:
    QVBoxLayout* tabs = nullptr;
    std::unique_ptr<MarkPatched> marking_;
};
