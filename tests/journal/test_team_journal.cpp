// The team journal on a real PostgreSQL server: forwarding exactly once and in order through an
// outage, claims raced by two desks and left by a killed one, connection problems told in
// French while the desk's own journal goes on, and the tables an administrator makes by hand.
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/team/team_claims.h"
#include "core/team/team_journal.h"
#include "core/team/team_schema.h"
#include "core/team/team_sender.h"
#include "reports/report_test_entries.h"
#include "support/https_peers.h"
#include "support/postgres_suite.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

#ifndef TEAM_CLAIM_CHILD
#error "TEAM_CLAIM_CHILD must name the claiming child program"
#endif

namespace {

const QString PASSWORD = QStringLiteral("mot-de-passe-équipe");

struct Store {
    TempHome home;
    QString path = home.file(QStringLiteral(".quillon.db"));
    std::unique_ptr<Database> db =
        std::make_unique<Database>(path, test_deployment().admin_seed_password);
    RunJournal journal{path};
};

RunStart start_of(const QString& user, const QString& patcher, int planned) {
    RunStart s;
    s.username = user;
    s.patcher = patcher;
    s.started_at = QDateTime::currentDateTime().addSecs(-600);
    s.week = current_week_number();
    s.sheet = QStringLiteral("S%1").arg(s.week);
    s.workbook = QStringLiteral("C:/plans/Planning é.xlsx");
    s.dry_run = false;
    s.preset = QStringLiteral("Tous");
    s.planned = planned;
    return s;
}

ServerRecord result_of(int i) {
    return entry(QStringLiteral("srv%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("OK"),
                 i % 3 ? QStringLiteral("PATCHED") : QStringLiteral("UP_TO_DATE"),
                 QStringLiteral("openssl: 1.0 -> 2.0 | « détail » %1").arg(i), i % 4 == 0);
}

// Statuses as the sender reports them, kept for the test to wait on.
class StatusLog {
public:
    TeamSender::StatusCallback callback() {
        return [this](const TeamStatus& s) {
            std::lock_guard lock(lock_);
            seen_ << s;
            changed_.notify_all();
        };
    }
    // Waits for a status that `pred` accepts; the last one seen when none came.
    template <typename P> std::optional<TeamStatus> wait_for(P pred, int timeout_ms = 30000) {
        std::unique_lock lock(lock_);
        std::optional<TeamStatus> found;
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const TeamStatus& s : seen_)
                if (pred(s)) {
                    found = s;
                    return true;
                }
            return false;
        });
        return found;
    }
    QStringList headers() {
        std::lock_guard lock(lock_);
        QStringList out;
        for (const TeamStatus& s : seen_)
            out << s.header;
        return out;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    QList<TeamStatus> seen_;
};

// The server notices a closed session a moment after the client is gone: asks again until
// granted, for at most `ms`.
bool claimed_within(TeamClaims& claims, const QString& server, int ms) {
    QElapsedTimer t;
    t.start();
    do {
        if (claims.claim(server).outcome == Claim::Outcome::Granted)
            return true;
        QThread::msleep(50);
    } while (t.elapsed() < ms);
    return false;
}

class TeamJournalTest : public PostgresSuite {
protected:
    // A database of its own for the test, owned by a desk role of the same name.
    static QString fresh_database() {
        return PostgresSuite::fresh_database(QStringLiteral("team"), PASSWORD);
    }
    TeamTarget target(const QString& db, const QString& query = {}) const {
        return TeamTarget{pg_->url(db, db, query), PASSWORD};
    }

    // What a database's tables are and the rules on their rows: columns, indexes, policies,
    // row security, functions, constraints and triggers, one section a query.
    std::string schema_picture(const QString& db) const {
        const char* queries[] = {
            "SELECT table_name, column_name, data_type, is_nullable, column_default "
            "FROM information_schema.columns WHERE table_name LIKE 'team_%' "
            "ORDER BY table_name, ordinal_position",
            "SELECT indexdef FROM pg_indexes WHERE tablename LIKE 'team_%' ORDER BY indexname",
            "SELECT tablename, policyname, cmd, roles::text, qual, with_check FROM pg_policies "
            "WHERE tablename LIKE 'team_%' ORDER BY tablename, policyname",
            "SELECT relname, relrowsecurity, relforcerowsecurity FROM pg_class "
            "WHERE relname LIKE 'team_%' AND relkind = 'r' ORDER BY relname",
            "SELECT proname, pg_get_functiondef(oid) FROM pg_proc "
            "WHERE proname LIKE 'team_%' ORDER BY proname",
            "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) "
            "FROM pg_constraint WHERE conrelid::regclass::text LIKE 'team_%' ORDER BY 1, 2",
            "SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger "
            "WHERE NOT tgisinternal AND tgrelid::regclass::text LIKE 'team_%' ORDER BY tgname",
        };
        QStringList picture;
        for (const char* q : queries) {
            const QStringList rows = sql(db, QString::fromLatin1(q));
            if (rows.isEmpty())
                return {}; // a section missing: no picture to compare
            picture << QString::fromLatin1(q) << rows;
        }
        return picture.join(QLatin1Char('\n')).toStdString();
    }
};

} // namespace

// A desk that joins a team brings what it wrote before: its earlier runs and results go out once,
// and a later start of the sender (the program started again) sends nothing twice. A run the team
// cannot hold stays local without holding back the others.
TEST_F(TeamJournalTest, HistoryWrittenBeforeJoiningGoesOutOnce) {
    const QString db = fresh_database();
    Store s;
    const qint64 before =
        s.journal.open_run(start_of(QStringLiteral("jean"), QStringLiteral("oPS-A"), 38));
    for (int i = 0; i < 3; ++i)
        s.journal.record_result(before, result_of(i), QDateTime::currentDateTime(), i);
    s.journal.close_run(before, RunEnd::Finished, QDateTime::currentDateTime());
    // A run without a start time the team could order it by: it stays here, and stops nothing.
    const qint64 odd = s.journal.open_run(RunStart{});
    s.journal.record_result(odd, result_of(9), QDateTime::currentDateTime(), 0);
    EXPECT_EQ(s.journal.outbox_size(), 0); // written alone: nothing noted for a team

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        TeamSender sender(s.journal, target(db), QStringLiteral("poste-A"));
        if (start == 0) {
            const qint64 after =
                s.journal.open_run(start_of(QStringLiteral("jean"), QStringLiteral("oPS-A"), 39));
            s.journal.record_result(after, result_of(7), QDateTime::currentDateTime(), 0);
        }
        ASSERT_TRUE(sender.wait_idle(60000));
        EXPECT_EQ(sql(db, "SELECT count(*), count(DISTINCT local_id) FROM team_runs"),
                  QStringList{"2|2"});
        EXPECT_EQ(sql(db, "SELECT count(*), count(DISTINCT local_id) FROM team_results"),
                  QStringList{"4|4"});
    }
    EXPECT_EQ(sql(db, "SELECT r.planned, count(x.id) FROM team_runs r JOIN team_results x ON "
                      "x.run_id = r.id GROUP BY r.planned ORDER BY r.planned"),
              (QStringList{"38|3", "39|1"}));
}

// The server dies in the middle of a run: the run goes on in the local journal, the entries
// wait, and once the server is back every one is in the team's journal once, in the order it
// was written, with its later outcomes.
TEST_F(TeamJournalTest, ExactlyOnceAndInOrderThroughAnOutage) {
    const QString db = fresh_database();
    Store s;
    StatusLog log;
    TeamSender sender(s.journal, target(db), QStringLiteral("poste-A"), log.callback());
    const qint64 run =
        s.journal.open_run(start_of(QStringLiteral("jean"), QStringLiteral("oPS-A"), 40));
    for (int i = 0; i < 15; ++i) {
        s.journal.server_started(run, result_of(i), QDateTime::currentDateTime(), i);
        s.journal.record_result(run, result_of(i), QDateTime::currentDateTime(), i);
    }
    ASSERT_TRUE(log.wait_for([](const TeamStatus& t) { return t.header == "Équipe : connecté"; }))
        << log.headers().join(" / ").toStdString();

    ASSERT_TRUE(pg_->stop_immediate());
    for (int i = 15; i < 40; ++i) {
        s.journal.server_started(run, result_of(i), QDateTime::currentDateTime(), i);
        s.journal.record_result(run, result_of(i), QDateTime::currentDateTime(), i);
    }
    EXPECT_TRUE(s.journal.record_verification(QStringLiteral("srv03"), true));
    EXPECT_TRUE(s.journal.record_reboot_return(QStringLiteral("srv04"), true,
                                               QStringLiteral("4.18.0-553")));
    EXPECT_TRUE(
        s.journal.record_restored(QStringLiteral("srv05"), true, QDateTime::currentDateTime()));
    s.journal.close_run(run, RunEnd::Finished, QDateTime::currentDateTime());
    const auto down = log.wait_for(
        [](const TeamStatus& t) { return t.problem == TeamProblem::Unreachable && t.pending > 0; });
    ASSERT_TRUE(down) << log.headers().join(" / ").toStdString();
    EXPECT_EQ(down->level, TeamStatus::Level::Error);
    EXPECT_EQ(down->header,
              QStringLiteral("Équipe : injoignable — %1 en attente").arg(down->pending));
    EXPECT_TRUE(down->detail.startsWith("Journal d'équipe injoignable"))
        << down->detail.toStdString();
    EXPECT_EQ(s.journal.entries(run).size(), 40); // the desk's own journal has the whole run

    ASSERT_TRUE(pg_->start()) << pg_->error().toStdString();
    ASSERT_TRUE(sender.wait_idle(60000)) << log.headers().join(" / ").toStdString();
    EXPECT_EQ(sender.status().header, "Équipe : connecté");

    // Once each, in the order written: the team's ids follow the local ones.
    const QStringList ids = sql(db, "SELECT local_id FROM team_results ORDER BY id");
    QStringList local_ids;
    for (const JournalEntry& e : s.journal.entries(run))
        local_ids << QString::number(e.id);
    EXPECT_EQ(ids, local_ids);
    EXPECT_EQ(sql(db, "SELECT count(*), count(DISTINCT (store_id, local_id)) FROM team_results"),
              QStringList{"40|40"});
    EXPECT_EQ(sql(db, "SELECT workstation, username, patcher, outcome FROM team_runs"),
              QStringList{"poste-A|jean|oPS-A|finished"});

    // The rows as the desk has them, outcomes included.
    TeamJournal team(target(db));
    const QList<RunInfo> runs = team.runs(std::nullopt);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].recorded, 40);
    EXPECT_EQ(runs[0].start.workstation, "poste-A");
    const QList<JournalEntry> theirs = team.entries(runs[0].id);
    const QList<JournalEntry> ours = s.journal.entries(run);
    ASSERT_EQ(theirs.size(), ours.size());
    for (int i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(theirs[i].record.server, ours[i].record.server);
        EXPECT_EQ(theirs[i].record.patch_detail, ours[i].record.patch_detail);
        EXPECT_EQ(theirs[i].record.reboot_required, ours[i].record.reboot_required);
        EXPECT_EQ(theirs[i].post, ours[i].post);
        EXPECT_EQ(theirs[i].position, ours[i].position);
        EXPECT_EQ(theirs[i].recorded_at.toSecsSinceEpoch(), ours[i].recorded_at.toSecsSinceEpoch());
    }
    EXPECT_EQ(theirs[3].post.verified_ok, std::optional<bool>(true));
    EXPECT_EQ(theirs[4].post.kernel, "4.18.0-553");
    EXPECT_TRUE(theirs[5].post.restored_at.has_value());
    EXPECT_EQ(theirs[5].post.restored_ok, std::optional<bool>(true));
}

// Two desks on the same twelve servers at the same moment: each server goes to exactly one, and
// the other is told who has it.
TEST_F(TeamJournalTest, TwoDesksClaimingTheSameServers) {
    const QString db = fresh_database();
    QStringList servers;
    for (int i = 1; i <= 12; ++i)
        servers << QStringLiteral("srv%1").arg(i, 2, 10, QLatin1Char('0'));
    struct Desk {
        QString workstation, patcher;
        std::unique_ptr<QProcess> proc = std::make_unique<QProcess>();
        QMap<QString, QString> lines{}; // server -> "granted" or the refusal's text
    };
    Desk desks[2] = {{QStringLiteral("poste-A"), QStringLiteral("oPS-A")},
                     {QStringLiteral("poste-B"), QStringLiteral("oPS-B")}};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), PASSWORD);
    for (Desk& d : desks) {
        d.proc->setProcessEnvironment(env);
        d.proc->start(QStringLiteral(TEAM_CLAIM_CHILD),
                      {pg_->url(db, db), d.workstation, d.patcher, servers.join(',')});
        ASSERT_TRUE(d.proc->waitForReadyRead(30000));
        ASSERT_EQ(d.proc->readLine().trimmed(), "ready") << d.proc->readAll().toStdString();
    }
    for (Desk& d : desks)
        d.proc->write("go\n");
    for (Desk& d : desks) {
        for (;;) {
            while (!d.proc->canReadLine())
                ASSERT_TRUE(d.proc->waitForReadyRead(30000));
            const QString line = QString::fromUtf8(d.proc->readLine()).trimmed();
            if (line == QLatin1String("done"))
                break;
            if (line.startsWith(QLatin1String("granted ")))
                d.lines[line.mid(8)] = QStringLiteral("granted");
            else if (line.startsWith(QLatin1String("held ")))
                d.lines[line.mid(5).section('|', 0, 0)] = line.section('|', 1);
            else
                ADD_FAILURE() << line.toStdString();
        }
    }
    for (const QString& server : servers) {
        SCOPED_TRACE(server.toStdString());
        const bool a = desks[0].lines.value(server) == QLatin1String("granted");
        const bool b = desks[1].lines.value(server) == QLatin1String("granted");
        EXPECT_NE(a, b); // exactly one desk has it
        const Desk& winner = a ? desks[0] : desks[1];
        const Desk& loser = a ? desks[1] : desks[0];
        const QString refusal = loser.lines.value(server);
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("En cours sur %1 par %2 depuis ")
                                           .arg(winner.workstation, winner.patcher)))
            << refusal.toStdString();
    }
    for (Desk& d : desks) {
        d.proc->closeWriteChannel();
        EXPECT_TRUE(d.proc->waitForFinished(10000));
    }
    // Their sessions ended: every claim with them.
    TeamClaims after(target(db), {QStringLiteral("poste-C"), QStringLiteral("paul"), {}});
    for (const QString& server : servers)
        EXPECT_TRUE(claimed_within(after, server, 60000)) << server.toStdString();
}

// A desk killed while it holds claims: another desk may take the servers, and until then it is
// refused with the killed desk's name. A claim given back is free at once; one held is not.
TEST_F(TeamJournalTest, KilledDeskLeavesItsClaims) {
    const QString db = fresh_database();
    const QStringList servers = {QStringLiteral("srv-a"), QStringLiteral("SRV-B")};
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), PASSWORD);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(TEAM_CLAIM_CHILD), {pg_->url(db, db), QStringLiteral("poste-K"),
                                                   QStringLiteral("oPS-K"), servers.join(',')});
    ASSERT_TRUE(child.waitForReadyRead(30000));
    ASSERT_EQ(child.readLine().trimmed(), "ready");
    child.write("go\n");
    QByteArray out;
    while (!out.contains("done\n")) {
        ASSERT_TRUE(child.waitForReadyRead(30000));
        out += child.readAll();
    }
    ASSERT_EQ(out, "granted srv-a\ngranted SRV-B\ndone\n");

    TeamClaims mine(target(db),
                    {QStringLiteral("poste-M"), QStringLiteral("jean"), QStringLiteral("oPS-M")});
    const Claim refused = mine.claim(QStringLiteral("srv-b")); // names are not case-sensitive
    ASSERT_EQ(refused.outcome, Claim::Outcome::Held);
    EXPECT_EQ(refused.holder.workstation, "poste-K");
    EXPECT_EQ(refused.holder.patcher, "oPS-K");
    EXPECT_EQ(refused.holder.username, "admin");
    EXPECT_TRUE(refused.holder.since.isValid());

    child.kill(); // SIGKILL: no goodbye to the server
    ASSERT_TRUE(child.waitForFinished(10000));
    // The bound: released within 60 s whatever happens; a closed connection frees them at once.
    for (const QString& server : servers)
        EXPECT_TRUE(claimed_within(mine, server, 60000)) << server.toStdString();

    // Released by the desk itself: another desk has it at once.
    TeamClaims other(target(db), {QStringLiteral("poste-N"), QStringLiteral("paul"), {}});
    EXPECT_EQ(other.claim(QStringLiteral("srv-a")).outcome, Claim::Outcome::Held);
    mine.release(QStringLiteral("srv-a"));
    EXPECT_EQ(other.claim(QStringLiteral("srv-a")).outcome, Claim::Outcome::Granted);
    EXPECT_EQ(mine.held(), QStringList{"srv-b"});
    EXPECT_EQ(sql(db, "SELECT server, workstation FROM team_claims ORDER BY server"),
              (QStringList{"srv-a|poste-N", "srv-b|poste-M"}));
}

// Each way the team's journal can be refused gives its French line, and the desk's own journal
// keeps every write meanwhile, waiting to be sent.
TEST_F(TeamJournalTest, RefusedConnectionsSayWhyAndTheDeskGoesOn) {
    const QString db = fresh_database();
    const QString newer = fresh_database();
    {
        auto c = [&] {
            TeamFailure why;
            auto conn = TeamConnection::open(target(newer), &why);
            EXPECT_TRUE(why.ok()) << why.detail.toStdString();
            return conn;
        }();
        ASSERT_TRUE(c);
        prepare_team_schema(*c);
    }
    sql(newer, "UPDATE team_schema SET version = 99");
    struct Case {
        const char* name;
        TeamTarget target;
        QString header;
        TeamProblem problem;
        QString detail_start;
    };
    const Case cases[] = {
        {"wrong password",
         {pg_->url(db, db), QStringLiteral("pas-le-bon")},
         QStringLiteral("Équipe : mot de passe refusé"),
         TeamProblem::PasswordRefused,
         QStringLiteral("Journal d'équipe : mot de passe refusé pour %1@localhost").arg(db)},
        {"no password",
         {pg_->url(db, db), {}},
         QStringLiteral("Équipe : mot de passe manquant"),
         TeamProblem::NoPassword,
         QStringLiteral("Journal d'équipe : aucun mot de passe pour %1@localhost").arg(db)},
        {"certificate of an unknown authority",
         target(db, QStringLiteral("sslmode=verify-full&sslrootcert=") + test_pki().other_ca_cert),
         QStringLiteral("Équipe : certificat refusé"), TeamProblem::Certificate,
         QStringLiteral("Journal d'équipe : certificat du serveur refusé")},
        {"newer schema", target(newer),
         QStringLiteral("Équipe : base plus récente que ce programme"), TeamProblem::NewerSchema,
         QStringLiteral("Journal d'équipe : la base est au schéma 99, ce programme ne connaît "
                        "que le %1 ; rien n'y est écrit, le journal local continue.")
             .arg(TEAM_SCHEMA_VERSION)},
        {"password in the address",
         {pg_->url(db, db).replace(QStringLiteral("@"), QStringLiteral(":x@")), {}},
         QStringLiteral("Équipe : adresse refusée"),
         TeamProblem::PasswordInUrl,
         QStringLiteral("Journal d'équipe : l'adresse contient un mot de passe")},
        {"nobody listening",
         {QStringLiteral("postgresql://desk@127.0.0.1:%1/x").arg(free_loopback_port()), {}},
         QStringLiteral("Équipe : injoignable"),
         TeamProblem::Unreachable,
         QStringLiteral("Journal d'équipe injoignable : desk@127.0.0.1 (connexion refusée)")},
    };
    qunsetenv("PGPASSWORD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        StatusLog log;
        TeamSender sender(s.journal, c.target, QStringLiteral("poste-A"), log.callback());
        const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 2));
        s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
        const auto seen = log.wait_for([&](const TeamStatus& t) { return t.problem == c.problem; });
        ASSERT_TRUE(seen) << log.headers().join(" / ").toStdString();
        // What waits is counted beside the problem.
        EXPECT_EQ(seen->header,
                  seen->pending > 0
                      ? c.header + QStringLiteral(" — %1 en attente").arg(seen->pending)
                      : c.header);
        EXPECT_EQ(seen->level, TeamStatus::Level::Error);
        EXPECT_TRUE(seen->detail.startsWith(c.detail_start)) << seen->detail.toStdString();
        EXPECT_FALSE(seen->detail.contains(PASSWORD));
        // The desk's own journal goes on; what it wrote waits for the team.
        s.journal.record_result(run, result_of(2), QDateTime::currentDateTime(), 1);
        EXPECT_EQ(s.journal.entries(run).size(), 2);
        EXPECT_EQ(s.journal.outbox_size(), 3);
    }
    EXPECT_EQ(sql(newer, "SELECT count(*) FROM team_runs"), QStringList{"0"});
    EXPECT_EQ(sql(db, "SELECT count(*) FROM pg_tables WHERE tablename LIKE 'team_%'"),
              QStringList{"0"});
}

// TLS with the server checked against the test CA: connected, and not "non chiffré" even though
// the server's certificate is for this machine only.
TEST_F(TeamJournalTest, VerifiedTlsConnects) {
    const QString db = fresh_database();
    Store s;
    StatusLog log;
    TeamSender sender(
        s.journal, target(db, QStringLiteral("sslmode=verify-full&sslrootcert=") + pg_->ca_cert()),
        QStringLiteral("poste-A"), log.callback());
    s.journal.open_run(start_of("jean", "oPS-A", 1));
    ASSERT_TRUE(sender.wait_idle(30000)) << log.headers().join(" / ").toStdString();
    EXPECT_EQ(sender.status().header, "Équipe : connecté");
    EXPECT_EQ(sql(db, "SELECT s.ssl FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid) "
                      "WHERE a.application_name = 'Quillon' AND a.datname = '" +
                          db + "'"),
              QStringList{"t"});
}

// When the address would let the traffic be read or diverted on its way to another machine.
TEST(TeamUrl, UnencryptedToAnotherMachine) {
    struct Case {
        const char* url;
        bool unencrypted;
    };
    const Case cases[] = {
        {"postgresql://op1@db.example.net/patching", true}, // libpq's default: prefer
        {"postgresql://op1@db.example.net/patching?sslmode=disable", true},
        {"postgresql://op1@db.example.net/patching?sslmode=require", true},
        {"postgresql://op1@db.example.net/patching?sslmode=verify-ca", false},
        {"postgresql://op1@db.example.net/patching?sslmode=verify-full", false},
        {"postgresql://op1@localhost/patching?sslmode=disable", false},
        {"postgresql://op1@127.0.0.1:5433/patching", false},
        {"postgresql:///patching?host=/var/run/postgresql", false},
        {"postgresql://op1@localhost,db2.example.net/patching?sslmode=require", true},
    };
    qunsetenv("PGSSLMODE");
    for (const Case& c : cases)
        EXPECT_EQ(team_url_unencrypted(QString::fromLatin1(c.url)), c.unencrypted) << c.url;
    const TeamStatus s = team_status({}, 0, true);
    EXPECT_EQ(s.header, "Équipe : non chiffré");
    EXPECT_EQ(s.level, TeamStatus::Level::Warning);
    EXPECT_EQ(team_status({}, 12, true).header, "Équipe : 12 en attente");
    EXPECT_EQ(team_url_problem(QStringLiteral("pas une adresse")).problem, TeamProblem::BadUrl);
}

// The tables an administrator makes with deploy/team-journal.sql are the desk's own, and the
// grants it gives are enough to send, claim and read, and no more: no table can be made.
TEST_F(TeamJournalTest, AdministratorScriptWithLeastGrants) {
    const QString made_by_desk = fresh_database();
    {
        TeamFailure why;
        auto c = TeamConnection::open(target(made_by_desk), &why);
        ASSERT_TRUE(c) << why.detail.toStdString();
        prepare_team_schema(*c);
    }
    const QString db = QStringLiteral("bydba");
    pg_->sql(QStringLiteral("CREATE ROLE desk_min LOGIN PASSWORD '%1'").arg(PASSWORD));
    pg_->sql(QStringLiteral("CREATE DATABASE %1 OWNER postgres").arg(db));
    QString error;
    ASSERT_TRUE(pg_->run_script(QStringLiteral(TEAM_JOURNAL_SQL), db,
                                {QStringLiteral("desk_role=desk_min")}, &error))
        << error.toStdString();
    const std::string desk_made = schema_picture(made_by_desk);
    EXPECT_FALSE(desk_made.empty());
    EXPECT_EQ(schema_picture(db), desk_made);
    EXPECT_EQ(sql(db, "SELECT version FROM team_schema"),
              QStringList{QString::number(TEAM_SCHEMA_VERSION)});

    const TeamTarget least{pg_->url(QStringLiteral("desk_min"), db), PASSWORD};
    Store s;
    {
        TeamSender sender(s.journal, least, QStringLiteral("poste-A"));
        const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 2));
        s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
        s.journal.record_marked(QStringLiteral("srv01"));
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    TeamClaims claims(least, {QStringLiteral("poste-A"), QStringLiteral("jean"), {}});
    EXPECT_EQ(claims.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    claims.release(QStringLiteral("srv01"));
    TeamJournal team(least);
    const QList<JournalEntry> history = team.server_history(QStringLiteral("SRV01"), std::nullopt);
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].post.marked);

    TeamFailure why;
    auto c = TeamConnection::open(least, &why);
    ASSERT_TRUE(c);
    EXPECT_THROW(c->run("CREATE TABLE intruder (x int)"), TeamError);
}

// A database the administrator made with the previous script is brought to this program's
// version by the upgrade script: the same tables and rules as a new one, the rows it held kept,
// and the desks write to it again. Run a second time, the script changes nothing.
TEST_F(TeamJournalTest, AdministratorUpgradeFromThePreviousScript) {
    const QString fresh = QStringLiteral("upfresh");
    const QString db = QStringLiteral("upgraded");
    pg_->sql(QStringLiteral("CREATE ROLE desk_up LOGIN PASSWORD '%1'").arg(PASSWORD));
    QString error;
    for (const auto& [name, script] : {std::pair{fresh, QStringLiteral(TEAM_JOURNAL_SQL)},
                                       std::pair{db, QStringLiteral(TEAM_JOURNAL_V2_SQL)}}) {
        pg_->sql(QStringLiteral("CREATE DATABASE %1 OWNER postgres").arg(name));
        ASSERT_TRUE(pg_->run_script(script, name, {QStringLiteral("desk_role=desk_up")}, &error))
            << error.toStdString();
    }
    pg_->sql(QStringLiteral("INSERT INTO team_runs (store_id, local_id, workstation, username, "
                            "started_at) VALUES ('old-store', 1, 'poste-0', 'jean', now())"),
             db);
    ASSERT_NE(schema_picture(db), schema_picture(fresh));

    ASSERT_TRUE(pg_->run_script(QStringLiteral(TEAM_JOURNAL_UPGRADE_SQL), db,
                                {QStringLiteral("desk_role=desk_up")}, &error))
        << error.toStdString();
    EXPECT_EQ(schema_picture(db), schema_picture(fresh));
    EXPECT_EQ(sql(db, "SELECT version FROM team_schema"),
              QStringList{QString::number(TEAM_SCHEMA_VERSION)});
    EXPECT_EQ(sql(db, "SELECT store_id, local_id, generation FROM team_runs"),
              QStringList{QStringLiteral("old-store|1|0")});

    const TeamTarget desk{pg_->url(QStringLiteral("desk_up"), db), PASSWORD};
    Store s;
    {
        TeamSender sender(s.journal, desk, QStringLiteral("poste-A"));
        const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 2));
        s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    EXPECT_EQ(sql(db, "SELECT count(*) FROM team_runs"), QStringList{QStringLiteral("2")});

    EXPECT_FALSE(pg_->run_script(QStringLiteral(TEAM_JOURNAL_UPGRADE_SQL), db,
                                 {QStringLiteral("desk_role=desk_up")}, &error));
    EXPECT_EQ(schema_picture(db), schema_picture(fresh));
}

// Two desks' runs read from the team's journal with the local journal's types: all runs or one
// user's, a server's history across desks, and this week's servers another desk patched.
TEST_F(TeamJournalTest, ReadsAcrossDesks) {
    const QString db = fresh_database();
    Store a, b;
    qint64 run_a = 0;
    {
        TeamSender send_a(a.journal, target(db), QStringLiteral("poste-A"));
        TeamSender send_b(b.journal, target(db), QStringLiteral("poste-B"));
        run_a = a.journal.open_run(start_of("jean", "oPS-A", 2));
        a.journal.record_result(run_a, result_of(1), QDateTime::currentDateTime(), 0);
        a.journal.record_result(run_a, result_of(2), QDateTime::currentDateTime(), 1);
        const qint64 run_b = b.journal.open_run(start_of("admin", "oPS-B", 2));
        b.journal.record_result(run_b, result_of(2), QDateTime::currentDateTime(), 0);
        b.journal.server_started(run_b, result_of(5), QDateTime::currentDateTime(), 1);
        RunStart dry = start_of("admin", "oPS-B", 1);
        dry.dry_run = true;
        const qint64 run_dry = b.journal.open_run(dry);
        b.journal.record_result(run_dry, result_of(7), QDateTime::currentDateTime(), 0);
        ASSERT_TRUE(send_a.wait_idle(30000));
        ASSERT_TRUE(send_b.wait_idle(30000));
    }
    TeamJournal team(target(db));
    JournalSource& source = team;
    const QList<RunInfo> all = source.runs(std::nullopt);
    ASSERT_EQ(all.size(), 3);
    const QList<RunInfo> admins = source.runs(QStringLiteral("admin"));
    ASSERT_EQ(admins.size(), 2);
    for (const RunInfo& r : admins)
        EXPECT_EQ(r.start.workstation, "poste-B");
    const std::optional<RunInfo> b_run = source.run(admins[1].id);
    ASSERT_TRUE(b_run);
    EXPECT_EQ(b_run->unfinished, QStringList{"srv05"});
    EXPECT_EQ(b_run->recorded, 1);

    const QList<JournalEntry> history =
        source.server_history(QStringLiteral("srv02"), std::nullopt);
    ASSERT_EQ(history.size(), 2);
    QStringList who;
    for (const JournalEntry& e : history)
        who << e.workstation + '/' + e.username + '/' + e.patcher;
    who.sort();
    EXPECT_EQ(who, (QStringList{"poste-A/jean/oPS-A", "poste-B/admin/oPS-B"}));

    // Desk A's week: srv02 patched by B (B's dry run and unfinished server do not count).
    const QDateTime now = QDateTime::currentDateTime();
    const QList<PatchedElsewhere> others =
        team.patched_elsewhere(a.journal.store_id(), now.addDays(-7), now.addSecs(60));
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others[0].server, "srv02");
    EXPECT_EQ(others[0].workstation, "poste-B");
    EXPECT_EQ(patched_elsewhere_text(others[0]),
              QStringLiteral("Patché par oPS-B à %1").arg(others[0].at.toString("HH:mm")));
    EXPECT_TRUE(
        team.patched_elsewhere(a.journal.store_id(), now.addSecs(60), now.addDays(1)).isEmpty());
}

namespace {

// A database a desk of the first layout made is brought up to date by the next desk that opens
// it: its rows stay, and a server's return to its snapshot reaches the team.
TEST_F(TeamJournalTest, FirstLayoutIsBroughtUpToDateAndCarriesTheRestore) {
    const QString db = fresh_database();
    {
        TeamFailure why;
        auto c = TeamConnection::open(target(db), &why);
        ASSERT_TRUE(c) << why.detail.toStdString();
        int count = 0;
        const TeamMigration* m = team_migrations(&count);
        ASSERT_GE(count, 2);
        c->run("BEGIN");
        c->run(m[0].sql);
        c->run("UPDATE team_schema SET version = 1");
        c->run("COMMIT");
    }
    ASSERT_EQ(sql(db, "SELECT version FROM team_schema"), QStringList{"1"});

    Store s;
    {
        TeamSender sender(s.journal, target(db), QStringLiteral("poste-A"));
        const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 2));
        s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
        s.journal.record_result(run, result_of(2), QDateTime::currentDateTime(), 1);
        ASSERT_TRUE(s.journal.record_restored(QStringLiteral("srv02"), false,
                                              QDateTime::currentDateTime()));
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    EXPECT_EQ(sql(db, "SELECT version FROM team_schema"),
              QStringList{QString::number(TEAM_SCHEMA_VERSION)});
    EXPECT_EQ(sql(db, "SELECT server, restored_at IS NOT NULL, restored_ok FROM team_results "
                      "ORDER BY server"),
              (QStringList{"srv01|f|", "srv02|t|f"}));
}

} // namespace

namespace {

// Two desks opening a new database at the same moment: the one that waited while the other
// made the tables finds them made, and neither fails.
TEST_F(TeamJournalTest, TwoDesksMakingTheTablesTakeTurns) {
    const QString db = fresh_database();
    TeamFailure why;
    auto first = TeamConnection::open(target(db), &why);
    auto second = TeamConnection::open(target(db), &why);
    ASSERT_TRUE(first && second) << why.detail.toStdString();
    // The first desk is in the middle of making them...
    first->run("BEGIN");
    first->run("SELECT pg_advisory_xact_lock(7370451163)");
    // ... when the second one finds the database empty and waits for its turn.
    std::promise<TeamFailure> outcome;
    std::thread waiter([&] {
        TeamFailure f;
        try {
            prepare_team_schema(*second);
        } catch (const TeamError& e) {
            f = e.failure;
        }
        outcome.set_value(f);
    });
    QThread::msleep(300);
    int count = 0;
    const TeamMigration* m = team_migrations(&count);
    for (int i = 0; i < count; ++i)
        first->run(m[i].sql);
    first->exec("UPDATE team_schema SET version = $1", {TEAM_SCHEMA_VERSION});
    first->run("COMMIT");
    const TeamFailure f = outcome.get_future().get();
    waiter.join();
    EXPECT_TRUE(f.ok()) << f.detail.toStdString();
    EXPECT_EQ(team_schema_version(*second), TEAM_SCHEMA_VERSION);
}

} // namespace

namespace {

// Lines the sender has to say, kept for the test.
class NoticeLog {
public:
    TeamSender::NoticeCallback callback() {
        return [this](const QString& line) {
            std::lock_guard lock(lock_);
            lines_ << line;
        };
    }
    QStringList lines() {
        std::lock_guard lock(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    QStringList lines_;
};

void raw_sql(const QString& path, const char* sql) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &c), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(c, sql, nullptr, nullptr, &error);
    const std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << why;
}

// A changed row whose first state the team already holds: written while the sender was being
// replaced, and while nothing was noted at all. Each reaches the team in its latest state, once.
TEST_F(TeamJournalTest, ChangesMadeWhileNoSenderRunsReachTheTeam) {
    const QString db = fresh_database();
    Store s;
    const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 2));
    ServerRecord done = result_of(1);
    {
        TeamSender first(s.journal, target(db), QStringLiteral("poste-A"));
        s.journal.server_started(run, done, QDateTime::currentDateTime(), 0);
        ASSERT_TRUE(first.wait_idle(30000));
    }
    ASSERT_EQ(sql(db, "SELECT finished FROM team_results"), QStringList{"f"});
    // The sender is gone (a settings save replaces it): the result comes meanwhile.
    s.journal.record_result(run, done, QDateTime::currentDateTime(), 0);
    // And a change nothing noted (as by a program that knows no team).
    s.journal.set_forwarding(false);
    ASSERT_TRUE(s.journal.record_verification(done.server, true));
    s.journal.close_run(run, RunEnd::Finished, QDateTime::currentDateTime());
    {
        TeamSender second(s.journal, target(db), QStringLiteral("poste-A"));
        ASSERT_TRUE(second.wait_idle(30000)) << second.status().detail.toStdString();
    }
    EXPECT_EQ(sql(db, "SELECT finished, patch_status, verified_ok FROM team_results"),
              QStringList{"t|" + done.patch_status + "|t"});
    EXPECT_EQ(sql(db, "SELECT outcome FROM team_runs"), QStringList{"finished"});
}

// Changes already waiting are not noted again: a desk started again over a backlog counts and
// sends each row once.
TEST_F(TeamJournalTest, WaitingChangesAreNotNotedTwice) {
    Store s;
    s.journal.set_forwarding(true);
    const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 2));
    s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
    s.journal.record_result(run, result_of(2), QDateTime::currentDateTime(), 1);
    ASSERT_TRUE(s.journal.record_verification(QStringLiteral("srv01"), true));
    EXPECT_EQ(s.journal.outbox_size(), 3); // rows, however often each changed
    const QList<JournalEntry> entries = s.journal.entries(run);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(
        s.journal.note_changes({{0, run, 0}, {0, run, entries[0].id}, {0, run, entries[1].id}}), 0);
    EXPECT_EQ(s.journal.outbox_size(), 3);
    EXPECT_EQ(s.journal.outbox(100).items.size(), 4);
}

// No row holds back the others: a time of the hour the clocks skipped goes with the time it
// meant, a server name the team's index cannot hold stays on this desk, said once, and what
// comes after both goes out.
TEST_F(TeamJournalTest, OneRefusedRowHoldsBackNothing) {
    const QByteArray tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Paris");
    tzset();
    const QString db = fresh_database();
    Store s;
    const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 4));
    s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
    ServerRecord huge = result_of(2);
    // Letters that do not compress: the index's entry keeps all of them.
    huge.server = QStringLiteral("srv-");
    quint32 seed = 12345;
    for (int i = 0; i < 10000; ++i) {
        seed = seed * 1103515245u + 12345u;
        huge.server += QLatin1Char(char('a' + (seed >> 16) % 26));
    }
    s.journal.record_result(run, huge, QDateTime::currentDateTime(), 1);
    s.journal.record_result(run, result_of(3), QDateTime::currentDateTime(), 2);
    // A row of an older program, written in the hour skipped in spring.
    raw_sql(s.path, "UPDATE journal_results SET recorded_at = '2026-03-29 02:30:00' "
                    "WHERE server = 'srv03'");
    s.journal.record_result(run, result_of(4), QDateTime::currentDateTime(), 3);
    NoticeLog notices;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        TeamSender sender(s.journal, target(db), QStringLiteral("poste-A"), {}, notices.callback());
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    EXPECT_EQ(sql(db, "SELECT server, to_char(recorded_at AT TIME ZONE 'UTC', "
                      "'YYYY-MM-DD HH24:MI') = '2026-03-29 01:30' FROM team_results ORDER BY "
                      "server"),
              (QStringList{"srv01|f", "srv03|t", "srv04|f"}));
    const QStringList said = notices.lines();
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Journal d'équipe : le résultat de ") +
                                   huge.server.left(60) + QStringLiteral("… du ")))
        << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(QStringLiteral("reste sur ce poste")));
    if (tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
    tzset();
}

// A store brought back from a backup numbers its rows again from where the backup stood: the
// team keeps the rows it had of the lost ones, and the new ones are added beside them.
TEST_F(TeamJournalTest, StoreBroughtBackFromABackupAddsBesideTheTeamsRows) {
    const QString db = fresh_database();
    TempHome home;
    const QString path = home.file(QStringLiteral(".quillon.db"));
    const QString backup = home.file(QStringLiteral("sauvegarde.db"));
    {
        Database accounts(path, test_deployment().admin_seed_password);
        RunJournal journal(path);
        TeamSender sender(journal, target(db), QStringLiteral("poste-A"));
        const qint64 run = journal.open_run(start_of("jean", "oPS-A", 8));
        for (int i = 0; i < 3; ++i)
            journal.record_result(run, result_of(i), QDateTime::currentDateTime(), i);
        ASSERT_TRUE(sender.wait_idle(30000));
        raw_sql(path, QStringLiteral("VACUUM INTO '%1'").arg(backup).toUtf8().constData());
        for (int i = 3; i < 8; ++i)
            journal.record_result(run, result_of(i), QDateTime::currentDateTime(), i);
        journal.close_run(run, RunEnd::Finished, QDateTime::currentDateTime());
        const qint64 later = journal.open_run(start_of("jean", "oPS-A", 1));
        journal.record_result(later, result_of(20), QDateTime::currentDateTime(), 0);
        ASSERT_TRUE(sender.wait_idle(30000));
    }
    const QString before =
        "SELECT r.username, x.server, x.patch_status FROM team_results x JOIN team_runs r ON "
        "r.id = x.run_id ORDER BY x.id";
    const QStringList team_had = sql(db, before);
    ASSERT_EQ(team_had.size(), 9);
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    ASSERT_TRUE(QFile::copy(backup, path));

    NoticeLog notices;
    {
        Database accounts(path, test_deployment().admin_seed_password);
        RunJournal journal(path);
        // The restored store reuses the ids of the lost run and results.
        const qint64 run = journal.open_run(start_of("paul", "oPS-P", 2));
        ServerRecord a = result_of(1), b = result_of(2);
        a.server = QStringLiteral("nouveau-a");
        b.server = QStringLiteral("nouveau-b");
        journal.record_result(run, a, QDateTime::currentDateTime(), 0);
        journal.record_result(run, b, QDateTime::currentDateTime(), 1);
        TeamSender sender(journal, target(db), QStringLiteral("poste-A"), {}, notices.callback());
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
        // Later writes of the new generation go beside as well.
        ServerRecord c = result_of(3);
        c.server = QStringLiteral("nouveau-c");
        journal.record_result(run, c, QDateTime::currentDateTime(), 2);
        ASSERT_TRUE(journal.record_verification(QStringLiteral("nouveau-a"), true));
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    QStringList team_has = sql(db, before);
    ASSERT_EQ(team_has.size(), 12) << team_has.join('\n').toStdString();
    EXPECT_EQ(team_has.mid(0, 9), team_had); // nothing of the team's rows replaced
    EXPECT_EQ(team_has.mid(9), (QStringList{"paul|nouveau-a|PATCHED", "paul|nouveau-b|PATCHED",
                                            "paul|nouveau-c|UP_TO_DATE"}));
    EXPECT_EQ(sql(db, "SELECT verified_ok FROM team_results WHERE server = 'nouveau-a'"),
              QStringList{"t"});
    EXPECT_EQ(sql(db, "SELECT count(*) FROM team_runs"), QStringList{"3"});
    EXPECT_EQ(notices.lines().size(), 1) << notices.lines().join('\n').toStdString();
}

// An idle desk notices an outage by itself, and says how much waits meanwhile.
TEST_F(TeamJournalTest, IdleSenderNoticesAnOutage) {
    const QString db = fresh_database();
    Store s;
    StatusLog log;
    TeamSender sender(s.journal, target(db), QStringLiteral("poste-A"), log.callback());
    const qint64 run = s.journal.open_run(start_of("jean", "oPS-A", 1));
    ASSERT_TRUE(sender.wait_idle(30000));
    ASSERT_TRUE(pg_->stop_immediate());
    const auto down =
        log.wait_for([](const TeamStatus& t) { return t.header == "Équipe : injoignable"; }, 60000);
    EXPECT_TRUE(down) << log.headers().join(" / ").toStdString();
    s.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
    const auto waiting = log.wait_for(
        [](const TeamStatus& t) { return t.header == "Équipe : injoignable — 1 en attente"; },
        60000);
    EXPECT_TRUE(waiting) << log.headers().join(" / ").toStdString();
    ASSERT_TRUE(pg_->start()) << pg_->error().toStdString();
    EXPECT_TRUE(sender.wait_idle(60000)) << log.headers().join(" / ").toStdString();
}

// A desk writes the rows of its own store only: another desk's role can neither rewrite nor
// delete them, nor take over its store or its claims; its own rows it writes as before.
TEST_F(TeamJournalTest, SecondDeskRoleCannotRewriteTheFirstsRows) {
    const QString db = QStringLiteral("rowsecurity");
    pg_->sql(QStringLiteral("CREATE ROLE rs_desks NOLOGIN"));
    for (const char* role : {"rs_one", "rs_two"})
        pg_->sql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE rs_desks")
                     .arg(QLatin1String(role), PASSWORD));
    pg_->sql(QStringLiteral("CREATE DATABASE %1 OWNER postgres").arg(db));
    QString error;
    ASSERT_TRUE(pg_->run_script(QStringLiteral(TEAM_JOURNAL_SQL), db,
                                {QStringLiteral("desk_role=rs_desks")}, &error))
        << error.toStdString();
    const TeamTarget one{pg_->url(QStringLiteral("rs_one"), db), PASSWORD};
    const TeamTarget two{pg_->url(QStringLiteral("rs_two"), db), PASSWORD};

    Store first;
    {
        TeamSender sender(first.journal, one, QStringLiteral("poste-1"));
        const qint64 run = first.journal.open_run(start_of("jean", "oPS-1", 1));
        first.journal.record_result(run, result_of(1), QDateTime::currentDateTime(), 0);
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    TeamClaims claims(one, {QStringLiteral("poste-1"), QStringLiteral("jean"), {}});
    ASSERT_EQ(claims.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    const QString rows_before = "SELECT r.username, x.server, x.patch_status, x.status FROM "
                                "team_results x JOIN team_runs r ON r.id = x.run_id";
    const QStringList team_had = sql(db, rows_before);
    const QStringList claims_had = sql(db, "SELECT server, workstation FROM team_claims");
    ASSERT_EQ(claims_had, QStringList{"srv01|poste-1"});

    TeamFailure why;
    auto c = TeamConnection::open(two, &why);
    ASSERT_TRUE(c) << why.detail.toStdString();
    const QString store = first.journal.store_id();
    // Statements that change nothing of another's rows.
    for (const char* statement :
         {"UPDATE team_results SET patch_status = 'PATCHED', status = 'OK' RETURNING id",
          "UPDATE team_runs SET username = 'intrus' RETURNING id",
          "UPDATE team_claims SET workstation = 'poste-2' RETURNING server",
          "DELETE FROM team_claims RETURNING server"}) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(c->exec(statement).size(), 0);
    }
    // Statements refused outright.
    struct Refused {
        const char* sql;
        QVariantList params;
    };
    const Refused refused[] = {
        {"DELETE FROM team_results", {}},
        {"DELETE FROM team_runs", {}},
        {"UPDATE team_stores SET owner = current_user", {}},
        {"DELETE FROM team_stores", {}},
        {"INSERT INTO team_stores (store_id, owner) VALUES ('autre', 'rs_one')", {}},
        {"INSERT INTO team_runs (store_id, local_id, workstation, username, started_at) "
         "VALUES ($1, 99, 'poste-2', 'intrus', now())",
         {store}},
        {"INSERT INTO team_claims (server, workstation, username, backend_pid) "
         "VALUES ('srv02', 'poste-2', 'intrus', pg_backend_pid())",
         {}},
        {"TRUNCATE team_claims", {}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.sql);
        EXPECT_THROW(c->exec(r.sql, r.params), TeamError);
    }
    EXPECT_EQ(sql(db, rows_before), team_had);
    EXPECT_EQ(sql(db, "SELECT server, workstation FROM team_claims"), claims_had);

    // The second role sending the first desk's store is told, and writes nothing.
    {
        StatusLog log;
        TeamSender sender(first.journal, two, QStringLiteral("poste-2"), log.callback());
        first.journal.record_verification(QStringLiteral("srv01"), false);
        const auto seen =
            log.wait_for([](const TeamStatus& t) { return t.problem == TeamProblem::Failed; });
        ASSERT_TRUE(seen) << log.headers().join(" / ").toStdString();
        EXPECT_TRUE(seen->detail.contains(QStringLiteral("« rs_one »")))
            << seen->detail.toStdString();
    }
    EXPECT_EQ(sql(db, "SELECT verified_ok IS NULL FROM team_results"), QStringList{"t"});

    // Its own store, and its own claims, it writes.
    Store second;
    {
        TeamSender sender(second.journal, two, QStringLiteral("poste-2"));
        const qint64 run = second.journal.open_run(start_of("paul", "oPS-2", 1));
        second.journal.record_result(run, result_of(2), QDateTime::currentDateTime(), 0);
        ASSERT_TRUE(sender.wait_idle(30000)) << sender.status().detail.toStdString();
    }
    EXPECT_EQ(sql(db, "SELECT count(*) FROM team_results"), QStringList{"2"});
    TeamClaims theirs(two, {QStringLiteral("poste-2"), QStringLiteral("paul"), {}});
    EXPECT_EQ(theirs.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Held);
    EXPECT_EQ(theirs.claim(QStringLiteral("srv02")).outcome, Claim::Outcome::Granted);
    claims.release(QStringLiteral("srv01"));
    EXPECT_TRUE(claimed_within(theirs, QStringLiteral("srv01"), 30000));
    EXPECT_EQ(sql(db, "SELECT server, workstation FROM team_claims ORDER BY server"),
              (QStringList{"srv01|poste-2", "srv02|poste-2"}));

    // The holder of a server's lock may leave its row without session, as the word that the
    // server is done; nobody else changes it, and the holder cannot write it in another's name.
    auto holder = TeamConnection::open(one, &why);
    ASSERT_TRUE(holder) << why.detail.toStdString();
    ASSERT_TRUE(
        holder->exec("SELECT pg_try_advisory_lock(hashtextextended('srv09', 0))").flag(0, 0));
    holder->exec("INSERT INTO team_claims (server, workstation, username, backend_pid) "
                 "VALUES ('srv09', 'poste-1', 'jean', pg_backend_pid())");
    EXPECT_EQ(holder
                  ->exec("UPDATE team_claims SET backend_pid = 0 WHERE server = 'srv09' "
                         "RETURNING server")
                  .size(),
              1);
    EXPECT_EQ(c->exec("UPDATE team_claims SET workstation = 'poste-2' WHERE server = 'srv09' "
                      "RETURNING server")
                  .size(),
              0);
    EXPECT_THROW(holder->exec("UPDATE team_claims SET backend_pid = 4242 WHERE server = 'srv09'"),
                 TeamError);
    EXPECT_EQ(sql(db, "SELECT workstation, backend_pid FROM team_claims WHERE server = 'srv09'"),
              QStringList{"poste-1|0"});
}

} // namespace
