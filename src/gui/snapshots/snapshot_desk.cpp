// The operator's snapshot identifier, and how a snapshot worker is started and speaks back to
// the UI thread.
#include <QMainWindow>
#include <QMessageBox>
#include <thread>

#include "core/base/deployment.h"
#include "core/base/settings.h"
#include "core/base/ui_thread.h"
#include "core/snapshots/snap_job.h"
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/scheduling/run_panes.h"
#include "gui/snapshots/snapshot_desk.h"

// Fields holds references, so copying it still follows the live session. The session and the desk
// must outlive this object and its detached workers.
SnapshotDesk::SnapshotDesk(Fields session, const Desk& desk) : session_(session), desk_(desk) {}

// Shows a message box, so it has to be called on the UI thread, before a worker is started.
bool SnapshotDesk::_vsphere_installed() const {
    if (VSPHERE_OK)
        return true;
    QMessageBox::warning(desk_.window,
                         QStringLiteral("%1 manquant").arg(QLatin1String(VSPHERE_CLIENT_NAME)),
                         QStringLiteral("Le composant %1 n'est pas installé.")
                             .arg(QLatin1String(VSPHERE_CLIENT_NAME)));
    return false;
}

// Computed anew at each call: a changed `patcher` setting or account counts from the next job on,
// while a job already built keeps its identifier.
QString SnapshotDesk::_get_snap_identifier() const {
    return snap_identifier(session_.settings.text(QStringLiteral("patcher")),
                           account_username(session_.current_user));
}

// Gathers on the UI thread what a worker will need. `targets` is filled in the order of `live`, so
// a position in one names the same server in the other; the mark_done hook relies on that.
SnapJob SnapshotDesk::_snap_job(const ServerList& records,
                                const std::pair<QString, QString>& credentials) const {
    SnapJob job;
    job.live = records;
    for (const ServerPtr& s : records)
        job.targets.append({s->server, s->snap_done, s->is_physical});
    job.access.hosts = vsphere_hosts(session_.deployment);
    job.access.user = credentials.first;
    job.access.password = credentials.second;
    job.access.identifier = _get_snap_identifier();
    job.access.options = session_.vsphere_options;
    job.parallelism = desk_.runs.parallelism();
    // A CA file set in the session's options wins; the deployment's only fills the gap.
    if (job.access.options.ca_file.isEmpty())
        job.access.options.ca_file = session_.deployment.vsphere_ca_file;
    return job;
}

SnapRunHooks SnapshotDesk::_snap_hooks(const ServerList& live, bool post_pane) {
    SnapRunHooks hooks;
    if (post_pane)
        hooks.log = [this](const QString& m, const QString& t) { desk_.logs._log_post(m, t); };
    else
        hooks.log = [this](const QString& m, const QString& t) { desk_.logs._log_patch(m, t); };
    hooks.audit = [this](const QString& a, const QString& d) { desk_.auditor.audit(a, d); };
    // Chosen once for both hooks below, so a server's block is ended in the pane where it was
    // begun.
    QTextEdit* pane = post_pane ? desk_.logs.post_log : desk_.logs.patch_log;
    hooks.started = [this, pane](const QString& server) { desk_.runs.begin(pane, server); };
    hooks.ended = [this, pane](const QString& server, const QList<LogLine>& lines) {
        desk_.runs.end(pane, server, lines);
    };
    // `i` is a position in `live`. value() gives a null pointer when it is out of range, and the
    // call is then ignored. The record and its row are changed in a posted call because the UI
    // thread reads them.
    hooks.mark_done = [this, live](int i) {
        const ServerPtr s = live.value(i);
        if (!s)
            return;
        post([this, s] {
            s->snap_done = true;
            desk_.rows._refresh_tree_item(s);
        });
    };
    return hooks;
}

// The count goes up before the thread exists, so the run is already counted when this returns.
// `work` must let no exception out: it would leave the thread, end the process and never reach the
// decrement.
void SnapshotDesk::_start_snap_worker(std::function<void()> work) {
    ++session_.snapshot_runs;
    std::thread([this, work = std::move(work)] {
        work();
        // After every line the run posted.
        post([this] { --session_.snapshot_runs; });
    }).detach();
}
