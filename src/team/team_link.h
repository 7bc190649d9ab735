#pragma once
// The connection to the team's journal, a PostgreSQL database reached through libpq. The
// address is a libpq URI without password (`journal_url`); the password comes from libpq's own
// means (password file, PGPASSFILE, service file) or from the caller, who takes it from the
// system's credential store. It is never written anywhere by this program.
//
// Every wait is bounded: connecting (connect_timeout), a silent peer (TCP keepalives and
// tcp_user_timeout on this side, keepalives on the server's side, so that it also notices a
// vanished desk), a statement (statement_timeout) and a transaction left open.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "journal/run_journal.h"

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
    // Connects and sets the session's time limits; nothing (and `why`) when it cannot.
    static std::unique_ptr<TeamConnection> open(const TeamTarget& target, TeamFailure* why);
    ~TeamConnection();
    TeamConnection(const TeamConnection&) = delete;
    TeamConnection& operator=(const TeamConnection&) = delete;

    // One statement with its parameters ($1, $2, ...): null QVariant is NULL, booleans are
    // t/f, anything else its text. Throws TeamError.
    TeamRows exec(const char* sql, const QVariantList& params = {});
    // Several statements without parameters, as one request (DDL, BEGIN/COMMIT).
    void run(const char* sql);
    // Prepares `sql` once per connection under `name`, then runs it.
    TeamRows exec_prepared(const char* name, const char* sql, const QVariantList& params);
    bool alive() const;
    // True when the connection runs without TLS, or with TLS whose server is not checked
    // against a trusted CA, to a host other than this machine.
    bool unencrypted() const;

private:
    explicit TeamConnection(pg_conn* c) : c_(c) {}
    [[noreturn]] void fail(const char* sql, pg_result* r);
    pg_conn* c_;
    QList<QByteArray> prepared_;
};

// Read from the URI alone (and libpq's PGSSLMODE): the same judgement before connecting.
bool team_url_unencrypted(const QString& url);
// The URI's problem, if any, before trying it: not a libpq URI (postgresql://...), or a password
// in it.
TeamFailure team_url_problem(const QString& url);

// Milliseconds since the epoch: how times travel to the team's journal and back.
QVariant team_time(const QDateTime& t);
