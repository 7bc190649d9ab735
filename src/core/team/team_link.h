#pragma once
// The connection to the team's journal, a PostgreSQL database reached through libpq. The
// address is a libpq URI without password (`journal_url`); the password comes from libpq's own
// means (password file, PGPASSFILE, service file) or from the caller, who takes it from the
// system's credential store. It is never written anywhere by this program.
//
// Every wait is bounded, on this side first: the connection is made and every statement runs
// through libpq's asynchronous calls, waiting on the socket until a deadline of the call's own
// (the connect timeout; the statement timeout and a little more), after which the statement is
// cancelled and the connection given up as lost. A server process that hangs, or a proxy whose
// backend is gone, keeps a socket open and silent: neither TCP nor the server would ever end
// that wait. The server's side is bounded too (statement_timeout, lock_timeout, keepalives and
// tcp_user_timeout, so that it notices a vanished desk even with a reply in flight), and so is a
// transaction left open.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/journal/run_journal.h"

struct pg_conn;
struct pg_result;

// The session-only settings key of the team database's password: typed in the settings dialog
// or read from the system's credential store; never written to the settings file.
inline constexpr char TEAM_PASSWORD_KEY[] = "_journal_password_session";

struct TeamTarget {
    QString url;
    QString password; // empty: libpq's own means
    int connect_timeout_s = 5;
    int statement_timeout_ms = 15000;
    // Raised by whoever owns the parts made from this target (a sender being replaced): every
    // wait of their connections ends at once, as on a lost connection. Null: never raised.
    std::shared_ptr<const std::atomic<bool>> stop = nullptr;
};

// While one lives, no wait of this thread on the team's database lasts beyond `within` from its
// making, whatever the call's own bound: a check made while the operator waits (GO) stays
// within a few seconds however many calls it makes. They nest; the nearest moment holds.
class TeamWaitLimit {
public:
    explicit TeamWaitLimit(std::chrono::milliseconds within);
    ~TeamWaitLimit();
    TeamWaitLimit(const TeamWaitLimit&) = delete;
    TeamWaitLimit& operator=(const TeamWaitLimit&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

// Why the team's journal cannot be used, from the most to the least specific.
enum class TeamProblem {
    None,
    BadUrl,          // not a libpq URI
    PasswordInUrl,   // refused: the password does not belong in the settings
    NoPassword,      // the server asks for one and none was found
    PasswordRefused, // wrong password (or user)
    Certificate,     // the server's certificate was not accepted
    Unreachable,     // no answer, connection lost, server stopping, ...
    NewerSchema,     // the database was made by a newer program: nothing is written to it
    SchemaBehind,    // older than this program, and this desk may not bring it up to date
    Failed,          // a statement failed for another reason
};

struct TeamFailure {
    TeamProblem problem = TeamProblem::None;
    QString detail; // the French line for the log
    bool ok() const { return problem == TeamProblem::None; }
};

// A failed statement or a lost connection; `what()` is `failure.detail`.
class TeamError : public JournalError {
public:
    explicit TeamError(TeamFailure f)
        : JournalError(f.detail.toStdString()), failure(std::move(f)) {}
    TeamFailure failure;
};

// The rows of a statement, read as text (NULL reads as a null QString).
class TeamRows {
public:
    explicit TeamRows(pg_result* r);
    ~TeamRows();
    TeamRows(TeamRows&& other) noexcept;
    TeamRows(const TeamRows&) = delete;
    TeamRows& operator=(const TeamRows&) = delete;
    int size() const;
    QString text(int row, int column) const;
    bool is_null(int row, int column) const;
    qint64 number(int row, int column) const;
    bool flag(int row, int column) const;
    // A time sent as milliseconds since the epoch, in local time; invalid when NULL.
    QDateTime time(int row, int column) const;

private:
    pg_result* r_;
};

class TeamConnection {
public:
    // Connects within the target's connect timeout and sets the session's time limits; nothing
    // (and `why`) when it cannot.
    static std::unique_ptr<TeamConnection> open(const TeamTarget& target, TeamFailure* why);
    ~TeamConnection();
    TeamConnection(const TeamConnection&) = delete;
    TeamConnection& operator=(const TeamConnection&) = delete;

    // One statement with its parameters ($1, $2, ...): null QVariant is NULL, booleans are
    // t/f, anything else its text. Throws TeamError. A reply that does not come within the
    // statement timeout and REPLY_GRACE_MS cancels the statement and ends the connection
    // (`alive()` is false after it) with TeamProblem::Unreachable.
    TeamRows exec(const char* sql, const QVariantList& params = {});
    // Several statements without parameters, as one request (DDL, BEGIN/COMMIT).
    void run(const char* sql);
    // Prepares `sql` once per connection under `name`, then runs it.
    TeamRows exec_prepared(const char* name, const char* sql, const QVariantList& params);
    bool alive() const;
    // How long a statement's reply is awaited beyond the server's own statement timeout.
    static constexpr int REPLY_GRACE_MS = 2000;
    // True when the connection runs without TLS, or with TLS whose server is not checked
    // against a trusted CA, to a host other than this machine.
    bool unencrypted() const;

private:
    TeamConnection(pg_conn* c, const TeamTarget& target);
    // Sends with `send` and waits for the whole reply within the call's bound; the result
    // (the first error, else the last one), or null when there was none.
    template <typename Send> pg_result* call(const char* sql, Send send);
    // Waits on the socket for reading (and writing when `flushing`); throws on expiry.
    void await_socket(const char* sql, bool flushing, std::chrono::steady_clock::time_point until);
    [[noreturn]] void fail(const char* sql, pg_result* r);
    [[noreturn]] void give_up(bool stopped);
    pg_conn* c_;
    QString where_; // user@host, for the messages
    bool unencrypted_ = false;
    std::chrono::milliseconds reply_bound_;
    std::shared_ptr<const std::atomic<bool>> stop_;
    QList<QByteArray> prepared_;
};

// Read from the URI alone (and libpq's PGSSLMODE): the same judgement before connecting.
bool team_url_unencrypted(const QString& url);
// The address's problem, if any, before trying it or saving it: a password in it in any form
// (user:password@, password= or sslpassword= parameters, percent-encoded or not, in a URI or a
// key=value string), or not a libpq URI (postgresql://...) libpq can read. The detail is a
// French sentence that never quotes the address nor libpq's words about it.
TeamFailure team_url_problem(const QString& url);

// Milliseconds since the epoch: how times travel to the team's journal and back.
QVariant team_time(const QDateTime& t);
