#pragma once
// The desk's side of the run journal: it owns the journal, writes what the patch run and the
// post-patching operations report, and keeps which run the post-patching tab works on. A run of
// today shown from the journal becomes that run, as right after it; a line of that tab names the
// run in use. Writing is callable from any thread; everything else runs on the UI thread.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/accounts/account_row.h"
#include "core/journal/journal_types.h"
#include "core/journal/run_results.h"
#include "core/workbook/server_record.h"

struct Clock;
class Database;
class LogPanes;
class QLabel;
class QTreeView;
class QVBoxLayout;
class QWidget;
class RunJournal;
class ServersTreeModel;
class Settings;
class TeamJournal;
struct PatchJob;
struct LogLine;

class JournalDesk : public QObject {
    Q_OBJECT
public:
    // What the journal reads of the session, by reference: it follows its changes.
    struct Fields {
        Database* const& db; // the account store, beside which the journal is kept; null: none
        const AccountRow& current_user;
        const Settings& settings; // the patcher a run is opened under
        const Clock& clock;
        // The sheet on display, named by a run opened on it.
        const QString& displayed_path;
        const QString& displayed_sheet;
        // The sheet's records and the results list: a past run taken up puts its results in.
        ServerList& servers;
        ResultList& results;
    };

    // Opens the journal in the session's account store. When it cannot be opened the program
    // goes on without it, and the report tab says so. `rows`: the server tree, whose rows follow
    // the records a past run changes. `window`: parent of the history dialog.
    JournalDesk(Fields session, LogPanes& logs, ServersTreeModel& rows, QWidget* window,
                QObject* parent = nullptr);
    ~JournalDesk() override;

    RunJournal* store() const { return store_.get(); }
    // Why the journal could not be opened; empty when it was.
    const QString& open_error() const { return open_error_; }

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
    // The machine went back to its snapshot at `at`; `ok`: it answered again afterwards.
    void restored(const QString& server, bool ok, const QDateTime& at);
    // The user who ran the server's latest real run in the journal; empty when none is known.
    QString latest_run_owner(const QString& server);

    // ---- the runs of this program (UI thread) ----
    qint64 session_run() const { return session_run_; } // the last run started here, or 0
    qint64 current_run() const { return current_run_; } // the run going on, 0 between runs
    bool session_dry_run() const { return session_dry_run_; }
    // The post-patching tab takes up a past run of today (its `entries`), or goes back to this
    // program's run.
    void take_up(const RunInfo& run, const QList<JournalEntry>& entries);
    void back_to_session_run();
    // True when the results the post-patching tab works on come from a dry run (UI thread).
    bool results_simulated() const { return taken_up_dry_.value_or(session_dry_run_); }
    // True when `server`'s result in those results comes from a dry run (letter case ignored):
    // nothing real may be announced for it. Any thread.
    bool simulated_result(const QString& server) const;
    // The owner whose runs the account may see: its own, or everyone's for an administrator.
    std::optional<QString> visible_owner_() const;

    // ---- post-patching tab (UI thread) ----
    // The line naming the run whose results the tab works on.
    void add_post_controls(QVBoxLayout* tab_column);
    // The run the post-patching operations work on (0: none); their outcomes join its entries.
    qint64 post_run() const { return post_run_; }
    void refresh_post_line();

    // ---- servers tab (UI thread) ----
    void add_history_menu(QTreeView* tree);
    // With a team journal set, the history holds every desk's entries of the server, for every
    // account (a colleague's run of yesterday is what an operator looks for there); when the
    // team's database cannot be read it falls back to this desk's, and says so.
    void open_history(const QString& server);
    // Gives the history the team journal's reader when one is set (null otherwise).
    void set_team_reader(std::function<std::shared_ptr<TeamJournal>()> reader) {
        team_reader_ = std::move(reader);
    }

signals:
    // A run was opened here (its chooser shows this program's run again) / the journal's list
    // of runs changed. UI thread.
    void run_opened();
    void runs_changed();
    // The post-patching tab works on other results (a run started, a past run taken up or left).
    void post_run_changed();

private:
    void report_failure(const QString& what, const std::exception& e, bool post_pane = false);
    // False on a store this program may not write; the post pane hears why once.
    bool post_writable();

    Fields session_;
    LogPanes& logs_;
    ServersTreeModel& rows_;
    QWidget* window_;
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
    // The servers of a dry run's results, lower-cased: this program's run, and the past run
    // taken up (with whether it was a dry run) while there is one.
    mutable std::mutex simulated_lock_;
    QSet<QString> session_simulated_;
    std::optional<QSet<QString>> taken_up_simulated_;
    std::optional<bool> taken_up_dry_;
    QLabel* post_line_ = nullptr;
    std::function<std::shared_ptr<TeamJournal>()> team_reader_;
    std::atomic<bool> read_only_said_post_{false};
};
