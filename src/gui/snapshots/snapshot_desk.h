#pragma once
// The desk's snapshot runs: the check scheduled after a sheet load, the creation from the
// servers tab and the deletion of old snapshots from the post-patching tab. Each run works on a
// thread of its own and speaks back on the UI thread; the session's `snapshot_runs` counts them.
#include <QString>
#include <atomic>
#include <functional>
#include <utility>

#include "core/accounts/account_row.h"
#include "core/workbook/server_record.h"

class Settings;
struct Deployment;
struct Desk;
struct VsphereOptions;
struct SnapJob;
struct SnapRunHooks;

class SnapshotDesk {
public:
    // What the snapshot runs read of the session, by reference: they follow its changes.
    struct Fields {
        const ServerList& servers; // the sheet's records, whose selection the runs work on
        // The patcher and the account, which name the operator's snapshots.
        const Settings& settings;
        const AccountRow& current_user;
        const VsphereOptions& vsphere_options;
        std::atomic<int>& snapshot_runs; // the runs going on
        const Deployment& deployment;    // the vCenters and the CA file
    };

    SnapshotDesk(Fields session, const Desk& desk);

    QString _get_snap_identifier() const;
    // False, after the box that says so, when the vSphere client is not installed.
    bool _vsphere_installed() const;
    // The check scheduled after a sheet load, and its worker.
    void _prompt_vcenter_and_check_snaps();
    void _check_snap_worker(const SnapJob& job);
    // "Prendre snapshot vSphere", and its worker.
    void _take_snapshots();
    void _snap_worker(const SnapJob& job);
    // Deletion of this operator's old snapshots (button of the post-patching tab).
    void _delete_old_snapshots();
    void _snap_delete_worker(const SnapJob& job, int max_days);

    // What every snapshot run is handed (the return to a snapshot too): copies of the records,
    // where and as whom to connect, and hooks that speak back on the UI thread.
    SnapJob _snap_job(const ServerList& records,
                      const std::pair<QString, QString>& credentials) const;
    SnapRunHooks _snap_hooks(const ServerList& live, bool post_pane);

private:
    void _start_snap_worker(std::function<void()> work);

    Fields session_;
    const Desk& desk_;
};
