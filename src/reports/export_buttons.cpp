// The report tab's "CSV" and "DokuWiki" buttons: the files are written by reports/report_exports;
// this file picks the folder, the names and the time, and tells the operator how it went.
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>

#include "app/export_outcome.h"
#include "app/quillon_v2.h"
#include "reports/report_exports.h"

namespace {

void tell_outcome(QWidget* parent, const QString& title, const ExportOutcome& out) {
    tell_export_outcome(parent, title, out.path, out.error);
}

bool refuse_empty(QWidget* parent, const ResultList& results) {
    if (!results.isEmpty())
        return false;
    QMessageBox::warning(parent, QStringLiteral("Attention"), QStringLiteral("Aucun résultat."));
    return true;
}

} // namespace

void QuillonV2::_export_csv() {
    if (refuse_empty(root, results))
        return;
    const QString name = csv_file_name(_week_number(), _report_now());
    tell_outcome(root, QStringLiteral("Export CSV"),
                 write_export(export_folder(QDir::homePath()), name, results_csv(results)));
}

void QuillonV2::_export_dokuwiki() {
    if (refuse_empty(root, results))
        return;
    const QDateTime now = _report_now();
    const int week = _week_number();
    tell_outcome(root, QStringLiteral("Export DokuWiki"),
                 write_export(export_folder(QDir::homePath()), wiki_file_name(week, now),
                              wiki_page(results, week, now)));
}
