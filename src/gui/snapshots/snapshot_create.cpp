// The "Prendre snapshot vSphere" button: a tool snapshot of every selected, approved server
// that has none yet.
#include <QDateTime>
#include <QMainWindow>
#include <QMessageBox>

#include "core/base/count_text.h"
#include "core/base/ui_thread.h"
#include "core/patching/patch_plan.h"
#include "core/snapshots/snap_job.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/remote/credentials.h"
#include "gui/snapshots/snapshot_desk.h"

// Runs on the UI thread up to the worker's start. The checks go from selection to component to
// credentials, so the operator is not asked for a password for a run that could not start anyway.
void SnapshotDesk::_take_snapshots() {
    const ServerList targets = patch_selection(session_.servers);
    if (targets.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur sélectionné (avec accord)."));
        return;
    }
    // The same test as _vsphere_installed, made here with a longer message that also tells the
    // operator to restart the application.
    if (!VSPHERE_OK) {
        QMessageBox::warning(
            desk_.window, QStringLiteral("%1 manquant").arg(QLatin1String(VSPHERE_CLIENT_NAME)),
            QStringLiteral("Le composant %1 n'est pas installé.\n\nAprès installation, relancer "
                           "l'application.")
                .arg(QLatin1String(VSPHERE_CLIENT_NAME)));
        return;
    }
    const auto credentials = desk_.credentials._ensure_vcenter_pwd();
    if (!credentials) {
        desk_.logs._log_patch(QStringLiteral("Snapshot annule (pas de credentials vCenter)"),
                              QStringLiteral("warn"));
        return;
    }
    desk_.logs._log_patch(
        QStringLiteral("Creation snapshots (%1)...").arg(servers_text(targets.size())),
        QStringLiteral("info"));
    // Built before the thread starts, so the worker reads its own job instead of settings the
    // operator may be editing.
    SnapJob job = _snap_job(targets, *credentials);
    _start_snap_worker([this, job = std::move(job)]() mutable { _snap_worker(job); });
}

void SnapshotDesk::_snap_worker(const SnapJob& job) {
    // The time is read once, as the worker starts, and the whole run is handed that same moment
    // however long it lasts.
    run_snapshot_creation(job.targets, job.access, QDateTime::currentDateTime(),
                          _snap_hooks(job.live, false), job.parallelism);
    // The tree belongs to the UI thread, so the redraw is posted. The closure copies the list
    // because `job` goes away with the worker. Every server of the run is redrawn, whether or not
    // it was marked done.
    post([this, live = job.live] {
        for (const ServerPtr& s : live)
            desk_.rows._refresh_tree_item(s);
    });
}
