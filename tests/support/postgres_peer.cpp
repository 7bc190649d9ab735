/*
 * Runs a throwaway PostgreSQL server from a temporary folder that holds its data, certificate, log
 * and Unix socket. The constructor prepares everything in order: find the programs, copy the
 * certificate, run initdb, write the settings, start. A step that fails leaves its message in
 * error_ and ends the construction. initdb and pg_ctl go through run_as_owner(), which changes
 * account when the test is root, while psql runs as the test's own user over the socket. sql(),
 * run_script() and add_desk_database() need the server to be running.
 */
#include "support/postgres_peer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/https_peers.h"
#include "support/ssh_peers.h"
#include "support/test_files.h"

namespace {

// The newest installed server's programs.
QString postgres_bin_dir() {
    QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "9" would sort after "16". A name that is not a whole
    // number, such as "9.6", counts as 0 and comes first.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    // Goes from the newest down, passing over a version folder that has no initdb.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return QString();
}

// A null `pw` means the test is not root: the files already belong to the right account, and there
// is nothing to do.
bool give_to(const QString& path, const passwd* pw) {
    return !pw || ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

} // namespace

PostgresPeer::PostgresPeer() {
    bin_ = postgres_bin_dir();
    if (bin_.isEmpty()) {
        error_ =
            QStringLiteral("no PostgreSQL server under /usr/lib/postgresql (package postgresql)");
        return;
    }
    const TestPki& pki = test_pki();
    if (!pki.ok()) {
        error_ = pki.error;
        return;
    }
    // initdb refuses root: the server runs as an account that owns nothing else.
    const passwd* pw = nullptr;
    // When the test is not root, `pw` stays null and owner_ stays empty, so no file changes hands
    // and commands start directly.
    if (geteuid() == 0) {
        owner_ = QStringLiteral("nobody");
        pw = ::getpwnam("nobody");
        if (!pw) {
            error_ = QStringLiteral("no account nobody");
            return;
        }
    }
    const QString d = dir_.path();
    const QString crt = d + QStringLiteral("/server.crt");
    const QString key = d + QStringLiteral("/server.key");
    // The server gets copies because its key must belong to its own account and be closed to
    // others, while the originals are shared by the whole test process.
    if (!write_file(crt, read_file(pki.server_cert)) ||
        !write_file(key, read_file(pki.server_key))) {
        error_ = QStringLiteral("cannot copy the server certificate");
        return;
    }
    ::chmod(QFile::encodeName(key).constData(), 0600);
    // The folder changes hands as well: QTemporaryDir opens it to its owner alone, and the server
    // must create its data and socket there.
    if (!give_to(d, pw) || !give_to(crt, pw) || !give_to(key, pw)) {
        error_ = QStringLiteral("cannot give the folder to the server's account");
        return;
    }
    QString out;
    // The data is disposable, so --no-sync skips the flush to disk. The C locale makes sorting the
    // same on every machine.
    if (!run_as_owner({bin_ + QStringLiteral("/initdb"), QStringLiteral("-D"), d + "/data",
                       QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-A"),
                       QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                       QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                      &out)) {
        error_ = QStringLiteral("initdb: ") + out;
        return;
    }
    // The socket goes in the temporary folder. Turning off fsync and full_page_writes trades
    // survival of a machine crash for speed, and lc_messages keeps the server's messages in
    // English.
    const QString conf = QStringLiteral("listen_addresses = '127.0.0.1'\n"
                                        "unix_socket_directories = '%1'\n"
                                        "ssl = on\n"
                                        "ssl_cert_file = '%2'\n"
                                        "ssl_key_file = '%3'\n"
                                        "fsync = off\n"
                                        "full_page_writes = off\n"
                                        "max_connections = 60\n"
                                        "shared_buffers = 32MB\n"
                                        "lc_messages = 'C'\n")
                             .arg(d, crt, key);
    // Appending is enough to override what initdb wrote, because the last value given for a
    // setting wins. The port is not set here, as it changes with each attempt.
    QFile f(d + QStringLiteral("/data/postgresql.conf"));
    if (!f.open(QIODevice::Append) || f.write(conf.toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write postgresql.conf");
        return;
    }
    // Writes out QFile's buffer, so that the server finds the whole text when it starts.
    f.close();
    // The socket needs no password, which lets sql() and run_script() connect as postgres. Over
    // TCP a role must prove its password, so clients under test go through real authentication.
    const QByteArray hba = "local all all trust\n"
                           "host all all 127.0.0.1/32 scram-sha-256\n"
                           "host all all ::1/128 scram-sha-256\n";
    if (!write_file(d + QStringLiteral("/data/pg_hba.conf"), hba)) {
        error_ = QStringLiteral("cannot write pg_hba.conf");
        return;
    }
    // A free port can be taken between the probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        if (start()) {
            // An earlier attempt may have left its message in error_. If all five fail, the last
            // message stays.
            error_.clear();
            return;
        }
    }
}

// Nothing is worth saving, so the server is stopped without a checkpoint; -w waits until it is
// down. After a successful stop_immediate() there is nothing left to stop.
PostgresPeer::~PostgresPeer() {
    if (running_)
        run_as_owner({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                      dir_.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                      QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QString PostgresPeer::socket_dir() const {
    return dir_.path();
}

QString PostgresPeer::ca_cert() const {
    return test_pki().ca_cert;
}

// Works from the temporary folder, since the other account may not be allowed into the test's
// current one. The "--" keeps runuser from taking the command's own options, such as -D, as its
// own. `out` receives stdout and stderr together, on success as well.
bool PostgresPeer::run_as_owner(const QStringList& command, QString* out) const {
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (owner_.isEmpty())
        p.start(command.first(), command.mid(1));
    else
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), owner_, QStringLiteral("--")} + command);
    const bool done = p.waitForStarted(10000) && p.waitForFinished(60000);
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Starts the server on the current port_ and waits until it accepts connections. Its output goes
// to server.log, so a failure such as a taken port is explained there, and the log is added to
// error_.
bool PostgresPeer::start() {
    QString out;
    const QString d = dir_.path();
    running_ = run_as_owner({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                             d + QStringLiteral("/data"), QStringLiteral("-l"),
                             d + QStringLiteral("/server.log"), QStringLiteral("-o"),
                             QStringLiteral("-p %1").arg(port_), QStringLiteral("-w"),
                             QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                            &out);
    if (!running_)
        error_ = QStringLiteral("pg_ctl start: ") + out +
                 QString::fromLocal8Bit(read_file(d + QStringLiteral("/server.log")));
    return running_;
}

// Ends the server as a crash would, without a checkpoint, so the next start on this data begins
// with recovery. If the stop fails, running_ stays true and the destructor tries again.
bool PostgresPeer::stop_immediate() {
    const bool stopped =
        run_as_owner({bin_ + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                      dir_.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                      QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    if (stopped)
        running_ = false;
    return stopped;
}

// Returns one string per output line, with columns joined by "|": the row (1, 'a') gives "1|a".
// Empty lines are dropped, so a row whose only column is NULL or empty does not appear. A failure
// marks the test as failed but does not end it.
QStringList PostgresPeer::sql(const QString& sql, const QString& database) const {
    QProcess p;
    p.start(bin_ + QStringLiteral("/psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
             QStringLiteral("-F"), QStringLiteral("|"), QStringLiteral("-v"),
             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), socket_dir(),
             QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-c"),
             sql});
    const bool done = p.waitForStarted(10000) && p.waitForFinished(60000);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(done && p.exitCode() == 0) << sql.toStdString() << ": " << err.toStdString();
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Reports failure to the caller instead of failing the test, so a script that is meant to fail can
// be tested. ON_ERROR_STOP makes psql stop at the first error with a non-zero code; without it,
// psql would carry on and exit with 0.
bool PostgresPeer::run_script(const QString& file, const QString& database,
                              const QStringList& variables, QString* error) const {
    QStringList args{QStringLiteral("-X"), QStringLiteral("-q"),
                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-h"), socket_dir(),
                     QStringLiteral("-p"), QString::number(port_),
                     QStringLiteral("-U"), QStringLiteral("postgres"),
                     QStringLiteral("-d"), database};
    // Each entry is a psql assignment of the form name=value.
    for (const QString& v : variables)
        args << QStringLiteral("-v") << v;
    args << QStringLiteral("-f") << file;
    QProcess p;
    p.start(bin_ + QStringLiteral("/psql"), args);
    const bool done = p.waitForStarted(10000) && p.waitForFinished(60000);
    // Also filled on success, for instance with notices, so only the return value tells whether
    // the script passed.
    if (error)
        *error = QString::fromLocal8Bit(p.readAllStandardError());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The role comes first because the database names it as owner. The two statements go in separate
// calls, as CREATE DATABASE cannot run inside a transaction, which psql would make of several
// statements in one -c.
void PostgresPeer::add_desk_database(const QString& database, const QString& role,
                                     const QString& password) {
    sql(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(role, password));
    sql(QStringLiteral("CREATE DATABASE \"%1\" OWNER \"%2\"").arg(database, role));
}

QString PostgresPeer::url(const QString& role, const QString& database,
                          const QString& query) const {
    QString u =
        QStringLiteral("postgresql://%1@localhost:%2/%3").arg(role).arg(port_).arg(database);
    if (!query.isEmpty())
        u += QLatin1Char('?') + query;
    return u;
}
