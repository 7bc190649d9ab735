#pragma once
// The run journal, in the account store's SQLite file: tables of its own beside `users` and
// `audit_log`, added when missing, which a program without the journal simply ignores. It holds
// a connection of its own, usable from any thread; each write is one short transaction that
// waits for another program holding the file rather than failing at once.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "journal/journal_types.h"

struct sqlite3;

// A journal statement that failed; `what()` is a French text naming the file and the cause.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RunJournal {
public:
    // Opens the store file (which must exist) and adds the journal's tables when missing.
    explicit RunJournal(const QString& path);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // ---- writing (any thread) ----
    qint64 open_run(const RunStart& start);
    // `position`: the server's place in the run's plan, when known. Servers that run side by side
    // end in any order; a run's entries are read back in plan order, as its results list was.
    void record_result(qint64 run_id, const ServerRecord& result, const QDateTime& at,
                       int position = -1);
    void close_run(qint64 run_id, RunEnd end, const QDateTime& at);
    // Post-patching outcomes join the server's latest entry, whoever ran it; false when the
    // journal holds no entry for the server.
    bool record_verification(const QString& server, bool ok);
    bool record_reboot_asked(const QString& server);
    bool record_reboot_return(const QString& server, bool back, const QString& kernel);
    bool record_marked(const QString& server);

    // ---- reading ----
    // Newest first; every user's when `username` is absent.
    QList<RunInfo> runs(const std::optional<QString>& username);
    std::optional<RunInfo> run(qint64 run_id);
    std::optional<RunInfo> last_run_of(const QString& username);
    // In the order they were written.
    QList<JournalEntry> entries(qint64 run_id);
    // Newest first; every user's when `username` is absent.
    QList<JournalEntry> server_history(const QString& server,
                                       const std::optional<QString>& username);

private:
    QList<QVariantMap> exec(const char* sql, const QVariantList& params = {});
    QList<QVariantMap> exec_unlocked(const char* sql, const QVariantList& params);
    // One write in its own transaction; the number of rows it changed.
    int write(const char* sql, const QVariantList& params);
    bool join_latest(const char* set_clause_sql, const QVariantList& values, const QString& server);
    QList<JournalEntry> read_entries(const QByteArray& where, const QVariantList& params);
    [[noreturn]] void fail(const char* what);

    QString path_;
    sqlite3* conn_ = nullptr;
    std::mutex lock_; // one statement or transaction at a time on the connection
};
