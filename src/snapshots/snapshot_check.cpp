// The snapshot check scheduled after a sheet load: which servers already hold a recent tool
// snapshot of this operator.
#include "app/quillon_v2.h"
#include "snapshots/snap_job.h"
#include "workbook/server_filter.h"

void QuillonV2::_prompt_vcenter_and_check_snaps() {
    ServerList targets;
    for (const ServerPtr& s : servers)
        if (is_approved(*s) && !s->is_physical)
            targets << s;
    // Tested before the credentials, so that a sheet with no approved virtual server does not open
    // the vCenter prompt.
    if (targets.isEmpty())
        return;
    const auto credentials = _ensure_vcenter_pwd();
    if (!credentials) {
        _log_patch(QStringLiteral("Verification snapshot ignoree (pas de credentials vCenter)"),
                   QStringLiteral("warn"));
        return;
    }
    _log_patch(QStringLiteral("Verification snapshots (%1 serveurs)...").arg(targets.size()),
               QStringLiteral("info"));
    // Built before the thread starts, so the worker reads the job's copies of the credentials and
    // server states rather than the settings. The closure owns the job for the whole run.
    SnapJob job = _snap_job(targets, *credentials);
    _start_snap_worker([this, job = std::move(job)]() mutable { _check_snap_worker(job); });
}

void QuillonV2::_check_snap_worker(const SnapJob& job) {
    run_snapshot_check(job.targets, job.access, _snap_hooks(job.live, false));
}
