// The report tab's "CSV", "DokuWiki" and "PNG" buttons: the files are written by
// reports/report_exports; this file picks the folder, the names and the time, and tells the
// operator how it went.
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>

#include "core/base/clock.h"
#include "core/reports/report_exports.h"
#include "gui/desk/desk.h"
#include "gui/reports/report_tab.h"
#include "gui/reports/run_chooser.h"
#include "gui/reports/weeks_view.h"
#include "gui/widgets/export_outcome.h"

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

// "CSV" and "DokuWiki" export the run on display in the report tab: the last run unless a past
// one was chosen. On the weeks' page, "CSV" exports its table instead.
void ReportTab::_export_csv() {
    if (weeks_shown()) {
        tell_outcome(desk_.window, QStringLiteral("Export CSV"),
                     weeks->export_csv(export_folder(QDir::homePath())));
        return;
    }
    const ShownRun shown = shown_report_run();
    if (refuse_empty(desk_.window, shown.results))
        return;
    const QString name = csv_file_name(shown.week, clock_.report_now(), shown.dry_run);
    tell_outcome(desk_.window, QStringLiteral("Export CSV"),
                 write_export(export_folder(QDir::homePath()), name, results_csv(shown.results)));
}

void ReportTab::_export_dokuwiki() {
    const ShownRun shown = shown_report_run();
    if (refuse_empty(desk_.window, shown.results))
        return;
    const QDateTime now = clock_.report_now();
    tell_outcome(desk_.window, QStringLiteral("Export DokuWiki"),
                 write_export(export_folder(QDir::homePath()), wiki_file_name(shown.week, now),
                              wiki_page(shown.results, shown.week, now, shown.dry_run)));
}

void ReportTab::_export_png() {
    if (!weeks)
        return;
    tell_outcome(desk_.window, QStringLiteral("Export PNG"),
                 weeks->export_png(export_folder(QDir::homePath())));
}
