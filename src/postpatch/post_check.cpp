// The verification after patching: for each target, the pre-patch mark of the day, the
// comparison of services and ports, the container restart on Viro Rodav podman hosts and the
// "fin" notice, on one worker thread that reports in the post log pane.

#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "journal/journal_desk.h"
#include "patching/remote_scripts.h"
#include "patching/yum_command.h"
#include "postpatch/post_rules.h"

// The targets are worked out here, before the thread starts, so later changes to the selection do
// not affect a check under way. With no target the user gets the warning and no thread is started.
void QuillonV2::_post_patch_check() {
    const ServerList targets = post_targets(servers);
    if (_post_has_targets(targets, QStringLiteral("Aucun serveur sélectionné.")))
        _start_post_worker(&QuillonV2::_post_worker, targets);
}

// Handles the servers one after another, away from the interface thread. A server that cannot be
// checked is logged and skipped, and the loop goes on with the next.
void QuillonV2::_post_worker(PostJob job) {
    auto log = [this](const QString& msg, const QString& tag) { _log_post(msg, tag); };
    auto log_lines = [&log](const QList<LogLine>& lines) {
        for (const LogLine& l : lines)
            log(l.msg, l.tag);
    };
    for (const ServerRecord& rec : job.records) {
        log(QStringLiteral("\n── %1 ──").arg(rec.server), QStringLiteral("info"));
        ConnectResult conn = connect_record(rec, job.access);
        if (!conn.client) {
            log(QStringLiteral("  Connexion impossible"), QStringLiteral("ko"));
            continue;
        }
        // Borrowed from conn, so it is valid only within this turn of the loop.
        SshConnection& client = *conn.client;

        const QString mark =
            post_output(client, QString::fromLatin1(PREPATCH_MARK_CMD), PREPATCH_MARK_TIMEOUT);
        // post_output also gives an empty text when the command failed, so a failed lookup blocks
        // the server just as a missing mark does.
        if (mark.isEmpty()) {
            log(QStringLiteral("  BLOQUE : pas de pre-patch aujourd'hui sur ce serveur"),
                QStringLiteral("ko"));
            log(QStringLiteral(
                    "  Le fichier /tmp/brevik_services_avant_* est absent ou trop ancien"),
                QStringLiteral("ko"));
            log(QStringLiteral(
                    "  Lancez d'abord un patching (le pre-patch s'execute automatiquement)"),
                QStringLiteral("warn"));
            continue; // the connection closes with `conn`
        }
        log(QStringLiteral("  Pre-patch trouve : %1").arg(mark), QStringLiteral("ok"));
        const QString details = QStringLiteral("%1 | verification post-patching").arg(rec.server);
        // The text is captured by value, since the audit may run after this turn of the loop has
        // ended.
        post([this, details] { audit(QStringLiteral("POST_CHECK"), details); });

        // The lines are kept in a list because the log pane and the journal must receive the same
        // result.
        const QList<LogLine> compared =
            compare_log_lines(run_cmd(client, POST_PATCH_SCRIPT, job.script_timeout));
        log_lines(compared);
        journal->verified(rec.server, compared);

        // The podman test is evaluated only for servers whose domain has passed the first one.
        if (is_viro_rodav(rec.domain) && _is_fl_podman(rec.server)) {
            log(QStringLiteral("  Viro Rodav : verification pods Podman..."),
                QStringLiteral("info"));
            log_lines(fl_post_log_lines(run_cmd(client, FL_POST_PATCH_SCRIPT, job.script_timeout)));
        }

        // Reached by every server that had its mark, whatever the comparison found; unreachable
        // and blocked servers have left the loop before this.
        _send_teams_notification(rec, QStringLiteral("fin"));
    }
}
