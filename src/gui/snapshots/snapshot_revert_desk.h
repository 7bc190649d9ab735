#pragma once
// The post-patching tab's "Revenir au snapshot": the selected servers that have this operator's
// tool snapshot of today go back to it after one confirmation, side by side, each verified once
// it answers again. Two workers: the look-up of the snapshots, then, once confirmed, the revert.
// The session's `snapshot_runs` counts the whole of it, confirmation included.
//
// There is no STOP on the post-patching tab: pressing the button again while a return is going
// on offers to stop it, and no other server is started once it is stopped.
#include <QDateTime>
#include <atomic>
#include <memory>

#include "core/accounts/account_row.h"
#include "core/workbook/server_record.h"

class SnapshotDesk;
struct Desk;
struct RebootWaitTimes;
struct RevertPlan;

class SnapshotRevert {
public:
    // What a return reads of the session, by reference: it follows its changes.
    struct Fields {
        const ServerList& servers;      // the sheet's records, whose selection goes back
        const AccountRow& current_user; // whose snapshots are looked for
        // How the servers are waited for and verified once back.
        const RebootWaitTimes& reboot_wait;
        const int& post_script_timeout;
        std::atomic<int>& snapshot_runs; // the snapshot runs going on
        const Deployment& deployment;    // the DNS suffixes that name a server
    };

    SnapshotRevert(Fields session, const Desk& desk, SnapshotDesk& snapshots);

    // The button. UI thread.
    void _revert_to_snapshot();
    // A return is going on (from the look-up to its last server). UI thread.
    bool running() const { return running_; }

private:
    struct Run;
    void _ask_to_stop();
    // UI thread, once the snapshots are known.
    void _confirm(const std::shared_ptr<Run>& run, const RevertPlan& plan);
    void _revert_worker(const Run& run, const RevertPlan& plan);

    Fields session_;
    const Desk& desk_;
    SnapshotDesk& snapshots_;
    bool running_ = false;
    std::atomic<bool> stop_{false};
};
