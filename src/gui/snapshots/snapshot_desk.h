#pragma once
// The desk's snapshot runs: the check scheduled after a sheet load, the creation from the
// servers tab and the deletion of old snapshots from the post-patching tab. Each run works on a
// thread of its own and speaks back on the UI thread; `Session::snapshot_runs` counts them.
#include <QString>
#include <functional>
#include <utility>

#include "core/workbook/server_record.h"

class Session;
struct Desk;
struct SnapJob;
struct SnapRunHooks;

class SnapshotDesk {
public:
    SnapshotDesk(Session& session, const Desk& desk);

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

    Session& session_;
    const Desk& desk_;
};
