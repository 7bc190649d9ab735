// The main window's side of the vCenter access: credentials, the operator's snapshot
// identifier, and how a snapshot worker is started and speaks back to the UI thread.
#include <thread>

#include "app/deployment.h"
#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "scheduling/run_panes.h"
#include "snapshots/snap_job.h"
#include "snapshots/snapshot_naming.h"
#include "snapshots/vcenter_endpoints.h"

// Takes what the settings hold and asks only for the missing part. A cancelled or empty answer to
// either prompt gives nullopt.
std::optional<std::pair<QString, QString>> QuillonV2::_ensure_vcenter_pwd() {
    QString user = settings.text(QStringLiteral("vs_user")).trimmed();
    QString password = settings.text(QStringLiteral("_vs_pwd_session")).trimmed();
    if (!user.isEmpty() && !password.isEmpty())
        return std::make_pair(user, password);
    if (user.isEmpty()) {
        const auto answer =
            _prompt_password(QStringLiteral("vCenter"), QStringLiteral("Utilisateur vCenter :"));
        if (!answer || answer->isEmpty())
            return std::nullopt;
        user = *answer;
        // Stored before the password is asked: if that second prompt is cancelled, the next call
        // finds the user and asks for the password alone.
        settings.set(QStringLiteral("vs_user"), user);
    }
    if (password.isEmpty()) {
        const auto answer = _prompt_password(
            QStringLiteral("vCenter"), QStringLiteral("Mot de passe vCenter (%1) :").arg(user));
        if (!answer || answer->isEmpty())
            return std::nullopt;
        password = *answer;
        settings.set(QStringLiteral("_vs_pwd_session"), password);
    }
    return std::make_pair(user, password);
}

QString QuillonV2::_get_snap_identifier() const {
    return snap_identifier(settings.text(QStringLiteral("patcher")), username());
}

// Gathers everything a run needs before its thread starts. `targets` and `live` keep the same
// order, because mark_done receives an index into the first and looks it up in the second.
SnapJob QuillonV2::_snap_job(const ServerList& records,
                             const std::pair<QString, QString>& credentials) const {
    SnapJob job;
    job.live = records;
    for (const ServerPtr& s : records)
        job.targets.append({s->server, s->snap_done, s->is_physical});
    job.access.hosts = vsphere_hosts();
    job.access.user = credentials.first;
    job.access.password = credentials.second;
    job.access.identifier = _get_snap_identifier();
    job.access.options = vsphere_options;
    job.parallelism = runs->parallelism();
    // A CA file set in the options wins; the deployment's one only fills the gap.
    if (job.access.options.ca_file.isEmpty())
        job.access.options.ca_file = deployment().vsphere_ca_file;
    return job;
}

// `post_pane` picks the log function and the pane together, so a server's block begins and ends in
// the pane that gets the run's lines. The list is captured by value because the hooks outlive this
// call.
SnapRunHooks QuillonV2::_snap_hooks(const ServerList& live, bool post_pane) {
    SnapRunHooks hooks;
    if (post_pane)
        hooks.log = [this](const QString& m, const QString& t) { _log_post(m, t); };
    else
        hooks.log = [this](const QString& m, const QString& t) { _log_patch(m, t); };
    hooks.audit = [this](const QString& a, const QString& d) { audit(a, d); };
    QTextEdit* pane = post_pane ? post_log : patch_log;
    hooks.started = [this, pane](const QString& server) { runs->begin(pane, server); };
    hooks.ended = [this, pane](const QString& server, const QList<LogLine>& lines) {
        runs->end(pane, server, lines);
    };
    hooks.mark_done = [this, live](int i) {
        // value() gives a null pointer for an index outside the list, and the mark is then
        // dropped.
        const ServerPtr s = live.value(i);
        if (!s)
            return;
        // The run calls this from its own thread; the record and its row are changed in the posted
        // call instead.
        post([this, s] {
            s->snap_done = true;
            _refresh_tree_item(s);
        });
    };
    return hooks;
}

// The count goes up before the thread exists, so a run is counted from the moment it is asked for.
// The thread is detached and nothing joins it: the window must outlive the run, and `work` must
// not throw, as an exception leaving a thread ends the program.
void QuillonV2::_start_snap_worker(std::function<void()> work) {
    ++snapshot_runs;
    std::thread([this, work = std::move(work)] {
        work();
        // After every line the run posted.
        post([this] { --snapshot_runs; });
    }).detach();
}
