#pragma once
// The run journal, in the account store's SQLite file: tables of its own beside `users` and
// `audit_log`, added when missing, which a program without the journal simply ignores. The
// file's `user_version` counts the journal's layout: an older layout is brought up to date in
// one transaction at opening; a layout newer than this program knows is only read. It holds a
// connection of its own, usable from any thread; each write is one short transaction that waits
// for another program holding the file rather than failing at once.
//
// Times are kept as ISO 8601 text with their offset from UTC (2026-10-25T02:30:00+02:00), so
// that the hour the clocks repeat in autumn still orders; rows of older programs, without an
// offset, read as local time. Every time read back is in local time.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/journal/journal_source.h"
#include "core/journal/journal_types.h"

struct sqlite3;

// The values of a record's columns, in the journal's column order (server ... excel_row); the
// team journal writes the same columns in the same order.
QVariantList record_values(const ServerRecord& r);

// A journal statement that failed; `what()` is a French text naming the file and the cause.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A change of the journal waiting to be forwarded to the team's journal: a run (`result_id` 0)
// or a result entry, by its row; what is sent is the row as it is when sending.
struct OutboxItem {
    qint64 seq = 0;
    qint64 run_id = 0;
    qint64 result_id = 0;
};

// The oldest waiting changes, in the order they were made, with the rows they name: every run
// of `items` (a result's run included) and every result entry.
struct OutboxBatch {
    QList<OutboxItem> items;
    QHash<qint64, RunInfo> runs;
    QHash<qint64, JournalEntry> entries;
    // How many times each row changed since it was written: the team keeps the latest.
    QHash<qint64, qint64> run_revisions;
    QHash<qint64, qint64> result_revisions;
    qint64 last_seq() const { return items.isEmpty() ? 0 : items.last().seq; }
};

// From `first_run` and `first_result` on, the store's rows belong to `number`: they are new rows
// for the team even where their local ids are ones the team already holds for this store.
struct Generation {
    int number = 0;
    qint64 first_run = 0;
    qint64 first_result = 0;
};
// The generation of a run (or of a result, when `result`) of that id; 0 before any was started.
int generation_of(const QList<Generation>& generations, qint64 id, bool result);

class RunJournal : public JournalSource {
public:
    // The layout this program writes.
    static constexpr int SCHEMA_VERSION = 6;

    // Opens the store file (which must exist), adds the journal's tables when missing and brings
    // an older layout up to date.
    explicit RunJournal(const QString& path);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // A store written by a newer program: it is read, never written. The French line that says
    // so, empty otherwise.
    bool read_only() const { return !read_only_text_.isEmpty(); }
    const QString& read_only_text() const { return read_only_text_; }

    // ---- writing (any thread; each throws JournalError on a read-only store) ----
    qint64 open_run(const RunStart& start);
    // A server the run starts working on (connection, yum). Until its result comes, the entry
    // reads as unfinished: when the run is cut short, it names the servers to look at.
    void server_started(qint64 run_id, const ServerRecord& record, const QDateTime& at,
                        int position);
    // `position`: the server's place in the run's plan, when known. Servers that run side by side
    // end in any order; a run's entries are read back in plan order, as its results list was.
    // The result takes the place of the server's start at that position, if one was written.
    void record_result(qint64 run_id, const ServerRecord& result, const QDateTime& at,
                       int position = -1);
    void close_run(qint64 run_id, RunEnd end, const QDateTime& at);
    // Post-patching outcomes join the server's latest entry of a real run, whoever ran it; when
    // `in_run` is a real run holding an entry of the server, they join that one. A dry run's
    // entries never receive them. False when no entry qualifies.
    bool record_verification(const QString& server, bool ok, qint64 in_run = 0);
    bool record_reboot_asked(const QString& server, qint64 in_run = 0);
    bool record_reboot_return(const QString& server, bool back, const QString& kernel,
                              qint64 in_run = 0);
    bool record_marked(const QString& server, qint64 in_run = 0);
    // The machine went back to its snapshot at `at`; `ok`: it answered again afterwards.
    bool record_restored(const QString& server, bool ok, const QDateTime& at, qint64 in_run = 0);

    // ---- reading ----
    // Newest first; every user's when `username` is absent.
    QList<RunInfo> runs(const std::optional<QString>& username) override;
    std::optional<RunInfo> run(qint64 run_id) override;
    std::optional<RunInfo> last_run_of(const QString& username) override;
    // In plan order, then in the order they were written.
    QList<JournalEntry> entries(qint64 run_id) override;
    // Newest first; every user's when `username` is absent.
    QList<JournalEntry> server_history(const QString& server,
                                       const std::optional<QString>& username) override;

    // ---- forwarding to the team's journal ----
    // While on, each write also notes its row in the outbox, in the same transaction, so that
    // nothing written is lost to the team whatever happens between the two. Off by default: a
    // desk without a team journal keeps no outbox. On whenever a team journal is set, whether
    // or not it can be reached: what is written meanwhile waits for it.
    void set_forwarding(bool on) { forwarding_ = on; }
    // Called (on the writing thread, after the commit) when a write noted a change.
    void set_change_listener(std::function<void()> listener);
    // The store's own name among the desks, made once with the outbox's layout: a workstation
    // may hold several stores (one per account), each numbering its rows from 1.
    QString store_id();
    OutboxBatch outbox(int limit);
    // Every row of the store, in the order written, as the team's copy is compared with it.
    struct StoreRow {
        qint64 id = 0;
        qint64 run_id = 0;       // a result's run; a run's own id
        qint64 revision = 0;     // its changes since it was written
        bool kept_local = false; // the team refused it as it is now
        QString username;        // runs
        QDateTime started_at;    // runs
        QString server;          // results
        int position = -1;       // results
    };
    struct StoreRows {
        QList<StoreRow> runs;
        QList<StoreRow> results;
    };
    StoreRows store_rows();
    // Oldest first.
    QList<Generation> generations();
    void start_generation(const Generation& g);
    // Notes the rows (a run when `result_id` is 0) in the outbox in this order, each unless it
    // already waits there. The number noted.
    int note_changes(const QList<OutboxItem>& items);
    // The team's journal refused the row as it is now: it stays here, and is not noted again
    // until it changes. True when it was not already kept so.
    bool keep_local(qint64 run_id, qint64 result_id);
    // Forgets the changes up to `seq`, once the team's journal holds them.
    void drop_outbox(qint64 seq);
    int outbox_size();

    // ---- the weeks view; dry runs are left out ----
    // The last entry of each server (of `server` alone when given) in each ISO week from the one
    // starting on Monday `from` to the one before Monday `to`: the latest by time, the latest
    // written between equal times. In no particular order.
    QList<WeekEntry> last_entries_by_week(const QDate& from, const QDate& to,
                                          const std::optional<QString>& username,
                                          const std::optional<QString>& server = std::nullopt);
    // The runs started between `from` and the day before `to`, or holding an entry written
    // then; newest first.
    QList<RunInfo> runs_between(const QDate& from, const QDate& to,
                                const std::optional<QString>& username);

private:
    QList<QVariantMap> exec(const char* sql, const QVariantList& params = {});
    QList<QVariantMap> exec_unlocked(const char* sql, const QVariantList& params);
    // One write in its own transaction; the number of rows it changed.
    int write(const char* sql, const QVariantList& params);
    bool join_latest(const char* set_clause_sql, const QVariantList& values, const QString& server,
                     qint64 in_run);
    void open_schema();
    void refuse_if_read_only() const;
    QList<JournalEntry> read_entries(const QByteArray& where, const QVariantList& params);
    // With the lock held, inside the write's transaction.
    void note_change(qint64 run_id, qint64 result_id);
    void tell_listener();
    [[noreturn]] void fail(const char* what);

    QString path_;
    QString read_only_text_;
    sqlite3* conn_ = nullptr;
    std::mutex lock_; // one statement or transaction at a time on the connection
    std::atomic<bool> forwarding_{false};
    std::mutex listener_lock_;
    std::function<void()> listener_;
};
