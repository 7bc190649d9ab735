// The journal's writers: the patch run and the post-patching operations hand in what they know;
// a failed write never stops them, it is said in their log pane.
#include "gui/journal/journal_desk.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "core/accounts/database.h"
#include "core/base/clock.h"
#include "core/base/settings.h"
#include "core/base/ui_thread.h"
#include "core/journal/journal_texts.h"
#include "core/journal/run_journal.h"
#include "core/patching/patch_jobs.h"
#include "core/patching/patch_outcome.h"
#include "core/postpatch/post_rules.h"
#include "gui/desk/log_panes.h"
#include "gui/desk/servers_tree_model.h"
#include "gui/widgets/style.h"

// Carries each step of a patch run into the journal store and holds the run and results the
// post-patching side works on. A run gets its id when it opens; the worker calls that follow write
// under that id, and an id of 0 makes them write nothing there. The post-patching writers share
// one gate that checks for a writable store. Taking up a past run swaps in its results and changes
// the records, after putting aside what going back needs. The servers of a dry run are kept under
// a lock, with or without a store.
JournalDesk::JournalDesk(Fields session, LogPanes& logs, ServersTreeModel& rows, QWidget* window,
                         QObject* parent)
    : QObject(parent), session_(session), logs_(logs), rows_(rows), window_(window) {
    if (!session_.db)
        return;
    // A journal that fails to open leaves store_ null and its reason in open_error_; the methods
    // below test store_ before they use it, so the program carries on without it.
    try {
        store_ = std::make_unique<RunJournal>(session_.db->path());
    } catch (const JournalError& e) {
        open_error_ = QString::fromUtf8(e.what());
    }
}

// Defined here, where RunJournal is a complete type: the header only forward-declares it, and the
// unique_ptr needs the whole type to delete it.
JournalDesk::~JournalDesk() = default;

void JournalDesk::report_failure(const QString& what, const std::exception& e, bool post_pane) {
    const QString line = QStringLiteral("  ⚠ Journal non enregistre (%1) : %2")
                             .arg(what, QString::fromUtf8(e.what()));
    if (post_pane)
        logs_._log_post(line, QStringLiteral("ko"));
    else
        logs_._log_patch(line, QStringLiteral("ko"));
}

bool JournalDesk::post_writable() {
    if (!store_)
        return false;
    if (!store_->read_only())
        return true;
    // exchange makes the test and the mark one step, so of several threads arriving together a
    // single one writes the warning.
    if (!read_only_said_post_.exchange(true))
        logs_._log_post(store_->read_only_text(), QStringLiteral("warn"));
    return false;
}

void JournalDesk::run_started(const PatchJob& job) {
    // A past run taken up by the post-patching tab gives way to this one.
    session_results_.reset();
    taken_up_before_.clear();
    session_dry_run_ = job.dryrun;
    {
        const std::lock_guard lock(simulated_lock_);
        session_simulated_.clear();
        taken_up_simulated_.reset();
        taken_up_dry_.reset();
    }
    emit post_run_changed();
    // Zeroed before the store is tried: if there is no store, if it is read-only or if open_run
    // throws, the ids stay 0 and server_started, result_ready and run_ended write nothing to the
    // journal for this run.
    session_run_ = 0;
    current_run_ = 0;
    post_run_ = 0;
    if (!store_) {
        refresh_post_line();
        emit run_opened();
        return;
    }
    if (store_->read_only()) {
        logs_._log_patch(store_->read_only_text(), QStringLiteral("warn"));
        emit run_opened();
        return;
    }
    RunStart s;
    s.username = account_username(session_.current_user);
    s.patcher = session_.settings.text(QStringLiteral("patcher"));
    s.started_at = QDateTime::currentDateTime();
    s.week = session_.clock.week_number();
    s.sheet = session_.displayed_sheet;
    s.workbook = session_.displayed_path;
    s.dry_run = job.dryrun;
    s.preset = job.preset;
    s.packages = job.packages;
    s.planned = static_cast<int>(job.records.size());
    try {
        session_run_ = store_->open_run(s);
        current_run_ = session_run_;
        post_run_ = session_run_;
    } catch (const JournalError& e) {
        report_failure(QStringLiteral("debut du run"), e);
    }
    emit run_opened();
}

void JournalDesk::server_started(const ServerRecord& record, int position) {
    // Read once into a local: current_run_ may change on another thread, and the test and the
    // write must see the same id.
    const qint64 run = current_run_;
    if (!store_ || run == 0)
        return;
    try {
        store_->server_started(run, record, QDateTime::currentDateTime(), position);
    } catch (const JournalError& e) {
        report_failure(record.server, e);
    }
}

void JournalDesk::result_ready(const ServerRecord& result, int position) {
    // Noted before the store is looked at, so that simulated_result knows a dry run's servers even
    // when nothing is journalled.
    if (session_dry_run_) {
        const std::lock_guard lock(simulated_lock_);
        session_simulated_.insert(result.server.toLower());
    }
    const qint64 run = current_run_;
    if (!store_ || run == 0)
        return;
    try {
        store_->record_result(run, result, QDateTime::currentDateTime(), position);
    } catch (const JournalError& e) {
        report_failure(result.server, e);
    }
}

void JournalDesk::run_ended(bool stopped) {
    // Takes the id and marks the run as over in one step; a second call finds 0 and returns, so
    // the run is closed once.
    const qint64 run = current_run_.exchange(0);
    if (!store_ || run == 0)
        return;
    try {
        store_->close_run(run, stopped ? RunEnd::Stopped : RunEnd::Finished,
                          QDateTime::currentDateTime());
    } catch (const JournalError& e) {
        report_failure(QStringLiteral("fin du run"), e);
    }
    // Called on the worker, so the signal is posted to the UI thread, where its receivers expect
    // it.
    post([this] { emit runs_changed(); });
}

void JournalDesk::verified(const QString& server, const QList<LogLine>& compare_lines) {
    if (!post_writable())
        return;
    try {
        store_->record_verification(server, verification_passed(compare_lines), post_run_);
    } catch (const JournalError& e) {
        report_failure(server, e, true);
    }
}

void JournalDesk::reboot_asked(const QString& server) {
    if (!post_writable())
        return;
    try {
        store_->record_reboot_asked(server, post_run_);
    } catch (const JournalError& e) {
        report_failure(server, e, true);
    }
}

void JournalDesk::reboot_returned(const QString& server, bool back, const QString& kernel) {
    if (!post_writable())
        return;
    try {
        store_->record_reboot_return(server, back, kernel, post_run_);
    } catch (const JournalError& e) {
        report_failure(server, e, true);
    }
}

void JournalDesk::restored(const QString& server, bool ok, const QDateTime& at) {
    if (!post_writable())
        return;
    try {
        store_->record_restored(server, ok, at, post_run_);
    } catch (const JournalError& e) {
        report_failure(server, e, true);
    }
}

QString JournalDesk::latest_run_owner(const QString& server) {
    if (!store_)
        return {};
    try {
        // A dry run changed nothing on the server: the latest real run decides.
        for (const JournalEntry& e : store_->server_history(server, std::nullopt)) {
            // The walk goes on until an entry whose run is found and is real: with a dry run by A
            // ahead of a real run by B, the answer is B.
            const std::optional<RunInfo> run = store_->run(e.run_id);
            if (run && !run->start.dry_run)
                return e.username;
        }
        return {};
    } catch (const JournalError&) {
        return {}; // the journal cannot tell: nobody else is named
    }
}

void JournalDesk::marked(const QStringList& servers) {
    if (!post_writable())
        return;
    for (const QString& server : servers) {
        // The try sits inside the loop so that one server's failure is logged and the others are
        // still recorded.
        try {
            store_->record_marked(server, post_run_);
        } catch (const JournalError& e) {
            report_failure(server, e, true);
        }
    }
}

std::optional<QString> JournalDesk::visible_owner_() const {
    return visible_owner(account_username(session_.current_user),
                         account_role(session_.current_user));
}

// ---- the post-patching tab's run ---------------------------------------------------------

void JournalDesk::add_post_controls(QVBoxLayout* column) {
    post_line_ = make_label(QString(), ACCENT, 10, true);
    post_line_->setObjectName(QStringLiteral("post_run_line"));
    post_line_->setWordWrap(true);
    column->addWidget(post_line_);
    refresh_post_line();
}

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
    // Covers no store, no run (post_run_ is 0), a failed read and an id the journal does not know:
    // in each case the line is hidden.
    if (!run) {
        post_line_->clear();
        post_line_->hide();
        return;
    }
    post_line_->setText(QStringLiteral("Résultats du run : %1")
                            .arg(run_choice_text(*run, run->id == current_run_)));
    post_line_->show();
}

void JournalDesk::take_up(const RunInfo& run, const QList<JournalEntry>& entries) {
    // Undoes the run taken up before this one. Without it, going from past run A to past run B
    // would save A's values as the ones to go back to.
    restore_records(taken_up_before_);
    // Saved on the first take-up only; on a second one session_.results holds the earlier past
    // run's list, which must not replace this program's own.
    if (!session_results_)
        session_results_ = session_.results;
    session_.results = run_results(entries, session_.servers, run.start.sheet);
    taken_up_before_ = apply_run_results(session_.results, session_.servers, run.start.sheet);
    for (const auto& [record, before] : taken_up_before_)
        rows_._update_tree_status(record);
    post_run_ = run.id;
    {
        QSet<QString> simulated;
        // For a real run the set is empty yet present, so simulated_result reads it and answers
        // false instead of falling back on this program's run.
        if (run.start.dry_run)
            for (const JournalEntry& e : entries)
                simulated.insert(e.record.server.toLower());
        const std::lock_guard lock(simulated_lock_);
        taken_up_simulated_ = std::move(simulated);
        taken_up_dry_ = run.start.dry_run;
    }
    refresh_post_line();
    emit post_run_changed();
}

// Both sides are lower-cased: a result noted for SRV01 is found under srv01. A past run's set,
// when there is one, hides this program's.
bool JournalDesk::simulated_result(const QString& server) const {
    const std::lock_guard lock(simulated_lock_);
    const QSet<QString>& simulated =
        taken_up_simulated_ ? *taken_up_simulated_ : session_simulated_;
    return simulated.contains(server.toLower());
}

void JournalDesk::back_to_session_run() {
    if (!session_results_)
        return; // the tab already works on this program's run
    restore_records(taken_up_before_);
    for (const auto& [record, before] : taken_up_before_)
        rows_._update_tree_status(record);
    taken_up_before_.clear();
    // Empties session_results_ in the same step; that is what tells later calls that no past run
    // is taken up.
    session_.results = *std::exchange(session_results_, std::nullopt);
    post_run_ = session_run_;
    {
        const std::lock_guard lock(simulated_lock_);
        taken_up_simulated_.reset();
        taken_up_dry_.reset();
    }
    refresh_post_line();
    emit post_run_changed();
}
