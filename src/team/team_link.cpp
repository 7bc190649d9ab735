/*
 * Opens and uses the team journal's PostgreSQL connection through libpq, and turns its failures
 * into TeamFailure values with a text for the operator. open() checks the address, connects, sets
 * the session's time limits and returns the connection, or null with the reason in `why`.
 * Statements then go through exec(), exec_prepared() or run(); the first two return a TeamRows
 * that owns the result, and a failed statement throws TeamError from fail(). Callers such as
 * TeamClaims read its problem to decide whether to connect again. The address checks need no
 * connection.
 */
#include "team/team_link.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <libpq-fe.h>
#include <vector>

namespace {

// A silent peer is given up after about 25 s (10 s idle, then 3 probes 5 s apart); data left
// unacknowledged for 20 s ends the connection as well.
constexpr const char* KEEPALIVE_IDLE_S = "10";
// Kept as text because open() uses these values twice: as libpq parameters for this end and inside
// the SET statements for the server's end.
constexpr const char* KEEPALIVE_INTERVAL_S = "5";
constexpr const char* KEEPALIVE_COUNT = "3";
// In milliseconds, and for this end only: open() sends no matching SET.
constexpr const char* TCP_USER_TIMEOUT_MS = "20000";
// A transaction a desk left open (a desk frozen mid-send) ends on the server after this.
constexpr int IDLE_IN_TRANSACTION_MS = 60000;

// Trimming drops the line break that ends libpq's messages; a null pointer becomes a null string.
QString text_of(const char* s) {
    return s ? QString::fromUtf8(s).trimmed() : QString();
}

// An empty host counts as local because libpq then uses its default local connection; a leading
// "/" or "@" marks a Unix socket.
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

// Owns the option array from PQconninfoParse and frees it once, which is why parse() fills it by
// reference rather than returning a copy.
struct ParsedUrl {
    PQconninfoOption* options = nullptr;
    QString error;
    ~ParsedUrl() {
        if (options)
            PQconninfoFree(options);
    }
    QString value(const char* keyword) const {
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (qstrcmp(o->keyword, keyword) == 0)
                return text_of(o->val);
        return QString();
    }
};

// On a bad address `options` stays null and `error` holds libpq's reason. That message is
// allocated by libpq and has to go back through PQfreemem.
void parse(const QString& url, ParsedUrl& out) {
    char* error = nullptr;
    out.options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (error) {
        out.error = text_of(error);
        PQfreemem(error);
    }
}

QString where_text(pg_conn* c) {
    return QStringLiteral("%1@%2").arg(text_of(PQuser(c)), text_of(PQhost(c)));
}

// Must run before PQfinish, since the message, user and host are read from the connection. A
// missing password is tested first, then a refused one, then the certificate; what matches none of
// them is reported as unreachable.
TeamFailure connect_failure(pg_conn* c) {
    const QString why = text_of(PQerrorMessage(c));
    const QString where = where_text(c);
    if (PQconnectionNeedsPassword(c))
        return {TeamProblem::NoPassword,
                QStringLiteral("Journal d'équipe : aucun mot de passe pour %1 (fichier de mots de "
                               "passe de PostgreSQL ou coffre du système)")
                    .arg(where)};
    if (why.contains(QLatin1String("password authentication failed")) ||
        (PQconnectionUsedPassword(c) && why.contains(QLatin1String("authentication"))))
        return {TeamProblem::PasswordRefused,
                QStringLiteral("Journal d'équipe : mot de passe refusé pour %1").arg(where)};
    if (why.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        return {TeamProblem::Certificate,
                QStringLiteral("Journal d'équipe : certificat du serveur refusé (%1) : %2")
                    .arg(where, why)};
    return {TeamProblem::Unreachable,
            QStringLiteral("Journal d'équipe injoignable (%1) : %2").arg(where, why)};
}

} // namespace

// ---- TeamRows --------------------------------------------------------------------------------

TeamRows::TeamRows(pg_result* r) : r_(r) {}
TeamRows::~TeamRows() {
    if (r_)
        PQclear(r_);
}
// The source is left null, so the result is cleared once, by the last owner.
TeamRows::TeamRows(TeamRows&& other) noexcept : r_(other.r_) {
    other.r_ = nullptr;
}
int TeamRows::size() const {
    return r_ ? PQntuples(r_) : 0;
}
// NULL becomes a null string, while an empty value stays empty. Unlike text_of(), this keeps
// surrounding spaces.
QString TeamRows::text(int row, int column) const {
    if (PQgetisnull(r_, row, column))
        return QString();
    return QString::fromUtf8(PQgetvalue(r_, row, column), PQgetlength(r_, row, column));
}
bool TeamRows::is_null(int row, int column) const {
    return PQgetisnull(r_, row, column) != 0;
}
// Results come in text format, so the digits are parsed here. NULL reads as empty text and gives
// 0; is_null() tells the two apart.
qint64 TeamRows::number(int row, int column) const {
    return QByteArray(PQgetvalue(r_, row, column)).toLongLong();
}
bool TeamRows::flag(int row, int column) const {
    return PQgetvalue(r_, row, column)[0] == 't';
}
// The column must hold milliseconds since the epoch, as the claims query makes with extract(epoch)
// * 1000, not a timestamp.
QDateTime TeamRows::time(int row, int column) const {
    if (is_null(row, column))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(number(row, column)).toLocalTime();
}

// ---- TeamConnection --------------------------------------------------------------------------

std::unique_ptr<TeamConnection> TeamConnection::open(const TeamTarget& target, TeamFailure* why) {
    const TeamFailure bad = team_url_problem(target.url);
    if (!bad.ok()) {
        *why = bad;
        return nullptr;
    }
    // These arrays must live until PQconnectdbParams returns: the vectors below hold only pointers
    // into them.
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
    // An empty password is left out, so that libpq can look for one itself, for instance in its
    // password file.
    if (!password.isEmpty()) {
        keys.push_back("password");
        values.push_back(password.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq expand `dbname` as an address. Of two values for one keyword the
    // later wins, hence the order of the lists.
    pg_conn* c = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        *why = c ? connect_failure(c)
                 : TeamFailure{TeamProblem::Unreachable,
                               QStringLiteral("Journal d'équipe injoignable : mémoire épuisée")};
        // libpq wants this call after a failed attempt too, and accepts null.
        PQfinish(c);
        return nullptr;
    }
    // From here the object owns the connection, so the failure return below closes it as well.
    std::unique_ptr<TeamConnection> conn(new TeamConnection(c));
    try {
        // The server's side of the same bounds: it notices a vanished desk by itself.
        const QByteArray session =
            QByteArray("SET statement_timeout = ") +
            QByteArray::number(target.statement_timeout_ms) +
            "; SET lock_timeout = " + QByteArray::number(target.statement_timeout_ms) +
            "; SET idle_in_transaction_session_timeout = " +
            QByteArray::number(IDLE_IN_TRANSACTION_MS) +
            "; SET tcp_keepalives_idle = " + KEEPALIVE_IDLE_S +
            "; SET tcp_keepalives_interval = " + KEEPALIVE_INTERVAL_S +
            "; SET tcp_keepalives_count = " + KEEPALIVE_COUNT;
        // run() and not exec(): PQexec takes several statements in one string, PQexecParams just
        // one.
        conn->run(session.constData());
    } catch (const TeamError& e) {
        *why = e.failure;
        return nullptr;
    }
    *why = {};
    return conn;
}

TeamConnection::~TeamConnection() {
    PQfinish(c_);
}

bool TeamConnection::alive() const {
    return PQstatus(c_) == CONNECTION_OK;
}

// True also for a TLS connection whose sslmode is below verify-ca: "require" encrypts but does not
// vouch for the server. The mode is read from the live connection, so defaults and environment
// settings count.
bool TeamConnection::unencrypted() const {
    if (is_local_host(text_of(PQhost(c_))))
        return false;
    if (!PQsslInUse(c_))
        return true;
    QString mode;
    PQconninfoOption* options = PQconninfo(c_);
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, "sslmode") == 0)
            mode = text_of(o->val);
    PQconninfoFree(options);
    return !checks_server(mode);
}

// Always throws, and frees `r` first, so callers must not touch the result afterwards. Both texts
// are copied out before PQclear because they point into the result.
void TeamConnection::fail(const char* sql, pg_result* r) {
    const QString state = text_of(r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr);
    const QString why = text_of(r ? PQresultErrorMessage(r) : PQerrorMessage(c_));
    if (r)
        PQclear(r);
    // Class 08 is a connection error and 57P covers a server shutting down. A statement stopped by
    // its timeout has state 57014, which does not match: with the connection still up it is
    // reported as Failed, and TeamClaims::claim() does not retry it.
    const bool lost = PQstatus(c_) != CONNECTION_OK || state.startsWith(QLatin1String("08")) ||
                      state.startsWith(QLatin1String("57P"));
    if (lost)
        throw TeamError(
            {TeamProblem::Unreachable,
             QStringLiteral("Journal d'équipe injoignable (%1) : %2")
                 .arg(where_text(c_), why.isEmpty() ? QStringLiteral("connexion perdue") : why)});
    const QString what = QString::fromUtf8(sql).simplified().left(60);
    throw TeamError({TeamProblem::Failed,
                     QStringLiteral("Journal d'équipe : échec de « %1… » : %2").arg(what, why)});
}

namespace {

// Holds the parameters as text for one call. A null QVariant becomes a null pointer, which libpq
// sends as SQL NULL; an empty string stays an empty string. The pointers are taken in a second
// loop, once `bytes` has stopped growing, and hold only while this object lives.
struct Params {
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    explicit Params(const QVariantList& params) {
        bytes.reserve(params.size());
        for (const QVariant& v : params) {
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

} // namespace

// For a single statement. The parameter types are left to the server to infer, and the result is
// asked for as text, which the TeamRows readers rely on.
TeamRows TeamConnection::exec(const char* sql, const QVariantList& params) {
    const Params p(params);
    pg_result* r =
        PQexecParams(c_, sql, int(p.values.size()), nullptr, p.values.data(), nullptr, nullptr, 0);
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(sql, r);
    return TeamRows(r);
}

// For statements without parameters whose rows are not needed; the result is dropped.
void TeamConnection::run(const char* sql) {
    pg_result* r = PQexec(c_, sql);
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(sql, r);
    PQclear(r);
}

// Prepares the statement at its first use on this connection and then runs it by name. A name must
// stay tied to one SQL text: with another text under the same name, the first would still run. A
// failed prepare is not remembered, so the next call tries again.
TeamRows TeamConnection::exec_prepared(const char* name, const char* sql,
                                       const QVariantList& params) {
    if (!prepared_.contains(QByteArray(name))) {
        pg_result* r = PQprepare(c_, name, sql, int(params.size()), nullptr);
        if (!r || PQresultStatus(r) != PGRES_COMMAND_OK)
            fail(sql, r);
        PQclear(r);
        prepared_ << QByteArray(name);
    }
    const Params p(params);
    pg_result* r =
        PQexecPrepared(c_, name, int(p.values.size()), p.values.data(), nullptr, nullptr, 0);
    const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(sql, r);
    return TeamRows(r);
}

// ---- the address -----------------------------------------------------------------------------

TeamFailure team_url_problem(const QString& url) {
    // libpq also takes "key=value" strings; the setting is an address, and only an address.
    const QString u = url.trimmed();
    if (!u.startsWith(QLatin1String("postgresql://")) &&
        !u.startsWith(QLatin1String("postgres://")))
        return {TeamProblem::BadUrl,
                QStringLiteral("Journal d'équipe : adresse invalide (une adresse libpq commence "
                               "par postgresql://)")};
    const TeamFailure password_in_url{
        TeamProblem::PasswordInUrl,
        QStringLiteral("Journal d'équipe : l'adresse contient un mot de passe ; il se donne par "
                       "le fichier de mots de passe de PostgreSQL ou le coffre du système, jamais "
                       "dans l'adresse")};
    // "user:password@" is told before parsing: libpq's word about an address it cannot read
    // may quote the whole address, password included.
    static const QRegularExpression user_and_password(
        QStringLiteral("^postgres(ql)?://[^/?#@]*:[^/?#@]*@"));
    // "u:p@db" matches. "u@db:5432" does not, because no "@" may come before the colon, nor does
    // "db:5432", which has no "@" after it.
    if (user_and_password.match(u).hasMatch())
        return password_in_url;
    ParsedUrl p;
    parse(u, p);
    if (!p.options) {
        QString why = p.error;
        // The reason is shown to the operator, so the address is cut out wherever libpq quotes it
        // whole.
        why.replace(u, QStringLiteral("…"));
        return {TeamProblem::BadUrl,
                QStringLiteral("Journal d'équipe : adresse invalide (%1)").arg(why)};
    }
    // Catches a password given as a parameter after "?", which the pattern above does not look at.
    if (!p.value("password").isEmpty())
        return password_in_url;
    return {};
}

// Judges the address before any connection is made. One that cannot be parsed gives false;
// team_url_problem() is what reports it.
bool team_url_unencrypted(const QString& url) {
    ParsedUrl p;
    parse(url, p);
    if (!p.options)
        return false;
    QString mode = p.value("sslmode");
    // Parsing returns only what the address itself says, so the environment and then libpq's
    // default "prefer" are applied by hand. With neither set, a remote host therefore gives true.
    if (mode.isEmpty())
        mode = qEnvironmentVariable("PGSSLMODE", QStringLiteral("prefer"));
    if (checks_server(mode))
        return false;
    // An address may list several hosts, and one remote host is enough: "db1,localhost" gives
    // true. Without a host the split yields one empty entry, which counts as local, so `hostaddr`
    // then decides.
    QStringList hosts = p.value("host").split(QLatin1Char(','));
    hosts += p.value("hostaddr").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& h : hosts)
        if (!is_local_host(h))
            return true;
    return false;
}

// The counterpart of TeamRows::time(): milliseconds since the epoch, whatever the time zone of
// `t`. An invalid time gives a null QVariant, which Params sends as SQL NULL.
QVariant team_time(const QDateTime& t) {
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}
