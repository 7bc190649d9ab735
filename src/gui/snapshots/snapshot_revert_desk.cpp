// The return to the snapshot of the day, from the post-patching tab: the selection, the vCenter
// credentials, the look-up of each server's snapshot, the one confirmation, then the revert run
// whose traces are the audit record, the Teams notice of the restart and the journal's
// "restauré".
#include <QMainWindow>
#include <QMessageBox>
#include <thread>

#include "core/base/deployment.h"
#include "core/base/ui_thread.h"
#include "core/notify/teams_notice.h"
#include "core/postpatch/post_job.h"
#include "core/postpatch/post_rules.h"
#include "core/postpatch/post_verify.h"
#include "core/snapshots/snap_job.h"
#include "core/snapshots/snapshot_revert.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "core/team/team_claims.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/notify/notices.h"
#include "gui/remote/credentials.h"
#include "gui/snapshots/snapshot_desk.h"
#include "gui/snapshots/snapshot_revert_desk.h"
#include "gui/team/team_desk.h"
#include "gui/widgets/ask_yes_no.h"

namespace {

const QString INFO = QStringLiteral("info");
const QString WARN = QStringLiteral("warn");
const QString REVERT_NOTICE = QStringLiteral("revert");

} // namespace

// What both workers of one return share; the run counts as going on while any holds it.
struct SnapshotRevert::Run {
    SnapJob job;
    SnapRunHooks hooks;
    QList<RevertTarget> targets;
    RevertSsh ssh;
    int script_timeout = 60;
    QString me;
    std::shared_ptr<PostBusy> busy;
};

SnapshotRevert::SnapshotRevert(Fields session, const Desk& desk, SnapshotDesk& snapshots)
    : session_(session), desk_(desk), snapshots_(snapshots) {}

void SnapshotRevert::_ask_to_stop() {
    if (stop_)
        return;
    if (!ask_yes_no(desk_.window, QStringLiteral("Retour snapshot en cours"),
                    QStringLiteral("Arrêter le retour snapshot ?\n\nLes serveurs déjà commencés "
                                   "vont jusqu'au bout ; aucun autre n'est commencé."),
                    QMessageBox::Question, true))
        return;
    stop_ = true;
    desk_.logs._log_post(QStringLiteral("Arret demande : aucun autre serveur ne revient au "
                                        "snapshot"),
                         WARN);
}

void SnapshotRevert::_revert_to_snapshot() {
    if (running_) {
        _ask_to_stop();
        return;
    }
    if (!snapshots_._vsphere_installed())
        return;
    const ServerList selection = post_targets(session_.servers);
    if (selection.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur sélectionné."));
        return;
    }
    const auto credentials = desk_.credentials._ensure_vcenter_pwd();
    if (!credentials) {
        desk_.logs._log_post(QStringLiteral("Retour snapshot annule (pas de credentials vCenter)"),
                             WARN);
        return;
    }
    auto run = std::make_shared<Run>();
    run->busy = std::make_shared<PostBusy>(session_.snapshot_runs);
    run->job = snapshots_._snap_job(selection, *credentials);
    run->hooks = snapshots_._snap_hooks(selection, true);
    for (const ServerPtr& s : selection)
        run->targets.append({*s, desk_.journal.latest_run_owner(s->server)});
    // A server listed twice (in any spelling) goes back once.
    run->targets = distinct_targets(
        run->targets, {session_.deployment.dns_suffix_prod, session_.deployment.dns_suffix_rec});
    run->ssh = {desk_.worker_access(), session_.reboot_wait};
    run->script_timeout = session_.post_script_timeout;
    run->me = account_username(session_.current_user);
    running_ = true;
    stop_ = false;
    desk_.logs._log_post(
        QStringLiteral("Recherche des snapshots du jour (%1 serveur(s))...").arg(selection.size()),
        INFO);
    // Detached, as every run of the desk: closing the window ends the process.
    std::thread([this, run] {
        RevertPlan plan = find_revert_snapshots(run->targets, run->job.access, run->me,
                                                QDateTime::currentDateTime(), run->hooks);
        post([this, run, plan = std::move(plan)] { _confirm(run, plan); });
    }).detach();
}

void SnapshotRevert::_confirm(const std::shared_ptr<Run>& run, const RevertPlan& plan) {
    for (const RevertSkip& s : plan.left_out)
        desk_.logs._log_post(QStringLiteral("  Laissé de côté : %1 (%2)").arg(s.server, s.reason),
                             WARN);
    if (plan.chosen.isEmpty()) {
        desk_.logs._log_post(QStringLiteral("Aucun serveur a ramener au snapshot"), WARN);
        running_ = false;
        return;
    }
    if (!ask_yes_no(desk_.window, QString::fromUtf8(REVERT_QUESTION_TITLE),
                    revert_question(plan, QDateTime::currentDateTime()), QMessageBox::Warning,
                    true)) {
        desk_.logs._log_post(QStringLiteral("Retour snapshot annule"), WARN);
        running_ = false;
        return;
    }
    desk_.logs._log_post(
        QStringLiteral("Retour snapshot de %1 serveur(s)...").arg(plan.chosen.size()), WARN);
    std::thread([this, run, plan] {
        _revert_worker(*run, plan);
        // After every line the run posted.
        post([this, run] { running_ = false; });
    }).detach();
}

void SnapshotRevert::_revert_worker(const Run& run, const RevertPlan& plan) {
    RevertHooks hooks;
    hooks.run = run.hooks;
    hooks.run.may_start = [this] { return !stop_.load(); };
    hooks.reverted = [this, &run](const RevertChoice& c, LogBlock& block) {
        const ServerRecord& rec = run.targets.at(c.target).record;
        if (desk_.notices._send_teams_notification(rec, REVERT_NOTICE) ==
            NoticeRequest::HeldByDryRun)
            block(QStringLiteral("  ") + notice_held_text(REVERT_NOTICE), WARN);
        else
            block(QStringLiteral("  Notification reboot (retour snapshot) envoyee"), INFO);
    };
    hooks.verify = [this, &run](const RevertChoice& c, SshConnection& client, LogBlock& block) {
        verify_connected(desk_, run.targets.at(c.target).record, client, run.script_timeout, block);
    };
    hooks.finished = [this](const RevertChoice& c, const RevertOutcome& outcome) {
        // Only a machine that really went back: one left as it was keeps its entry.
        if (outcome.at.isValid())
            desk_.journal.restored(c.server, outcome.end == RevertOutcome::End::Answering,
                                   outcome.at);
    };
    // The same claims as a patch run: a machine another desk is patching is not taken back
    // under it. Without the team's database the return goes on, as it always did.
    if (std::shared_ptr<TeamClaims> claims = desk_.team.claims()) {
        hooks.claim = [claims](const RevertChoice& c) -> std::optional<QString> {
            const Claim got = claims->claim(c.server);
            if (got.outcome == Claim::Outcome::Held)
                return claim_refused_text(got.holder);
            return std::nullopt;
        };
        hooks.release = [claims](const RevertChoice& c) { claims->release(c.server); };
    }
    run_snapshot_revert(plan, run.targets, run.job.access, run.ssh, hooks, run.job.parallelism);
}
