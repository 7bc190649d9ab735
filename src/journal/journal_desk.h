#pragma once
// The main window's side of the run journal: it owns the journal, writes what the patch run and
// the post-patching operations report, and keeps what the report tab shows of it (the run
// chooser, the run on display, the line offering an interrupted run). A run of today shown from
// the journal becomes the run the post-patching tab works on, as right after it; a line of that
// tab names the run in use. Writing is callable from any thread; everything else runs on the UI
// thread.
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "journal/journal_types.h"
#include "journal/run_results.h"

class QuillonV2;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeView;
class QVBoxLayout;
class QWidget;
class RunJournal;
struct PatchJob;
struct LogLine;

// What a report or an export is made from: the run's results and its heading.
struct ShownRun {
    ResultList results;
    int week = 0;
    QString workbook;
    QString patcher;
    bool dry_run = false;
};

// The run the report tab shows, with the heading its report and exports carry.
ShownRun shown_report_run(const QuillonV2& w);

class JournalDesk : public QObject {
    Q_OBJECT
public:
    // Opens the journal in the window's account store. When it cannot be opened the program
    // goes on without it, and the report tab says so.
    explicit JournalDesk(QuillonV2* window);
    ~JournalDesk() override;

    RunJournal* store() const { return store_.get(); }

    // ---- the patch run ----
    void run_started(const PatchJob& job); // UI thread, when GO starts the worker
    // Worker side, once the server's command is confirmed and before it is reached.
    void server_started(const ServerRecord& record, int position);
    // Worker side, before the server's place goes to the next one; `position` in the plan.
    void result_ready(const ServerRecord& result, int position);
    void run_ended(bool stopped); // worker, after its last server

    // ---- post-patching (any thread) ----
    void verified(const QString& server, const QList<LogLine>& compare_lines);
    void reboot_asked(const QString& server);
    void reboot_returned(const QString& server, bool back, const QString& kernel);
    void marked(const QStringList& servers);

    // ---- report tab (UI thread) ----
    // The chooser and the interrupted-run line, added to the top of the tab.
    void add_report_controls(QVBoxLayout* tab_column);
    // The run on display: the session's `results` with the current heading unless a past run
    // was chosen.
    ShownRun shown_run(ShownRun session) const;
    // The post-patching outcomes of the shown results, one per entry.
    QList<PostOutcomes> shown_outcomes(const ResultList& shown);
    // Fills the chooser again, newest first; keeps the run on display.
    void refresh_chooser();
    // Shows a run of the journal in the report tab; this program's own run (or 0) shows its
    // results list, as the report always did.
    void show_run(qint64 run_id);
    // Redraws the post-patching columns of the report table from the journal.
    void refresh_post_columns();

    // ---- post-patching tab (UI thread) ----
    // The line naming the run whose results the tab works on.
    void add_post_controls(QVBoxLayout* tab_column);
    // The run the post-patching operations work on (0: none); their outcomes join its entries.
    qint64 post_run() const { return post_run_; }

    // ---- servers tab (UI thread) ----
    void add_history_menu(QTreeView* tree);
    void open_history(const QString& server);

private:
    void report_failure(const QString& what, const std::exception& e, bool post_pane = false);
    // False on a store this program may not write; the post pane hears why once.
    bool post_writable();
    // The post-patching tab takes up a past run of today, or goes back to this program's run.
    void take_up(const RunInfo& run);
    void back_to_session_run();
    void refresh_post_line();
    void check_interrupted();
    void select_in_chooser(qint64 run_id);
    std::optional<QString> visible_owner_() const;

    QuillonV2* w_;
    std::unique_ptr<RunJournal> store_;
    QString open_error_;
    std::atomic<qint64> current_run_{0}; // the run this program is doing, 0 between runs
    qint64 session_run_ = 0;             // the last run started in this program
    bool session_dry_run_ = false;
    std::atomic<qint64> post_run_{0}; // the run the post-patching tab works on
    // While a past run is taken up: this program's own results list, and what the past run's
    // results changed in the records.
    std::optional<ResultList> session_results_;
    RecordsBefore taken_up_before_;
    QLabel* post_line_ = nullptr;
    std::atomic<bool> read_only_said_post_{false};
    std::optional<RunInfo> past_run_; // the run chosen in the chooser, when not the session's
    QList<JournalEntry> past_entries_;
    ResultList past_results_;
    QComboBox* chooser_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* notice_button_ = nullptr;
    qint64 interrupted_run_ = 0;
};
