#pragma once
// The report tab: six counters, one table row per server of the run on display, a short
// fixed-width text report, the run chooser above them and the CSV and DokuWiki exports; on a
// second page, the weeks at a glance (its chart exported as PNG, its table as CSV).
// UI thread.
#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "core/accounts/account_row.h"
#include "core/workbook/server_record.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTreeWidget;
class RunChooser;
class Settings;
class WeeksView;
class WorkbookSelection;
struct Clock;
struct Desk;
struct ShownRun;

class ReportTab : public QFrame {
public:
    // What the tab reads of the session, each the session's own field: the tab follows them as
    // they change.
    struct Pieces {
        const Settings& settings;         // the patcher's name
        const ResultList& results;        // the run's results
        const Clock& clock;               // the week and the report time
        const AccountRow& current_user;   // whose runs the chooser offers
        const std::atomic<bool>& running; // a patch run is going on
    };

    ReportTab(const Pieces& pieces, const Desk& desk, WorkbookSelection& workbook,
              QWidget* parent = nullptr);
    ~ReportTab() override;

    // Creates the tab's widgets; the shell calls it once the tabs are in the window.
    void build();

    // Set by the shell: the tab asks to be in front.
    std::function<void()> show_me;

    // Value labels of the six counter cards, by counter key ("total", "ok", "patched", ...).
    QHash<QString, QLabel*> report_cards;
    // Under the KO card: the servers counted apart from it ("Bloqués : N").
    QLabel* report_apart = nullptr;
    QTreeWidget* report_tree = nullptr;
    QTextEdit* report_text = nullptr;
    std::unique_ptr<RunChooser> chooser;
    // The report's page and the weeks' page, one shown at a time.
    QStackedWidget* pages = nullptr;
    WeeksView* weeks = nullptr;
    QPushButton* report_page_button = nullptr;
    QPushButton* weeks_page_button = nullptr;
    QPushButton* png_button = nullptr;

    // Shows the weeks' page (true) or the report's.
    void show_weeks(bool on);
    bool weeks_shown() const;

    void _generate_report();
    void _export_csv();
    void _export_dokuwiki();
    // The weeks chart as an image, from the weeks' page.
    void _export_png();
    // End of a patch run, as its summary box closes: the report, then this tab in front.
    void _show_run_report();
    // Redraws the post-patching columns of the table from the journal.
    void refresh_post_columns();
    // The run on display, with the heading its report and exports carry.
    ShownRun shown_report_run() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit_detail_column();

    const Settings& settings_;
    const ResultList& results_;
    const Clock& clock_;
    const AccountRow& current_user_;
    const std::atomic<bool>& running_;
    const Desk& desk_;
    WorkbookSelection& workbook_;
};
