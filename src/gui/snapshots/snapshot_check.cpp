// The snapshot check scheduled after a sheet load: which servers already hold a recent tool
// snapshot of this operator.
#include "core/base/count_text.h"
#include "core/snapshots/snap_job.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/remote/credentials.h"
#include "gui/snapshots/snapshot_desk.h"

void SnapshotDesk::_prompt_vcenter_and_check_snaps() {
    ServerList targets;
    // Goes through the whole sheet, not the selection: approved servers only, and no physical
    // machine, since those have no vSphere snapshot.
    for (const ServerPtr& s : session_.servers)
        if (is_approved(*s) && !s->is_physical)
            targets << s;
    if (targets.isEmpty())
        return;
    // Credentials are requested only once there is something to check, so a sheet without a
    // candidate ends silently above.
    const auto credentials = desk_.credentials._ensure_vcenter_pwd();
    if (!credentials) {
        desk_.logs._log_patch(
            QStringLiteral("Verification snapshot ignoree (pas de credentials vCenter)"),
            QStringLiteral("warn"));
        return;
    }
    desk_.logs._log_patch(
        QStringLiteral("Verification snapshots (%1)...").arg(servers_text(targets.size())),
        QStringLiteral("info"));
    SnapJob job = _snap_job(targets, *credentials);
    // The job moves into the closure because this function returns while the worker is still using
    // it.
    _start_snap_worker([this, job = std::move(job)]() mutable { _check_snap_worker(job); });
}

void SnapshotDesk::_check_snap_worker(const SnapJob& job) {
    // `false` sends the run's lines to the patching pane.
    run_snapshot_check(job.targets, job.access, _snap_hooks(job.live, false));
}
