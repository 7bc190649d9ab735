// Reboot of the selected servers: per server the "reboot" notice, the audit record and a
// reboot scheduled 15 s later on the server; then each rebooted server is waited for on a
// thread of its own, side by side, until it answers with a new boot id or the wait runs out;
// a server that came back is then verified by itself, in the same block of the log.
#include <QMainWindow>
#include <thread>
#include <vector>

#include "core/base/ui_thread.h"
#include "core/notify/teams_notice.h"
#include "core/postpatch/post_rules.h"
#include "core/postpatch/post_verify.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/notify/notices.h"
#include "gui/postpatch/post_tab.h"
#include "gui/scheduling/run_panes.h"
#include "gui/widgets/ask_yes_no.h"

namespace {

QString reboot_header(const QString& server) {
    return QStringLiteral("\n── %1 — Reboot ──").arg(server);
}

} // namespace

void PostTab::_reboot_servers() {
    const ServerList list = reboot_list(pieces_.servers);
    if (!_post_has_targets(list, QStringLiteral("Aucun serveur sélectionné.")))
        return;
    if (ask_yes_no(desk_.window, QStringLiteral("⚠️ Confirmation reboot"),
                   reboot_question(list), QMessageBox::Warning))
        _start_post_worker(&PostTab::_reboot_worker, list);
}

void PostTab::_reboot_worker(PostJob job) {
    auto log = [this](const QString& msg, const QString& tag) { desk_.logs._log_post(msg, tag); };
    std::vector<std::thread> waits;
    for (const ServerRecord& rec : job.records) {
        log(reboot_header(rec.server), QStringLiteral("warn"));
        ConnectResult conn = connect_record(rec, job.access, log);
        if (!conn.client) {
            log(QStringLiteral("  ❌ Connexion impossible"), QStringLiteral("ko"));
            continue;
        }
        const QString reboot = QStringLiteral("reboot");
        const NoticeRequest notice = desk_.notices._send_teams_notification(rec, reboot);
        const QString details = QStringLiteral("%1 | reboot dans 15s").arg(rec.server);
        post([this, details] { desk_.auditor.audit(QStringLiteral("REBOOT"), details); });
        desk_.journal.reboot_asked(rec.server);
        if (notice == NoticeRequest::HeldByDryRun)
            log(QStringLiteral("  ") + notice_held_text(reboot), QStringLiteral("warn"));
        else
            log(QStringLiteral("  Notification reboot envoyee"), QStringLiteral("info"));

        // The boot id the return is judged by; the reboot itself is 15 s away.
        const QString boot_before = post_output(
            *conn.client, boot_id_command(job.reboot_wait.boot_id_path), BOOT_ID_TIMEOUT);
        run_cmd(*conn.client, QString::fromLatin1(REBOOT_CMD), REBOOT_TIMEOUT);
        conn.client.reset();
        log(QStringLiteral("  Reboot lance (dans 15s)"), QStringLiteral("ok"));

        waits.emplace_back(
            [this, rec, job, boot_before] { _wait_for_return(rec, job, boot_before); });
    }
    for (std::thread& t : waits)
        t.join();
}

void PostTab::_wait_for_return(ServerRecord rec, PostJob job, QString boot_before) {
    desk_.runs.begin(desk_.logs.post_log, rec.server);
    SshConnectionPtr last; // the connection of the last attempt that reached the server
    // A host key refused while the server is awaited is told once, however often it is tried.
    QStringList refused_lines;
    QStringList audited;
    WorkerAccess access = job.access;
    access.audit = [&audited, audit = job.access.audit](const QString& action,
                                                        const QString& details) {
        if (audit && !audited.contains(details)) {
            audited << details;
            audit(action, details);
        }
    };
    auto note_refusal = [&refused_lines](const QString& line, const QString&) {
        if (!refused_lines.contains(line))
            refused_lines << line;
    };
    const BootProbe probe = [&]() -> std::optional<QString> {
        last.reset();
        ConnectResult conn = connect_record(rec, access, note_refusal);
        if (!conn.client)
            return std::nullopt;
        const CmdResult r =
            run_cmd(*conn.client, boot_id_command(job.reboot_wait.boot_id_path), BOOT_ID_TIMEOUT);
        // A server that drops the command is still on its way down.
        if (command_failed(r))
            return std::nullopt;
        last = std::move(conn.client);
        return r.out.trimmed();
    };
    const RebootOutcome outcome = wait_for_reboot(boot_before, job.reboot_wait, probe);

    // The outcome and, for a server that came back, its verification: one block.
    LogBlock block;
    block(reboot_header(rec.server), QStringLiteral("warn"));
    for (const QString& line : refused_lines)
        block(line, QStringLiteral("ko"));
    QString kernel;
    if (!outcome.back) {
        block(reboot_lost_text(job.reboot_wait.limit), QStringLiteral("ko"));
    } else {
        kernel =
            post_output(*last, QString::fromLatin1(KERNEL_RELEASE_CMD), KERNEL_RELEASE_TIMEOUT);
        block(reboot_back_text(outcome.waited, kernel), QStringLiteral("ok"));
        block(QStringLiteral("\n── %1 — Vérification après reboot ──").arg(rec.server),
              QStringLiteral("info"));
        verify_connected(desk_, rec, *last, job.script_timeout, block);
    }
    desk_.journal.reboot_returned(rec.server, outcome.back, kernel);
    last.reset();
    desk_.runs.end(desk_.logs.post_log, rec.server, block.take());
}
