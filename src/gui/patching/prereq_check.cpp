// The prerequisite check started from the servers tab: SSH login, free disk space and
// subscription status of every selected server, up to `parallelism` servers at once; the
// summary deselects the servers that failed.
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "core/base/ui_thread.h"
#include "core/patching/patch_jobs.h"
#include "core/patching/patch_plan.h"
#include "core/patching/prereq_rules.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/patching/prereq_check.h"
#include "gui/remote/credentials.h"
#include "gui/scheduling/run_panes.h"
#include "gui/widgets/style.h"

namespace {

// Checks the selected servers in the background and applies the outcome to the list. The UI thread
// settles the selection and the password, copies the records into a job and starts a detached
// worker; the worker runs check_one() on each record through the scheduler and posts the results
// back. _show_prereq_results() then judges them on the UI thread, the only place here where the
// live server entries are changed. The start button stays disabled from launch to summary, so it
// cannot start a second check meanwhile.
constexpr int DISK_TIMEOUT = 10;
constexpr int SATELLITE_TIMEOUT = 15;

// A null label is ignored. Without a colour the label keeps the style it had, so progress texts
// change the words only.
void set_label(QLabel* label, const QString& text, const char* colour = nullptr) {
    if (!label)
        return;
    label->setText(text);
    if (colour)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

} // namespace

PrereqCheck::PrereqCheck(const ServerList& servers, const Desk& desk, PrereqView view)
    : servers_(servers), desk_(desk), view_(std::move(view)) {}

// Both refusals, an empty selection and a missing password, return before the button is disabled,
// so neither has anything to restore.
void PrereqCheck::_check_prerequisites() {
    const ServerList selection = patch_selection(servers_);
    if (selection.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Prerequis"),
                             QStringLiteral("Aucun serveur selectionne avec accord=OUI"));
        return;
    }
    desk_.reload_keys();
    bool has_prod = false;
    for (const ServerPtr& s : selection)
        has_prod = has_prod || is_production(s->env);
    // Asked here, while still on the UI thread and before the worker exists. One production server
    // in the selection is enough to require it; without any, the right-hand side is not evaluated.
    if (has_prod && !desk_.credentials._ensure_psmp_pwd()) {
        QMessageBox::warning(
            desk_.window, QStringLiteral("Prerequis"),
            QStringLiteral("Mot de passe PSMP requis pour les serveurs Production"));
        return;
    }
    view_.btn_prereq->setEnabled(false);
    view_.btn_prereq->setText(QStringLiteral("Verification en cours..."));
    set_label(view_.prereq_status_label, QString());
    desk_.auditor.audit(QStringLiteral("PREREQ_START"),
                        QStringLiteral("%1 serveurs (prod=%2)")
                            .arg(selection.size())
                            .arg(has_prod ? QStringLiteral("True") : QStringLiteral("False")));
    desk_.logs._log_patch(prereq_start_text(static_cast<int>(selection.size())),
                          QStringLiteral("info"));

    PrereqJob job;
    job.selected = selection;
    // Copies each record, in the order of the selection, so the worker does not read entries that
    // the UI may be changing. The pointers in job.selected are for the summary.
    for (const ServerPtr& s : selection)
        job.records << *s;
    job.access = desk_.worker_access();
    job.parallelism = desk_.runs.parallelism();
    // The lambda is mutable so that the job can be moved on to the worker; a const capture would
    // be copied instead.
    std::thread([this, job = std::move(job)]() mutable {
        _prereq_worker(std::move(job));
    }).detach();
}

namespace {

// One server's check; its lines go to `log`.
PrereqResult check_one(const ServerRecord& rec, const WorkerAccess& access, LogBlock& log) {
    log(QStringLiteral("  SSH..."), QStringLiteral("info"));
    const QString method = prereq_method(rec.env);
    PrereqResult r;
    ConnectResult conn = connect_record(rec, access, log);
    // Without a connection the remaining steps cannot run: the reasons are logged and the result
    // goes back with ssh never set.
    if (!conn.client) {
        for (const LogLine& l : ssh_failure_lines(conn, rec.env, access.remote.bastion.vault_user))
            log(l.msg, l.tag);
        return r;
    }
    r.ssh = true;
    // Shows the host the connection reports, or the record's server name when it reports none.
    log(QStringLiteral("  SSH (%1) Authentification OK : %2")
            .arg(method, conn.host.value_or(rec.server)),
        QStringLiteral("ok"));
    auto log_line = [&log](const LogLine& l) { log(l.msg, l.tag); };

    log(QStringLiteral("  Disque / ..."), QStringLiteral("info"));
    r.disk_root =
        parse_disk_mb(run_cmd(*conn.client, QString::fromLatin1(DISK_ROOT_CMD), DISK_TIMEOUT).out);
    // Low space does not end the check: the line is logged and the next reading follows, so one
    // pass shows every problem. Whether the server is blocked is decided later, by judge_prereq().
    log_line(disk_log_line(QStringLiteral("/"), *r.disk_root, PREREQ_MIN_ROOT_MB));

    log(QStringLiteral("  Disque /var/log ..."), QStringLiteral("info"));
    r.disk_log =
        parse_disk_mb(run_cmd(*conn.client, QString::fromLatin1(DISK_LOG_CMD), DISK_TIMEOUT).out);
    log_line(disk_log_line(QStringLiteral("/var/log"), *r.disk_log, PREREQ_MIN_LOG_MB));

    log(QStringLiteral("  Satellite ..."), QStringLiteral("info"));
    // One reading gives both the value kept for the verdict and the line for the log.
    const SatelliteReading sat = read_satellite(
        run_cmd(*conn.client, QString::fromLatin1(SATELLITE_CMD), SATELLITE_TIMEOUT).out);
    r.satellite = sat.satellite;
    log_line(sat.log);
    return r;
}

} // namespace

void PrereqCheck::_prereq_worker(PrereqJob job) {
    const int total = static_cast<int>(job.records.size());
    QStringList names;
    // Names, records and results share one index, so this order must stay that of job.records.
    for (const ServerRecord& rec : job.records)
        names << rec.server;
    Scheduler scheduler(job.parallelism);
    // The lambda refers to job and total by reference, so run() must not return before the last
    // check is over; the results are read straight after it.
    const auto checked = desk_.runs.run<PrereqResult>(
        scheduler, desk_.logs.patch_log, job.parallelism == 1, names, [&](int i, LogBlock& log) {
            const ServerRecord& rec = job.records.at(i);
            const QString progress =
                QStringLiteral("[%1/%2] %3").arg(i + 1).arg(total).arg(rec.server);
            // The label belongs to the UI thread, so the text is posted, captured by value because
            // the lambda may run after this check has moved on. Index 0 of 12 shows as [1/12];
            // with several servers at once, the label shows the latest one posted.
            post([this, progress] { set_label(view_.prereq_status_label, progress); });
            log(QStringLiteral("\n[%1/%2] %3 (%4)").arg(i + 1).arg(total).arg(rec.server, rec.env),
                QStringLiteral("info"));
            return check_one(rec, job.access, log);
        });

    QHash<QString, PrereqResult> results;
    // A server whose check gave no value gets a default result, so every record has an entry. The
    // key is the name: for two records with the same name, the later result replaces the earlier.
    for (int i = 0; i < total; ++i)
        results.insert(job.records.at(i).server, checked.at(i).value_or(PrereqResult{}));
    post([this, results, selected = job.selected] { _show_prereq_results(results, selected); });
}

void PrereqCheck::_show_prereq_results(const QHash<QString, PrereqResult>& results,
                                       const ServerList& selected) {
    // Restored first, before the message boxes below, which block until they are closed.
    view_.btn_prereq->setEnabled(true);
    view_.btn_prereq->setText(QStringLiteral("Verifier prerequis"));
    const QString rule(50, QLatin1Char('='));
    desk_.logs._log_patch(QStringLiteral("\n") + rule, QStringLiteral("info"));
    desk_.logs._log_patch(QStringLiteral("RESUME PREREQUIS"), QStringLiteral("info"));
    desk_.logs._log_patch(rule, QStringLiteral("info"));

    QList<QPair<QString, PrereqVerdict>> verdicts;
    QSet<QString> blocked_names;
    for (const ServerPtr& s : selected) {
        const auto it = results.constFind(s->server);
        // A name absent from the results is judged as nullopt, which keeps it distinct from a
        // check that ran and failed.
        const PrereqVerdict v = judge_prereq(
            it == results.constEnd() ? std::nullopt : std::optional<PrereqResult>(*it));
        // Written through the pointer to the live entry, not to the worker's copy; the snapshot
        // test below reads it back.
        s->prereq_status = v.prereq_status;
        verdicts << qMakePair(s->server, v);
        if (v.blocked)
            blocked_names.insert(s->server);
    }
    const PrereqSummary sum = summarize_prereq(verdicts);
    for (const LogLine& l : sum.log_lines())
        desk_.logs._log_patch(l.msg, l.tag);

    if (!sum.blocked.isEmpty()) {
        // Goes through the whole list by name rather than the selection, so every entry bearing a
        // blocked name is deselected.
        for (const ServerPtr& s : servers_)
            if (blocked_names.contains(s->server))
                s->selected = false;
        // Runs before the warning box, so the filters already take the deselection into account
        // while the box is open.
        view_.apply_filters();
        QMessageBox::warning(desk_.window, QStringLiteral("Prerequis — problemes detectes"),
                             sum.message());
        set_label(view_.prereq_status_label, sum.status_text(), RED);
    } else {
        QMessageBox::information(desk_.window, QStringLiteral("Prerequis OK"), sum.message());
        set_label(view_.prereq_status_label, sum.status_text(), GREEN);
        // The snapshot button needs a run with no blocked server and at least one server that is
        // both OK and named as a VM. An OK server without such a name plus a VM with another
        // status leaves it as it was.
        bool vm_ready = false;
        for (const ServerPtr& s : selected)
            vm_ready =
                vm_ready || (s->prereq_status == QLatin1String("OK") && named_as_vm(s->server));
        // The view may come without a snapshot button.
        if (vm_ready && view_.btn_snap) {
            view_.btn_snap->setEnabled(true);
            view_.btn_snap->setStyleSheet(button_style_sheet(HEAVY_BTN, BUTTON_TEXT, 10, true));
        }
    }
    // Recorded once the message box is closed, whatever the outcome, with the number of servers in
    // each group.
    desk_.auditor.audit(QStringLiteral("PREREQ_DONE"), QStringLiteral("OK=%1 KO=%2 WARN=%3")
                                                           .arg(sum.ok.size())
                                                           .arg(sum.blocked.size())
                                                           .arg(sum.warnings.size()));
}
