/*
 * Merges this desk's journal runs with other desks' runs into one combo box and holds the run
 * chosen there for the report and its exports. This desk's runs are read on the calling thread;
 * the team's are read through read_team_later, and an answer is dropped when its generation
 * counter has moved on since the request. refresh_chooser reads, fill_chooser draws from the lists
 * last read, so a late team answer can redraw without a new read. While past_run_ is empty, the
 * session's own results are on display; choosing a run fills past_run_, past_entries_,
 * past_results_ and past_team_ as one set, then emits run_shown.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "core/base/clock.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/team/team_journal.h"
#include "core/team/team_read_later.h"
#include "core/workbook/server_filter.h"
#include "gui/journal/journal_desk.h"
#include "gui/reports/run_chooser.h"
#include "gui/team/team_desk.h"
#include "gui/widgets/style.h"

namespace {

// Points into the lists given to merged_runs, so it is valid only while those lists stand
// unchanged. The flag goes with the run because an id from the team's journal may equal one from
// this desk's.
struct Listed {
    const RunInfo* run;
    bool team; // another desk's, from the team's journal
};

// Newest first, as each list is; a run of this desk before another desk's of the same time.
QList<Listed> merged_runs(const QList<RunInfo>& own, const QList<RunInfo>& others) {
    QList<Listed> out;
    out.reserve(own.size() + others.size());
    auto a = own.begin();
    auto b = others.begin();
    while (a != own.end() || b != others.end()) {
        // The end of b is tested before b is read, and a is read only when it has runs left. Own
        // runs at 14:00 and 09:00 with others at 14:00 and 11:00 come out as own 14:00, other
        // 14:00, other 11:00, own 09:00.
        if (b == others.end() || (a != own.end() && a->start.started_at >= b->start.started_at))
            out << Listed{&*a++, false};
        else
            out << Listed{&*b++, true};
    }
    return out;
}

// A run of another desk names its desk.
QString team_choice_text(const RunInfo& run) {
    // The second argument marks the run going on here; a run of another desk is never compared
    // with it.
    return run_choice_text(run, false) + QStringLiteral(" — sur %1").arg(run.start.workstation);
}

} // namespace

// The signals are followed before any widget exists: until add_report_controls has run, chooser_,
// notice_ and the other widget pointers are null, and the methods reached from here test for that.
RunChooser::RunChooser(JournalDesk& journal, const AccountRow& user,
                       const std::atomic<bool>& running, const Clock& clock, TeamDesk* team,
                       QObject* parent)
    : QObject(parent), journal_(journal), user_(user), running_(running), clock_(clock),
      team_(team) {
    // The past run goes first, since fill_chooser selects the entry of past_run_ when there is one
    // and the session's run otherwise.
    connect(&journal_, &JournalDesk::run_opened, this, [this] {
        forget_past_run();
        refresh_chooser();
    });
    // Unlike the start of a run, a change in the journal leaves the chosen run on display.
    connect(&journal_, &JournalDesk::runs_changed, this, [this] {
        refresh_chooser();
        check_interrupted();
    });
    if (team_)
        connect(team_, &TeamDesk::parts_changed, this, [this] { follow_team(); });
}

// Puts the session's run back on display, but neither redraws the chooser nor emits anything: the
// caller refreshes or selects next.
void RunChooser::forget_past_run() {
    ++shown_generation_; // a team run on its way is no longer wanted
    past_team_.reset();
    past_run_.reset();
    past_entries_.clear();
    past_results_.clear();
}

// Builds the rows from top to bottom (chooser, team line, week line, notice), then makes the first
// fill. The fill comes last because it writes to the widgets of every row.
void RunChooser::add_report_controls(QVBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->addWidget(make_label(QStringLiteral("Run :"), ACCENT, 10, true));
    chooser_ = new QComboBox;
    chooser_->setObjectName(QStringLiteral("run_chooser"));
    chooser_->setFont(ui_font(9));
    chooser_->setMinimumContentsLength(60);
    // A long line (a run cut short names its servers) never widens the window.
    chooser_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chooser_->setPlaceholderText(QStringLiteral("Choisir un run du journal..."));
    row->addWidget(chooser_, 1);
    team_check_ = new QCheckBox(QStringLiteral("Équipe"));
    team_check_->setObjectName(QStringLiteral("run_chooser_team"));
    team_check_->setToolTip(QStringLiteral("Lister les runs de tous les postes de l'équipe"));
    team_check_->setFont(ui_font(9));
    team_check_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(QLatin1String(FG)));
    team_check_->setChecked(true);
    row->addWidget(team_check_);
    column->addLayout(row);
    // activated comes from the operator's choice alone, not from setCurrentIndex, so selecting an
    // entry in code never loads a run.
    connect(chooser_, &QComboBox::activated, this, [this](int index) {
        const qint64 id = chooser_->itemData(index).toLongLong();
        // A local entry has no data under this role; the invalid value reads as false and leads to
        // show_run.
        if (chooser_->itemData(index, TEAM_RUN_ROLE).toBool())
            show_team_run(id);
        else
            show_run(id);
    });
    // Connected after setChecked(true) above, so that the initial tick does not start a refresh on
    // a half-built row.
    connect(team_check_, &QCheckBox::toggled, this, [this] { refresh_chooser(); });

    team_line_ = make_label(QString(), ORANGE, 9);
    team_line_->setObjectName(QStringLiteral("run_chooser_team_line"));
    team_line_->setWordWrap(true);
    column->addWidget(team_line_);
    team_line_->hide();
    team_check_->setVisible(team_ && team_->on() && is_admin_role(account_role(user_)));

    auto* week_row = new QHBoxLayout;
    week_line_ = make_label(QString(), ACCENT, 9);
    week_line_->setObjectName(QStringLiteral("week_filter_line"));
    week_clear_ = make_button(QStringLiteral("Tous les runs"), BTN, FG, 9);
    week_clear_->setObjectName(QStringLiteral("week_filter_clear"));
    week_row->addWidget(week_line_, 1);
    week_row->addWidget(week_clear_);
    column->addLayout(week_row);
    connect(week_clear_, &QPushButton::clicked, this, [this] { clear_week_filter(); });
    week_line_->hide();
    week_clear_->hide();

    auto* notice_row = new QHBoxLayout;
    notice_ = make_label(QString(), YELLOW, 10, true);
    notice_->setObjectName(QStringLiteral("interrupted_run_line"));
    notice_button_ = make_button(QStringLiteral("Afficher ce run"), BTN, YELLOW, 9);
    notice_button_->setObjectName(QStringLiteral("interrupted_run_button"));
    notice_row->addWidget(notice_, 1);
    notice_row->addWidget(notice_button_);
    column->addLayout(notice_row);
    connect(notice_button_, &QPushButton::clicked, this, [this] {
        show_run(interrupted_run_);
        emit interrupted_run_shown();
    });
    notice_->hide();
    notice_button_->hide();

    // When the journal did not open, its error takes the notice line, and the chooser stays empty
    // with its placeholder.
    RunJournal* store = journal_.store();
    if (!journal_.open_error().isEmpty()) {
        notice_->setText(journal_.open_error());
        notice_->show();
        return;
    }
    // A read-only journal is still listed. The notice has no button here, and check_interrupted
    // may replace its text with an interrupted run.
    if (store && store->read_only()) {
        notice_->setText(store->read_only_text());
        notice_->show();
    }
    refresh_chooser();
    check_interrupted();
}

// The line names the operator's last run while that run is an interrupted one; a run going on
// here leaves it as it is, and once a newer run has ended the line goes.
void RunChooser::check_interrupted() {
    RunJournal* store = journal_.store();
    if (!store || !notice_)
        return;
    try {
        const auto last = store->last_run_of(account_username(user_));
        if (last && last->id == journal_.current_run())
            return;
        // Only the dismissed id is silenced: with run 41 opened and dismissed, a later run 42 that
        // is interrupted brings the line back.
        if (!last || last->end != RunEnd::Interrupted || last->id == interrupted_dismissed_) {
            // Hides the line only if it names a run. At 0 the label may hold the read-only text or
            // a journal error, which must stay.
            if (interrupted_run_ != 0) {
                interrupted_run_ = 0;
                notice_->hide();
                notice_button_->hide();
            }
            return;
        }
        interrupted_run_ = last->id;
        notice_->setText(interrupted_run_text(*last));
        notice_->show();
        notice_button_->show();
    } catch (const JournalError& e) {
        notice_->setText(QString::fromUtf8(e.what()));
        notice_->show();
    }
}

// Reads this desk's runs now and asks for the team's. If the local read fails, it returns before
// the team read and the chooser keeps its earlier entries.
void RunChooser::refresh_chooser() {
    RunJournal* store = journal_.store();
    if (!chooser_ || !store)
        return;
    try {
        // The week goes in as its Monday and the Monday after: 02/03/2026 gives 09/03/2026 here,
        // while the line in fill_chooser names the Sunday, 08/03/2026.
        own_runs_ = week_
                        ? store->runs_between(*week_, week_->addDays(7), journal_.visible_owner_())
                        : store->runs(journal_.visible_owner_());
    } catch (const JournalError& e) {
        notice_->setText(QString::fromUtf8(e.what()));
        notice_->show();
        return;
    }
    // Before it returns, this has cleared or kept team_runs_ to suit the new list, so the fill
    // below is right at once; the team's answer fills the chooser a second time.
    read_team_runs();
    fill_chooser();
}

// Draws from own_runs_ and team_runs_ without reading a journal. The merged entries point into
// these two lists, which must not change during the loop.
void RunChooser::fill_chooser() {
    const QList<RunInfo>& runs = own_runs_;
    const QList<RunInfo>& others = team_runs_;
    const qint64 shown = past_run_ ? past_run_->id : journal_.session_run();
    const bool shown_team = past_team_ != nullptr;
    const qint64 running = journal_.current_run();
    // clear and setCurrentIndex move the current index; the rebuild is kept from whoever listens
    // to the chooser.
    const QSignalBlocker quiet(chooser_);
    chooser_->clear();
    // Stays -1 when the run on display is not listed, as when the week filter leaves it out: the
    // chooser then shows its placeholder while the report keeps its run.
    int current = -1;
    for (const auto& [run_ptr, team] : merged_runs(runs, others)) {
        const RunInfo& run = *run_ptr;
        if (run.id == shown && team == shown_team)
            current = chooser_->count();
        chooser_->addItem(team ? team_choice_text(run) : run_choice_text(run, run.id == running),
                          run.id);
        const int at = chooser_->count() - 1;
        chooser_->setItemData(at, run_details_text(run), Qt::ToolTipRole);
        if (team)
            chooser_->setItemData(at, true, TEAM_RUN_ROLE);
    }
    chooser_->setCurrentIndex(current);
    if (week_ && week_line_) {
        const QString day = QStringLiteral("dd/MM/yyyy");
        week_line_->setText(
            QStringLiteral("Runs de la semaine %1 (du %2 au %3) : %4")
                .arg(week_label_, week_->toString(day), week_->addDays(6).toString(day))
                .arg(runs.size() + others.size()));
    }
    journal_.refresh_post_line();
}

// Null when there is no team desk, when the team is off or when an administrator has unticked the
// box. The box counts for administrators only, as the others never see it.
std::shared_ptr<TeamJournal> RunChooser::team_reader() const {
    if (!team_ || !team_->on())
        return nullptr;
    // An administrator unticks "Équipe" to see this desk's runs alone.
    if (is_admin_role(account_role(user_)) && team_check_ && !team_check_->isChecked())
        return nullptr;
    return team_->reader();
}

void RunChooser::read_team_runs() {
    // Raised even when there is no reader below, so that an answer still on its way cannot bring
    // the other desks' runs back.
    const int generation = ++team_generation_;
    const std::shared_ptr<TeamJournal> reader = team_reader();
    if (!reader) {
        team_runs_.clear();
        team_key_.clear();
        show_team_problem(QString());
        return;
    }
    // Copied for the reading thread, which works on these values and not on the members the UI
    // thread may change meanwhile.
    const std::optional<QDate> week = week_;
    const std::optional<QString> owner = journal_.visible_owner_();
    const QString store_id = team_->store_id();
    // Names the list being asked for. Monday 02/03/2026 with no owner set gives the reader's
    // address, then "|2026-03-02|*"; without a week, the middle part is empty.
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(quintptr(reader.get()))
                            .arg(week ? week->toString(Qt::ISODate) : QString())
                            .arg(owner.value_or(QStringLiteral("*")));
    // What was read for the same list stays on display until the new answer comes.
    if (key != team_key_)
        team_runs_.clear();
    show_team_problem(QStringLiteral("chargement…"));
    ++team_reads_;
    read_team_later<QList<RunInfo>>(
        this,
        [reader, week, owner, store_id] {
            return week ? reader->runs_between(*week, week->addDays(7), owner, store_id)
                        : reader->other_desks_runs(store_id, owner);
        },
        [this, generation, key](std::optional<QList<RunInfo>> runs, const QString& error) {
            // Counted down before the generation test: a dropped answer was counted too, and
            // reading_team would otherwise stay true.
            --team_reads_;
            if (generation != team_generation_)
                return; // a later refresh asked again
            if (runs) {
                team_runs_ = std::move(*runs);
                team_key_ = key;
                show_team_problem(QString());
            } else {
                team_runs_.clear();
                team_key_.clear();
                show_team_problem(
                    QStringLiteral("Journal d'équipe illisible, runs de ce poste seulement : %1")
                        .arg(error));
            }
            // Draws only. Calling refresh_chooser here would start another team read, whose answer
            // would start the next one, without end.
            fill_chooser();
        });
}

// Also carries the loading text; an empty text hides the line.
void RunChooser::show_team_problem(const QString& text) {
    if (!team_line_)
        return;
    team_line_->setText(text);
    team_line_->setVisible(!text.isEmpty());
}

// Reached only through the connection made when team_ is set, hence no null test on it.
void RunChooser::follow_team() {
    if (team_check_)
        team_check_->setVisible(team_->on() && is_admin_role(account_role(user_)));
    refresh_chooser();
}

// The week and its label are set before the refresh, which reads both. The run on display does not
// change, even if it lies outside the week.
void RunChooser::filter_week(const QDate& monday, const QString& label) {
    week_ = monday;
    week_label_ = label;
    refresh_chooser();
    if (week_line_) {
        week_line_->show();
        week_clear_->show();
    }
}

void RunChooser::clear_week_filter() {
    week_.reset();
    week_label_.clear();
    if (week_line_) {
        week_line_->hide();
        week_clear_->hide();
    }
    refresh_chooser();
}

// Shows a run of this desk's journal. An id the journal does not know leaves past_run_ empty,
// which puts the session's results on display.
void RunChooser::show_run(qint64 run_id) {
    RunJournal* store = journal_.store();
    if (!store)
        return;
    ++shown_generation_; // a team run on its way is no longer wanted
    if (run_id == journal_.session_run()) {
        forget_past_run(); // this program's own run: its results list, as always
        journal_.back_to_session_run();
    } else {
        try {
            // Both reads go to local variables first: if either throws, the past run's members are
            // untouched and the earlier run stays on display whole.
            std::optional<RunInfo> run = store->run(run_id);
            QList<JournalEntry> entries = run ? store->entries(run_id) : QList<JournalEntry>{};
            past_team_.reset();
            past_run_ = std::move(run);
            past_entries_ = std::move(entries);
            past_results_ = entry_records(past_entries_);
        } catch (const JournalError& e) {
            notice_->setText(QString::fromUtf8(e.what()));
            notice_->show();
            return;
        }
        // A run of today, not running here: the post-patching tab works on its results as it
        // would right after it. An older run is only shown.
        if (past_run_ && !running_ && past_run_->start.started_at.date() == clock_.today_date())
            journal_.take_up(*past_run_, past_entries_);
    }
    // The test against 0 matters: interrupted_run_ is 0 while the line names no run, and showing
    // run 0 would otherwise hide a notice of another kind.
    if (run_id != 0 && run_id == interrupted_run_) {
        interrupted_dismissed_ = run_id;
        notice_->hide();
        notice_button_->hide();
    }
    select_in_chooser(run_id, false);
    // Emitted last, once the past run and the selection agree, as listeners may ask for shown_run
    // at once.
    emit run_shown();
}

void RunChooser::show_team_run(qint64 run_id) {
    const std::shared_ptr<TeamJournal> reader = team_ ? team_->reader() : nullptr;
    if (!reader)
        return;
    using Read = std::pair<std::optional<RunInfo>, QList<JournalEntry>>;
    // The same counter is raised by show_run and forget_past_run, so a local choice or a new run
    // made meanwhile cancels this one.
    const int generation = ++shown_generation_;
    show_team_problem(QStringLiteral("chargement…"));
    ++team_reads_;
    read_team_later<Read>(
        this,
        [reader, run_id] {
            std::optional<RunInfo> run = reader->run(run_id);
            QList<JournalEntry> entries = run ? reader->entries(run_id) : QList<JournalEntry>{};
            return Read{std::move(run), std::move(entries)};
        },
        [this, reader, run_id, generation](std::optional<Read> read, const QString& error) {
            --team_reads_;
            if (generation != shown_generation_)
                return; // another run was chosen since
            // A failed read changes only the team line; the run on display stays.
            if (!read) {
                show_team_problem(QStringLiteral("Journal d'équipe illisible : %1").arg(error));
                return;
            }
            show_team_problem(QString());
            past_run_ = std::move(read->first);
            past_entries_ = std::move(read->second);
            past_results_ = entry_records(past_entries_);
            // Keeps the reader alive and marks the run as another desk's. It is not handed to the
            // post-patching tab, as show_run does with a run of today.
            past_team_ = reader;
            select_in_chooser(run_id, true);
            emit run_shown();
        });
}

// Needs both id and origin to match. With no match the index becomes -1 and the chooser shows its
// placeholder.
void RunChooser::select_in_chooser(qint64 run_id, bool team) {
    if (!chooser_)
        return;
    const QSignalBlocker quiet(chooser_);
    int found = -1;
    for (int i = 0; i < chooser_->count() && found < 0; ++i)
        if (chooser_->itemData(i).toLongLong() == run_id &&
            chooser_->itemData(i, TEAM_RUN_ROLE).toBool() == team)
            found = i;
    chooser_->setCurrentIndex(found);
}

// The pointer is borrowed, from past_team_ or from the journal desk, and may be null when the
// local journal is not there.
JournalSource* RunChooser::past_source() const {
    if (past_team_)
        return past_team_.get();
    return journal_.store();
}

// For the session, only dry_run is replaced in what the caller gave; for a past run, the week,
// workbook and patcher are those it started with.
ShownRun RunChooser::shown_run(ShownRun session) const {
    if (!past_run_) {
        session.dry_run = journal_.session_dry_run();
        return session;
    }
    return {past_results_, past_run_->start.week, past_run_->start.workbook,
            past_run_->start.patcher, past_run_->start.dry_run};
}

// Gives one outcome per shown result, in the same order, whichever of the two ways below is taken.
QList<PostOutcomes> RunChooser::shown_outcomes(const ResultList& shown) {
    QList<PostOutcomes> out;
    out.reserve(shown.size());
    // Equal sizes are taken to mean equal order. If 10 results meet 11 entries after a reload, the
    // outcomes are matched by server name instead.
    if (past_run_ && shown.size() == past_entries_.size()) {
        for (const JournalEntry& e : past_entries_)
            out << e.post; // the shown results are these entries, in this order
        return out;
    }
    QHash<QString, PostOutcomes> by_server;
    const qint64 run = past_run_ ? past_run_->id : journal_.session_run();
    // Another desk's run holds its outcomes in its entries, read when it was chosen: the team's
    // database is never read on this thread.
    JournalSource* store = past_team_ ? nullptr : past_source();
    if (store && run != 0) {
        try {
            for (const JournalEntry& e : store->entries(run))
                by_server.insert(e.record.server, e.post); // the latest entry wins
        } catch (const JournalError&) {
            // The run's own columns still show; the outcomes stay blank.
        }
    }
    // A server without an entry gets a default outcome, which keeps the list as long as the
    // results.
    for (const ServerRecord& r : shown)
        out << by_server.value(r.server);
    return out;
}

// Replaces past_entries_ alone; past_results_ stays as it was when the run was chosen. With
// nothing to read again the answer is true, and after a failed read the earlier entries remain.
bool RunChooser::reload_past_entries() {
    JournalSource* store = past_source();
    // Another desk's run stays as it was read when chosen (choosing it again reads it again).
    if (!past_run_ || !store || past_team_)
        return true;
    try {
        past_entries_ = store->entries(past_run_->id);
    } catch (const JournalError&) {
        return false;
    }
    return true;
}
