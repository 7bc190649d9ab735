// The post-patching tab's "Supprimer snapshots > 3 jours": this operator's tool snapshots older
// than three days, on the machines of the selected servers.
#include <QMainWindow>
#include <QMessageBox>

#include "core/patching/patch_plan.h"
#include "core/snapshots/snap_job.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/remote/credentials.h"
#include "gui/snapshots/snapshot_desk.h"
#include "gui/widgets/ask_yes_no.h"

namespace {
// The question and the log line below spell out "3 jours" themselves, so a change here has to be
// made in those texts too.
constexpr int MAX_SNAPSHOT_DAYS = 3;
}

// Nothing is started until the operator has confirmed, and credentials are requested only after
// that yes. A missing component, an empty selection, a refusal or missing credentials each end the
// action with nothing deleted.
void SnapshotDesk::_delete_old_snapshots() {
    if (!_vsphere_installed())
        return;
    const ServerList targets = patch_selection(session_.servers);
    if (targets.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur selectionne."));
        return;
    }
    // _snap_job gets its identifier from the same function, so the name shown in the question is
    // built like the one the run receives.
    const QString identifier = _get_snap_identifier();
    // The first arg() fills both places marked %1, the patcher line and the TEKO_%1_* pattern; the
    // second fills %2 with the number of selected servers, not of snapshots.
    const QString question =
        QStringLiteral("Supprimer vos snapshots TEKO de plus de 3 jours ?\n\nPatcheur : %1\n"
                       "Serveurs : %2\n\nSeuls les snapshots TEKO_%1_* seront supprimes.\n"
                       "Les snapshots des autres patcheurs et les snapshots manuels ne seront "
                       "pas touches.")
            .arg(identifier)
            .arg(targets.size());
    if (!ask_yes_no(desk_.window, QStringLiteral("Supprimer snapshots"), question))
        return;
    const auto credentials = desk_.credentials._ensure_vcenter_pwd();
    if (!credentials) {
        desk_.logs._log_post(QStringLiteral("Suppression annulee (pas de credentials vCenter)"),
                             QStringLiteral("warn"));
        return;
    }
    desk_.logs._log_post(
        QStringLiteral("Suppression snapshots TEKO_%1_* > 3 jours...").arg(identifier),
        QStringLiteral("info"));
    SnapJob job = _snap_job(targets, *credentials);
    _start_snap_worker(
        [this, job = std::move(job)]() mutable { _snap_delete_worker(job, MAX_SNAPSHOT_DAYS); });
}

// Runs on the worker thread. `true` sends its lines to the post-patching pane, where the button
// is, while the creation and the check write to the patching pane.
void SnapshotDesk::_snap_delete_worker(const SnapJob& job, int max_days) {
    run_snapshot_deletion(job.targets, job.access, max_days, _snap_hooks(job.live, true),
                          job.parallelism);
}
