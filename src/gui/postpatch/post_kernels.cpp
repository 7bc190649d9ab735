// Removal of old kernels: per target, the installed kernels, the running one and their count,
// then the removal down to two through dnf or package-cleanup, on one worker thread.
#include <QMainWindow>

#include "core/postpatch/post_rules.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/postpatch/post_tab.h"
#include "gui/widgets/ask_yes_no.h"

void PostTab::_remove_old_kernels() {
    const ServerList targets = post_targets(pieces_.servers);
    // An empty selection stops here, before the question, which states how many servers are
    // concerned.
    if (!_post_has_targets(targets, QStringLiteral("Aucun serveur selectionne.")))
        return;
    if (ask_yes_no(desk_.window, QStringLiteral("Confirmation"), kernel_question(targets.size())))
        _start_post_worker(&PostTab::_kernel_worker, targets);
}

// Works through the servers one after the other and writes each line to the post log as it comes,
// without gathering blocks. A server that cannot be reached, whose count cannot be read or that
// has nothing to remove is left with `continue`, so the rest of the list still gets its turn.
void PostTab::_kernel_worker(PostJob job) {
    auto log = [this](const QString& msg, const QString& tag) { desk_.logs._log_post(msg, tag); };
    const QString rule(50, QLatin1Char('='));
    for (const ServerRecord& rec : job.records) {
        log(QStringLiteral("\n") + rule, QStringLiteral("info"));
        log(QStringLiteral("%1 — Suppression anciens kernels").arg(rec.server),
            QStringLiteral("info"));
        log(rule, QStringLiteral("info"));
        ConnectResult conn = connect_record(rec, job.access, log);
        if (!conn.client) {
            log(QStringLiteral("  Connexion impossible"), QStringLiteral("ko"));
            continue;
        }
        // Borrowed from `conn`, which lives for this turn of the loop, so each server's connection
        // is dropped before the next one is opened.
        SshConnection& client = *conn.client;

        log(QStringLiteral("  Kernels installes :"), QStringLiteral("info"));
        const QStringList installed = output_lines(
            post_output(client, QString::fromLatin1(KERNEL_LIST_CMD), KERNEL_LIST_TIMEOUT));
        for (const QString& line : installed)
            log(QStringLiteral("    ") + line, QStringLiteral("info"));
        // An empty list is only a warning and does not end the turn: whether anything is removed
        // depends on the count read below, not on this listing.
        if (installed.isEmpty())
            log(QStringLiteral("    Aucun kernel trouve"), QStringLiteral("warn"));

        // Shown for the operator's information; neither the decision nor the removal command uses
        // it.
        const QString running =
            post_output(client, QString::fromLatin1(KERNEL_RELEASE_CMD), KERNEL_RELEASE_TIMEOUT);
        log(QStringLiteral("  Kernel actif : %1").arg(running), QStringLiteral("ok"));

        // A count that could not be read is not "nothing to remove": nothing is removed, and
        // the operator is told why.
        const CmdResult counted =
            run_cmd(client, QString::fromLatin1(KERNEL_COUNT_CMD), KERNEL_COUNT_TIMEOUT);
        const std::optional<int> count = kernel_count(counted);
        if (!count) {
            log(kernel_count_unreadable(counted), QStringLiteral("ko"));
            continue;
        }
        log(QStringLiteral("  Nombre de kernels : %1").arg(*count), QStringLiteral("info"));
        // Counts of 1 and 2 stop here and leave the server as it is; with 3 the removal goes ahead
        // and the audit text ends in "3 kernels, garde 2".
        if (*count <= 2) {
            log(QStringLiteral("  Rien a supprimer (2 kernels max)"), QStringLiteral("ok"));
            continue;
        }

        log(QStringLiteral("  Suppression (garde 2)..."), QStringLiteral("warn"));
        desk_.auditor.audit(QStringLiteral("REMOVE_OLD_KERNELS"),
                            QStringLiteral("%1 | %2 kernels, garde 2").arg(rec.server).arg(*count));
        const CmdResult removal =
            run_cmd(client, QString::fromLatin1(KERNEL_REMOVE_CMD), KERNEL_REMOVE_TIMEOUT);
        for (const LogLine& l : kernel_removal_log_lines(removal.out))
            log(l.msg, l.tag);

        // Asked of the server again instead of being worked out from the count, so that the log
        // shows what is installed once the removal command has returned, whatever that command
        // printed.
        log(QStringLiteral("  Kernels restants :"), QStringLiteral("info"));
        for (const QString& line : output_lines(
                 post_output(client, QString::fromLatin1(KERNEL_LIST_CMD), KERNEL_LEFT_TIMEOUT)))
            log(QStringLiteral("    ") + line, QStringLiteral("ok"));
    }
}
