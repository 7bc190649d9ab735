// The claims that keep two desks off one server, against a PostgreSQL server of the tests' own:
// one claim per server whatever its spelling, nothing answered from the desk's memory when the
// database restarted under it, a failed statement that leaves the desk's other claims alone, and
// a server another run patched meanwhile told as done.
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include "core/team/team_claims.h"
#include "support/postgres_suite.h"

namespace {

const QString PASSWORD = QStringLiteral("mot-de-passe-équipe");
const QStringList SUFFIXES = {QStringLiteral("prod.example.test"),
                              QStringLiteral("rec.example.test")};

class TeamClaimsTest : public PostgresSuite {
protected:
    static QString fresh_database() {
        return PostgresSuite::fresh_database(QStringLiteral("claims"), PASSWORD);
    }
    TeamTarget target(const QString& db) const { return TeamTarget{pg_->url(db, db), PASSWORD}; }
};

DeskIdentity desk(const char* workstation, const char* patcher) {
    return {QString::fromUtf8(workstation), QStringLiteral("jean"), QString::fromUtf8(patcher)};
}

} // namespace

TEST(ClaimKey, OneNamePerServer) {
    const struct {
        const char* spelling;
        const char* key;
    } cases[] = {
        {"srv01", "srv01"},
        {"SRV01", "srv01"},
        {" Srv01 ", "srv01"},
        {"srv01.prod.example.test", "srv01"},
        {"SRV01.REC.Example.Test", "srv01"},
        {"srv01.prod.example.test.", "srv01"},
        // Only a whole suffix after a dot goes.
        {"srv01.example.test", "srv01.example.test"},
        {"xprod.example.test", "xprod.example.test"},
        {"prod.example.test", "prod.example.test"},
        {"srv01.prod.example.test.rec.example.test", "srv01.prod.example.test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claim_key(QString::fromUtf8(c.spelling), SUFFIXES), QString::fromUtf8(c.key))
            << c.spelling;
    // Suffixes written with their dot, or in capitals, are the same suffixes.
    EXPECT_EQ(claim_key(QStringLiteral("srv01.prod.example.test"),
                        {QStringLiteral(".PROD.example.test")}),
              "srv01");
}

// Two desks whose workbooks spell the same server differently: one claim.
TEST_F(TeamClaimsTest, EverySpellingIsOneClaim) {
    const QString db = fresh_database();
    TeamClaims a(target(db), desk("poste-A", "oPS-A"), SUFFIXES);
    TeamClaims b(target(db), desk("poste-B", "oPS-B"), SUFFIXES);
    ASSERT_EQ(a.claim(QStringLiteral("srv01.prod.example.test")).outcome, Claim::Outcome::Granted);
    for (const char* spelling :
         {"srv01", "SRV01", "Srv01.rec.example.test", "srv01.prod.example.test"}) {
        const Claim c = b.claim(QString::fromUtf8(spelling));
        EXPECT_EQ(c.outcome, Claim::Outcome::Held) << spelling;
        EXPECT_EQ(c.holder.workstation, "poste-A") << spelling;
    }
    EXPECT_EQ(b.claim(QStringLiteral("srv010")).outcome, Claim::Outcome::Granted);
    a.release(QStringLiteral("SRV01"));
    EXPECT_EQ(b.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
}

// The database restarts under a desk holding claims: its next word on each comes from the
// database. A claim nobody took meanwhile is taken back; one another desk took is told held by
// that desk, never granted from memory.
TEST_F(TeamClaimsTest, RestartedDatabaseAnswersForEveryClaim) {
    const QString db = fresh_database();
    TeamClaims a(target(db), desk("poste-A", "oPS-A"));
    TeamClaims b(target(db), desk("poste-B", "oPS-B"));
    ASSERT_EQ(a.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    ASSERT_EQ(a.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Granted);
    ASSERT_EQ(b.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Held);

    ASSERT_TRUE(pg_->stop_immediate());
    ASSERT_TRUE(pg_->start()) << pg_->error().toStdString();
    // The other desk comes first: srv02 is free since the restart.
    ASSERT_EQ(b.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Granted);

    const Claim lost = a.claim(QStringLiteral("srv02"));
    EXPECT_EQ(lost.outcome, Claim::Outcome::Held);
    EXPECT_EQ(lost.holder.workstation, "poste-B");
    EXPECT_EQ(lost.holder.patcher, "oPS-B");
    EXPECT_EQ(a.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    EXPECT_EQ(b.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Held);
    EXPECT_EQ(a.held(), QStringList{"srv01"});
}

// The same through `confirm`, as a run asks it before each update: the claim taken back says
// so once; one lost names the desk that has it.
TEST_F(TeamClaimsTest, ConfirmTakesClaimsBackAfterARestart) {
    const QString db = fresh_database();
    TeamClaims a(target(db), desk("poste-A", "oPS-A"));
    TeamClaims b(target(db), desk("poste-B", "oPS-B"));
    for (const char* s : {"srv01", "srv02", "srv03"})
        ASSERT_EQ(a.claim(QString::fromUtf8(s)).outcome, Claim::Outcome::Granted);
    EXPECT_EQ(a.confirm(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    EXPECT_FALSE(a.confirm(QStringLiteral("srv01")).renewed);

    ASSERT_TRUE(pg_->stop_immediate());
    ASSERT_TRUE(pg_->start()) << pg_->error().toStdString();
    ASSERT_EQ(b.claim(QStringLiteral("srv03")).outcome, Claim::Outcome::Granted);

    const Claim first = a.confirm(QStringLiteral("srv01"));
    EXPECT_EQ(first.outcome, Claim::Outcome::Granted);
    EXPECT_TRUE(first.renewed);
    EXPECT_FALSE(a.confirm(QStringLiteral("srv01")).renewed); // told once
    const Claim second = a.confirm(QStringLiteral("srv02"));
    EXPECT_EQ(second.outcome, Claim::Outcome::Granted);
    EXPECT_TRUE(second.renewed);
    const Claim third = a.confirm(QStringLiteral("srv03"));
    EXPECT_EQ(third.outcome, Claim::Outcome::Held);
    EXPECT_TRUE(claim_refused_text(third.holder)
                    .startsWith(QStringLiteral("En cours sur poste-B par oPS-B depuis ")))
        << claim_refused_text(third.holder).toStdString();
    EXPECT_EQ(b.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Held);
}

// A claim statement that fails without the connection being lost (here a lock time-out while
// an administrator holds the claims table) leaves the desk's session, and so its other claims,
// as they were; the server it asked for is not left locked.
TEST_F(TeamClaimsTest, FailedStatementKeepsTheOtherClaims) {
    const QString db = fresh_database();
    TeamTarget quick = target(db);
    quick.statement_timeout_ms = 500;
    TeamClaims a(quick, desk("poste-A", "oPS-A"));
    TeamClaims b(target(db), desk("poste-B", "oPS-B"));
    ASSERT_EQ(a.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);

    TeamFailure why;
    auto admin = TeamConnection::open(target(db), &why);
    ASSERT_TRUE(admin) << why.detail.toStdString();
    admin->run("BEGIN; LOCK TABLE team_claims IN ACCESS EXCLUSIVE MODE");
    const Claim failed = a.claim(QStringLiteral("srv02"));
    admin->run("ROLLBACK");
    EXPECT_EQ(failed.outcome, Claim::Outcome::Unavailable);
    EXPECT_EQ(failed.failure.problem, TeamProblem::Failed) << failed.failure.detail.toStdString();

    EXPECT_EQ(b.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Held);
    EXPECT_EQ(b.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Granted);
    EXPECT_EQ(a.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
}

// A server patched for real since a run began is not taken by it: whether the other desk gave
// its claim back as patched or its result reached the team's journal (under another spelling).
// Older results, dry runs and failed updates do not count.
TEST_F(TeamClaimsTest, ServerPatchedSinceGoIsDone) {
    const QString db = fresh_database();
    TeamClaims a(target(db), desk("poste-A", "oPS-A"), SUFFIXES);
    TeamClaims b(target(db), desk("poste-B", "oPS-B"), SUFFIXES);
    const QDateTime go = QDateTime::currentDateTime().addSecs(-60);

    ASSERT_EQ(a.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    a.release(QStringLiteral("srv01"), true);
    ASSERT_EQ(a.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Granted);
    a.release(QStringLiteral("srv02"), false);

    // Results that reached the team from a desk that took no claims.
    sql(db, "INSERT INTO team_runs (store_id, local_id, workstation, username, patcher, "
            "started_at, dry_run) VALUES "
            "('s-c', 1, 'poste-C', 'paul', 'oPS-C', now(), false), "
            "('s-c', 2, 'poste-C', 'paul', 'oPS-C', now(), true); "
            "INSERT INTO team_results (run_id, store_id, local_id, recorded_at, server, status, "
            "patch_status, finished) VALUES "
            "((SELECT id FROM team_runs WHERE local_id = 1), 's-c', 1, now(), "
            "'SRV03.prod.example.test', 'OK', 'PATCHED', true), "
            "((SELECT id FROM team_runs WHERE local_id = 1), 's-c', 2, now() - interval '1 day', "
            "'srv04', 'OK', 'PATCHED', true), "
            "((SELECT id FROM team_runs WHERE local_id = 2), 's-c', 3, now(), "
            "'srv05', 'OK', 'UPDATE_AVAIL', true), "
            "((SELECT id FROM team_runs WHERE local_id = 1), 's-c', 4, now(), "
            "'srv06', 'OK', 'KO', true), "
            "((SELECT id FROM team_runs WHERE local_id = 1), 's-c', 5, now(), "
            "'srv07', 'OK', 'PATCHED', false)");

    const struct {
        const char* server;
        Claim::Outcome outcome;
        const char* patcher; // with Done
    } cases[] = {
        {"srv01", Claim::Outcome::Done, "oPS-A"}, // given back as patched
        {"srv02", Claim::Outcome::Granted, ""},   // given back without a patch
        {"srv03", Claim::Outcome::Done, "oPS-C"}, // a result of the team, other spelling
        {"srv04", Claim::Outcome::Granted, ""},   // before GO
        {"srv05", Claim::Outcome::Granted, ""},   // a dry run
        {"srv06", Claim::Outcome::Granted, ""},   // the update failed
        {"srv07", Claim::Outcome::Granted, ""},   // not finished
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const Claim got = b.claim(QString::fromUtf8(c.server), go);
        EXPECT_EQ(got.outcome, c.outcome);
        if (c.outcome == Claim::Outcome::Done) {
            EXPECT_EQ(got.holder.patcher, c.patcher);
            EXPECT_TRUE(already_patched_text(got.holder)
                            .startsWith(QStringLiteral("Déjà patché par %1 sur ")
                                            .arg(QString::fromUtf8(c.patcher))))
                << already_patched_text(got.holder).toStdString();
        }
    }
    // Done takes nothing: the server stays free, and a run begun later may take it.
    EXPECT_EQ(b.held().size(), 5);
    EXPECT_EQ(a.claim(QStringLiteral("srv03")).outcome, Claim::Outcome::Granted);
    EXPECT_EQ(b.claim(QStringLiteral("srv01"), QDateTime::currentDateTime().addSecs(60)).outcome,
              Claim::Outcome::Granted);
}
