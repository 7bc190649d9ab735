// Undo of a yum transaction on the first selected server: a worker fetches the yum history, the
// UI thread asks which transaction to undo, and a second worker undoes it.
#include <QInputDialog>
#include <QMainWindow>
#include <thread>

#include "core/base/ui_thread.h"
#include "core/postpatch/post_rules.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/postpatch/post_tab.h"

void PostTab::_undo_yum() {
    const ServerList targets = post_targets(pieces_.servers);
    if (!_post_has_targets(targets, QStringLiteral("Sélectionner au moins un serveur.")))
        return;
    const ServerPtr target = targets.first();
    desk_.logs._log_post(QStringLiteral("\n── %1 — Historique yum ──").arg(target->server),
                         QStringLiteral("info"));
    _start_post_worker(&PostTab::_undo_history_worker, {target});
}

void PostTab::_undo_history_worker(PostJob job) {
    const ServerRecord& rec = job.records.first();
    auto log_post = [this](const QString& msg, const QString& tag) {
        desk_.logs._log_post(msg, tag);
    };
    ConnectResult conn = connect_record(rec, job.access, log_post);
    if (!conn.client) {
        desk_.logs._log_post(QStringLiteral("  ❌ Connexion impossible"), QStringLiteral("ko"));
        return;
    }
    const QString history =
        run_cmd(*conn.client, QString::fromLatin1(YUM_HISTORY_CMD), YUM_HISTORY_TIMEOUT).out;
    conn.client.reset();
    desk_.logs._log_post(history, QStringLiteral("info"));
    // The job (and with it the operation's running count) travels with the prompt.
    post([this, job, history] { _ask_undo_tid(job, history); });
}

void PostTab::_ask_undo_tid(PostJob job, const QString& history) {
    const ServerRecord& rec = job.records.first();
    bool ok = false;
    const QString tid =
        QInputDialog::getText(desk_.window, QStringLiteral("Undo yum"),
                              undo_prompt(rec.server, history), QLineEdit::Normal, QString(), &ok);
    if (!ok || tid.trimmed().isEmpty())
        return;
    desk_.auditor.audit(QStringLiteral("UNDO_YUM"),
                        QStringLiteral("%1 | transaction %2").arg(rec.server, tid));
    std::thread([this, job = std::move(job), tid]() mutable {
        _undo_worker(std::move(job), tid);
    }).detach();
}

void PostTab::_undo_worker(PostJob job, QString tid) {
    const ServerRecord& rec = job.records.first();
    auto log_post = [this](const QString& msg, const QString& tag) {
        desk_.logs._log_post(msg, tag);
    };
    desk_.logs._log_post(QStringLiteral("  Undo transaction %1...").arg(tid),
                         QStringLiteral("warn"));
    ConnectResult conn = connect_record(rec, job.access, log_post);
    if (!conn.client) {
        desk_.logs._log_post(QStringLiteral("  ❌ Connexion impossible"), QStringLiteral("ko"));
        return;
    }
    // The transaction id goes to the remote shell as one quoted word, whatever was typed.
    const CmdResult r = run_cmd(*conn.client, yum_undo_command(tid), YUM_UNDO_TIMEOUT);
    for (const LogLine& l : undo_log_lines(r.out))
        desk_.logs._log_post(l.msg, l.tag);
}
