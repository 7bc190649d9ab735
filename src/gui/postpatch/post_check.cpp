// The verification after patching: for each target, the pre-patch mark of the day, the
// comparison of services and ports, the container restart on Viro Rodav podman hosts and the
// "fin" notice, up to `parallelism` servers at once, each server's lines in one block of the
// post log pane.

#include "core/base/ui_thread.h"
#include "core/notify/teams_notice.h"
#include "core/patching/script_runner.h"
#include "core/patching/yum_command.h"
#include "core/postpatch/post_rules.h"
#include "core/postpatch/post_verify.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/notify/notices.h"
#include "gui/postpatch/post_tab.h"
#include "gui/scheduling/run_panes.h"

void PostTab::_post_patch_check() {
    const ServerList targets = post_targets(pieces_.servers);
    if (_post_has_targets(targets, QStringLiteral("Aucun serveur sélectionné.")))
        _start_post_worker(&PostTab::_post_worker, targets);
}

// Checks one server over a connection the caller has opened and keeps. Both the check button's
// worker and the wait after a reboot call it off the UI thread, each with its own block, so it
// takes all it needs as arguments and reports through `log` and the journal instead of returning a
// verdict.
void verify_connected(const Desk& desk, const ServerRecord& rec, SshConnection& client,
                      int script_timeout, LogBlock& log) {
    const QString mark =
        post_output(client, QString::fromLatin1(PREPATCH_MARK_CMD), PREPATCH_MARK_TIMEOUT);
    // Without a mark there is no state from before the patch to compare with: the check ends here,
    // with no script run, no audit record, no journal entry and no "fin" notice.
    if (mark.isEmpty()) {
        log(QStringLiteral("  BLOQUE : pas de pre-patch aujourd'hui sur ce serveur"),
            QStringLiteral("ko"));
        log(QStringLiteral("  Le fichier /tmp/brevik_services_avant_* est absent ou trop ancien"),
            QStringLiteral("ko"));
        log(QStringLiteral("  Lancez d'abord un patching (le pre-patch s'execute automatiquement)"),
            QStringLiteral("warn"));
        return;
    }
    log(QStringLiteral("  Pre-patch trouve : %1").arg(mark), QStringLiteral("ok"));
    const QString details = QStringLiteral("%1 | verification post-patching").arg(rec.server);
    // The posted call holds its own copy of the text and a reference to the auditor alone, so it
    // does not need `rec` or the connection to exist still when it runs.
    post([&auditor = desk.auditor, details] {
        auditor.audit(QStringLiteral("POST_CHECK"), details);
    });

    // Kept in a variable because the pane and the journal must get the same lines. The container
    // lines further down go to the pane only and do not reach the journal.
    const QList<LogLine> compared =
        compare_run_log_lines(run_remote_script(client, RemoteScript::PostPatch, script_timeout));
    log.add_all(compared);
    desk.journal.verified(rec.server, compared);

    if (is_viro_rodav(rec.domain) && _is_fl_podman(rec.server)) {
        log(QStringLiteral("  Viro Rodav : verification pods Podman..."), QStringLiteral("info"));
        log.add_all(fl_post_run_log_lines(
            run_remote_script(client, RemoteScript::FlPostPatch, script_timeout)));
    }

    // The simulated case is tested first because the condition of the second branch is itself the
    // request for the notice. An answer other than HeldByDryRun adds no line here.
    const QString fin = QStringLiteral("fin");
    // The box may have been cleared since: a server only simulated was not worked on.
    if (desk.journal.simulated_result(rec.server))
        log(QStringLiteral("  ") + notice_simulated_text(fin), QStringLiteral("warn"));
    else if (desk.notices._send_teams_notification(rec, fin) == NoticeRequest::HeldByDryRun)
        log(QStringLiteral("  ") + notice_held_text(fin), QStringLiteral("warn"));
}

void PostTab::_post_worker(PostJob job) {
    QStringList names;
    for (const ServerRecord& rec : job.records)
        names << rec.server;
    Scheduler scheduler(job.parallelism);
    desk_.runs.run_each(
        scheduler, desk_.logs.post_log, job.parallelism == 1, names, [&](int i, LogBlock& log) {
            // `names` was filled in the order of job.records, so the index given for a name also
            // finds its record.
            const ServerRecord& rec = job.records.at(i);
            log(QStringLiteral("\n── %1 ──").arg(rec.server), QStringLiteral("info"));
            ConnectResult conn = connect_record(rec, job.access, log);
            if (!conn.client) {
                log(QStringLiteral("  Connexion impossible"), QStringLiteral("ko"));
                // Leaves this server's callback only; the other servers of the job are still
                // checked.
                return;
            }
            verify_connected(desk_, rec, *conn.client, job.script_timeout, log);
        });
}
