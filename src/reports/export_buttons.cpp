// The report tab's "CSV" and "DokuWiki" buttons: the files are written by reports/report_exports;
// this file picks the folder, the names and the time, and tells the operator how it went.
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>

#include "app/export_outcome.h"
#include "app/quillon_v2.h"
#include "journal/journal_desk.h"
#include "reports/report_exports.h"

namespace {

void tell_outcome(QWidget* parent, const QString& title, const ExportOutcome& out) {
    tell_export_outcome(parent, title, out.path, out.error, out.kept);
}

bool refuse_empty(QWidget* parent, const ResultList& results) {
    if (!results.isEmpty())
        return false;
    QMessageBox::warning(parent, QStringLiteral("Attention"), QStringLiteral("Aucun résultat."));
    return true;
}

} // namespace

// Both export the run on display in the report tab: the last run unless a past one was chosen.
void QuillonV2::_export_csv() {
    const ShownRun shown = shown_report_run(*this);
    if (refuse_empty(root, shown.results))
        return;
    const QString name = csv_file_name(shown.week, _report_now());
    tell_outcome(root, QStringLiteral("Export CSV"),
                 write_export(export_folder(QDir::homePath()), name, results_csv(shown.results)));
}

void QuillonV2::_export_dokuwiki() {
    const ShownRun shown = shown_report_run(*this);
    if (refuse_empty(root, shown.results))
        return;
    const QDateTime now = _report_now();
    tell_outcome(root, QStringLiteral("Export DokuWiki"),
                 write_export(export_folder(QDir::homePath()), wiki_file_name(shown.week, now),
                              wiki_page(shown.results, shown.week, now, shown.dry_run)));
}
