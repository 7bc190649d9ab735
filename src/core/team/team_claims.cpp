#include "core/team/team_claims.h"

#include <QElapsedTimer>
#include <QThread>

#include "core/team/team_schema.h"
#include "core/team/team_status.h"

namespace {

// The advisory lock's key: a 64-bit hash of the server's claim key.
constexpr const char* TRY_LOCK = "SELECT pg_try_advisory_lock(hashtextextended($1, 0))";

// Once the lock is taken: a server a real run patched since $5 (milliseconds, NULL: never
// mind) is not taken, and its patcher is read back; otherwise this desk's row goes in. The
// word "patched" is either a claim given back as such (a row without session) or a finished
// result in the team's journal under any spelling of the name ($6..$8). Read after the lock,
// in a statement of its own: a claim given back commits its word before it ends the lock.
constexpr const char* WRITE_HOLDER = R"(
WITH done AS (
    SELECT d.workstation, d.username, d.patcher, d.at FROM (
        SELECT c.workstation, c.username, c.patcher, c.since AS at FROM team_claims c
        WHERE c.server = $1 AND c.backend_pid = 0
        UNION ALL
        SELECT r.workstation, r.username, r.patcher, x.recorded_at
        FROM team_results x JOIN team_runs r ON r.id = x.run_id
        WHERE lower(x.server) IN ($6, $7, $8) AND x.finished AND NOT r.dry_run
            AND x.status = 'OK' AND x.patch_status <> 'KO') d
    WHERE d.at >= to_timestamp($5::float8 / 1000)
    ORDER BY d.at DESC LIMIT 1),
mine AS (
    INSERT INTO team_claims (server, workstation, username, patcher, since, backend_pid)
    SELECT $1, $2, $3, $4, now(), pg_backend_pid() WHERE NOT EXISTS (SELECT 1 FROM done)
    ON CONFLICT (server) DO UPDATE SET
        (workstation, username, patcher, since, backend_pid) =
        (EXCLUDED.workstation, EXCLUDED.username, EXCLUDED.patcher, EXCLUDED.since,
         EXCLUDED.backend_pid))
SELECT workstation, username, patcher, (extract(epoch FROM at) * 1000)::int8 FROM done)";

// The row of the session that holds the lock now (an earlier holder's row may still be there).
constexpr const char* READ_HOLDER = R"(
SELECT c.workstation, c.username, c.patcher, (extract(epoch FROM c.since) * 1000)::int8
FROM team_claims c
JOIN pg_locks l ON l.locktype = 'advisory' AND l.granted AND l.pid = c.backend_pid
    AND l.classid::int8 = (hashtextextended($1, 0) >> 32) & 4294967295
    AND l.objid::int8 = hashtextextended($1, 0) & 4294967295
    AND l.objsubid = 1
WHERE c.server = $1)";

// Whether this session holds the lock: the database's word, not this desk's memory.
constexpr const char* HOLDS = R"(
SELECT EXISTS (SELECT 1 FROM pg_locks
    WHERE locktype = 'advisory' AND granted AND pid = pg_backend_pid()
        AND classid::int8 = (hashtextextended($1, 0) >> 32) & 4294967295
        AND objid::int8 = hashtextextended($1, 0) & 4294967295
        AND objsubid = 1))";

// The row goes in the same statement as the lock: the next holder's row cannot be taken away.
constexpr const char* RELEASE = R"(
WITH gone AS (DELETE FROM team_claims WHERE server = $1 AND backend_pid = pg_backend_pid())
SELECT pg_advisory_unlock(hashtextextended($1, 0)))";

// A server patched for real keeps its row, without session, as the word that it is done.
constexpr const char* MARK_PATCHED = R"(
UPDATE team_claims SET backend_pid = 0, since = to_timestamp($2::float8 / 1000)
WHERE server = $1 AND backend_pid = pg_backend_pid())";

constexpr const char* UNLOCK = "SELECT pg_advisory_unlock(hashtextextended($1, 0))";

// The holder writes its row just after taking the lock: a reader may look in between.
constexpr int HOLDER_LOOKS = 40;
constexpr int HOLDER_LOOK_MS = 25;

// A session found lost: the database is given this long to come back (a restart) before the
// claims are said unavailable.
constexpr int COMEBACK_MS = 10000;
constexpr int COMEBACK_STEP_MS = 500;

QString or_unknown(const QString& s) {
    return s.isEmpty() ? QStringLiteral("?") : s;
}

QString who(const ClaimHolder& h) {
    return or_unknown(h.patcher.isEmpty() ? h.username : h.patcher);
}

QString hhmm(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("HH:mm")) : QStringLiteral("?");
}

ClaimHolder holder_at(const TeamRows& rows) {
    return {rows.text(0, 0), rows.text(0, 1), rows.text(0, 2), rows.time(0, 3)};
}

} // namespace

QString claim_refused_text(const ClaimHolder& h) {
    return QStringLiteral("En cours sur %1 par %2 depuis %3")
        .arg(or_unknown(h.workstation), who(h), hhmm(h.since));
}

QString already_patched_text(const ClaimHolder& h) {
    return QStringLiteral("Déjà patché par %1 sur %2 à %3")
        .arg(who(h), or_unknown(h.workstation), hhmm(h.since));
}

QString go_without_claims_question(const TeamFailure& why) {
    if (why.problem == TeamProblem::Unreachable || why.ok())
        return QStringLiteral("Journal d'équipe injoignable : patcher sans réservation ?");
    // The header's words: "Équipe : mot de passe manquant" gives "mot de passe manquant".
    const QString header = team_status(why, 0, false).header;
    return QStringLiteral("Journal d'équipe inutilisable (%1) : patcher sans réservation ?")
        .arg(header.section(QStringLiteral(" : "), 1));
}

QString claim_key(const QString& server, const QStringList& dns_suffixes) {
    QString key = server.trimmed().toLower();
    while (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    for (QString suffix : dns_suffixes) {
        suffix = suffix.trimmed().toLower();
        while (suffix.startsWith(QLatin1Char('.')))
            suffix.remove(0, 1);
        if (suffix.isEmpty())
            continue;
        suffix.prepend(QLatin1Char('.'));
        if (key.size() > suffix.size() && key.endsWith(suffix)) {
            key.chop(suffix.size());
            break;
        }
    }
    return key;
}

TeamClaims::TeamClaims(TeamTarget target, DeskIdentity desk, QStringList dns_suffixes)
    : target_(std::move(target)), desk_(std::move(desk)), suffixes_(std::move(dns_suffixes)) {}

TeamClaims::~TeamClaims() = default;

void TeamClaims::drop_session() {
    conn_.reset();
    // Its locks ended with it: they are taken back on the next connection.
    if (!held_.isEmpty())
        lost_session_ = true;
}

TeamConnection* TeamClaims::open(TeamFailure* why) {
    auto c = TeamConnection::open(target_, why);
    if (!c)
        return nullptr;
    try {
        prepare_team_schema(*c);
        // A claim lives in its lock, which no crash outlives; the row beside it only names the
        // holder. Its commit need not wait for the disk, which would make each claim cost a
        // disk flush or two.
        c->run("SET synchronous_commit = off");
    } catch (const TeamError& e) {
        *why = e.failure;
        return nullptr;
    }
    conn_ = std::move(c);
    return conn_.get();
}

TeamConnection* TeamClaims::connection(TeamFailure* why, int patience_ms) {
    if (conn_ && conn_->alive())
        return conn_.get();
    drop_session();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (TeamConnection* c = open(why)) {
            try {
                if (lost_session_)
                    take_back(*c);
                return c;
            } catch (const TeamError& e) {
                *why = e.failure;
                drop_session();
                if (e.failure.problem != TeamProblem::Unreachable)
                    return nullptr;
            }
        }
        // Only a database on its way back is worth waiting for.
        if (why->problem != TeamProblem::Unreachable || waited.elapsed() >= patience_ms)
            return nullptr;
        QThread::msleep(COMEBACK_STEP_MS);
    }
}

void TeamClaims::take_back(TeamConnection& c) {
    const QSet<QString> keys = held_;
    for (const QString& key : keys) {
        const Claim again = take(c, key, {});
        if (again.outcome == Claim::Outcome::Granted) {
            renewed_.insert(key);
        } else {
            held_.remove(key);
            lost_.insert(key, again.holder);
        }
    }
    lost_session_ = false;
}

Claim TeamClaims::claim(const QString& server, const QDateTime& done_since) {
    const QString key = claim_key(server, suffixes_);
    std::lock_guard lock(lock_);
    return ask(key, done_since);
}

Claim TeamClaims::confirm(const QString& server) {
    const QString key = claim_key(server, suffixes_);
    std::lock_guard lock(lock_);
    return ask(key, {});
}

Claim TeamClaims::ask(const QString& key, const QDateTime& done_since) {
    // A connection found dead is opened again once: the claim is then asked afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Claim out;
        // A claim held when the session was lost is worth waiting for the database.
        const int patience = held_.contains(key) ? COMEBACK_MS : 0;
        TeamConnection* c = connection(&out.failure, patience);
        if (!c)
            return out;
        try {
            return ask_on(*c, key, done_since);
        } catch (const TeamError& e) {
            out.failure = e.failure;
            // A statement that failed (a lock time-out, ...) leaves the session and its
            // claims as they are.
            if (e.failure.problem != TeamProblem::Unreachable)
                return out;
            drop_session();
            if (attempt == 1)
                return out;
        }
    }
    return {};
}

Claim TeamClaims::ask_on(TeamConnection& c, const QString& key, const QDateTime& done_since) {
    if (const auto gone = lost_.find(key); gone != lost_.end()) {
        const ClaimHolder holder = gone.value();
        lost_.erase(gone);
        return {Claim::Outcome::Held, holder, {}, false};
    }
    if (held_.contains(key)) {
        if (holds(c, key))
            return {Claim::Outcome::Granted, {}, {}, renewed_.remove(key)};
        // Not this session's any more: asked afresh.
        held_.remove(key);
    }
    return take(c, key, done_since);
}

bool TeamClaims::holds(TeamConnection& c, const QString& key) {
    return c.exec_prepared("holds", HOLDS, {key}).flag(0, 0);
}

Claim TeamClaims::take(TeamConnection& c, const QString& key, const QDateTime& done_since) {
    QVariantList spellings{key, QVariant(), QVariant()};
    for (int i = 0; i < suffixes_.size() && i < 2; ++i)
        spellings[i + 1] = key + QLatin1Char('.') + suffixes_.at(i).trimmed().toLower();
    for (int look = 0; look < HOLDER_LOOKS; ++look) {
        if (c.exec_prepared("try_lock", TRY_LOCK, {key}).flag(0, 0)) {
            try {
                const TeamRows done = c.exec_prepared("write_holder", WRITE_HOLDER,
                                                      {key, desk_.workstation, desk_.username,
                                                       desk_.patcher, team_time(done_since),
                                                       spellings[0], spellings[1], spellings[2]});
                if (done.size() > 0) {
                    c.exec_prepared("unlock", UNLOCK, {key});
                    return {Claim::Outcome::Done, holder_at(done), {}, false};
                }
            } catch (const TeamError& e) {
                // The session keeps the lock whatever its statement did: given back at once.
                if (e.failure.problem != TeamProblem::Unreachable)
                    c.exec_prepared("unlock", UNLOCK, {key});
                throw;
            }
            held_.insert(key);
            return {Claim::Outcome::Granted, {}, {}, false};
        }
        const TeamRows rows = c.exec_prepared("read_holder", READ_HOLDER, {key});
        if (rows.size() > 0)
            return {Claim::Outcome::Held, holder_at(rows), {}, false};
        QThread::msleep(HOLDER_LOOK_MS);
    }
    // Held all along by a session that never said who it is.
    return {Claim::Outcome::Held, {}, {}, false};
}

void TeamClaims::release(const QString& server, bool patched) {
    const QString key = claim_key(server, suffixes_);
    std::lock_guard lock(lock_);
    lost_.remove(key);
    renewed_.remove(key);
    if (!held_.remove(key) || !conn_ || lost_session_)
        return;
    try {
        if (patched)
            conn_->exec_prepared("mark_patched", MARK_PATCHED,
                                 {key, team_time(QDateTime::currentDateTime())});
        conn_->exec_prepared("release", RELEASE, {key});
    } catch (const TeamError& e) {
        if (e.failure.problem == TeamProblem::Unreachable) {
            // The session is gone, and this lock with it.
            drop_session();
            return;
        }
        try {
            conn_->exec_prepared("unlock", UNLOCK, {key});
        } catch (const TeamError& again) {
            if (again.failure.problem == TeamProblem::Unreachable)
                drop_session();
        }
    }
}

TeamFailure TeamClaims::reach() {
    std::lock_guard lock(lock_);
    // The operator waits for the answer at GO: the whole check, reconnection included.
    const TeamWaitLimit bound(std::chrono::seconds(6));
    TeamFailure why;
    // An open connection may be dead without knowing it: asking once tells.
    if (conn_ && conn_->alive()) {
        try {
            conn_->exec("SELECT 1");
            return why;
        } catch (const TeamError& e) {
            if (e.failure.problem != TeamProblem::Unreachable)
                return e.failure;
            drop_session();
        }
    }
    connection(&why, 0);
    return why;
}

QStringList TeamClaims::held() const {
    std::lock_guard lock(lock_);
    return QStringList(held_.cbegin(), held_.cend());
}
