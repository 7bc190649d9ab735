// The journal's writers: the patch run and the post-patching operations hand in what they know;
// a failed write never stops them, it is said in their log pane.
#include "journal/journal_desk.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>

#include "accounts/database.h"
#include "app/quillon_v2.h"
#include "app/ui_thread.h"
#include "journal/journal_texts.h"
#include "journal/run_journal.h"
#include "patching/patch_jobs.h"
#include "patching/patch_outcome.h"
#include "postpatch/post_rules.h"

// Writes what a patch run and the work after it report into the run store, turning each
// JournalError into a line of a log pane so that the caller carries on. run_started opens a run
// and keeps its id; server_started and result_ready write under that id until run_ended takes it
// back. The post-patching calls use post_run_ instead, which outlives the end of the run and can
// point at an earlier one. Without an account database, or when opening it fails, store_ stays
// null and the writers return at once.
JournalDesk::JournalDesk(QuillonV2* window) : QObject(window), w_(window) {
    if (!w_->db)
        return;
    try {
        store_ = std::make_unique<RunJournal>(w_->db->path());
    } catch (const JournalError& e) {
        open_error_ = QString::fromUtf8(e.what());
    }
}

JournalDesk::~JournalDesk() = default;

void JournalDesk::report_failure(const QString& what, const std::exception& e, bool post_pane) {
    const QString line = QStringLiteral("  ⚠ Journal non enregistre (%1) : %2")
                             .arg(what, QString::fromUtf8(e.what()));
    if (post_pane)
        w_->_log_post(line, QStringLiteral("ko"));
    else
        w_->_log_patch(line, QStringLiteral("ko"));
}

bool JournalDesk::post_writable() {
    if (!store_)
        return false;
    if (!store_->read_only())
        return true;
    // exchange returns the old value, so of several refused writes, even from different threads,
    // just the first logs the reason.
    if (!read_only_said_post_.exchange(true))
        w_->_log_post(store_->read_only_text(), QStringLiteral("warn"));
    return false;
}

// Clears the past run and the run ids before looking at the store, so the display leaves the old
// run even when nothing can be written. With an id of 0 the per-server writers then skip their
// work.
void JournalDesk::run_started(const PatchJob& job) {
    past_run_.reset(); // the run's own report comes at its end, as it always did
    past_entries_.clear();
    past_results_.clear();
    // A past run taken up by the post-patching tab gives way to this one.
    session_results_.reset();
    taken_up_before_.clear();
    session_dry_run_ = job.dryrun;
    session_run_ = 0;
    current_run_ = 0;
    post_run_ = 0;
    if (!store_) {
        refresh_post_line();
        return;
    }
    if (store_->read_only()) {
        w_->_log_patch(store_->read_only_text(), QStringLiteral("warn"));
        refresh_chooser();
        return;
    }
    RunStart s;
    s.username = w_->username();
    s.patcher = w_->settings.text(QStringLiteral("patcher"));
    s.started_at = QDateTime::currentDateTime();
    s.week = w_->_week_number();
    s.sheet = w_->displayed_sheet;
    s.workbook = w_->displayed_path;
    s.dry_run = job.dryrun;
    s.preset = w_->preset_combo ? w_->preset_combo->currentText() : QString();
    s.packages = job.packages;
    s.planned = static_cast<int>(job.records.size());
    try {
        // If open_run throws, the three ids stay 0: the patching goes on and its servers are not
        // journaled.
        session_run_ = store_->open_run(s);
        current_run_ = session_run_;
        post_run_ = session_run_;
    } catch (const JournalError& e) {
        report_failure(QStringLiteral("debut du run"), e);
    }
    refresh_chooser();
}

void JournalDesk::server_started(const ServerRecord& record, int position) {
    // One read of the atomic serves both the test and the write, so a run_ended in between cannot
    // turn the id into 0.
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
    // Takes the id and clears it in one step, so a second call finds 0 and returns. session_run_
    // and post_run_ keep the id for the report and for post-patching.
    const qint64 run = current_run_.exchange(0);
    if (!store_ || run == 0)
        return;
    try {
        store_->close_run(run, stopped ? RunEnd::Stopped : RunEnd::Finished,
                          QDateTime::currentDateTime());
    } catch (const JournalError& e) {
        report_failure(QStringLiteral("fin du run"), e);
    }
    // This is the worker's side and refresh_chooser touches widgets, so the refresh is handed to
    // the UI thread, even when closing the run failed.
    post([this] { refresh_chooser(); });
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

void JournalDesk::marked(const QStringList& servers) {
    if (!post_writable())
        return;
    for (const QString& server : servers) {
        // The try sits inside the loop so that one failure does not cost the rest: if the second
        // of three servers fails, the third is still written.
        try {
            store_->record_marked(server, post_run_);
        } catch (const JournalError& e) {
            report_failure(server, e, true);
        }
    }
}

std::optional<QString> JournalDesk::visible_owner_() const {
    return visible_owner(w_->username(), w_->role());
}
