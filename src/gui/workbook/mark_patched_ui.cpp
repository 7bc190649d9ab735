// Marking patched rows green in the planning workbook: the candidates, the question, and the
// outcome shown in the patch log and message boxes. The work itself is workbook/mark_patched.
#include <QAbstractButton>
#include <QDateTime>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <exception>

#include "core/workbook/mark_patched.h"
#include "core/workbook/workbook_selection.h"
#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/widgets/ask_yes_no.h"
#include "gui/workbook/mark_patched_ui.h"

// Turns the results of a run into green rows in the planning workbook, with the operator's
// consent. _ask_mark_patched picks the records and asks; only a yes hands them to
// _mark_patched_excel, which groups them into targets (a path, a sheet, its rows) and writes these
// one after another. Each target that is written ends in log lines, a message box and an audit
// entry. The object holds references only, so the server list, results, desk and workbook
// selection must outlive it.
MarkPatched::MarkPatched(const ServerList& servers, const ResultList& results, const Desk& desk,
                         WorkbookSelection& workbook)
    : servers_(servers), results_(results), desk_(desk), workbook_(workbook) {}

void MarkPatched::_ask_mark_patched() {
    QList<ServerRecord> candidates = patched_candidates(servers_, results_);
    if (candidates.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Attention"),
                             QStringLiteral("Aucun serveur patche detecte.\n"
                                            "Selectionner manuellement les serveurs a marquer."));
        // The fallback reads the selection as it stands once the modal box is closed. With no
        // approved server ticked by then, the method ends here and the operator has to tick some
        // and start again.
        candidates = selected_approved(servers_);
        if (candidates.isEmpty())
            return;
    }
    if (ask_yes_no(desk_.window, QStringLiteral("Marquer comme patches dans Excel"),
                   mark_question_text(candidates)))
        _mark_patched_excel(candidates);
}

void MarkPatched::_mark_patched_excel(const QList<ServerRecord>& servers_to_mark) {
    // Each record is painted into the workbook and sheet it was read from.
    const QList<MarkTarget> targets =
        mark_targets(servers_to_mark, workbook_.excel_path(), workbook_.current_sheet());

    // Targets are independent writes with no rollback. If the second of three fails, the first
    // stays painted, journalled and audited, and the third is never tried.
    for (const MarkTarget& t : targets) {
        if (t.path.isEmpty() || !QFileInfo(t.path).isFile()) {
            QMessageBox::critical(desk_.window, QStringLiteral("Erreur Excel"),
                                  QStringLiteral("Fichier Excel introuvable"));
            return;
        }
        MarkResult result;
        try {
            // Only this call is guarded: an exception ends the whole loop before anything is
            // logged, journalled or audited for this target.
            result = mark_workbook_rows(t.path, t.sheet, t.rows, QDateTime::currentDateTime());
        } catch (const std::exception& e) {
            QMessageBox::critical(desk_.window, QStringLiteral("Erreur Excel"),
                                  QStringLiteral("Impossible de modifier l'Excel :\n%1")
                                      .arg(QString::fromUtf8(e.what())));
            return;
        }
        // A skipped row does not fail its target: it gets a warning here and is left out of the
        // journal below, while the other rows go on.
        for (const RowToMark& skipped : result.paint.skipped)
            desk_.logs._log_patch(
                QStringLiteral("  %1 : ligne %2 non marquee, elle ne contient plus ce "
                               "serveur (feuille %3)")
                    .arg(skipped.server)
                    .arg(skipped.excel_row)
                    .arg(t.sheet),
                QStringLiteral("warn"));
        const int marked = result.paint.marked;
        // An empty backup path means the workbook itself was written; otherwise the rows went into
        // the copy at that path, and the journal is left alone.
        if (result.backup_path.isEmpty()) {
            // Only rows written into the operator's workbook are marked: a dated copy is not
            // the planning the others read.
            desk_.journal.marked(painted_servers(t.rows, result.paint.skipped));
            desk_.logs._log_patch(
                QStringLiteral("  %1 ligne(s) marquee(s) en vert dans Excel").arg(marked),
                QStringLiteral("ok"));
            QMessageBox::information(
                desk_.window, QStringLiteral("Excel mis a jour"),
                QStringLiteral("%1 serveur(s) marques comme patches (fond vert) dans :\n%2")
                    .arg(marked)
                    .arg(t.path));
        } else {
            desk_.logs._log_patch(
                QStringLiteral("  Excel verrouille, sauvegarde dans : %1").arg(result.backup_path),
                QStringLiteral("warn"));
            QMessageBox::warning(desk_.window, QStringLiteral("Excel verrouille"),
                                 QStringLiteral("Le fichier Excel est verrouille (OneDrive).\n\n"
                                                "Une copie a ete sauvegardee :\n%1\n\n"
                                                "Fermez le fichier original puis copiez la "
                                                "version patchee.")
                                     .arg(result.backup_path));
        }
        // Reached for both outcomes; the backup path passed along lets the audit text tell a copy
        // from a write in place.
        desk_.auditor.audit(QStringLiteral("MARK_EXCEL"),
                            mark_audit_text(marked, t.sheet, result.backup_path));
    }
}
