/*
 * Talks to PostgreSQL through libpq's non-blocking calls, so that waits on the socket end at a
 * deadline or when a stop flag is raised. TeamConnection::open checks the address, leads the
 * handshake and sets the session's limits; exec, run and exec_prepared then pass their statement
 * to call, which sends it, waits for the reply and hands back one result. Failures leave as a
 * TeamError whose French text is chosen from tables of known causes instead of quoting libpq. A
 * wait that expires or is stopped closes the connection for good, and the owner has to open
 * another. The last part judges addresses without connecting: their form, a password inside them,
 * and whether they lead to an unprotected connection.
 */
#include "core/team/team_link.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <libpq-fe.h>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "core/base/network_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// A silent peer is given up after about 25 s (10 s idle, then 3 probes 5 s apart); data left
// unacknowledged for 20 s ends the connection as well, on either side.
constexpr const char* KEEPALIVE_IDLE_S = "10";
// Kept as text because the same constants serve twice: as libpq's connection parameters, which the
// URI may override, and as pieces of the SET statements open sends to the server.
constexpr const char* KEEPALIVE_INTERVAL_S = "5";
constexpr const char* KEEPALIVE_COUNT = "3";
constexpr const char* TCP_USER_TIMEOUT_MS = "20000";
// A transaction a desk left open (a desk frozen mid-send) ends on the server after this.
constexpr int IDLE_IN_TRANSACTION_MS = 60000;
// The cancel request of an expired statement is a connection of its own, which may hang as
// well: it goes on by itself, the caller waits this long at most.
constexpr int CANCEL_WAIT_MS = 1000;
// A wait looks at the stop flag this often.
constexpr int SLICE_MS = 100;

// The nearest moment of this thread's TeamWaitLimit, if any.
thread_local std::optional<Clock::time_point> wait_limit;

// The earlier of the two moments, so a TeamWaitLimit shortens an operation's own deadline and
// cannot lengthen it: with 25 s of its own and a limit 6 s away, the operation gets 6 s.
Clock::time_point limited(Clock::time_point own) {
    return wait_limit && *wait_limit < own ? *wait_limit : own;
}

// Ready also covers a socket in error: it only means that the next libpq call will not wait, and
// that call finds the error out.
enum class Waited { Ready, Expired, Stopped, Failed };

// Waits until the socket can be read (or written), the moment has come, or `stop` is raised.
// select() on Windows: WSAPoll does not report a refused connection.
Waited wait_socket(int sock, bool read, bool write, Clock::time_point until,
                   const std::atomic<bool>* stop) {
    // PQsocket gives -1 when the connection has no open socket.
    if (sock < 0)
        return Waited::Failed;
    for (;;) {
        // Looked at before the deadline, so that a wait both stopped and out of time is told as
        // stopped.
        if (stop && stop->load())
            return Waited::Stopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // The count is cut to whole milliseconds, so less than one millisecond left is already
        // expired.
        if (left <= 0)
            return Waited::Expired;
        // With 250 ms left the loop waits 100, 100, then about 50 ms, and so sees a raised stop
        // flag within about one slice.
        const int ms = int(std::min<long long>(SLICE_MS, left));
#ifdef _WIN32
        const SOCKET s = static_cast<SOCKET>(sock);
        fd_set rs, ws, es;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_ZERO(&es);
        if (read)
            FD_SET(s, &rs);
        if (write)
            FD_SET(s, &ws);
        // Winsock reports a failed non-blocking connect in the exception set, not in the write
        // set. Without it a refused connection would look like silence until the deadline.
        FD_SET(s, &es);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
        const int n = select(0, &rs, &ws, &es, &tv);
        if (n > 0)
            return Waited::Ready;
        if (n < 0)
            return Waited::Failed;
#else
        pollfd p{sock, short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
        const int n = ::poll(&p, 1, ms);
        if (n > 0)
            return Waited::Ready;
        // A signal that cuts poll short is no failure: the loop works out the time left and waits
        // again.
        if (n < 0 && errno != EINTR)
            return Waited::Failed;
#endif
    }
}

// Asks the server to stop the connection's statement, on a thread of its own: libpq's cancel
// request waits without a bound of its own.
void cancel_within(pg_conn* c, int wait_ms) {
    // The cancel object holds its own copy of what the request needs, so the thread does not touch
    // the connection, which give_up closes as soon as this function returns.
    PGcancel* cancel = PQgetCancel(c);
    if (!cancel)
        return;
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared between the thread and the caller, since either may finish first: when the caller
    // stops waiting, the block lives on until the thread has set its flag.
    auto done = std::make_shared<Done>();
    try {
        std::thread([cancel, done] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
            {
                // Set under the lock, so that the caller cannot test the flag, miss the change and
                // then sleep through the notification.
                std::lock_guard lock(done->lock);
                done->done = true;
            }
            done->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so nobody else would free the request. The cancel is given
        // up and the caller goes on to close the connection.
        PQfreeCancel(cancel);
        return;
    }
    std::unique_lock lock(done->lock);
    // The predicate covers a request that ended before the wait began as well as a spurious
    // wake-up. With `wait_ms` at 0 this returns at once and the thread carries on alone.
    done->changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return done->done; });
}

// libpq gives null for a value it does not have, and its messages end with a line feed, which the
// trim takes off.
QString text_of(const char* s) {
    return s ? QString::fromUtf8(s).trimmed() : QString();
}

// "{sentence} ({cause})", as the other network errors say it.
QString with_cause(const QString& sentence, const QString& cause) {
    return cause.isEmpty() ? sentence : sentence + QStringLiteral(" (") + cause + QLatin1Char(')');
}

// A leading '/' or '@' marks a Unix-domain socket, in the file system or abstract. Like loopback,
// it keeps the traffic on this machine, which is why callers ask for no TLS there.
bool is_local_host(const QString& host) {
    const QString h = host.trimmed();
    return h.isEmpty() || h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@')) ||
           h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           h.startsWith(QLatin1String("127.")) || h == QLatin1String("::1") ||
           h.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// Below verify-ca a connection may be read or diverted on its way: without TLS, or with TLS to
// a server nobody vouched for.
bool checks_server(const QString& sslmode) {
    return sslmode == QLatin1String("verify-ca") || sslmode == QLatin1String("verify-full");
}

// Owns the option list that PQconninfoParse allocates and frees it with libpq's own function. It
// is handed on by reference: a copy would free the same list a second time.
struct ParsedUrl {
    PQconninfoOption* options = nullptr;
    QString error;
    ~ParsedUrl() {
        if (options)
            PQconninfoFree(options);
    }
    // An absent option and an empty one both give an empty text. The list ends at an entry whose
    // keyword is null.
    QString value(const char* keyword) const {
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (qstrcmp(o->keyword, keyword) == 0)
                return text_of(o->val);
        return QString();
    }
};

// On failure `options` stays null and `error` holds libpq's words. Those may quote the address, so
// they are only matched by parse_cause and not shown.
void parse(const QString& url, ParsedUrl& out) {
    char* error = nullptr;
    out.options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (error) {
        out.error = text_of(error);
        PQfreemem(error);
    }
}

// Read from the connection itself, so it has to be called before PQfinish.
QString where_text(pg_conn* c) {
    return QStringLiteral("%1@%2").arg(text_of(PQuser(c)), text_of(PQhost(c)));
}

struct KnownCause {
    const char* words; // libpq's or the server's, as they appear in its message
    const char* cause;
};

// What libpq and the server say when a connection cannot be made or is lost, most specific
// first.
const KnownCause CONNECTION_CAUSES[] = {
    {"does not match host name", "certificat émis pour un autre nom"},
    {"certificate has expired", "certificat expiré"},
    {"root certificate file", "fichier de l'autorité de certification introuvable"},
    {"self-signed certificate", "certificat auto-signé"},
    {"self signed certificate", "certificat auto-signé"},
    {"certificate verify failed", "autorité de certification inconnue"},
    {"server does not support SSL", "le serveur n'accepte pas TLS"},
    {"Connection refused", CAUSE_REFUSED},
    {"could not translate host name", "nom inconnu du DNS"},
    {"Name or service not known", "nom inconnu du DNS"},
    {"No such host is known", "nom inconnu du DNS"},
    {"timeout expired", CAUSE_TIMED_OUT},
    {"timed out", CAUSE_TIMED_OUT},
    {"No route to host", "hôte inaccessible"},
    {"Network is unreachable", "réseau inaccessible"},
    {"Connection reset", "connexion interrompue par le serveur"},
    {"server closed the connection unexpectedly", "connexion fermée par le serveur"},
    {"terminating connection due to administrator command",
     "session fermée par l'administrateur ou arrêt du serveur"},
    {"the database system is starting up", "serveur en cours de démarrage"},
    {"the database system is not yet accepting connections", "serveur en cours de démarrage"},
    {"the database system is shutting down", "serveur en cours d'arrêt"},
    {"the database system is in recovery mode", "serveur en reprise après un arrêt brutal"},
    {"too many clients", "trop de connexions sur le serveur"},
    {"too many connections", "trop de connexions sur le serveur"},
    {"connection slots are reserved", "trop de connexions sur le serveur"},
    {"no pg_hba.conf entry", "connexion de ce poste non autorisée par le serveur"},
    {"permission denied for database", "droit de connexion à la base refusé"},
    {"database \"", "base inconnue du serveur"},
    {"role \"", "utilisateur inconnu du serveur"},
    {"SSL SYSCALL error", "connexion interrompue"},
    {"SSL error", "échec de la connexion sécurisée"},
    {"out of memory", "mémoire insuffisante"},
};

// The French cause of a connection failure told by libpq; never libpq's own words.
QString connection_cause(const QString& libpq_text) {
    // The first match wins, so the order of the table counts: "SSL error: certificate verify
    // failed" contains two of its entries and gets the cause of the certificate, because that one
    // stands before the general "SSL error".
    for (const KnownCause& k : CONNECTION_CAUSES)
        if (libpq_text.contains(QLatin1String(k.words), Qt::CaseInsensitive))
            return QString::fromUtf8(k.cause);
    return QStringLiteral("cause non reconnue");
}

TeamFailure connect_failure(pg_conn* c) {
    const QString why = text_of(PQerrorMessage(c));
    const QString where = where_text(c);
    // The cases run from the precise to the general. This one is libpq's own answer that the
    // server asked for a password and none was found, whatever the wording of the message.
    if (PQconnectionNeedsPassword(c))
        return {TeamProblem::NoPassword,
                QStringLiteral("Journal d'équipe : aucun mot de passe pour %1 (fichier de mots de "
                               "passe de PostgreSQL ou coffre du système)")
                    .arg(where)};
    // Other authentication failures count as a refused password only when a password was really
    // sent. Without one they go on to the general case below.
    if (why.contains(QLatin1String("password authentication failed")) ||
        (PQconnectionUsedPassword(c) && why.contains(QLatin1String("authentication"))))
        return {TeamProblem::PasswordRefused,
                QStringLiteral("Journal d'équipe : mot de passe refusé pour %1").arg(where)};
    if (why.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        return {TeamProblem::Certificate,
                with_cause(QStringLiteral("Journal d'équipe : certificat du serveur refusé pour %1")
                               .arg(where),
                           connection_cause(why))};
    return {TeamProblem::Unreachable,
            with_cause(QStringLiteral("Journal d'équipe injoignable : %1").arg(where),
                       connection_cause(why))};
}

// What a failed statement's SQLSTATE means, for the operator.
QString statement_cause(const QString& state) {
    struct Known {
        const char* state; // a whole code, or a class of two characters
        const char* cause;
    };
    static const Known known[] = {
        {"42501", "droits insuffisants"},
        {"57014", "délai dépassé sur le serveur"},
        {"55P03", "verrou occupé"},
        {"40001", "conflit avec une autre écriture"},
        {"40P01", "conflit avec une autre écriture"},
        {"23505", "doublon refusé"},
        {"22001", "valeur trop longue"},
        {"54000", "valeur trop grande pour le serveur"},
        {"42P01", "table absente de la base"},
        {"42703", "colonne absente de la base"},
        {"42883", "fonction absente de la base"},
        {"25P02", "transaction déjà en échec"},
        {"25P03", "transaction restée ouverte trop longtemps"},
        {"57P01", "session fermée par l'administrateur ou arrêt du serveur"},
        {"57P02", "arrêt brutal du serveur"},
        {"57P03", "serveur en cours de démarrage"},
        {"08", "connexion perdue"},
        {"23", "donnée refusée par une contrainte"},
        {"22", "valeur refusée"},
        {"42", "requête refusée par le serveur"},
        {"53", "ressources du serveur épuisées"},
        {"XX", "erreur interne du serveur"},
    };
    // The first prefix that fits wins, so whole codes stand before the classes of two characters:
    // 23505 gives "doublon refusé", while 23502 has no entry of its own and falls to class 23.
    for (const Known& k : known)
        if (state.startsWith(QLatin1String(k.state)))
            return QStringLiteral("%1, code %2").arg(QString::fromUtf8(k.cause), state);
    // An SQLSTATE comes with an error the server reported. Without one, the failure arose on this
    // side of the connection.
    if (state.isEmpty())
        return QStringLiteral("connexion perdue");
    return QStringLiteral("erreur du serveur, code %1").arg(state);
}

// What a statement was doing, said without its SQL.
QString operation_of(const char* sql) {
    // Statements written as raw strings begin with a line break; simplified() removes it, so that
    // the first word is the command.
    const QString text = QString::fromUtf8(sql).simplified().toUpper();
    const QString first = text.section(QLatin1Char(' '), 0, 0);
    if (first == QLatin1String("BEGIN"))
        return QStringLiteral("l'ouverture de la transaction");
    if (first == QLatin1String("COMMIT"))
        return QStringLiteral("la validation de la transaction");
    if (first == QLatin1String("ROLLBACK"))
        return QStringLiteral("l'annulation de la transaction");
    if (first == QLatin1String("SET") || first == QLatin1String("SHOW"))
        return QStringLiteral("le réglage de la session");
    // Tested before the search for writes, so that a CREATE or DO whose body contains an INSERT is
    // still told as a change of the tables.
    for (const char* change : {"CREATE", "ALTER", "DROP", "GRANT", "REVOKE", "COMMENT", "DO"})
        if (first == QLatin1String(change))
            return QStringLiteral("la mise à jour des tables");
    if (first == QLatin1String("LOCK"))
        return QStringLiteral("le verrouillage des tables");
    // Searched anywhere in the text and before SELECT and WITH, so `WITH x AS (INSERT ...) SELECT
    // ...` counts as a write. The word boundaries keep a column such as `updated_at` from
    // matching.
    static const QRegularExpression writes(QStringLiteral("\\b(INSERT|UPDATE|DELETE)\\b"));
    if (text.contains(writes))
        return QStringLiteral("l'écriture");
    if (first == QLatin1String("SELECT") || first == QLatin1String("WITH"))
        return QStringLiteral("la lecture");
    return QStringLiteral("la requête");
}

} // namespace

// The previous limit is kept before the new one is set, so limits nest and an inner one can only
// tighten: 10 s asked inside an outer limit of 6 s stays at 6 s.
TeamWaitLimit::TeamWaitLimit(std::chrono::milliseconds within) : outer_(wait_limit) {
    wait_limit = limited(Clock::now() + within);
}

// Puts the outer limit back. The limit is per thread, so an object has to end on the thread that
// made it, and nested ones in reverse order, as scopes do.
TeamWaitLimit::~TeamWaitLimit() {
    wait_limit = outer_;
}

// ---- TeamRows --------------------------------------------------------------------------------

TeamRows::TeamRows(pg_result* r) : r_(r) {}
TeamRows::~TeamRows() {
    if (r_)
        PQclear(r_);
}
// The source gives up the result, so that PQclear runs once. Afterwards the source's size() is 0
// and its cells must not be read.
TeamRows::TeamRows(TeamRows&& other) noexcept : r_(other.r_) {
    other.r_ = nullptr;
}
int TeamRows::size() const {
    return r_ ? PQntuples(r_) : 0;
}
// NULL and an empty text both read as empty here; is_null tells them apart.
QString TeamRows::text(int row, int column) const {
    if (PQgetisnull(r_, row, column))
        return QString();
    return QString::fromUtf8(PQgetvalue(r_, row, column), PQgetlength(r_, row, column));
}
bool TeamRows::is_null(int row, int column) const {
    return PQgetisnull(r_, row, column) != 0;
}
// Results come in text form, so the digits are parsed. NULL, or a text that is not a whole number
// such as "1.5", gives 0, which is why the journal's statements cast their times to int8.
qint64 TeamRows::number(int row, int column) const {
    return QByteArray(PQgetvalue(r_, row, column)).toLongLong();
}
// PostgreSQL writes a boolean as "t" or "f". NULL arrives as an empty string and so reads as
// false.
bool TeamRows::flag(int row, int column) const {
    return PQgetvalue(r_, row, column)[0] == 't';
}
QDateTime TeamRows::time(int row, int column) const {
    if (is_null(row, column))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(number(row, column)).toLocalTime();
}

// ---- TeamConnection --------------------------------------------------------------------------

std::unique_ptr<TeamConnection> TeamConnection::open(const TeamTarget& target, TeamFailure* why) {
    // An address that fails the check is refused before a connection is tried, and `why` already
    // holds the reason.
    const TeamFailure bad = team_url_problem(target.url);
    if (!bad.ok()) {
        *why = bad;
        return nullptr;
    }
    // Named variables, because the arrays below hold bare pointers into them: a temporary would be
    // gone by the time libpq reads it.
    const QByteArray timeout = QByteArray::number(target.connect_timeout_s);
    const QByteArray url = target.url.toUtf8();
    const QByteArray password = target.password.toUtf8();
    // Ours first, so that the URI may set its own; the caller's password last.
    std::vector<const char*> keys = {"connect_timeout",     "keepalives",       "keepalives_idle",
                                     "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                     "application_name",    "client_encoding",  "dbname"};
    std::vector<const char*> values = {
        timeout.constData(), "1",       KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_COUNT,
        TCP_USER_TIMEOUT_MS, "Quillon", "UTF8",           url.constData()};
    // An empty password is not passed at all, which leaves libpq to look in its own places, such
    // as the password file.
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // libpq's connect_timeout only bounds its blocking connect: the handshake (TCP, TLS, the
    // password) is led here, under one deadline.
    const auto until =
        limited(Clock::now() + std::chrono::seconds(std::max(1, target.connect_timeout_s)));
    // The last argument lets libpq expand `dbname` as a whole connection string. Without it the
    // URI would be taken for the name of a database.
    pg_conn* c = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!c) {
        *why = {TeamProblem::Unreachable,
                QStringLiteral("Journal d'équipe injoignable (mémoire insuffisante)")};
        return nullptr;
    }
    // libpq wants the first wait to be for writing, as if PQconnectPoll had just asked for it.
    PostgresPollingStatusType state =
        PQstatus(c) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
            // The socket is asked for at each turn because libpq may replace it during the
            // handshake, for example when it goes on to the host's next address.
            const Waited w = wait_socket(PQsocket(c), state == PGRES_POLLING_READING,
                                         state == PGRES_POLLING_WRITING, until, target.stop.get());
            if (w == Waited::Expired || w == Waited::Stopped) {
                *why = {TeamProblem::Unreachable,
                        with_cause(
                            QStringLiteral("Journal d'équipe injoignable : %1").arg(where_text(c)),
                            w == Waited::Expired ? QString::fromUtf8(CAUSE_TIMED_OUT)
                                                 : QStringLiteral("connexion abandonnée"))};
                PQfinish(c);
                return nullptr;
            }
        }
        state = PQconnectPoll(c);
    }
    if (state == PGRES_POLLING_FAILED || PQstatus(c) != CONNECTION_OK) {
        *why = connect_failure(c);
        PQfinish(c);
        return nullptr;
    }
    // The server's notices (a warning before a shutdown, ...) are not for the operator.
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    // From now on nothing blocks: a full send buffer is waited on like a reply.
    if (PQsetnonblocking(c, 1) != 0) {
        *why = connect_failure(c);
        PQfinish(c);
        return nullptr;
    }
    // From here the object owns the connection, so the return in the catch below closes it without
    // a PQfinish of its own.
    std::unique_ptr<TeamConnection> conn(new TeamConnection(c, target));
    try {
        // The server's side of the same bounds: it notices a vanished desk by itself, also when
        // a reply of its own waits for an acknowledgement (tcp_user_timeout).
        const QByteArray session =
            QByteArray("SET statement_timeout = ") +
            QByteArray::number(target.statement_timeout_ms) +
            "; SET lock_timeout = " + QByteArray::number(target.statement_timeout_ms) +
            "; SET idle_in_transaction_session_timeout = " +
            QByteArray::number(IDLE_IN_TRANSACTION_MS) +
            "; SET tcp_keepalives_idle = " + KEEPALIVE_IDLE_S +
            "; SET tcp_keepalives_interval = " + KEEPALIVE_INTERVAL_S +
            "; SET tcp_keepalives_count = " + KEEPALIVE_COUNT +
            "; SET tcp_user_timeout = " + TCP_USER_TIMEOUT_MS;
        // One string with several statements, which only run's simple protocol accepts. The server
        // treats it as one implicit transaction, so a refused setting undoes the others, and the
        // connection is then not handed out.
        conn->run(session.constData());
    } catch (const TeamError& e) {
        *why = e.failure;
        return nullptr;
    }
    *why = {};
    return conn;
}

// The wait for a reply outlasts the server's statement_timeout by REPLY_GRACE_MS. A statement that
// is too slow is thus normally ended by the server, with an error that leaves the connection
// usable, while this desk's own deadline costs the connection.
TeamConnection::TeamConnection(pg_conn* c, const TeamTarget& target)
    : c_(c), where_(where_text(c)),
      reply_bound_(std::max(0, target.statement_timeout_ms) + REPLY_GRACE_MS), stop_(target.stop) {
    if (is_local_host(text_of(PQhost(c_)))) {
        unencrypted_ = false;
    } else if (!PQsslInUse(c_)) {
        unencrypted_ = true;
    } else {
        QString mode;
        // The mode is read back from the live connection, since it may come from the URI, the
        // environment or libpq's default. When the list cannot be had, the mode stays empty and
        // the connection counts as unencrypted.
        PQconninfoOption* options = PQconninfo(c_);
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (qstrcmp(o->keyword, "sslmode") == 0)
                mode = text_of(o->val);
        PQconninfoFree(options);
        unencrypted_ = !checks_server(mode);
    }
}

TeamConnection::~TeamConnection() {
    if (c_)
        PQfinish(c_);
}

// Tells what libpq last knew, without asking the server: a peer that vanished silently still
// counts as alive until a call fails.
bool TeamConnection::alive() const {
    return c_ && PQstatus(c_) == CONNECTION_OK;
}

bool TeamConnection::unencrypted() const {
    return unencrypted_;
}

void TeamConnection::give_up(bool stopped) {
    // The server may still be working on it: asked to stop, within a bound of its own, unless
    // this desk is dropping the connection anyway.
    if (c_) {
        // Comes before PQfinish, because the cancel request is drawn from the connection.
        cancel_within(c_, stopped ? 0 : CANCEL_WAIT_MS);
        // The connection is not kept: the reply to the abandoned statement could still arrive and
        // would have to be read before another statement is sent. The null pointer makes alive()
        // false and lets the next call fail before it reaches libpq.
        PQfinish(c_);
        c_ = nullptr;
    }
    throw TeamError({TeamProblem::Unreachable,
                     with_cause(QStringLiteral("Journal d'équipe injoignable : %1").arg(where_),
                                stopped ? QStringLiteral("connexion abandonnée")
                                        : QStringLiteral("pas de réponse à temps"))});
}

// Always throws, and takes over `r`, which callers must not use or clear afterwards. Both texts
// are copied out before PQclear frees them.
void TeamConnection::fail(const char* sql, pg_result* r) {
    const QString state = text_of(r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr);
    const QString why = text_of(r ? PQresultErrorMessage(r) : (c_ ? PQerrorMessage(c_) : nullptr));
    if (r)
        PQclear(r);
    // Class 08 and the 57P codes mean the session is gone, even if libpq has not seen the socket
    // close yet. They become Unreachable, the problem TeamJournal answers with a new connection. A
    // statement timeout, 57014, does not begin with 57P and stays Failed.
    const bool lost =
        !alive() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
    if (lost) {
        // With neither a result nor a connection there is no message at all; the unknown cause is
        // then told as a lost connection, since that much is certain.
        const QString cause = state.isEmpty() ? connection_cause(why) : statement_cause(state);
        throw TeamError({TeamProblem::Unreachable,
                         with_cause(QStringLiteral("Journal d'équipe injoignable : %1").arg(where_),
                                    cause == QLatin1String("cause non reconnue")
                                        ? QStringLiteral("connexion perdue")
                                        : cause)});
    }
    throw TeamError(
        {TeamProblem::Failed,
         with_cause(QStringLiteral("Journal d'équipe : échec de %1").arg(operation_of(sql)),
                    statement_cause(state))});
}

void TeamConnection::await_socket(const char* sql, bool flushing, Clock::time_point until) {
    // Reading is watched even while sending: a server blocked on its own output takes no more
    // input, so both ends would wait for each other if nothing were read here.
    switch (wait_socket(PQsocket(c_), true, flushing, until, stop_.get())) {
    case Waited::Ready:
        return;
    case Waited::Expired:
        // give_up and fail always throw, so no case runs on into the next.
        give_up(false);
    case Waited::Stopped:
        give_up(true);
    case Waited::Failed:
        fail(sql, nullptr);
    }
}

// Sends through `send`, then collects results until PQgetResult gives null, which libpq requires
// before the next statement. The caller owns the result, which is null when none came. Trouble
// with the connection throws from here, whereas an SQL error comes back as a result for the caller
// to judge.
template <typename Send> pg_result* TeamConnection::call(const char* sql, Send send) {
    if (!c_)
        fail(sql, nullptr);
    // One deadline for sending and receiving together: time spent on a full send buffer is taken
    // from the wait for the reply.
    const auto until = limited(Clock::now() + reply_bound_);
    if (!send())
        fail(sql, nullptr);
    for (;;) {
        // PQflush gives 0 when everything is sent, 1 when data remains and -1 on failure.
        const int flushed = PQflush(c_);
        if (flushed == 0)
            break;
        if (flushed < 0)
            fail(sql, nullptr);
        await_socket(sql, true, until);
        // Takes in what has arrived, so that the server can go on reading; then the flush is tried
        // again.
        if (!PQconsumeInput(c_))
            fail(sql, nullptr);
    }
    pg_result* kept = nullptr;
    try {
        for (;;) {
            while (PQisBusy(c_)) {
                await_socket(sql, false, until);
                if (!PQconsumeInput(c_))
                    fail(sql, nullptr);
            }
            pg_result* r = PQgetResult(c_);
            if (!r)
                break;
            const auto status = PQresultStatus(r);
            const bool error = status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
            // Chooses the result to keep when a string holds several statements: of two successes
            // the last, of a success and an error the error, and after a first error nothing
            // replaces it.
            const bool kept_error = kept && PQresultStatus(kept) != PGRES_TUPLES_OK &&
                                    PQresultStatus(kept) != PGRES_COMMAND_OK;
            if (kept_error && !error) {
                PQclear(r);
            } else if (kept_error) {
                PQclear(r); // the first error says what went wrong
            } else {
                PQclear(kept);
                kept = r;
            }
        }
    } catch (...) {
        // The waits inside the loop throw, and a result already collected belongs to nobody else.
        // It stays valid after give_up has closed the connection, because libpq results do not
        // depend on it.
        PQclear(kept);
        throw;
    }
    return kept;
}

namespace {

// `values` points into `bytes`, so the object has to live until the statement is sent. Values
// travel as text, and the server works out their types from the statement.
struct Params {
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    explicit Params(const QVariantList& params) {
        bytes.reserve(params.size());
        for (const QVariant& v : params) {
            // A NULL still takes an empty slot, so that both lists share one index. The null
            // pointer in `values` is what makes it NULL for the server; an empty text keeps a
            // pointer and stays an empty text.
            if (v.isNull())
                bytes.emplace_back();
            else if (v.typeId() == QMetaType::Bool)
                bytes.emplace_back(v.toBool() ? "t" : "f");
            else
                bytes.emplace_back(v.toString().toUtf8());
        }
        for (int i = 0; i < params.size(); ++i)
            values.push_back(params[i].isNull() ? nullptr : bytes[i].constData());
    }
};

// No result at all counts as a failure, and fail() accepts the null pointer that goes with it.
bool succeeded(pg_result* r) {
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

} // namespace

TeamRows TeamConnection::exec(const char* sql, const QVariantList& params) {
    const Params p(params);
    pg_result* r = call(sql, [&] {
        // The null type list leaves the types to the server, and the final 0 asks for results as
        // text, the form TeamRows parses. This protocol takes a single statement per call.
        return PQsendQueryParams(c_, sql, int(p.values.size()), nullptr, p.values.data(), nullptr,
                                 nullptr, 0);
    });
    if (!succeeded(r))
        fail(sql, r);
    return TeamRows(r);
}

void TeamConnection::run(const char* sql) {
    // The simple protocol: several statements in one string, but no parameters. Rows, if there are
    // any, are dropped.
    pg_result* r = call(sql, [&] { return PQsendQuery(c_, sql); });
    if (!succeeded(r))
        fail(sql, r);
    PQclear(r);
}

TeamRows TeamConnection::exec_prepared(const char* name, const char* sql,
                                       const QVariantList& params) {
    // A prepared statement lives as long as its session, and this set as long as the object that
    // holds the session, so they end together. The name must stand for one text: once it is known,
    // `sql` only serves to word an error.
    if (!prepared_.contains(QByteArray(name))) {
        pg_result* r =
            call(sql, [&] { return PQsendPrepare(c_, name, sql, int(params.size()), nullptr); });
        if (!r || PQresultStatus(r) != PGRES_COMMAND_OK)
            fail(sql, r);
        PQclear(r);
        // Noted only after success, so a preparation that failed is tried again at the next call.
        prepared_ << QByteArray(name);
    }
    const Params p(params);
    pg_result* r = call(sql, [&] {
        return PQsendQueryPrepared(c_, name, int(p.values.size()), p.values.data(), nullptr,
                                   nullptr, 0);
    });
    if (!succeeded(r))
        fail(sql, r);
    return TeamRows(r);
}

// ---- the address -----------------------------------------------------------------------------

namespace {

// %XX sequences decoded where they are whole; anything else kept as it is.
QString loosely_decoded(const QString& text) {
    QByteArray out;
    const QByteArray in = text.toUtf8();
    for (int i = 0; i < in.size(); ++i) {
        bool ok = false;
        // Needs two characters after the '%': `a%3Ab` becomes `a:b`, while `a%3` and `a%zz` stay
        // as they are. libpq would refuse such an address, but the search for a password has to go
        // on.
        const int byte = i + 2 < in.size() && in[i] == '%' ? in.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (ok) {
            out += char(byte);
            i += 2;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

// Decoded first, so that `pass%77ord` is recognised as `password`.
bool is_password_keyword(const QString& key) {
    const QString k = loosely_decoded(key).trimmed().toLower();
    return k == QLatin1String("password") || k == QLatin1String("sslpassword");
}

// Whether the text holds a password, however written, without asking libpq: its words about
// an address it cannot read may quote any part of it.
bool carries_password(const QString& url) {
    const int scheme_end = url.indexOf(QLatin1String("://"));
    if (scheme_end < 0) {
        // key=value words: "host=db password=secret".
        static const QRegularExpression keyword(QStringLiteral("(?:^|[\\s'])([^\\s=']+)\\s*="));
        // Looks at the word before each '=': in the example these are `host`, then `password`,
        // which ends the search. Blanks around the '=' are allowed for.
        for (auto m = keyword.globalMatch(url); m.hasNext();)
            if (is_password_keyword(m.next().captured(1)))
                return true;
        return false;
    }
    const int query_at = url.indexOf(QLatin1Char('?'), scheme_end + 3);
    const QString before_query =
        url.mid(scheme_end + 3, query_at < 0 ? -1 : query_at - scheme_end - 3);
    // user:password@host, the password possibly holding '/' (where libpq itself would stop
    // looking) or written %3A-encoded.
    const int at = before_query.lastIndexOf(QLatin1Char('@'));
    // The last '@' is the one before the host, so in `u:p@ss@db` the user part is `u:p@ss`. A
    // colon with nothing after it, as in `user:@db`, holds no password.
    if (at >= 0) {
        const QString user_info = loosely_decoded(before_query.left(at));
        const int colon = user_info.indexOf(QLatin1Char(':'));
        if (colon >= 0 && colon + 1 < user_info.size())
            return true;
    }
    // Only the name of each pair counts, so `?password=` is reported even with an empty value.
    if (query_at >= 0)
        for (const QString& pair : url.mid(query_at + 1).split(QLatin1Char('&')))
            if (is_password_keyword(pair.section(QLatin1Char('='), 0, 0)))
                return true;
    return false;
}

// Why libpq could not read the address, in French and without a word of the address.
QString parse_cause(const QString& libpq_text) {
    static const KnownCause causes[] = {
        {"invalid URI query parameter", "paramètre inconnu"},
        {"invalid connection option", "paramètre inconnu"},
        {"percent-encoded", "séquence %XX invalide"},
        {"IPv6 host address may not be empty", "adresse IPv6 vide"},
        {"IPv6 host address", "crochet fermant manquant autour de l'adresse IPv6"},
        {"key/value separator", "paramètre sans valeur ou à double signe ="},
        {"unexpected character", "caractère inattendu"},
        {"missing \"=\"", "paramètre sans valeur"},
        {"unterminated quoted string", "guillemet non fermé"},
    };
    // The first match wins, so the longer "IPv6 host address may not be empty" stands before "IPv6
    // host address", which it contains.
    for (const KnownCause& k : causes)
        if (libpq_text.contains(QLatin1String(k.words), Qt::CaseInsensitive))
            return QString::fromUtf8(k.cause);
    return QStringLiteral("forme non reconnue");
}

TeamFailure password_in_url() {
    return {TeamProblem::PasswordInUrl,
            QStringLiteral("Journal d'équipe : l'adresse contient un mot de passe ; il se donne "
                           "par le fichier de mots de passe de PostgreSQL ou le coffre du "
                           "système, jamais dans l'adresse")};
}

} // namespace

// The search for a password comes first so that an address holding one gets that answer, even when
// its form is wrong too. The form comes next, then libpq's own reading.
TeamFailure team_url_problem(const QString& url) {
    const QString u = url.trimmed();
    if (carries_password(u))
        return password_in_url();
    // libpq also takes "key=value" strings; the setting is an address, and only an address.
    if (!u.startsWith(QLatin1String("postgresql://")) &&
        !u.startsWith(QLatin1String("postgres://")))
        return {TeamProblem::BadUrl,
                QStringLiteral("Journal d'équipe : adresse invalide (une adresse libpq commence "
                               "par postgresql://)")};
    ParsedUrl p;
    parse(u, p);
    if (!p.options)
        return {TeamProblem::BadUrl,
                with_cause(QStringLiteral("Journal d'équipe : adresse invalide"),
                           parse_cause(p.error))};
    // Asked once more of the options as libpq understood them, for a password that the search
    // through the text did not recognise.
    if (!p.value("password").isEmpty() || !p.value("sslpassword").isEmpty())
        return password_in_url();
    return {};
}

// Judges the address alone, without connecting. One that cannot be read gives false here;
// team_url_problem is where it is reported.
bool team_url_unencrypted(const QString& url) {
    ParsedUrl p;
    parse(url, p);
    if (!p.options)
        return false;
    // The address comes first, then PGSSLMODE, then libpq's default `prefer`, which goes on
    // without TLS when the server has none.
    QString mode = p.value("sslmode");
    if (mode.isEmpty())
        mode = qEnvironmentVariable("PGSSLMODE", QStringLiteral("prefer"));
    if (checks_server(mode))
        return false;
    // An address without a host gives one empty entry, which counts as local. One distant host in
    // the list is enough: `localhost,db2` gives true, since libpq may end up on either.
    QStringList hosts = p.value("host").split(QLatin1Char(','));
    hosts += p.value("hostaddr").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& h : hosts)
        if (!is_local_host(h))
            return true;
    return false;
}

// An invalid time becomes a null QVariant, which Params sends as NULL. Otherwise the value is in
// milliseconds, which the statements divide by 1000 for to_timestamp.
QVariant team_time(const QDateTime& t) {
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}
