// The "Prendre snapshot vSphere" button: a tool snapshot of every selected, approved server
// that has none yet.
#include <QDateTime>
#include <QMainWindow>
#include <QMessageBox>

#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "patching/patch_plan.h"
#include "snapshots/snap_job.h"
#include "snapshots/vcenter_endpoints.h"
#include "workbook/server_filter.h"

// The checks go from the selection to the vSphere component to the credentials, so the operator is
// asked for a password only when the run could otherwise start.
void QuillonV2::_take_snapshots() {
    const ServerList targets = patch_selection(servers);
    if (targets.isEmpty()) {
        QMessageBox::warning(root, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur sélectionné (avec accord)."));
        return;
    }
    if (!VSPHERE_OK) {
        QMessageBox::warning(
            root, QStringLiteral("%1 manquant").arg(QLatin1String(VSPHERE_CLIENT_NAME)),
            QStringLiteral("Le composant %1 n'est pas installé.\n\nAprès installation, relancer "
                           "l'application.")
                .arg(QLatin1String(VSPHERE_CLIENT_NAME)));
        return;
    }
    const auto credentials = _ensure_vcenter_pwd();
    if (!credentials) {
        _log_patch(QStringLiteral("Snapshot annule (pas de credentials vCenter)"),
                   QStringLiteral("warn"));
        return;
    }
    _log_patch(QStringLiteral("Creation snapshots (%1 serveurs)...").arg(targets.size()),
               QStringLiteral("info"));
    SnapJob job = _snap_job(targets, *credentials);
    _start_snap_worker([this, job = std::move(job)]() mutable { _snap_worker(job); });
}

// Runs on the worker thread. The time is taken once, here, so every server of the run shares the
// same start.
void QuillonV2::_snap_worker(const SnapJob& job) {
    run_snapshot_creation(job.targets, job.access, QDateTime::currentDateTime(),
                          _snap_hooks(job.live, false), job.parallelism);
    // Repaints the row of each server in the job, including those the run did not mark as done.
    // The list is copied into the closure because `job` belongs to the worker's own closure, which
    // may be gone by the time the posted call runs.
    post([this, live = job.live] {
        for (const ServerPtr& s : live)
            _refresh_tree_item(s);
    });
}
