// The link to the team's database against a real PostgreSQL server: through a relay that stops
// relaying, every call ends within its bound as a lost connection; the session asks the server
// for its own bounds; an address holding a password in any form is refused before use; and what
// goes wrong is told in French, without libpq's words nor a word of SQL.
#include <QDateTime>
#include <future>
#include <gtest/gtest.h>
#include <memory>

#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/team/team_claims.h"
#include "core/team/team_journal.h"
#include "core/team/team_schema.h"
#include "core/team/team_sender.h"
#include "patching/qt_print.h"
#include "reports/report_test_entries.h"
#include "support/postgres_suite.h"
#include "support/ssh_peers.h"
#include "support/stall_relay.h"
#include "support/temp_home.h"

namespace {

const QString PASSWORD = QStringLiteral("lien-équipe");

// Runs `call` on a thread of its own; false when it still waits after `ms`, far beyond the
// bound it must keep. The relay then flows again, so that the call ends and the test goes on.
template <typename F> bool ends_within(StallRelay& relay, int ms, F call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) {
        done.get();
        return true;
    }
    relay.flow();
    done.get();
    return false;
}

// The failure a call throws; none when it returned.
template <typename F> std::optional<TeamFailure> thrown_by(F call) {
    try {
        call();
    } catch (const TeamError& e) {
        return e.failure;
    }
    return std::nullopt;
}

class TeamLink : public PostgresSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(pg_->ok()) << pg_->error().toStdString();
        db_ = fresh_database(QStringLiteral("link"), PASSWORD);
    }
    TeamTarget direct() const { return TeamTarget{pg_->url(db_, db_), PASSWORD}; }
    // Through `relay`, with short bounds of its own unless the case keeps the usual ones.
    TeamTarget through(const StallRelay& relay, bool short_bounds = true) const {
        TeamTarget t{QStringLiteral("postgresql://%1@127.0.0.1:%2/%1").arg(db_).arg(relay.port()),
                     PASSWORD};
        if (short_bounds) {
            t.connect_timeout_s = 2;
            t.statement_timeout_ms = 1000;
        }
        return t;
    }

    QString db_;
};

} // namespace

// A statement on an open connection, a new connection, a team read, GO's check of the claims
// (its whole check within 6 s, though a statement alone may wait 17 s), and a sender that is
// replaced while it waits: each ends, the connection counted as lost.
TEST_F(TeamLink, EveryCallEndsWithinItsBoundWhenTheRelayStopsRelaying) {
    StallRelay relay(pg_->port());
    ASSERT_TRUE(relay.ok());
    {
        TeamFailure why;
        auto c = TeamConnection::open(direct(), &why);
        ASSERT_TRUE(c) << why.detail.toStdString();
        prepare_team_schema(*c);
    }

    {
        SCOPED_TRACE("a statement on an open connection");
        TeamFailure why;
        auto c = TeamConnection::open(through(relay), &why);
        ASSERT_TRUE(c) << why.detail.toStdString();
        ASSERT_TRUE(relay.stall());
        std::optional<TeamFailure> failure;
        EXPECT_TRUE(ends_within(relay, 20000, [&] {
            failure = thrown_by([&] { c->exec("SELECT count(*) FROM team_runs"); });
        }));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->problem, TeamProblem::Unreachable);
        EXPECT_EQ(failure->detail,
                  QStringLiteral("Journal d'équipe injoignable : %1@127.0.0.1 (pas de réponse à "
                                 "temps)")
                      .arg(db_));
        EXPECT_FALSE(c->alive());
        ASSERT_TRUE(relay.flow());
    }

    {
        SCOPED_TRACE("a new connection");
        ASSERT_TRUE(relay.stall());
        TeamFailure why;
        EXPECT_TRUE(ends_within(relay, 20000,
                                [&] { EXPECT_FALSE(TeamConnection::open(through(relay), &why)); }));
        EXPECT_EQ(why.problem, TeamProblem::Unreachable);
        EXPECT_TRUE(why.detail.endsWith(QStringLiteral("(délai d'attente dépassé)")))
            << why.detail.toStdString();
        ASSERT_TRUE(relay.flow());
    }

    {
        SCOPED_TRACE("a read of every desk's runs");
        TeamJournal reader(through(relay));
        EXPECT_TRUE(reader.runs(std::nullopt).isEmpty());
        ASSERT_TRUE(relay.stall());
        std::optional<TeamFailure> failure;
        EXPECT_TRUE(ends_within(relay, 20000,
                                [&] { failure = thrown_by([&] { reader.runs(std::nullopt); }); }));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->problem, TeamProblem::Unreachable);
        ASSERT_TRUE(relay.flow());
    }

    {
        SCOPED_TRACE("GO's check of the claims, with the usual bounds");
        TeamClaims claims(through(relay, false), {QStringLiteral("poste-A"), QStringLiteral("jean"),
                                                  QStringLiteral("oPS")});
        ASSERT_TRUE(claims.reach().ok());
        ASSERT_TRUE(relay.stall());
        TeamFailure why;
        EXPECT_TRUE(ends_within(relay, 12000, [&] { why = claims.reach(); }));
        EXPECT_EQ(why.problem, TeamProblem::Unreachable);
        ASSERT_TRUE(relay.flow());
    }

    {
        SCOPED_TRACE("a sender replaced while it waits, with the usual bounds");
        TempHome home;
        const QString path = home.file(QStringLiteral(".quillon.db"));
        Database db(path, test_deployment().admin_seed_password);
        RunJournal journal(path);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        TeamTarget target = through(relay, false);
        target.stop = stop;
        auto sender = std::make_unique<TeamSender>(journal, target, QStringLiteral("poste-A"));
        RunStart s;
        s.username = QStringLiteral("jean");
        s.started_at = QDateTime::currentDateTime();
        journal.open_run(s);
        ASSERT_TRUE(sender->wait_idle(30000));
        ASSERT_TRUE(relay.stall());
        journal.open_run(s); // the sender wakes, and waits on the silent relay
        EXPECT_FALSE(sender->wait_idle(1000));
        EXPECT_TRUE(ends_within(relay, 8000, [&] {
            stop->store(true);
            sender.reset();
        }));
        ASSERT_TRUE(relay.flow());
    }
}

// The server ends the session of a desk that vanished even while a reply of its own waits for
// an acknowledgement (tcp_user_timeout), besides its keepalives when the line is idle. What a
// vanished desk does to the line cannot be made on loopback without privileges: the test reads
// back what the session asked the server for.
TEST_F(TeamLink, SessionAsksTheServerToNoticeAVanishedDesk) {
    TeamFailure why;
    auto c = TeamConnection::open(direct(), &why);
    ASSERT_TRUE(c) << why.detail.toStdString();
    const auto shown = [&](const char* setting) {
        return c->exec((QByteArray("SHOW ") + setting).constData()).text(0, 0);
    };
    EXPECT_EQ(shown("tcp_user_timeout"), "20000"); // milliseconds
    EXPECT_EQ(shown("tcp_keepalives_idle"), "10");
    EXPECT_EQ(shown("tcp_keepalives_interval"), "5");
    EXPECT_EQ(shown("tcp_keepalives_count"), "3");
    EXPECT_EQ(shown("idle_in_transaction_session_timeout"), "1min");
}

// A password has no place in the address, whatever its form: refused before anything is tried
// or saved, with a French sentence that quotes nothing of it. An address libpq cannot read is
// told in French too, without libpq's words about it.
TEST(TeamUrl, PasswordInAnyFormIsRefused) {
    struct Case {
        const char* url;
        TeamProblem problem;
        const char* detail;
    };
    const char* const in_url = "Journal d'équipe : l'adresse contient un mot de passe ; il se "
                               "donne par le fichier de mots de passe de PostgreSQL ou le coffre "
                               "du système, jamais dans l'adresse";
    const Case cases[] = {
        {"postgresql://op1:S3cret@db.example.net/patching", TeamProblem::PasswordInUrl, in_url},
        {"postgresql://op1:pa/S3cret@db.example.net/patching", TeamProblem::PasswordInUrl, in_url},
        {"postgres://op1:pa?S3cret@db.example.net/patching", TeamProblem::PasswordInUrl, in_url},
        {"postgresql://op1%3AS3cret@db.example.net/patching", TeamProblem::PasswordInUrl, in_url},
        {"postgresql://op1@db.example.net/patching?password=S3cret", TeamProblem::PasswordInUrl,
         in_url},
        {"postgresql://op1@db.example.net/patching?password=S3cret%zz", TeamProblem::PasswordInUrl,
         in_url},
        {"postgresql://op1@db.example.net/patching?pass%77ord=S3cret", TeamProblem::PasswordInUrl,
         in_url},
        {"postgresql://op1@db.example.net/patching?sslmode=require&sslpassword=S3cret",
         TeamProblem::PasswordInUrl, in_url},
        {"postgresql://op1@[db.example.net/patching?password=S3cret", TeamProblem::PasswordInUrl,
         in_url},
        {"host=db.example.net user=op1 password=S3cret", TeamProblem::PasswordInUrl, in_url},
        {"host=db.example.net password = 'S3cret'", TeamProblem::PasswordInUrl, in_url},
        {"host=db.example.net dbname=patching", TeamProblem::BadUrl,
         "Journal d'équipe : adresse invalide (une adresse libpq commence par postgresql://)"},
        {"postgresql://op1@db.example.net/patching?sslmode=verify-full&S3cret=1",
         TeamProblem::BadUrl, "Journal d'équipe : adresse invalide (paramètre inconnu)"},
        {"postgresql://op1@db.example.net/S3cret%zz", TeamProblem::BadUrl,
         "Journal d'équipe : adresse invalide (séquence %XX invalide)"},
        {"postgresql://op1@[db.example.net/S3cret", TeamProblem::BadUrl,
         "Journal d'équipe : adresse invalide (crochet fermant manquant autour de l'adresse "
         "IPv6)"},
        {"postgresql://op1@db.example.net:5432,db2.example.net/patching?sslmode=verify-full",
         TeamProblem::None, ""},
        {"postgresql://op1:@db.example.net/patching", TeamProblem::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const TeamFailure f = team_url_problem(QString::fromUtf8(c.url));
        EXPECT_EQ(f.problem, c.problem);
        EXPECT_EQ(f.detail, QString::fromUtf8(c.detail));
        EXPECT_FALSE(f.detail.contains(QLatin1String("S3cret")));
    }
}

// What goes wrong is told in French, the cause in parentheses: no English of libpq or of the
// server, no word of the SQL that failed.
TEST_F(TeamLink, FailuresAreToldInFrench) {
    const auto open = [](const TeamTarget& t) {
        TeamFailure why;
        EXPECT_FALSE(TeamConnection::open(t, &why));
        return why;
    };
    const int closed = free_loopback_port();
    struct Case {
        const char* name;
        TeamFailure failure;
        QString detail;
    };
    std::vector<Case> cases;
    cases.push_back({"nobody listening",
                     open({QStringLiteral("postgresql://op1@127.0.0.1:%1/x").arg(closed), {}}),
                     QStringLiteral("Journal d'équipe injoignable : op1@127.0.0.1 (connexion "
                                    "refusée)")});
    cases.push_back({"no such database", open({pg_->url(db_, QStringLiteral("absente")), PASSWORD}),
                     QStringLiteral("Journal d'équipe injoignable : %1@localhost (base inconnue "
                                    "du serveur)")
                         .arg(db_)});
    TeamFailure why;
    auto c = TeamConnection::open(direct(), &why);
    ASSERT_TRUE(c) << why.detail.toStdString();
    cases.push_back({"a write the server refuses",
                     thrown_by([&] {
                         c->exec("INSERT INTO absente (x) VALUES ($1)", {1});
                     }).value_or(TeamFailure{}),
                     QStringLiteral("Journal d'équipe : échec de l'écriture (table absente de la "
                                    "base, code 42P01)")});
    cases.push_back({"a division by zero in a transaction", thrown_by([&] {
                                                                c->run("BEGIN");
                                                                c->exec("SELECT 1/0");
                                                            }).value_or(TeamFailure{}),
                     QStringLiteral("Journal d'équipe : échec de la lecture (valeur refusée, code "
                                    "22012)")});
    cases.push_back({"a transaction that cannot begin",
                     thrown_by([&] { c->run("BEGIN"); }).value_or(TeamFailure{}),
                     QStringLiteral("Journal d'équipe : échec de l'ouverture de la transaction "
                                    "(transaction déjà en échec, code 25P02)")});
    // The server stops under an open session.
    ASSERT_TRUE(pg_->stop_immediate());
    // How the end reaches the desk (the server's last word, or the socket closed) varies.
    cases.push_back({"the server gone",
                     thrown_by([&] { c->exec("SELECT 1"); }).value_or(TeamFailure{}),
                     QStringLiteral("Journal d'équipe injoignable : %1@localhost (").arg(db_)});
    ASSERT_TRUE(pg_->start());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.detail.endsWith(QLatin1Char('(')))
            EXPECT_TRUE(k.failure.detail.startsWith(k.detail)) << k.failure.detail.toStdString();
        else
            EXPECT_EQ(k.failure.detail, k.detail);
        for (const char* english : {"server", "connection", "relation", "does not exist", "refused",
                                    "INSERT", "BEGIN", "COMMIT", "SELECT"})
            EXPECT_FALSE(k.failure.detail.contains(QLatin1String(english))) << english;
    }
}
