#pragma once
// The post-patching tab: the buttons of the after-patch operations and the post log pane in
// which all of them report. The operations work on threads of their own (post_check.cpp,
// post_reboot.cpp, post_kernels.cpp, post_undo.cpp); `Pieces::post_running` counts them.
#include <QFrame>
#include <QString>
#include <atomic>
#include <memory>

#include "core/accounts/account_row.h"
#include "core/postpatch/post_job.h"
#include "core/postpatch/reboot_wait.h"
#include "core/workbook/server_record.h"

class MarkPatched;
class QLabel;
struct Deployment;
class SnapshotDesk;
class SnapshotRevert;
struct Desk;

class PostTab : public QFrame {
public:
    // What the tab reads of the session, each the session's own field: the tab follows them as
    // they change.
    struct Pieces {
        const ServerList& servers;          // the sheet on display; the operations' targets
        const std::atomic<bool>& dry_run;   // the patch tab's dry-run box
        const RebootWaitTimes& reboot_wait; // how a rebooted server is awaited
        const int& script_timeout;          // the comparison scripts, in seconds
        std::atomic<int>& post_running;     // the operations still at work
        // What the return to a snapshot reads besides.
        const AccountRow& current_user;  // whose snapshots are looked for
        std::atomic<int>& snapshot_runs; // the snapshot runs going on
        const Deployment& deployment;    // the DNS suffixes that name a server
    };

    PostTab(const Pieces& pieces, const Desk& desk, MarkPatched& marking, SnapshotDesk& snapshots,
            QWidget* parent = nullptr);
    ~PostTab() override;

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();
    // The line that says whether this tab's notices are written (the patch tab's dry-run box).
    void show_dry_run_mode(bool dryrun);

    PostJob _post_job(const ServerList& records);
    // Runs `worker` on a detached thread over copies of `records`.
    void _start_post_worker(void (PostTab::*worker)(PostJob), const ServerList& records);
    // False, after the "Attention" warning with `text`, when `targets` is empty.
    bool _post_has_targets(const ServerList& targets, const QString& text);
    void _post_patch_check();
    void _post_worker(PostJob job);
    void _reboot_servers();
    void _reboot_worker(PostJob job);
    // Waits on its own thread for one rebooted server and logs whether it came back.
    void _wait_for_return(ServerRecord rec, PostJob job, QString boot_before);
    void _remove_old_kernels();
    void _kernel_worker(PostJob job);
    void _undo_yum();
    void _undo_history_worker(PostJob job);
    void _ask_undo_tid(PostJob job, const QString& history); // UI thread
    void _undo_worker(PostJob job, QString tid);

private:
    const Pieces pieces_;
    const Desk& desk_;
    MarkPatched& marking_;
    SnapshotDesk& snapshots_;
    // The return to the snapshot of the day: a part of this tab alone.
    std::unique_ptr<SnapshotRevert> revert_;
    QLabel* mode_ = nullptr;
};
