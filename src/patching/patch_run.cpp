// The patch run: the GO checks on the UI thread, then one worker thread that takes the servers
// one after the other. The worker reads only its copies; every change to a record, to `results`,
// to the tree or to the progress is posted to the UI thread.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <future>
#include <memory>
#include <thread>

#include "app/ask_yes_no.h"
#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "journal/journal_desk.h"
#include "journal/result_entry.h"
#include "patching/patch_jobs.h"
#include "patching/patch_outcome.h"
#include "patching/patch_plan.h"
#include "patching/remote_scripts.h"
#include "patching/yum_command.h"
#include "patching/yum_confirm_dialog.h"
#include "workbook/servers_tree_model.h"

namespace {

constexpr int PRE_PATCH_TIMEOUT = 30;
constexpr int RPM_TIMEOUT = 15;
constexpr int REBOOT_CHECK_TIMEOUT = 15;

// What the dialog leaves behind, copied out so that the worker never touches the dialog itself.
struct Confirmation {
    std::optional<QString> result; // absent: the window was closed without a button
    std::optional<QString> final_cmd;
};

// Opens the confirmation dialog on the UI thread and waits for its answer. If the UI thread
// drops the task (the program is closing), the promise breaks and the server is skipped.
Confirmation confirm_on_ui(QWidget* parent, const QString& server, const QString& cmd) {
    // A promise cannot be copied; sharing it lets the posted lambda be copied and still answer the
    // same future.
    auto promise = std::make_shared<std::promise<Confirmation>>();
    std::future<Confirmation> answer = promise->get_future();
    post([promise, parent, server, cmd] {
        // The inner block destroys the dialog before the value is set, so the worker resumes only
        // when it is gone.
        Confirmation c;
        {
            YumConfirmDialog dlg(parent, server, cmd);
            dlg.exec();
            c.result = dlg.result;
            c.final_cmd = dlg.final_cmd;
        }
        promise->set_value(std::move(c));
    });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return {};
    }
}

} // namespace

// Each check can end the method before a run begins. The widgets are read here, on the UI thread,
// and their values travel in the job, because the worker must not look at them.
void QuillonV2::_go_patch() {
    // After a stop this flag is already false while the worker finishes its server; GO then stays
    // disabled until the worker's last post.
    if (running)
        return;
    if (!is_current_week) {
        QMessageBox::warning(root, QStringLiteral("Patch desactive"), week_refused_text());
        return;
    }
    const ServerList selection = patch_selection(servers);
    if (selection.isEmpty()) {
        QMessageBox::warning(root, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur sélectionné avec accord."));
        return;
    }
    // The question is asked only when some server lacks a snapshot; a "no" abandons the whole run,
    // not just those servers.
    const ServerList lacking = lacking_snapshot(selection);
    if (!lacking.isEmpty() && !ask_yes_no(root, QStringLiteral("⚠️ Snapshot manquant"),
                                          missing_snapshot_question(lacking), QMessageBox::Warning))
        return;
    if (!dryrun_check->isChecked() &&
        !ask_yes_no(root, QStringLiteral("Confirmation PATCH RÉEL"),
                    real_patch_question(selection.size()), QMessageBox::Warning))
        return;

    // A blank field becomes an absent password rather than an empty one. It is set before the job
    // copies it into `access`.
    const QString pwd = cyb_pwd_entry->text().trimmed();
    cyb_pwd = pwd.isEmpty() ? std::nullopt : std::optional<QString>(pwd);

    PatchJob job;
    // `live` and `records` come from the same selection in the same order. The worker relies on
    // this: index i is the same server in both.
    job.live = selection;
    for (const ServerPtr& s : selection)
        job.records << *s;
    job.packages = pkg_entry->text().trimmed();
    job.exclude_kernel = kernel_check->isChecked();
    job.dryrun = dryrun_check->isChecked();
    job.cmd_timeout = patch_cmd_timeout;
    job.access = {settings, pkey, pkey2, cyb_pwd, ssh_options};

    // Must be true before the thread starts, since the worker tests it before its first server and
    // would otherwise end at once.
    running = true;
    // An "apply to all" given in an earlier run must not carry over to this one.
    apply_all_cmd = false;
    results.clear();
    go_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    // Comes before the thread is started, which moves the job away and may soon deliver results to
    // the journal.
    journal->run_started(job);
    // Detached: closing the window ends the process, the worker never keeps it alive.
    std::thread([this, job = std::move(job)]() mutable { _patch_worker(std::move(job)); }).detach();
}

// Only lowers the flag. The worker tests it between servers, so a command already running is not
// cut and the current server goes through its remaining steps.
void QuillonV2::_stop() {
    running = false;
    _log_patch(QStringLiteral("⏹ Arrêt demandé..."), QStringLiteral("warn"));
}

// For each server: settle the command, connect, prepare, note package versions, patch, compare,
// check for a reboot, then record. Results go to the journal from the worker's copies and to the
// live records through posts. An ignored or unreachable server leaves the loop body early.
void QuillonV2::_patch_worker(PatchJob job) {
    const int total = static_cast<int>(job.records.size());
    const QStringList pkg_names = package_names(job.packages);
    auto log = [this](const QString& msg, const QString& tag) { _log_patch(msg, tag); };
    auto record_audit = [this](const QString& action, const QString& details) {
        post([this, action, details] { audit(action, details); });
    };
    // Local to the worker, unlike `apply_all_cmd`; both are needed before the dialog is skipped.
    std::optional<QString> approved; // the command answered with "apply_all"

    for (int i = 0; i < total; ++i) {
        if (!running)
            break;
        const ServerRecord& rec = job.records.at(i);
        // Only held here: its fields are touched inside posted lambdas, on the UI thread, while
        // the worker reads `rec`.
        const ServerPtr live = job.live.at(i);
        // Counts the place in the plan, not the servers patched. An ignored server posts no
        // progress, so with three servers and the second ignored it goes from 1/3 to 3/3.
        const int done = i + 1;
        log(server_header(done, total, rec.server), QStringLiteral("info"));

        // Once a command is approved for all, its exact text replaces the one built here for this
        // server.
        QString cmd =
            build_yum_command(rec.domain, job.packages, job.exclude_kernel, job.dryrun, rec.server);
        if (apply_all_cmd && approved) {
            cmd = *approved;
        } else {
            const Confirmation c = confirm_on_ui(root, rec.server, cmd);
            // A dialog closed through its frame confirms nothing: the server is skipped.
            if (!c.result || *c.result == QLatin1String("cancel")) {
                log(QStringLiteral("  ↩ Serveur ignoré par l'utilisateur"), QStringLiteral("warn"));
                // An ignored server changes only its status: it gets no entry in `results` or the
                // journal.
                post([this, live] {
                    live->status = QStringLiteral("IGNORE");
                    _update_tree_status(live);
                });
                continue;
            }
            // Takes the dialog's command when it gives one, so the text approved for all below
            // includes the operator's changes.
            cmd = c.final_cmd.value_or(cmd);
            if (*c.result == QLatin1String("apply_all")) {
                apply_all_cmd = true;
                approved = cmd;
            }
        }

        log(QStringLiteral("  Connexion..."), QStringLiteral("info"));
        // Started after the confirmation, so the time the operator takes to answer is not counted
        // as patching time.
        QElapsedTimer clock;
        clock.start();
        ConnectResult conn = connect_record(rec, job.access);
        if (!conn.client) {
            const QString dur = duration_text(clock.elapsed());
            log(QStringLiteral("  ❌ Connexion impossible (%1s)").arg(dur), QStringLiteral("ko"));
            journal->result_ready(unreachable_result(rec, dur));
            post([this, live, dur, done, total] {
                live->status = QStringLiteral("AUTH_KO");
                // The live record gets only its new status. The KO and its detail go into a copy
                // for `results`, so the record's own patch fields keep their earlier values.
                ServerRecord copy = *live;
                copy.duration = dur + QStringLiteral("s");
                copy.patch_status = QStringLiteral("KO");
                copy.patch_detail = QStringLiteral("Connexion impossible");
                results << copy;
                _update_tree_status(live);
                _update_progress(done, total);
            });
            continue;
        }
        SshConnection& client = *conn.client;
        log(QStringLiteral("  ✅ Connecté : %1").arg(conn.host.value_or(rec.server)),
            QStringLiteral("ok"));

        const bool physical = detect_physical(client);
        post([live, physical] { live->is_physical = physical; });
        if (physical)
            log(QStringLiteral("  🖥 Serveur physique détecté"), QStringLiteral("warn"));

        log(QStringLiteral("  Pre-patching..."), QStringLiteral("info"));
        const CmdResult pre = run_cmd(client, PRE_PATCH_SCRIPT, PRE_PATCH_TIMEOUT);
        // The script's marker in the output decides. Without it there is only a warning, and the
        // patch goes on.
        if (pre.out.contains(QLatin1String("PRE_PATCH_OK")))
            log(QStringLiteral("  Pre-patch OK"), QStringLiteral("ok"));
        else
            log(QStringLiteral("  Pre-patch incomplet"), QStringLiteral("warn"));

        if (is_viro_rodav(rec.domain) && _is_fl_podman(rec.server)) {
            log(QStringLiteral("  Viro Rodav : snapshot pods Podman..."), QStringLiteral("info"));
            const CmdResult fl = run_cmd(client, FL_PRE_PATCH_SCRIPT, PRE_PATCH_TIMEOUT);
            if (fl.out.contains(QLatin1String("FL_PRE_OK"))) {
                for (const QString& line : fl.out.split(QLatin1Char('\n')))
                    if (line.startsWith(QLatin1String("FL_USER=")) ||
                        line.startsWith(QLatin1String("FL_PODS_SAVED=")))
                        log(QStringLiteral("    ") + line, QStringLiteral("ok"));
            } else if (fl.out.contains(QLatin1String("FL_NO_PODS"))) {
                log(QStringLiteral("    Pas de pods Podman detectes"), QStringLiteral("info"));
            } else {
                log(QStringLiteral("    Snapshot pods incomplet"), QStringLiteral("warn"));
            }
        }

        // The versions before the patch; `after` starts empty and is filled by the same queries
        // once the command has run. With no package named, the list stays empty.
        QList<PackageVersions> versions;
        for (const QString& name : pkg_names)
            versions << PackageVersions{
                name, run_cmd(client, rpm_query_command(name), RPM_TIMEOUT).out.trimmed(), {}};

        _send_teams_notification(rec, QStringLiteral("debut"));

        // The log and the audit show shortened commands, 80 and 120 at most for `cut`; the server
        // receives the full text.
        log(QStringLiteral("  Commande : %1...").arg(cut(cmd, 80)), QStringLiteral("cmd"));
        // Handed over before the command starts, so the attempt is noted even if its outcome is
        // never reached.
        record_audit(QStringLiteral("PATCH_CMD"),
                     QStringLiteral("%1 | %2").arg(rec.server, cut(cmd, 120)));
        const CmdResult r = run_cmd(client, cmd, job.cmd_timeout);
        for (const QString& line : output_tail_lines(r.out))
            log(line, QStringLiteral("info"));

        for (PackageVersions& v : versions)
            v.after = run_cmd(client, rpm_query_command(v.name), RPM_TIMEOUT).out.trimmed();
        // Taken before the reboot check, so the duration covers the connection through the second
        // version queries.
        const QString dur = duration_text(clock.elapsed());

        // A dry run is judged by the command's result alone; a real run also compares the package
        // versions.
        const PatchOutcome outcome =
            job.dryrun ? classify_dry_run(r) : classify_real_run(rec.server, r, versions);
        if (outcome.log)
            log(outcome.log->msg, outcome.log->tag);
        if (outcome.audit_done)
            record_audit(QStringLiteral("PATCH_DONE"), *outcome.audit_done);

        // Needs the connection, so it comes before the reset below.
        const bool reboot = reboot_required_from(
            run_cmd(client, QString::fromLatin1(REBOOT_CHECK_CMD), REBOOT_CHECK_TIMEOUT).out);
        if (reboot)
            log(QStringLiteral("  ⚠ REBOOT REQUIS"), QStringLiteral("warn"));
        // Closes our hold on the connection before the result is recorded; `client` refers into it
        // and must not be used past this point.
        conn.client.reset();
        journal->result_ready(completed_result(rec, physical, outcome, reboot, dur));

        // The live record is filled in first, then copied into `results`, so the copy carries this
        // run's values.
        post([this, live, outcome, reboot, dur, done, total] {
            live->patch_status = outcome.patch_status;
            live->patch_detail = outcome.patch_detail;
            live->reboot_required = reboot;
            live->status = QStringLiteral("OK");
            live->duration = dur + QStringLiteral("s");
            results << *live;
            _update_tree_status(live);
            _update_progress(done, total);
        });
    }

    // Must come before the flag is lowered: it passes true when a stop was asked, and after the
    // next line every run would look stopped. A stop during the last server counts too.
    journal->run_ended(!running);
    running = false;
    post([this] {
        go_btn->setEnabled(true);
        stop_btn->setEnabled(false);
        _patch_done_summary();
    });
}

// The text and tag are computed from the record, so callers change the record first.
void QuillonV2::_update_tree_status(const ServerPtr& s) {
    const int row = _tree_row_of(s);
    if (row < 0)
        return;                               // filtered out: the row is not displayed
    ServersTreeModel::Batch batch(tree_rows); // one repaint for the two changes
    tree_rows->set_status(row, tree_status_text(*s));
    tree_rows->set_tag(row, tree_tag_for(*s));
}

void QuillonV2::_update_progress(int done, int total) {
    progress_bar->setValue(progress_percent(done, total));
    progress_label->setText(progress_text(done, total));
}

// Runs on the UI thread, where `results` is filled. The message boxes are modal, so the report is
// scheduled only once the operator has closed them.
void QuillonV2::_patch_done_summary() {
    const PatchSummary sum = summarize_results(results);
    QMessageBox::information(root, QStringLiteral("Patch termine"), sum.text());
    if (sum.reboot > 0)
        QMessageBox::warning(root, QStringLiteral("Reboot requis"), sum.reboot_text());
    _schedule_report();
}
