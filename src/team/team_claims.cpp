#include "team/team_claims.h"

#include <QThread>

#include "team/team_schema.h"

namespace {

// The advisory lock's key: a 64-bit hash of the server's name, lower-cased (host names are).
constexpr const char* TRY_LOCK = "SELECT pg_try_advisory_lock(hashtextextended($1, 0))";

constexpr const char* WRITE_HOLDER = R"(
INSERT INTO team_claims (server, workstation, username, patcher, since, backend_pid)
VALUES ($1, $2, $3, $4, now(), pg_backend_pid())
ON CONFLICT (server) DO UPDATE SET
    (workstation, username, patcher, since, backend_pid) =
    (EXCLUDED.workstation, EXCLUDED.username, EXCLUDED.patcher, EXCLUDED.since,
     EXCLUDED.backend_pid))";

// The row of the session that holds the lock now (an earlier holder's row may still be there).
constexpr const char* READ_HOLDER = R"(
SELECT c.workstation, c.username, c.patcher, (extract(epoch FROM c.since) * 1000)::int8
FROM team_claims c
JOIN pg_locks l ON l.locktype = 'advisory' AND l.granted AND l.pid = c.backend_pid
    AND l.classid::int8 = (hashtextextended($1, 0) >> 32) & 4294967295
    AND l.objid::int8 = hashtextextended($1, 0) & 4294967295
    AND l.objsubid = 1
WHERE c.server = $1)";

// The row goes in the same statement as the lock: the next holder's row cannot be taken away.
constexpr const char* RELEASE = R"(
WITH gone AS (DELETE FROM team_claims WHERE server = $1 AND backend_pid = pg_backend_pid())
SELECT pg_advisory_unlock(hashtextextended($1, 0)))";

// The holder writes its row just after taking the lock: a reader may look in between.
constexpr int HOLDER_LOOKS = 40;
constexpr int HOLDER_LOOK_MS = 25;

QString key_of(const QString& server) {
    return server.trimmed().toLower();
}

} // namespace

QString claim_refused_text(const ClaimHolder& h) {
    return QStringLiteral("En cours sur %1 par %2 depuis %3")
        .arg(h.workstation.isEmpty() ? QStringLiteral("?") : h.workstation,
             h.patcher.isEmpty() ? (h.username.isEmpty() ? QStringLiteral("?") : h.username)
                                 : h.patcher,
             h.since.isValid() ? h.since.toString(QStringLiteral("HH:mm")) : QStringLiteral("?"));
}

TeamClaims::TeamClaims(TeamTarget target, DeskIdentity desk)
    : target_(std::move(target)), desk_(std::move(desk)) {}

TeamClaims::~TeamClaims() = default;

TeamConnection* TeamClaims::connection(TeamFailure* why) {
    if (conn_ && conn_->alive())
        return conn_.get();
    conn_.reset();
    held_.clear(); // a session that ended took its locks with it
    auto c = TeamConnection::open(target_, why);
    if (!c)
        return nullptr;
    try {
        prepare_team_schema(*c);
    } catch (const TeamError& e) {
        *why = e.failure;
        return nullptr;
    }
    conn_ = std::move(c);
    return conn_.get();
}

Claim TeamClaims::claim(const QString& server) {
    const QString key = key_of(server);
    std::lock_guard lock(lock_);
    if (held_.contains(key) && conn_ && conn_->alive())
        return {Claim::Outcome::Granted, {}, {}};
    // A connection found dead is opened again once: the claim is then asked afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Claim out;
        TeamConnection* c = connection(&out.failure);
        if (!c)
            return out;
        try {
            return claim_on(*c, key);
        } catch (const TeamError& e) {
            conn_.reset();
            held_.clear();
            out.failure = e.failure;
            if (attempt == 1 || e.failure.problem != TeamProblem::Unreachable)
                return out;
        }
    }
    return {};
}

Claim TeamClaims::claim_on(TeamConnection& c, const QString& key) {
    for (int look = 0; look < HOLDER_LOOKS; ++look) {
        if (c.exec_prepared("try_lock", TRY_LOCK, {key}).flag(0, 0)) {
            c.exec_prepared("write_holder", WRITE_HOLDER,
                            {key, desk_.workstation, desk_.username, desk_.patcher});
            held_.insert(key);
            return {Claim::Outcome::Granted, {}, {}};
        }
        const TeamRows rows = c.exec_prepared("read_holder", READ_HOLDER, {key});
        if (rows.size() > 0)
            return {Claim::Outcome::Held,
                    {rows.text(0, 0), rows.text(0, 1), rows.text(0, 2), rows.time(0, 3)},
                    {}};
        QThread::msleep(HOLDER_LOOK_MS);
    }
    // Held all along by a session that never said who it is.
    return {Claim::Outcome::Held, {}, {}};
}

void TeamClaims::release(const QString& server) {
    const QString key = key_of(server);
    std::lock_guard lock(lock_);
    if (!held_.remove(key) || !conn_)
        return;
    try {
        conn_->exec_prepared("release", RELEASE, {key});
    } catch (const TeamError&) {
        // The session is gone, and its locks with it.
        conn_.reset();
        held_.clear();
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
        } catch (const TeamError&) {
            conn_.reset();
            held_.clear();
        }
    }
    connection(&why);
    return why;
}

QStringList TeamClaims::held() const {
    std::lock_guard lock(lock_);
    return QStringList(held_.cbegin(), held_.cend());
}
