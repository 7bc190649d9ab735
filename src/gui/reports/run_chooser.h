#pragma once
// The run chooser of the report tab: the journal's runs above the report, the line offering an
// interrupted run, and the run on display. A run of today chosen here becomes the run the
// post-patching tab works on. UI thread.
//
// With a team journal set, the chooser also lists the runs other desks made, read from the
// team's database: an operator's own account's runs on every desk, and for an administrator,
// while "Équipe" is ticked, every desk's runs (unticked: this desk's, as without a team). This
// desk's runs always come from its own journal, which has them first. A run of another desk is
// only shown: the post-patching tab keeps working on this desk's runs. When the team's database
// cannot be read, a line says so and the chooser lists this desk's runs alone.
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "core/accounts/account_row.h"
#include "core/journal/journal_types.h"
#include "core/journal/run_results.h"

struct Clock;
class JournalDesk;
class JournalSource;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TeamDesk;
class TeamJournal;

// What a report or an export is made from: the run's results and its heading.
struct ShownRun {
    ResultList results;
    int week = 0;
    QString workbook;
    QString patcher;
    bool dry_run = false;
};

class RunChooser : public QObject {
    Q_OBJECT
public:
    // `user`, `running` (a patch run is going on) and `clock` are the session's own. `team`: the
    // team journal's desk service; null for a desk that never has one.
    RunChooser(JournalDesk& journal, const AccountRow& user, const std::atomic<bool>& running,
               const Clock& clock, TeamDesk* team = nullptr, QObject* parent = nullptr);

    // The chooser and the interrupted-run line, added to the top of the report tab.
    void add_report_controls(QVBoxLayout* tab_column);
    // The run on display: the session's `results` with the current heading unless a past run
    // was chosen.
    ShownRun shown_run(ShownRun session) const;
    // The post-patching outcomes of the shown results, one per entry.
    QList<PostOutcomes> shown_outcomes(const ResultList& shown);
    // Reads the chosen past run's entries again (outcomes may have come since); false when the
    // journal did not answer.
    bool reload_past_entries();
    // Fills the chooser again, newest first; keeps the run on display.
    void refresh_chooser();
    // Shows a run of the journal; this program's own run (or 0) shows its results list, as the
    // report always did.
    void show_run(qint64 run_id);
    // Shows a run of another desk, read from the team's journal (`run_id` is the team's) away
    // from the UI thread: "chargement…" until it comes.
    void show_team_run(qint64 run_id);
    // Lists only the runs of the week starting on `monday` (those started in it or holding an
    // entry written in it), with a line naming the week (`label`, "S10") and a button that
    // lists every run again.
    void filter_week(const QDate& monday, const QString& label);
    void clear_week_filter();
    // The Monday of the week listed alone, if any.
    std::optional<QDate> week_filter() const { return week_; }
    // The team journal's reader when the chooser lists other desks' runs; null otherwise.
    std::shared_ptr<TeamJournal> team_reader() const;
    // A read of the team's database is on its way (the team line says "chargement…").
    bool reading_team() const { return team_reads_ > 0; }

    // Item data of the chooser's team runs: true (a local run has none).
    static constexpr int TEAM_RUN_ROLE = Qt::UserRole + 1;

signals:
    void run_shown();             // a run was chosen: the report is made again
    void interrupted_run_shown(); // "Afficher ce run": the report tab comes to the front

private:
    // This program began a run: its report comes at its end, as it always did.
    void forget_past_run();
    void check_interrupted();
    void select_in_chooser(qint64 run_id, bool team);
    // The journal the run on display comes from.
    JournalSource* past_source() const;
    // Reads the other desks' runs to list beside this desk's away from the UI thread, then
    // fills the chooser again; none (and the team line says why) when the team's database
    // cannot be read.
    void read_team_runs();
    void fill_chooser();
    void show_team_problem(const QString& text);
    void follow_team();

    JournalDesk& journal_;
    const AccountRow& user_;
    const std::atomic<bool>& running_;
    const Clock& clock_;
    TeamDesk* team_;
    // The run on display came from the team's journal, through this reader.
    std::shared_ptr<TeamJournal> past_team_;
    std::optional<RunInfo> past_run_; // the run chosen in the chooser, when not the session's
    QList<JournalEntry> past_entries_;
    ResultList past_results_;
    QComboBox* chooser_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* notice_button_ = nullptr;
    qint64 interrupted_run_ = 0;       // the run the line names; 0 while it names none
    qint64 interrupted_dismissed_ = 0; // the operator has opened it: the line does not come back
    std::optional<QDate> week_;
    QString week_label_;
    QLabel* week_line_ = nullptr;
    QPushButton* week_clear_ = nullptr;
    QCheckBox* team_check_ = nullptr; // administrators: every desk's runs
    QLabel* team_line_ = nullptr;     // the team's database could not be read
    QList<RunInfo> own_runs_;         // this desk's, as last read
    QList<RunInfo> team_runs_;        // the other desks', as last read for `team_key_`
    QString team_key_;                // the reader, week and owner they were read for
    int team_generation_ = 0;         // counts the team reads: an older answer is dropped
    int shown_generation_ = 0;        // likewise for the run on display
    int team_reads_ = 0;              // reads on their way
};
