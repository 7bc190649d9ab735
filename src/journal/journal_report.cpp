// The journal in the report tab: the run chooser above the report, the line offering an
// interrupted run, the run on display and its post-patching columns.
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "app/quillon_v2.h"
#include "app/style.h"
#include "journal/journal_desk.h"
#include "journal/journal_texts.h"
#include "journal/run_journal.h"

namespace {

// The first column of the post-patching ones, after the run's own.
constexpr int POST_FIRST_COLUMN = 9;

} // namespace

// Decides which run the report tab shows and which results the post-patching tab works on.
// Choosing a run in the combo box or on the interrupted-run line leads to show_run, which loads
// its entries, may swap them into the window's results through take_up, then has the report
// generated. An engaged past_run_ means a journal run is on display; otherwise the session's own
// results are. session_results_ holds the session's list while a past run is taken up, and
// back_to_session_run needs it to undo the swap. These methods share widgets and unlocked state,
// so they belong on the UI thread.
ShownRun shown_report_run(const QuillonV2& w) {
    ShownRun session{w.results, w._week_number(),
                     w.excel_path_entry ? w.excel_path_entry->text() : QString(),
                     w.settings.text(QStringLiteral("patcher"))};
    return w.journal ? w.journal->shown_run(std::move(session)) : session;
}

void JournalDesk::add_report_controls(QVBoxLayout* column) {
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
    column->addLayout(row);
    // activated fires on a user's choice and not on setCurrentIndex, so show_run can move the
    // selection without calling itself again.
    connect(chooser_, &QComboBox::activated, this,
            [this](int index) { show_run(chooser_->itemData(index).toLongLong()); });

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
        if (w_->nb && w_->tab_report)
            w_->nb->setCurrentWidget(w_->tab_report);
    });
    notice_->hide();
    notice_button_->hide();

    if (w_->nb)
        connect(w_->nb, &QTabWidget::currentChanged, this, [this](int index) {
            // Outcomes may have been written while another tab was in front, so the columns are
            // read again each time the report tab comes forward.
            if (w_->nb->widget(index) == w_->tab_report)
                refresh_post_columns();
        });
    if (!open_error_.isEmpty()) {
        notice_->setText(open_error_);
        notice_->show();
        return;
    }
    if (store_ && store_->read_only()) {
        notice_->setText(store_->read_only_text());
        notice_->show();
    }
    refresh_chooser();
    check_interrupted();
}

void JournalDesk::add_post_controls(QVBoxLayout* column) {
    post_line_ = make_label(QString(), ACCENT, 10, true);
    post_line_->setObjectName(QStringLiteral("post_run_line"));
    post_line_->setWordWrap(true);
    column->addWidget(post_line_);
    refresh_post_line();
}

// Callable before add_post_controls, when there is no label yet. With no run, or when the lookup
// fails, the label is hidden so that it takes no room.
void JournalDesk::refresh_post_line() {
    if (!post_line_)
        return;
    std::optional<RunInfo> run;
    if (store_ && post_run_ != 0) {
        try {
            run = store_->run(post_run_);
        } catch (const JournalError&) {
            // The line stays empty; the report tab says what the journal answered.
        }
    }
    if (!run) {
        post_line_->clear();
        post_line_->hide();
        return;
    }
    post_line_->setText(QStringLiteral("Résultats du run : %1")
                            .arg(run_choice_text(*run, run->id == current_run_)));
    post_line_->show();
}

void JournalDesk::take_up(const RunInfo& run) {
    // Undoes the previous take-up first. Otherwise the values saved below would be those of the
    // earlier past run, and going back could not restore the session's.
    restore_records(taken_up_before_);
    // Saved on the first take-up only: going from the session to run 12 and then to run 15,
    // w_->results already holds run 12's list at the second call.
    if (!session_results_)
        session_results_ = w_->results;
    w_->results = run_results(past_entries_, w_->servers, run.start.sheet);
    taken_up_before_ = apply_run_results(w_->results, w_->servers, run.start.sheet);
    for (const auto& [record, before] : taken_up_before_)
        w_->_update_tree_status(record);
    // From here on, verifications, reboots and marks are written to this past run.
    post_run_ = run.id;
    refresh_post_line();
}

void JournalDesk::back_to_session_run() {
    if (!session_results_)
        return; // the tab already works on this program's run
    // Restoring comes before the clear below, since both this call and the tree update need the
    // saved records.
    restore_records(taken_up_before_);
    for (const auto& [record, before] : taken_up_before_)
        w_->_update_tree_status(record);
    taken_up_before_.clear();
    // exchange also empties session_results_, which marks the session as back in place and lets
    // the next take_up save its list afresh.
    w_->results = *std::exchange(session_results_, std::nullopt);
    post_run_ = session_run_;
    refresh_post_line();
}

void JournalDesk::check_interrupted() {
    if (!store_)
        return;
    try {
        const auto last = store_->last_run_of(w_->username());
        // Looks at the user's latest run alone: an interrupted run followed by one that finished
        // is not offered.
        if (!last || last->end != RunEnd::Interrupted || last->id == current_run_)
            return;
        interrupted_run_ = last->id;
        notice_->setText(interrupted_run_text(*last));
        notice_->show();
        notice_button_->show();
    } catch (const JournalError& e) {
        notice_->setText(QString::fromUtf8(e.what()));
        notice_->show();
    }
}

void JournalDesk::refresh_chooser() {
    if (!chooser_ || !store_)
        return;
    QList<RunInfo> runs;
    try {
        runs = store_->runs(visible_owner_());
    } catch (const JournalError& e) {
        notice_->setText(QString::fromUtf8(e.what()));
        notice_->show();
        return;
    }
    // The combo box is rebuilt from scratch, so the run on display is found again by id, not by
    // its old index.
    const qint64 shown = past_run_ ? past_run_->id : session_run_;
    const qint64 running = current_run_;
    const QSignalBlocker quiet(chooser_);
    chooser_->clear();
    int current = -1;
    for (const RunInfo& run : runs) {
        // count() before addItem is the index the item is about to get: with runs 9, 7, 5 and 7 on
        // display, it is 1. If no id matches, -1 leaves the placeholder text showing.
        if (run.id == shown)
            current = chooser_->count();
        chooser_->addItem(run_choice_text(run, run.id == running), run.id);
        chooser_->setItemData(chooser_->count() - 1, run_details_text(run), Qt::ToolTipRole);
    }
    chooser_->setCurrentIndex(current);
    refresh_post_line();
}

void JournalDesk::show_run(qint64 run_id) {
    if (!store_)
        return;
    // Also true for 0 when this program has started no journaled run, which simply shows its
    // results list.
    if (run_id == session_run_) {
        past_run_.reset(); // this program's own run: its results list, as always
        past_entries_.clear();
        past_results_.clear();
        back_to_session_run();
    } else {
        try {
            past_run_ = store_->run(run_id);
            // An id the journal does not know gives empty entries and no past run, so shown_run
            // falls back to the session.
            past_entries_ = past_run_ ? store_->entries(run_id) : QList<JournalEntry>{};
            past_results_ = entry_records(past_entries_);
        } catch (const JournalError& e) {
            notice_->setText(QString::fromUtf8(e.what()));
            notice_->show();
            return;
        }
        // A run of today, not running here: the post-patching tab works on its results as it
        // would right after it. An older run is only shown.
        if (past_run_ && !w_->running && past_run_->start.started_at.date() == w_->_today())
            take_up(*past_run_);
    }
    // 0 means no interrupted run was offered. Without the first test, showing run 0 would hide a
    // notice that carries an error or the read-only text.
    if (run_id != 0 && run_id == interrupted_run_) {
        notice_->hide();
        notice_button_->hide();
    }
    select_in_chooser(run_id);
    w_->_generate_report();
}

void JournalDesk::select_in_chooser(qint64 run_id) {
    if (!chooser_)
        return;
    const QSignalBlocker quiet(chooser_);
    // findData gives -1 for an id that is not listed, such as 0, which clears the selection.
    chooser_->setCurrentIndex(chooser_->findData(run_id));
}

ShownRun JournalDesk::shown_run(ShownRun session) const {
    if (!past_run_) {
        // The caller builds the session's heading without this flag; it comes from the job given
        // to run_started.
        session.dry_run = session_dry_run_;
        return session;
    }
    return {past_results_, past_run_->start.week, past_run_->start.workbook,
            past_run_->start.patcher, past_run_->start.dry_run};
}

// Returns exactly one item per shown result, in the same order, which refresh_post_columns relies
// on when it indexes by row.
QList<PostOutcomes> JournalDesk::shown_outcomes(const ResultList& shown) {
    QList<PostOutcomes> out;
    out.reserve(shown.size());
    // Matching by position keeps two entries of the same server apart, which the lookup by name
    // below cannot do.
    if (past_run_ && shown.size() == past_entries_.size()) {
        for (const JournalEntry& e : past_entries_)
            out << e.post; // the shown results are these entries, in this order
        return out;
    }
    QHash<QString, PostOutcomes> by_server;
    const qint64 run = past_run_ ? past_run_->id : session_run_;
    if (store_ && run != 0) {
        try {
            for (const JournalEntry& e : store_->entries(run))
                by_server.insert(e.record.server, e.post); // the latest entry wins
        } catch (const JournalError&) {
            // The run's own columns still show; the outcomes stay blank.
        }
    }
    // A server with no entry gets a default PostOutcomes, so the later rows keep their place.
    for (const ServerRecord& r : shown)
        out << by_server.value(r.server);
    return out;
}

void JournalDesk::refresh_post_columns() {
    QTreeWidget* table = w_->report_tree;
    if (!table || table->topLevelItemCount() == 0)
        return;
    if (past_run_ && store_) {
        try {
            past_entries_ = store_->entries(past_run_->id); // outcomes may have come since
        } catch (const JournalError&) {
            return;
        }
    }
    const ResultList shown = shown_report_run(*w_).results;
    // Rows and results are paired by position alone, so with differing counts the outcomes would
    // land on the wrong servers.
    if (shown.size() != table->topLevelItemCount())
        return; // the table shows an earlier report; the next one brings its own columns
    const QList<PostOutcomes> outcomes = shown_outcomes(shown);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QStringList values = post_column_values(outcomes.at(i));
        // The run's own columns 0 to 8 stay untouched: value 0 goes to column 9, value 1 to column
        // 10.
        for (int c = 0; c < values.size(); ++c)
            table->topLevelItem(i)->setText(POST_FIRST_COLUMN + c, values.at(c));
    }
}
