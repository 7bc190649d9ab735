// Patch runs of desks that share a team journal, over the sshd peer and a real PostgreSQL
// server: two desks on the same servers at the same moment, or a few seconds apart, or across a
// restart of the database, patch each server once between them; a killed desk's servers are
// free again for the other; a dry run keeps no real run off a server; a database lost in the
// middle of a run stops nothing once the operator agreed, and gets every entry once it is back;
// a database away at GO is the operator's choice, told with its real cause.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/patching/patch_plan.h"
#include "core/reports/report_model.h"
#include "core/reports/week_stats.h"
#include "core/team/team_claims.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/team/team_desk.h"
#include "patching/patch_fixture.h"
#include "support/postgres_suite.h"

#ifndef TEAM_DESK_CHILD
#error "TEAM_DESK_CHILD must name the desk child program"
#endif

namespace {

const QString PASSWORD = QStringLiteral("mot-de-passe-équipe");
const QString UNREACHABLE_QUESTION =
    QStringLiteral("Journal d'équipe injoignable : patcher sans réservation ?");
const std::string YUM_OUT = "bash.x86_64   5.1.8-9.el9   baseos\n";
const std::string UPDATED = "Upgraded: bash-5.1.8-9.el9.x86_64\nComplete!\n";
// The real update's yum call, and the dry run's.
const QString UPDATE = QStringLiteral("update -y");
const QString CHECK = QStringLiteral("check-update");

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
                const QStringList& servers, int parallelism, bool real = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), PASSWORD);
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral(TEAM_DESK_CHILD),
                    {home_.path(), QString::number(peer.port()), peer.user(),
                     test_key_path(KeyType::Rsa), test_key_path(KeyType::Ed25519),
                     QStringLiteral("jean"), patcher, url, QString::number(parallelism),
                     servers.join(QLatin1Char(',')),
                     real ? QStringLiteral("real") : QStringLiteral("dry")});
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
        Database db(store(), test_deployment().admin_seed_password);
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

// The real updates run (`what` = UPDATE), or the dry runs' checks (CHECK).
int yum_runs(const SshdPeer& peer, const QString& what = UPDATE) {
    return static_cast<int>(peer.calls(QStringLiteral("yum")).filter(what).size());
}

class TeamPatchTest : public PostgresSuite {
protected:
    static QString fresh_database() {
        return PostgresSuite::fresh_database(QStringLiteral("patch"), PASSWORD);
    }
    QString url(const QString& db) const { return pg_->url(db, db); }
    int advisory_locks(const QString& db) const {
        return sql(db, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted "
                       "AND database = (SELECT oid FROM pg_database "
                       "WHERE datname = current_database())")
            .value(0)
            .toInt();
    }

    TempHome home_; // this process's deployment, to read the desks' stores
};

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
    peer.scenario_for("yum", UPDATE, {.out = UPDATED, .delay = 3});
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
        EXPECT_EQ(winner.patch_status, "PATCHED");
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
    peer.scenario_for("yum", UPDATE,
                      {.out = UPDATED, .run = "if [ -f \"$dir/slow\" ]; then sleep 15; fi"});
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

// The database stops in the middle of a real run: the servers in flight find their claims gone
// before their update, the operator is asked once whether the run goes on without claims, and
// on "Oui" it goes to its end (told once, then for each server); every result is in the desk's
// journal, and once the database is back every entry is in the team's journal exactly once, in
// the order written.
TEST_F(TeamPatchTest, DatabaseLostMidRunStopsNothing) {
    const QString db = fresh_database();
    const QStringList servers = server_names(6);
    PatchWindow w(servers);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario_for("yum", UPDATE, {.out = UPDATED, .delay = 0.5});
    for (const QString& s : servers)
        w.add(s);
    w.app->tab_patch->dryrun_check->setChecked(false);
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
    ASSERT_TRUE(run_ended(w, 180000));

    const QList<RunInfo> runs = journal.runs(std::nullopt);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].recorded, 6);
    const QList<JournalEntry> ours = journal.entries(runs[0].id);
    for (const JournalEntry& e : ours)
        EXPECT_EQ(e.record.status, "OK") << e.record.server.toStdString();
    EXPECT_EQ(w.app->session.results.size(), 6);
    const QString log = w.log_text();
    EXPECT_EQ(log.count(QStringLiteral("suite du run sans réservation")), 1) << log.toStdString();
    EXPECT_GE(log.count(QStringLiteral("Serveur patché sans réservation")), 1) << log.toStdString();
    EXPECT_EQ(w.audit(QStringLiteral("TEAM_LOST_GO")), QStringList{"oui"});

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

// The database restarts while two desks run on the same servers: the first desk's claims end
// with its session while its servers are on their way to the update, the second desk takes
// them, and the first desk, finding its claims gone before the update, leaves them to it with
// the other desk's name. Each server is updated once in all.
TEST_F(TeamPatchTest, DatabaseRestartedMidRunPatchesEachServerOnce) {
    const QString db = fresh_database();
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // The steps before the update take long enough for the restart to fall among them.
    peer.scenario("virt-what", {.out = "kvm\n", .delay = 8});
    peer.scenario_for("yum", UPDATE, {.out = UPDATED});
    const QStringList servers = server_names(6);
    DeskProcess a(peer, QStringLiteral("oPS-A"), url(db), servers, 6);
    DeskProcess b(peer, QStringLiteral("oPS-B"), url(db), servers, 6);
    ASSERT_EQ(a.line(), "ready");
    ASSERT_EQ(b.line(), "ready");
    a.go();
    ASSERT_TRUE(wait_until([&] { return advisory_locks(db) == 6; }, 60000));
    ASSERT_TRUE(pg_->stop_immediate());
    ASSERT_TRUE(pg_->start()) << pg_->error().toStdString();
    b.go();
    ASSERT_EQ(a.line(120000), "done");
    ASSERT_EQ(b.line(120000), "done");
    EXPECT_EQ(yum_runs(peer), 6);

    const QMap<QString, ServerRecord> ra = a.results();
    const QMap<QString, ServerRecord> rb = b.results();
    for (const QString& server : servers) {
        SCOPED_TRACE(server.toStdString());
        ASSERT_TRUE(ra.contains(server) && rb.contains(server));
        const bool a_has = ra[server].status == QLatin1String("OK");
        const ServerRecord& loser = a_has ? rb[server] : ra[server];
        EXPECT_EQ((a_has ? ra[server] : rb[server]).patch_status, "PATCHED");
        EXPECT_EQ(loser.status, "BLOQUE");
        const QString other = a_has ? QStringLiteral("oPS-A") : QStringLiteral("oPS-B");
        EXPECT_TRUE(loser.patch_detail.contains(other)) << loser.patch_detail.toStdString();
        // A desk that lost a claim it held says so in its log, naming the other desk.
        if (!a_has) {
            EXPECT_TRUE(a.patch_log().contains(
                QStringLiteral("réservation perdue, reprise par un autre poste — %1")
                    .arg(loser.patch_detail)))
                << a.patch_log().toStdString();
        }
    }
}

// Two desks press GO a few seconds apart on the same servers, taken in opposite orders: a
// server the other desk patched since this run's GO is not patched again, its result says who
// patched it and when, and it is counted apart from the failures.
TEST_F(TeamPatchTest, OverlappingRunsPatchEachServerOnce) {
    const QString db = fresh_database();
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    peer.scenario_for("yum", UPDATE, {.out = UPDATED, .delay = 1});
    const QStringList servers = server_names(6);
    QStringList reversed = servers;
    std::reverse(reversed.begin(), reversed.end());
    DeskProcess a(peer, QStringLiteral("oPS-A"), url(db), servers, 1);
    DeskProcess b(peer, QStringLiteral("oPS-B"), url(db), reversed, 1);
    ASSERT_EQ(a.line(), "ready");
    ASSERT_EQ(b.line(), "ready");
    a.go();
    ASSERT_TRUE(wait_until([&] { return yum_runs(peer) >= 1; }, 60000));
    b.go();
    ASSERT_EQ(a.line(120000), "done");
    ASSERT_EQ(b.line(120000), "done");
    EXPECT_EQ(yum_runs(peer), 6);

    const QMap<QString, ServerRecord> ra = a.results();
    const QMap<QString, ServerRecord> rb = b.results();
    const QString host = QSysInfo::machineHostName();
    int elsewhere = 0;
    for (const QString& server : servers) {
        SCOPED_TRACE(server.toStdString());
        ASSERT_TRUE(ra.contains(server) && rb.contains(server));
        const bool a_has = ra[server].status == QLatin1String("OK");
        const ServerRecord& loser = a_has ? rb[server] : ra[server];
        EXPECT_EQ((a_has ? ra[server] : rb[server]).patch_status, "PATCHED");
        const QString winner = a_has ? QStringLiteral("oPS-A") : QStringLiteral("oPS-B");
        if (loser.status == QLatin1String("BLOQUE"))
            continue;
        ++elsewhere;
        EXPECT_EQ(loser.status, "✅ DÉJÀ PATCHÉ");
        EXPECT_EQ(loser.patch_status, "DEJA_PATCHE");
        const QString said = QStringLiteral("Déjà patché par %1 sur %2 à ").arg(winner, host);
        EXPECT_TRUE(loser.patch_detail.startsWith(said)) << loser.patch_detail.toStdString();
        EXPECT_TRUE(
            QTime::fromString(loser.patch_detail.right(5), QStringLiteral("HH:mm")).isValid())
            << loser.patch_detail.toStdString();
    }
    // The desks meet in the middle, then each finds the rest done by the other.
    EXPECT_GE(elsewhere, 1);
    ResultList all;
    for (const ServerRecord& r : ra)
        all << r;
    const PatchSummary sum = summarize_results(all);
    EXPECT_EQ(sum.elsewhere + sum.ok + sum.ko + sum.blocked, 6);
    EXPECT_EQ(sum.elsewhere,
              static_cast<int>(std::count_if(ra.begin(), ra.end(), [](const ServerRecord& r) {
                  return r.patch_status == QLatin1String("DEJA_PATCHE");
              })));
}

// A dry run changes nothing on a server: while one runs on every server, another desk's real
// run patches them all, blocked by nothing.
TEST_F(TeamPatchTest, DryRunKeepsNoRealRunOff) {
    const QString db = fresh_database();
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    peer.scenario_for("yum", CHECK, {.out = YUM_OUT, .delay = 6});
    peer.scenario_for("yum", UPDATE, {.out = UPDATED});
    const QStringList servers = server_names(4);
    DeskProcess dry(peer, QStringLiteral("oPS-D"), url(db), servers, 4, false);
    DeskProcess real(peer, QStringLiteral("oPS-R"), url(db), servers, 4);
    ASSERT_EQ(dry.line(), "ready");
    ASSERT_EQ(real.line(), "ready");
    dry.go();
    ASSERT_TRUE(wait_until([&] { return yum_runs(peer, CHECK) == 4; }, 60000));
    EXPECT_EQ(advisory_locks(db), 0); // the simulation holds nothing
    real.go();
    ASSERT_EQ(real.line(), "done");
    ASSERT_EQ(dry.line(), "done");
    EXPECT_EQ(yum_runs(peer), 4);
    const QMap<QString, ServerRecord> results = real.results();
    ASSERT_EQ(results.keys(), servers);
    for (const ServerRecord& r : results)
        EXPECT_EQ(r.patch_status, "PATCHED")
            << r.server.toStdString() << " " << r.patch_detail.toStdString();
    EXPECT_TRUE(real.audit(QStringLiteral("PATCH_BLOCKED")).isEmpty());
}

// A server another desk patched earlier this week: its yum confirmation says who and when, and
// the operator decides (here: yes). One this desk never saw patched says nothing.
TEST_F(TeamPatchTest, ConfirmationSaysAnotherDeskPatchedThisWeek) {
    const QString db = fresh_database();
    const QStringList servers = server_names(2);
    PatchWindow w(servers);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario_for("yum", UPDATE, {.out = UPDATED});
    for (const QString& s : servers)
        w.add(s);
    w.app->tab_patch->dryrun_check->setChecked(false);
    w.app->session.settings.set(QStringLiteral("journal_url"), url(db));
    w.app->session.settings.set(QString::fromLatin1(TEAM_PASSWORD_KEY), PASSWORD);
    ASSERT_TRUE(apply_team(w.app->desk().team));
    ASSERT_TRUE(w.app->desk().team.claims()->reach().ok()); // the team's tables are made
    // Today, 00:00:30: earlier than GO, and always in this week.
    sql(db, "INSERT INTO team_runs (store_id, local_id, workstation, username, patcher, "
            "started_at, dry_run) VALUES ('s-c', 1, 'poste-C', 'paul', 'oPS-C', now(), false); "
            "INSERT INTO team_results (run_id, store_id, local_id, recorded_at, server, status, "
            "patch_status) VALUES ((SELECT id FROM team_runs), 's-c', 1, "
            "date_trunc('day', now()) + interval '30 seconds', 'SRV01.prod.example.test', 'OK', "
            "'PATCHED')");

    QMap<QString, QStringList> said; // server -> red lines of its confirmation
    ModalDriver driver([&](QWidget* widget) {
        if (auto* dlg = qobject_cast<YumConfirmDialog*>(widget)) {
            QString server;
            QStringList red;
            for (QLabel* l : dlg->findChildren<QLabel*>()) {
                if (l->text().startsWith(QStringLiteral("Serveur : ")))
                    server = l->text().mid(10);
                if (l->text().startsWith(QStringLiteral("⚠ Déjà patché")))
                    red << l->text();
            }
            said.insert(server, red);
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text().contains(QStringLiteral("Appliquer")) &&
                    !b->text().contains(QStringLiteral("TOUS")))
                    b->click();
            return;
        }
        apply_all(widget);
    });
    w.app->tab_patch->go_btn->click();
    ASSERT_TRUE(run_ended(w));
    ASSERT_EQ(said.keys(), servers);
    ASSERT_EQ(said[QStringLiteral("srv01")].size(), 1);
    EXPECT_TRUE(said[QStringLiteral("srv01")][0].startsWith(
        QStringLiteral("⚠ Déjà patché cette semaine par un autre poste : oPS-C sur poste-C le ")))
        << said[QStringLiteral("srv01")][0].toStdString();
    EXPECT_TRUE(said[QStringLiteral("srv02")].isEmpty());
    EXPECT_EQ(yum_runs(w.peer), 2); // the operator said yes to both
}

// With the team's database away at GO the operator is asked; "Non", the default, starts
// nothing, "Oui" patches without claims; both answers are audited.
TEST(TeamPatchGo, UnreachableDatabaseIsTheOperatorsChoice) {
    const QStringList servers = server_names(2);
    PatchWindow w(servers);
    ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
    w.peer.scenario_for("yum", UPDATE, {.out = UPDATED});
    for (const QString& s : servers)
        w.add(s);
    w.app->tab_patch->dryrun_check->setChecked(false);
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

// What GO says when the claims cannot be had: the database away is "injoignable", a password
// that is simply missing is named as such, and a dry run, which needs no claims, asks nothing
// and runs.
TEST_F(TeamPatchTest, GoNamesWhyThereAreNoClaims) {
    const QString db = fresh_database();
    const QString refused = QStringLiteral("postgresql://desk@127.0.0.1:1/team");
    const struct {
        const char* name;
        QString url;
        QString password;
        bool dry;
        QString question; // empty: none, and the run goes
    } cases[] = {
        {"database away", refused, PASSWORD, false, UNREACHABLE_QUESTION},
        {"password missing", url(db), QString(), false,
         QStringLiteral("Journal d'équipe inutilisable (mot de passe manquant) : patcher sans "
                        "réservation ?")},
        {"dry run, database away", refused, PASSWORD, true, QString()},
        {"dry run, password missing", url(db), QString(), true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList servers = server_names(1);
        PatchWindow w(servers);
        ASSERT_TRUE(w.peer.ok()) << w.peer.error().toStdString();
        w.peer.scenario_for("yum", CHECK, {.out = YUM_OUT});
        w.peer.scenario_for("yum", UPDATE, {.out = UPDATED});
        w.add(servers[0]);
        w.app->tab_patch->dryrun_check->setChecked(c.dry);
        w.app->session.settings.set(QStringLiteral("journal_url"), c.url);
        w.app->session.settings.set(QString::fromLatin1(TEAM_PASSWORD_KEY), c.password);
        ASSERT_TRUE(apply_team(w.app->desk().team));
        QStringList asked;
        ModalDriver driver([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->text().contains(QStringLiteral("sans réservation"))) {
                asked << box->text();
                box->button(QMessageBox::No)->click();
                return;
            }
            apply_all(widget);
        });
        w.app->tab_patch->go_btn->click();
        drain_events();
        if (c.question.isEmpty()) {
            ASSERT_TRUE(run_ended(w));
            EXPECT_TRUE(asked.isEmpty()) << asked.join(" / ").toStdString();
            EXPECT_EQ(yum_runs(w.peer, CHECK), 1);
        } else {
            EXPECT_EQ(asked, QStringList{c.question});
            EXPECT_FALSE(w.app->session.running);
            EXPECT_EQ(yum_runs(w.peer), 0);
        }
    }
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
