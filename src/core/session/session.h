#pragma once
// What every tab and service of the desk shares: the account, the settings and keys, the sheet on
// display and the run. Fields change on the UI thread only, except the atomics, which workers
// read. There is one per window, which the shell holds: the servers tab (the sheet) and the patch
// tab (the run) are handed the session; every other tab, service and part gets references to
// the fields it reads.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

#include "core/accounts/account_row.h"
#include "core/base/clock.h"
#include "core/base/deployment.h"
#include "core/base/settings.h"
#include "core/postpatch/reboot_wait.h"
#include "core/remote/ssh.h"
#include "core/snapshots/vsphere_options.h"
#include "core/workbook/server_record.h"

class Database;

class Session {
public:
    Session(Database* db, AccountRow current_user, Deployment deployment);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ---- account and store ----
    Database* db;
    AccountRow current_user;
    QString username() const;
    QString role() const;

    // ---- the installation: the deployment file read at start ----
    const Deployment deployment;

    // ---- settings and keys ----
    Settings settings{deployment};
    // The settings as loaded at start: the settings dialog falls back to their time-out and
    // parallelism when a field does not hold a whole number.
    Settings startup_settings{deployment};
    SshKeyPtr pkey;
    SshKeyPtr pkey2;
    std::optional<QString> cyb_pwd;
    // Reads the two private keys the settings name again. UI thread.
    void _reload_keys();

    // ---- the sheet and the run ----
    ServerList servers;
    ResultList results;
    std::atomic<bool> running{false};
    std::atomic<bool> apply_all_cmd{false};
    bool is_current_week = true;
    // The sheet on display, of which `servers` holds the records: empty before the first load.
    QString displayed_path;
    QString displayed_sheet;
    // Copy of the patch tab's dry-run box (ticked at start), readable from any thread. No notice
    // is written while it is set.
    std::atomic<bool> _dryrun_active{true};

    // ---- seams and time-outs (tests shorten or replace them) ----
    SshOptions ssh_options;
    VsphereOptions vsphere_options;
    RebootWaitTimes reboot_wait;
    int patch_cmd_timeout = 180;  // the yum command, in seconds
    int post_script_timeout = 60; // the comparison scripts, in seconds
    Clock clock;
    int _week_number() const;
    QDate _today() const;
    QDateTime _report_now() const;

    // ---- run counters: work still going on its threads; tests wait for 0 ----
    std::atomic<int> _post_running{0};
    std::atomic<int> snapshot_runs{0};
};
