// Patch runs of desks that share a team journal, over the sshd peer and a real PostgreSQL
// server: two desks on the same servers at the same moment patch each server once between them,
// a killed desk's servers are free again for the other, a database lost in the middle of a run
// stops nothing and gets every entry once it is back, and a database away at GO is the
// operator's choice.
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "accounts/database.h"
#include "journal/journal_desk.h"
#include "journal/run_journal.h"
#include "patching/patch_fixture.h"
#include "patching/patch_plan.h"
#include "patching/yum_confirm_dialog.h"
#include "reports/report_model.h"
#include "reports/week_stats.h"
#include "support/postgres_peer.h"
#include "team/team_claims.h"
#include "team/team_desk.h"

#ifndef TEAM_DESK_CHILD
#error "TEAM_DESK_CHILD must name the desk child program"
#endif

namespace {

const QString PASSWORD = QStringLiteral("mot-de-passe-équipe");
const QString UNREACHABLE_QUESTION =
    QStringLiteral("Journal d'équipe injoignable : patcher sans réservation ?");
const std::string YUM_OUT = "bash.x86_64   5.1.8-9.el9   baseos\n";

QStringList server_names(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("srv%1").arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

// A desk in a process of its own, with its own home and account store.
class DeskProcess {
public:
    DeskProcess(const SshdPeer& peer, const QString& patcher, const QString& url,
                const QStringList& servers, int parallelism) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), PASSWORD);
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral(TEAM_DESK_CHILD),
                    {home_.path(), QString::number(peer.port()), peer.user(),
                     test_key_path(KeyType::Rsa), test_key_path(KeyType::Ed25519),
                     QStringLiteral("jean"), patcher, url, QString::number(parallelism),
                     servers.join(QLatin1Char(','))});
    }
    ~DeskProcess() { close(); }
    // Closes the desk's standard input: it ends.
    void close() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(20000)) {
            proc_.kill();
            proc_.waitForFinished(10000);
        }
    }

    // The next line the desk prints ("ready", "done", ...); empty when none came in time.
    QString line(int timeout_ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (!proc_.canReadLine() && t.elapsed() < timeout_ms)
            proc_.waitForReadyRead(200);
        return QString::fromUtf8(proc_.readLine()).trimmed();
    }
    void go() {
        proc_.write("go\n");
        proc_.waitForBytesWritten(5000); // now, not when this process next waits on this desk
    }
    QProcess& process() { return proc_; }
    QString store() const { return home_.filePath(QStringLiteral(".quillon.db")); }

    // The run's finished results, by server.
    QMap<QString, ServerRecord> results() const {
        RunJournal journal(store());
        QMap<QString, ServerRecord> out;
        const QList<RunInfo> runs = journal.runs(std::nullopt);
        if (runs.isEmpty())
            return out;
        for (const JournalEntry& e : journal.entries(runs.first().id))
            if (e.finished)
                out.insert(e.record.server, e.record);
        return out;
    }
    QStringList audit(const QString& action) const {
        Database db(store());
        QStringList out;
        for (const QVariantMap& row : db.get_logs(1000))
            if (row.value(QStringLiteral("action")).toString() == action)
                out.prepend(row.value(QStringLiteral("details")).toString());
        return out;
    }
    QString patch_log() const {
        QFile f(home_.filePath(QStringLiteral("patch_log.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir home_;
    QProcess proc_;
};

int yum_runs(const SshdPeer& peer) {
    return static_cast<int>(peer.calls(QStringLiteral("yum")).filter("check-update").size());
}

class TeamPatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pg_ = new PostgresPeer(); }
    static void TearDownTestSuite() {
        delete pg_;
        pg_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(pg_->ok()) << pg_->error().toStdString(); }

    QString fresh_database() {
        static int n = 0;
        const QString name = QStringLiteral("patch%1").arg(++n);
        pg_->add_desk_database(name, name, PASSWORD);
        return name;
    }
    QString url(const QString& db) const { return pg_->url(db, db); }
    QStringList sql(const QString& db, const QString& text) const { return pg_->sql(text, db); }
    int advisory_locks(const QString& db) const {
        return sql(db, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted "
                       "AND database = (SELECT oid FROM pg_database "
                       "WHERE datname = current_database())")
            .value(0)
            .toInt();
    }

    TempHome home_; // this process's deployment, to read the desks' stores
    static PostgresPeer* pg_;
};
PostgresPeer* TeamPatchTest::pg_ = nullptr;

// Applies every yum command to all servers and says yes/OK to every box.
void apply_all(QWidget* w) {
    if (qobject_cast<YumConfirmDialog*>(w)) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("▶▶  Appliquer à TOUS"))
                b->click();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        click_box(box, box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
        return;
    }
    w->close();
}

// Applies the team settings; while the credential store is being read, the desk applies them
// on its answer. False when the desk made no claims.
bool apply_team(TeamDesk& team) {
    team.apply();
    return wait_until([&] { return team.claims() != nullptr; }, 30000);
}

bool run_ended(PatchWindow& w, int ms = 90000) {
    const bool ended = wait_until(
        [&] { return !w.app->session.running && w.app->tab_patch->go_btn->isEnabled(); }, ms);
    drain_events();
    return ended;
}

} // namespace

// Two desks press GO on the same twelve servers at the same moment: each server is patched by
// exactly one of them, and the other's result for it is "BLOQUE" with the name of the desk that
// has it, in its journal, its log and its audit, and in the team's journal.
TEST_F(TeamPatchTest, TwoDesksPatchEachServerOnce) {
    const QString db = fresh_database();
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // Long enough that every claim of both desks comes while the other still holds its own.
    peer.scenario_for("yum", "check-update", {.out = YUM_OUT, .delay = 3});
    const QStringList servers = server_names(12);
    DeskProcess a(peer, QStringLiteral("oPS-A"), url(db), servers, 12);
    DeskProcess b(peer, QStringLiteral("oPS-B"), url(db), servers, 12);
    ASSERT_EQ(a.line(), "ready");
    ASSERT_EQ(b.line(), "ready");
    a.go();
    b.go();
    ASSERT_EQ(a.line(), "done");
    ASSERT_EQ(b.line(), "done");
    EXPECT_EQ(yum_runs(peer), 12); // one update per server between them
    // Both desks still up: every claim was given back as its result was written.
    EXPECT_EQ(advisory_locks(db), 0);

    const QMap<QString, ServerRecord> ra = a.results();
    const QMap<QString, ServerRecord> rb = b.results();
    const QString host = QSysInfo::machineHostName();
    QStringList blocked_a, blocked_b;
    for (const QString& server : servers) {
        SCOPED_TRACE(server.toStdString());
        ASSERT_TRUE(ra.contains(server) && rb.contains(server));
        const bool a_has = ra[server].status == QLatin1String("OK");
        const ServerRecord& winner = a_has ? ra[server] : rb[server];
        const ServerRecord& loser = a_has ? rb[server] : ra[server];
        EXPECT_EQ(winner.status, "OK");
        EXPECT_EQ(winner.patch_status, "UPDATE_AVAIL");
        EXPECT_EQ(loser.status, "BLOQUE");
        EXPECT_EQ(loser.patch_status, "BLOQUE");
        const QString refusal =
            QStringLiteral("En cours sur %1 par %2 depuis ")
                .arg(host, a_has ? QStringLiteral("oPS-A") : QStringLiteral("oPS-B"));
        EXPECT_TRUE(loser.patch_detail.startsWith(refusal)) << loser.patch_detail.toStdString();
        EXPECT_TRUE(
            QTime::fromString(loser.patch_detail.right(5), QStringLiteral("HH:mm")).isValid())
            << loser.patch_detail.toStdString();
        (a_has ? blocked_b : blocked_a)
            << QStringLiteral("%1 | %2").arg(server, loser.patch_detail);
    }
    // Recorded as the claims were refused, side by side: in any order.
    auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    EXPECT_EQ(sorted(a.audit(QStringLiteral("PATCH_BLOCKED"))), blocked_a);
    EXPECT_EQ(sorted(b.audit(QStringLiteral("PATCH_BLOCKED"))), blocked_b);
    for (const QString& blocked : blocked_b) {
        const QString server = blocked.section(QStringLiteral(" | "), 0, 0);
        EXPECT_TRUE(
            b.patch_log().contains(QStringLiteral("  ⛔ BLOQUE : %1").arg(rb[server].patch_detail)))
            << server.toStdString();
    }

    // The team's journal: both runs, each server once OK and once BLOQUE.
    EXPECT_EQ(sql(db, "SELECT count(*) FROM team_runs"), QStringList{"2"});
    QStringList expected;
    for (const QString& server : servers)
        expected << server + QStringLiteral("|1|1");
    EXPECT_EQ(sql(db, "SELECT server, count(*) FILTER (WHERE status = 'OK'), "
                      "count(*) FILTER (WHERE status = 'BLOQUE') FROM team_results "
                      "WHERE finished GROUP BY server ORDER BY server"),
              expected);
}

// A desk killed in the middle of its run while it holds its servers: the database frees them
// when the connection closes, and another desk then patches every one of them.
TEST_F(TeamPatchTest, KilledDeskLeavesItsServersToTheOther) {
    const QString db = fresh_database();
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // yum hangs while the flag file is there.
    const QString flag = peer.scenario_dir() + QStringLiteral("/slow");
    QFile(flag).open(QIODevice::WriteOnly);
    peer.scenario_for("yum", "check-update",
                      {.out = YUM_OUT, .run = "if [ -f \"$dir/slow\" ]; then sleep 15; fi"});
    const QStringList servers = server_names(6);
    auto killed = std::make_unique<DeskProcess>(peer, QStringLiteral("oPS-K"), url(db), servers, 6);
    ASSERT_EQ(killed->line(), "ready");
    killed->go();
    ASSERT_TRUE(wait_until([&] { return yum_runs(peer) == 6; }, 60000)) << yum_runs(peer);
    ASSERT_EQ(advisory_locks(db), 6);
    killed->process().kill(); // SIGKILL: no goodbye to the database
    ASSERT_TRUE(killed->process().waitForFinished(10000));
    // The bound: 60 s whatever happens; a closed connection frees them at once.
    EXPECT_TRUE(wait_until([&] { return advisory_locks(db) == 0; }, 60000));

    QFile::remove(flag);
    DeskProcess other(peer, QStringLiteral("oPS-M"), url(db), servers, 6);
    ASSERT_EQ(other.line(), "ready");
    other.go();
    ASSERT_EQ(other.line(), "done");
    const QMap<QString, ServerRecord> results = other.results();
    ASSERT_EQ(results.keys(), servers);
    for (const ServerRecord& r : results)
        EXPECT_EQ(r.status, "OK") << r.server.toStdString() << " " << r.patch_detail.toStdString();
    EXPECT_TRUE(other.audit(QStringLiteral("PATCH_BLOCKED")).isEmpty());
}

// The database stops in the middle of a run: the run goes to its end without claims (told once
// in the log), every result is in the desk's journal, and once the database is back every entry
// is in the team's journal exactly once, in the order written.
TEST_F(TeamPatchTest, DatabaseLostMidRunStopsNothing) {
    const QString db = fresh_database();
    const QStringList servers = server_names(6);
    PatchWindow w(servers);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario_for("yum", "check-update", {.out = YUM_OUT, .delay = 0.5});
    for (const QString& s : servers)
        w.add(s);
    w.app->session.settings.set(QStringLiteral("parallelism"), 2);
    w.app->session.settings.set(QStringLiteral("journal_url"), url(db));
    w.app->session.settings.set(QString::fromLatin1(TEAM_PASSWORD_KEY), PASSWORD);
    TeamDesk& team = w.app->desk().team;
    ASSERT_TRUE(apply_team(team));
    RunJournal& journal = *w.app->desk().journal.store();
    auto recorded = [&] {
        const QList<RunInfo> runs = journal.runs(std::nullopt);
        return runs.isEmpty() ? 0 : runs.first().recorded;
    };

    ModalDriver driver(apply_all);
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(w.app->session.running);
    ASSERT_TRUE(wait_until([&] { return recorded() >= 2; }, 60000));
    ASSERT_TRUE(pg_->stop_immediate());
    ASSERT_TRUE(run_ended(w));

    const QList<RunInfo> runs = journal.runs(std::nullopt);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].recorded, 6);
    const QList<JournalEntry> ours = journal.entries(runs[0].id);
    for (const JournalEntry& e : ours)
        EXPECT_EQ(e.record.status, "OK") << e.record.server.toStdString();
    EXPECT_EQ(w.app->session.results.size(), 6);
    EXPECT_EQ(w.log_text().count(QStringLiteral("suite du run sans réservation")), 1)
        << w.log_text().toStdString();

    ASSERT_TRUE(pg_->start()) << pg_->error().toStdString();
    ASSERT_TRUE(team.wait_sent(60000));
    // In the order written here: the servers that went side by side wrote in any order.
    QList<qint64> written;
    for (const JournalEntry& e : ours)
        written << e.id;
    std::sort(written.begin(), written.end());
    QStringList local_ids;
    for (qint64 id : written)
        local_ids << QString::number(id);
    EXPECT_EQ(sql(db, "SELECT local_id FROM team_results ORDER BY id"), local_ids);
    EXPECT_EQ(sql(db, "SELECT count(DISTINCT local_id), count(*) FILTER (WHERE status = 'OK') "
                      "FROM team_results"),
              QStringList{"6|6"});
}

// With the team's database away at GO the operator is asked; "Non", the default, starts
// nothing, "Oui" patches without claims; both answers are audited.
TEST(TeamPatchGo, UnreachableDatabaseIsTheOperatorsChoice) {
    const QStringList servers = server_names(2);
    PatchWindow w(servers);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario_for("yum", "check-update", {.out = YUM_OUT});
    for (const QString& s : servers)
        w.add(s);
    // Nothing listens on port 1: the connection is refused at once.
    w.app->session.settings.set(QStringLiteral("journal_url"),
                                QStringLiteral("postgresql://desk@127.0.0.1:1/team"));
    w.app->session.settings.set(QString::fromLatin1(TEAM_PASSWORD_KEY), PASSWORD);
    ASSERT_TRUE(apply_team(w.app->desk().team));

    QStringList asked;
    bool default_no = false;
    bool say_yes = false;
    ModalDriver driver([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->text() == UNREACHABLE_QUESTION) {
            asked << box->text();
            default_no = box->defaultButton() == box->button(QMessageBox::No);
            (say_yes ? box->button(QMessageBox::Yes) : box->defaultButton())->click();
            return;
        }
        apply_all(widget);
    });

    w.app->tab_patch->go_btn->click();
    drain_events();
    EXPECT_EQ(asked, QStringList{UNREACHABLE_QUESTION});
    EXPECT_TRUE(default_no);
    EXPECT_FALSE(w.app->session.running);
    EXPECT_TRUE(w.app->tab_patch->go_btn->isEnabled());
    EXPECT_EQ(w.app->desk().journal.store()->runs(std::nullopt).size(), 0);
    EXPECT_EQ(w.audit(QStringLiteral("TEAM_UNREACHABLE_GO")), QStringList{"non"});

    say_yes = true;
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(run_ended(w));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(yum_runs(w.peer), 2);
    ASSERT_EQ(w.app->session.results.size(), 2);
    for (const ServerRecord& r : w.app->session.results)
        EXPECT_EQ(r.status, "OK") << r.server.toStdString();
    EXPECT_FALSE(w.log_text().contains(QStringLiteral("réservation")));
    EXPECT_EQ(w.audit(QStringLiteral("TEAM_UNREACHABLE_GO")), (QStringList{"non", "oui"}));
}

// A server left to another desk counts as not patched everywhere the results are counted: the
// end-of-run summary and the report (apart from the KO), the weeks view (with the servers not
// reached), the tree (red).
TEST(TeamPatchCounts, BlockedIsNeverCountedOk) {
    ServerRecord blocked;
    blocked.server = QStringLiteral("srv01");
    blocked.status = QStringLiteral("BLOQUE");
    blocked.patch_status = QStringLiteral("BLOQUE");
    ServerRecord done = blocked;
    done.status = QStringLiteral("OK");
    done.patch_status = QStringLiteral("PATCHED");
    const ReportCounters c = count_report({blocked, done});
    EXPECT_EQ(c.total, 2);
    EXPECT_EQ(c.ok, 1);
    EXPECT_EQ(c.ko, 0);
    EXPECT_EQ(c.blocked, 1);
    EXPECT_EQ(c.patched, 1);
    EXPECT_EQ(report_row(blocked).tag, "ko");
    WeekEntry e;
    e.finished = true;
    e.status = blocked.status;
    e.patch_status = blocked.patch_status;
    EXPECT_EQ(week_outcome(e), WeekOutcome::Unreachable);
    EXPECT_EQ(tree_tag_for(blocked), "ko");
}
