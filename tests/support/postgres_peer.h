#pragma once
// A real PostgreSQL server of the tests' own: Debian's `initdb` and `pg_ctl` (found under
// /usr/lib/postgresql/*/bin) make a cluster in a temporary folder and start it on 127.0.0.1 and
// a free port, with its socket in the folder, TLS on with the test CA's "localhost" certificate.
// As root the server runs as "nobody" (initdb refuses root); otherwise as the current user.
//
//     PostgresPeer pg;                                   // initdb + start
//     ASSERT_TRUE(pg.ok()) << pg.error().toStdString();
//     pg.add_desk_database("team1", "desk1", "s3cret");  // role with a password, owning the base
//     const QString url = pg.url("desk1", "team1");       //
//     postgresql://desk1@localhost:PORT/team1 pg.stop_immediate(); // pg_ctl stop -m immediate
//     pg.start();                                         // same port, same data
//     pg.sql("SELECT count(*) FROM team_results", "team1");  // as the superuser
//
// Logins over TCP check passwords (scram-sha-256); the superuser "postgres" comes in through the
// socket without one. The destructor stops the server.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PostgresPeer {
public:
    PostgresPeer();
    ~PostgresPeer();
    PostgresPeer(const PostgresPeer&) = delete;
    PostgresPeer& operator=(const PostgresPeer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString socket_dir() const;
    // The folder of initdb, pg_ctl, psql.
    QString bin_dir() const { return bin_; }
    // The CA that signed the server's certificate.
    QString ca_cert() const;

    // Runs `sql` (one or more statements) as the superuser in `database` with psql; the rows of
    // the last statement, one line each, columns separated by '|'. Any error fails the test.
    QStringList sql(const QString& sql, const QString& database = QStringLiteral("postgres")) const;
    // psql -f `file` with `-v name=value` variables, as a database administrator would run a
    // script; false with `error` on the first failing statement.
    bool run_script(const QString& file, const QString& database, const QStringList& variables,
                    QString* error) const;

    // A login role with `password` and a database it owns.
    void add_desk_database(const QString& database, const QString& role, const QString& password);

    // postgresql://role@localhost:PORT/database, then `query` after '?' when given.
    QString url(const QString& role, const QString& database, const QString& query = {}) const;

    // pg_ctl stop -m immediate: the server dies at once, as in a crash or a power cut.
    bool stop_immediate();
    // Starts the server again on the same port and data; waits until it takes connections.
    bool start();

private:
    bool run_as_owner(const QStringList& command, QString* out = nullptr) const;

    QTemporaryDir dir_;
    QString bin_;
    QString owner_; // the account the server runs as; empty: this process's
    int port_ = 0;
    QString error_;
    bool running_ = false;
};
