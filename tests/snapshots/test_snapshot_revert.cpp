// The return of a server to its snapshot of the day: the rules of the choice, then the look-up
// and the revert run against the vSphere simulator, with the test sshd standing for the
// reverted servers once they are back.
#include <QDateTime>
#include <QMutex>
#include <QTimeZone>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "core/base/settings.h"
#include "core/remote/tls_trust.h"
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_revert.h"
#include "core/snapshots/vsphere_client.h"
#include "core/team/team_claims.h"
#include "support/postgres_peer.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/vcsim_peer.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// ME is compared with the owner of a server's latest run, while ID is the part of a tool
// snapshot's name that marks its operator; the calls below take them as separate arguments.
const QString ME = QStringLiteral("jdupont");
const QString ID = QStringLiteral("jean");

// A tool snapshot name of `id` stamped at `day` 00:00 local time.
QString stamped(const QDate& day, const QString& id = ID) {
    return tool_snapshot_name(id, QDateTime(day, QTime(0, 0)));
}

// Follows the real clock because plan() looks up with the current date and time, so a name with a
// fixed date would not count as today's.
QString today_name(const QString& id = ID) {
    return stamped(QDate::currentDate(), id);
}

// Builds a snapshot without any server. The short `ref` is what the rule tests compare, and a
// snapshot given no creation time keeps an empty one, which a vCenter answer may also lead to.
SnapshotNode node(const QString& name, const QString& ref, QList<SnapshotNode> children = {},
                  std::optional<QDateTime> created = std::nullopt) {
    SnapshotNode n;
    n.ref = {QStringLiteral("VirtualMachineSnapshot"), ref};
    n.name = name;
    n.create_time = created;
    n.children = std::move(children);
    return n;
}

// ---- rules --------------------------------------------------------------------------------------

TEST(RevertRules, TodaysToolSnapshotOfThisOperatorIsTheLatestOfToday) {
    // The rule takes the day as an argument, so a fixed date makes every case independent of the
    // clock.
    const QDate today(2026, 3, 10);
    const QDateTime t9(today, QTime(9, 0));
    // In "the later of two of today" the stamps are 08:10, 14:05 and 11:00. The 14:05 one wins
    // although it is nested under the 08:10 one and listed before the 11:00 one, so neither depth
    // nor position in the tree decides. When two stamps are equal, the creation time does:
    // 09:00:30 beats 09:00:00. The "jeanne" case shows that an identifier which merely begins like
    // "jean" does not match.
    const struct {
        const char* what;
        SnapshotTree tree;
        const char* want; // ref, "" for none
    } cases[] = {
        {"none", {}, ""},
        {"yesterday's only", {node(stamped(today.addDays(-1)), "s1")}, ""},
        {"another operator's", {node(stamped(today, QStringLiteral("jeanne")), "s1")}, ""},
        {"a manual snapshot", {node(QStringLiteral("avant-migration"), "s1")}, ""},
        {"a child of an old one",
         {node(QStringLiteral("base"), "s1",
               {node(tool_snapshot_name(ID, QDateTime(today, QTime(8, 10))), "s2")})},
         "s2"},
        {"the later of two of today",
         {node(tool_snapshot_name(ID, QDateTime(today, QTime(8, 10))), "s1",
               {node(tool_snapshot_name(ID, QDateTime(today, QTime(14, 5))), "s2")}),
          node(tool_snapshot_name(ID, QDateTime(today, QTime(11, 0))), "s3")},
         "s2"},
        {"same stamp: the later creation",
         {node(tool_snapshot_name(ID, t9), "s1", {}, t9.toUTC()),
          node(tool_snapshot_name(ID, t9), "s2", {}, t9.addSecs(30).toUTC())},
         "s2"},
        {"identifier in another case", {node(stamped(today, QStringLiteral("JEAN")), "s1")}, "s1"},
    };
    for (const auto& c : cases) {
        // A result that may be empty: it is tested before its ref is read, and no snapshot at all
        // becomes the empty string that the table writes as "".
        const auto got = todays_tool_snapshot(c.tree, ID, today);
        EXPECT_EQ(got ? got->ref.value : QString(), QString::fromLatin1(c.want)) << c.what;
    }
}

// Runs one server at a time through plan_revert and checks that it lands in exactly one of the two
// lists, with its reason when left out or with the other operator's name when chosen.
TEST(RevertRules, PlanLeavesOutWithAReasonAndNamesAnotherOperatorsRun) {
    // The real time is needed here, since today_name() and the yesterday case are both counted
    // from the current date.
    const QDateTime now = QDateTime::currentDateTime();
    const SnapshotTree todays = {node(today_name(), "s1")};
    // An empty owner stands for a server with no known run; never01 shows that this names no other
    // operator.
    auto target = [](const char* server, bool physical, const char* owner = "") {
        RevertTarget t;
        t.record.server = QString::fromLatin1(server);
        t.record.is_physical = physical;
        t.latest_run_owner = QString::fromLatin1(owner);
        return t;
    };
    // A look-up that found the machine. The error is set beside a usable tree, so the bad01 case
    // shows that an error in reading snapshots wins over a snapshot that would otherwise be
    // chosen.
    auto found = [](const SnapshotTree& tree, const QString& error = {}) {
        MachineLookup l;
        l.vcenter = QStringLiteral("vc-gestion.test");
        l.vm = {{QStringLiteral("VirtualMachine"), QStringLiteral("vm-1")}, QStringLiteral("x")};
        l.snapshots = tree;
        l.error = error;
        return l;
    };
    // No machine found, and one vCenter that could not be asked. The reason must then name that
    // vCenter instead of saying the machine is on none of them.
    MachineLookup behind_down;
    behind_down.unreachable = {QStringLiteral("vc-metier.test")};
    // phy01 is given a look-up with a good snapshot, so only its physical flag can leave it out.
    // mine01's last run belongs to "JDupont" while ME is "jdupont": owners are compared without
    // regard to case, so no other operator is named.
    const struct {
        RevertTarget target;
        MachineLookup lookup;
        const char* reason; // "" when chosen
        const char* other_owner;
    } cases[] = {
        {target("phy01", true), found(todays), "serveur physique", ""},
        {target("gone01", false), MachineLookup{}, "VM non trouvée sur aucun vCenter", ""},
        {target("gone02", false), behind_down,
         "VM non trouvée (vCenter injoignable : vc-metier.test)", ""},
        {target("bad01", false), found(todays, QStringLiteral("Permission refusee")),
         "snapshots illisibles : Permission refusee", ""},
        {target("old01", false), found({node(stamped(QDate::currentDate().addDays(-1)), "s1")}),
         "aucun snapshot TEKO_jean du jour", ""},
        {target("mine01", false, "JDupont"), found(todays), "", ""},
        {target("never01", false), found(todays), "", ""},
        {target("theirs01", false, "mmartin"), found(todays), "", "mmartin"},
    };
    for (const auto& c : cases) {
        // A new plan for each case, because plan_revert adds to the plan it is given and the sizes
        // below are expected to be 1.
        RevertPlan plan;
        // The 7 is an arbitrary target index; it only has to come back unchanged in the left-out
        // entry, which is how a caller finds the target again.
        plan_revert(plan, 7, c.target, c.lookup, ID, ME, now);
        const QString server = c.target.record.server;
        if (*c.reason) {
            // A fatal check, since the lines after it read the first element and an empty list has
            // none.
            ASSERT_EQ(plan.left_out.size(), 1) << server.toStdString();
            EXPECT_TRUE(plan.chosen.isEmpty());
            // Reasons hold accented letters, so they are read as UTF-8; read as Latin-1, each
            // accented letter would become two characters and the comparison would fail.
            EXPECT_EQ(plan.left_out[0].reason, QString::fromUtf8(c.reason));
            EXPECT_EQ(plan.left_out[0].target, 7);
        } else {
            ASSERT_EQ(plan.chosen.size(), 1) << server.toStdString();
            EXPECT_EQ(plan.chosen[0].snapshot.ref.value, QStringLiteral("s1"));
            EXPECT_EQ(plan.chosen[0].other_owner, QString::fromLatin1(c.other_owner));
            EXPECT_EQ(plan.chosen[0].vcenter, QStringLiteral("vc-gestion.test"));
        }
    }
}

TEST(RevertRules, AgeAndConfirmationText) {
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0), QTimeZone::utc());
    // Ages are cut down to whole minutes, not rounded: 2 * 3600 + 5 * 60 + 59 = 7559 s gives "2 h
    // 05" and 59 s gives "0 min". From 3600 s on, the text switches to hours with two-digit
    // minutes. A creation 600 s in the future, as when two clocks disagree, gives "0 min" rather
    // than a negative age, and a missing creation time gives "?".
    const struct {
        std::optional<QDateTime> created;
        const char* text;
    } ages[] = {
        {now.addSecs(-59), "0 min"},    {now.addSecs(-45 * 60), "45 min"},
        {now.addSecs(-3600), "1 h 00"}, {now.addSecs(-(2 * 3600 + 5 * 60 + 59)), "2 h 05"},
        {now.addSecs(600), "0 min"},    {std::nullopt, "?"},
    };
    for (const auto& a : ages)
        EXPECT_EQ(revert_age_text(a.created, now), QString::fromLatin1(a.text)) << a.text;

    RevertPlan plan;
    RevertChoice a;
    a.server = QStringLiteral("srv01");
    a.snapshot = node(QStringLiteral("TEKO_jean_20260310_0810"), "s1", {}, now.addSecs(-3 * 3600));
    // Same snapshot on both servers, so their two lines may differ only by the server name and the
    // mention of the other operator's run.
    RevertChoice b = a;
    b.server = QStringLiteral("srv02");
    b.other_owner = QStringLiteral("mmartin");
    plan.chosen = {a, b};
    // Target index, server and reason; the index 3 does not appear in the question, only the other
    // two do.
    plan.left_out = {{3, QStringLiteral("phy01"), QStringLiteral("serveur physique")}};
    // Compared as one whole text, so the order of the parts, the blank lines between them and the
    // warning of lost changes are all fixed. The creation time lies 3 * 3600 s before now, hence
    // "3 h 00".
    EXPECT_EQ(revert_question(plan, now),
              QStringLiteral("Revenir au snapshot sur 2 serveur(s) ?\n\n"
                             "srv01 : TEKO_jean_20260310_0810 (il y a 3 h 00)\n"
                             "srv02 : TEKO_jean_20260310_0810 (il y a 3 h 00) — dernier run de "
                             "mmartin\n\n"
                             "Tout ce qui a changé sur ces VMs depuis le snapshot sera perdu.\n\n"
                             "Laissés de côté :\n"
                             "phy01 : serveur physique"));
}

// ---- against the simulator and the sshd ------------------------------------------------------

json vm_with(const QString& name, const std::vector<json>& snapshots, json extra = json::object()) {
    // Builds a machine that is on, then lays `extra` over it. Tests use this to pass the simulator
    // switches such as fail_revert.
    json vm = vcsim_vm(name, snapshots);
    vm["power"] = "poweredOn";
    // Merged last, so a key of `extra` replaces one already set, "power" included.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        vm[it.key()] = it.value();
    return vm;
}

// Today's tool snapshot with a later manual one under it: the machine's current snapshot is the
// manual one until the revert.
json patched_vm(const QString& name, json extra = json::object(), bool memory = false) {
    json snap = vcsim_snap(today_name(), 3 * 3600, {vcsim_snap(QStringLiteral("apres-patch"), 60)});
    // Decides what follows the revert: with memory the machine comes back running by itself,
    // without it the machine comes back off and has to be powered on.
    snap["memory"] = memory;
    return vm_with(name, {snap}, std::move(extra));
}

// Per server: its block of lines as handed over, and what the verification saw.
struct Seen {
    // Guards the lists and the map, which hooks fill from several servers' runs at once. The tests
    // read them without it, but only once the run has returned. The two counters are atomic and do
    // not need it.
    QMutex lock;
    QMap<QString, QStringList> blocks;
    QStringList loose; // lines outside any block
    // Each entry is the action, a space, then the details, for example "SNAPSHOT_REVERT srv01 |
    // name | OK".
    QStringList audits;
    QStringList verified;
    QStringList ended; // servers in the order their blocks came
    // Raised when a server starts and lowered when its block is handed over; `most` keeps the
    // highest value reached, which tells how many servers really ran side by side.
    std::atomic<int> running{0};
    std::atomic<int> most{0};
};

// The tests go through start(), plan(), then run_snapshot_revert with hooks(). Changes to access,
// ssh or targets must come after start(), which sets them, and changes that concern the choice
// must come before plan().
class RevertRun : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros leave the function with a plain return.
    // `task_delay_ms` is handed to the simulator to make its tasks last.
    void start(const std::vector<json>& vms, int task_delay_ms = 0) {
        ASSERT_TRUE(sshd.ok()) << sshd.error().toStdString();
        vc = std::make_unique<VcsimPeer>(
            VCSIM_CERT_NAMES[0], json{{"root", {vcsim_datacenter(QStringLiteral("DC1"), vms)}},
                                      {"task_delay_ms", task_delay_ms}});
        ASSERT_TRUE(vc->ok()) << vc->error().toStdString();
        QStringList names;
        // Names are taken from the machines themselves, so the targets and the SSH options follow
        // the same order as `vms`. Tests count on this when they index targets, choices and
        // outcomes.
        for (const json& vm : vms)
            names << QString::fromStdString(vm["name"].get<std::string>());
        access.hosts = {vc->endpoint()};
        access.user = QStringLiteral("admin");
        access.password = QStringLiteral("secret");
        access.identifier = ID;
        // The simulator's certificate is signed for the tests, so the client must be given the
        // test authority to accept it.
        access.options.ca_file = vcsim_certs().ca;
        access.options.resolve = {vc->resolve_entry()};
        access.options.connect_timeout_s = 5;
        access.options.task_poll_ms = 50;

        Settings settings(test_deployment());
        sshd.apply(settings);
        ssh.access.remote = remote_options(settings, test_deployment());
        ssh.access.pkey = load_key(settings.text(QStringLiteral("keyfile")));
        // Only the names listed here are led to the test sshd; a test makes a server silent by
        // leaving its name out. The known hosts file lives in the temporary home, away from the
        // user's own.
        ssh.access.ssh_options =
            sshd.options(home.file(QStringLiteral(".quillon_known_hosts")), names);
        // The second value bounds how long a reverted server is awaited over SSH; the test of the
        // silent server lowers it.
        ssh.wait = {50ms, 10s};
        for (const QString& n : names) {
            RevertTarget t;
            t.record.server = n;
            t.record.env = QStringLiteral("Recette");
            targets << t;
        }
    }

    // Hooks for lines outside any block and for audits. The look-up uses them as they are and
    // hooks() builds on them, so `seen.loose` holds the lines of both steps in order.
    SnapRunHooks plain_hooks() {
        SnapRunHooks h;
        h.log = [this](const QString& msg, const QString&) {
            QMutexLocker l(&seen.lock);
            seen.loose << msg;
        };
        h.audit = [this](const QString& action, const QString& details) {
            QMutexLocker l(&seen.lock);
            seen.audits << action + QStringLiteral(" ") + details;
        };
        // Nothing to record: no test here looks at the done marks.
        h.mark_done = [](int) {};
        return h;
    }

    // Adds to plain_hooks() the count of servers under way, the collection of their blocks, and a
    // verification that uses the SSH connection it is given.
    RevertHooks hooks() {
        RevertHooks h;
        h.run = plain_hooks();
        h.run.started = [this](const QString&) {
            const int now = ++seen.running;
            int most = seen.most;
            // Raises `most` to `now` without a lock. A failed exchange reloads `most`, so the loop
            // ends once this value is stored or another thread has stored one at least as high.
            // With `now` at 2 in one thread and 3 in another, if the 3 is stored first, the other
            // thread reads 3 and stops.
            while (now > most && !seen.most.compare_exchange_weak(most, now)) {
            }
        };
        // A server's lines arrive together at its end, so blocks cannot mix even when servers run
        // side by side. The order of these calls is the order in which servers finished.
        h.run.ended = [this](const QString& server, const QList<LogLine>& lines) {
            --seen.running;
            QMutexLocker l(&seen.lock);
            seen.ended << server;
            for (const LogLine& line : lines)
                seen.blocks[server] << line.msg;
        };
        // Runs a real command, so its echoed word in the block proves that the connection handed
        // over after the revert works. The line goes through `block` and therefore lands in the
        // server's own block.
        h.verify = [this](const RevertChoice& c, SshConnection& client, LogBlock& block) {
            const QString out = run_cmd(client, QStringLiteral("echo verification"), 10).out;
            block(QStringLiteral("  verifie : ") + out.trimmed(), QStringLiteral("info"));
            // Locked only after the command has returned, so a slow answer from one server does
            // not hold up the hooks of the others.
            QMutexLocker l(&seen.lock);
            seen.verified << c.server;
        };
        return h;
    }

    // Looks up the snapshots for the current targets. Each call asks the vCenter again, so a test
    // that changes the machines afterwards works against an older choice, as an operator would.
    RevertPlan plan() {
        return find_revert_snapshots(targets, access, ME, QDateTime::currentDateTime(),
                                     plain_hooks());
    }

    // Reads the simulator's present state on each call, hence different answers before and after a
    // revert. Gives a null value for an unknown name, and must not be called once `vc` has been
    // reset.
    json machine(const QString& name) const {
        for (const json& m : vc->state())
            if (m["name"] == name.toStdString())
                return m;
        return {};
    }

    // Gives the reference of the object each call was made on, not just a count. For
    // PowerOnVM_Task that is the machine, so a test can tell which one was started. Needs `vc`
    // alive, like machine().
    QStringList methods_called(const char* method) const {
        QStringList out;
        for (const json& c : vc->calls())
            if (c["method"] == method)
                out << QString::fromStdString(c["this"].get<std::string>());
        return out;
    }

    TempHome home;
    SshdPeer sshd;
    // Held by pointer so that a test can destroy the simulator during a run, which is how a
    // vCenter goes away here.
    std::unique_ptr<VcsimPeer> vc;
    VcenterAccess access;
    RevertSsh ssh;
    QList<RevertTarget> targets;
    Seen seen;
};

// The tasks last 500 ms, long enough for the three reverts to overlap when three places are given;
// with instant tasks the highest count could stay below 3.
TEST_F(RevertRun, ThreeMachinesSideBySideBackOnTheirSnapshotAndVerifiedInTheirBlock) {
    start({patched_vm(QStringLiteral("srv01")), patched_vm(QStringLiteral("srv02")),
           patched_vm(QStringLiteral("srv03"))},
          500);
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 3);
    ASSERT_TRUE(p.left_out.isEmpty());
    // Checked beforehand because the same field is compared after the run: the current snapshot
    // must first be the manual one for the change to mean anything.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(machine(p.chosen[i].server)["current_snapshot"], "apres-patch");

    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, hooks(), 3);

    EXPECT_EQ(seen.most.load(), 3); // all three at once
    ASSERT_EQ(outcomes.size(), 3);
    QStringList audits;
    for (const RevertChoice& c : p.chosen) {
        const json m = machine(c.server);
        EXPECT_EQ(m["current_snapshot"], today_name().toStdString()) << c.server.toStdString();
        EXPECT_EQ(m["power_state"], "poweredOn");
        const QStringList block = seen.blocks.value(c.server);
        EXPECT_EQ(block.value(0), QStringLiteral("\n── %1 — Retour au snapshot ──").arg(c.server));
        EXPECT_TRUE(
            block.contains(QStringLiteral("  Retour snapshot OK : %1 (vc-gestion)").arg(c.server)))
            << block.join('|').toStdString();
        EXPECT_TRUE(block.contains(QStringLiteral("  VM demarree")));
        // The verification title is the last line but one and the echoed word the last, so the
        // verification comes after the revert and the power-on.
        EXPECT_EQ(block.value(block.size() - 2),
                  QStringLiteral("\n── %1 — Vérification après retour snapshot ──").arg(c.server));
        EXPECT_EQ(block.last(), QStringLiteral("  verifie : verification"));
        audits << QStringLiteral("SNAPSHOT_REVERT %1 | %2 | OK").arg(c.server, today_name());
    }
    for (const RevertOutcome& o : outcomes)
        EXPECT_EQ(o.end, RevertOutcome::End::Answering);
    // Servers finish in no fixed order, so the audits are sorted before being compared; the
    // expected list already follows the server names.
    seen.audits.sort();
    EXPECT_EQ(seen.audits, audits);
    EXPECT_EQ(seen.verified.size(), 3);
    EXPECT_EQ(seen.loose.last(), QStringLiteral("Retours snapshot termines : 3/3 OK"));
}

// Covers three machines: without memory, with memory, and without memory but off before the
// revert. The last one is started too, so what counts is the snapshot's memory and not the earlier
// power state.
TEST_F(RevertRun, PowersOnOnlyAMachineWhoseSnapshotHeldNoMemory) {
    start(
        {patched_vm(QStringLiteral("nomem01")), patched_vm(QStringLiteral("mem01"), {}, true), [] {
             json vm = patched_vm(QStringLiteral("off01"));
             vm["power"] = "poweredOff";
             return vm;
         }()});
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 3);
    run_snapshot_revert(p, targets, access, ssh, hooks(), 1);

    const struct {
        const char* server;
        bool powered_on_here;
    } cases[] = {{"nomem01", true}, {"mem01", false}, {"off01", true}};
    // Holds machine references, which are compared with those of the plan rather than with server
    // names.
    const QStringList powered = methods_called("PowerOnVM_Task");
    for (int i = 0; i < 3; ++i) {
        const QString server = QString::fromLatin1(cases[i].server);
        // The table and the plan are read with the same index, so their order has to agree before
        // the other checks mean anything.
        ASSERT_EQ(p.chosen[i].server, server);
        EXPECT_EQ(powered.contains(p.chosen[i].vm.ref.value), cases[i].powered_on_here)
            << cases[i].server;
        // All three end up on, mem01 included, though no power-on was sent for it.
        EXPECT_EQ(machine(server)["power_state"], "poweredOn") << cases[i].server;
        EXPECT_EQ(seen.blocks.value(server).contains(QStringLiteral("  VM demarree")),
                  cases[i].powered_on_here);
    }
    EXPECT_EQ(seen.verified.size(), 3);
}

TEST_F(RevertRun, SnapshotDeletedAfterTheChoiceIsAKoAndNothingIsSent) {
    start({patched_vm(QStringLiteral("srv01"))});
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 1);
    {
        // A separate session deletes the chosen snapshot between the choice and the run. Waiting
        // for the task to succeed makes sure the snapshot is gone before the run starts.
        const TlsTrust trust(vcsim_certs().ca);
        VsphereClient client(vc->endpoint(), trust, access.options);
        ASSERT_EQ(client.retrieve_service_content(), QString());
        ASSERT_EQ(client.login(QStringLiteral("u"), QStringLiteral("p")), QString());
        MoRef task;
        ASSERT_EQ(client.remove_snapshot(p.chosen[0].snapshot.ref, &task), QString());
        ASSERT_EQ(client.wait_task(task).kind, TaskEnd::Kind::Success);
    }
    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, hooks(), 1);

    EXPECT_EQ(outcomes.value(0).end, RevertOutcome::End::NotReverted);
    EXPECT_TRUE(seen.blocks.value(QStringLiteral("srv01"))
                    .contains(QStringLiteral("  Retour snapshot KO : srv01 (snapshot %1 "
                                             "introuvable, supprime depuis le choix ?) — VM "
                                             "laissee en l'etat")
                                  .arg(today_name())))
        << seen.blocks.value(QStringLiteral("srv01")).join('|').toStdString();
    // The missing snapshot is noticed before any revert is sent, which is why the message can say
    // the machine was left as it was.
    EXPECT_TRUE(methods_called("RevertToSnapshot_Task").isEmpty());
    EXPECT_EQ(machine(QStringLiteral("srv01"))["power_state"], "poweredOn");
    EXPECT_EQ(seen.audits,
              QStringList{QStringLiteral("SNAPSHOT_REVERT srv01 | %1 | ECHEC").arg(today_name())});
    EXPECT_TRUE(seen.verified.isEmpty());
}

TEST_F(RevertRun, FailedAndEndlessTasksLeaveTheMachineAsItWasAndSaySo) {
    // With fail_revert the task ends in an error; with hang_revert it does not end, so only the
    // time limit stops the wait.
    start({patched_vm(QStringLiteral("ko01"), {{"fail_revert", true}}),
           patched_vm(QStringLiteral("slow01"), {{"hang_revert", true}})});
    // Set after start() so that it reaches the run; the same value appears in the message as
    // "apres 1 s".
    access.options.task_limit_s = 1;
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 2);
    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, hooks(), 1);

    // The two texts differ on purpose: a failed task leaves the machine as it was, while one past
    // its limit may still succeed on the vCenter, so its message promises nothing about the
    // machine.
    const struct {
        const char* server;
        QString line;
    } cases[] = {
        {"ko01", QStringLiteral("  Retour snapshot KO : ko01 (Le fichier de configuration de la VM "
                                "est verrouille) — VM laissee en l'etat")},
        {"slow01", QStringLiteral("  Retour snapshot KO : slow01 (tache non terminee apres 1 s) — "
                                  "rien d'autre n'est tente sur la VM, la tache peut encore "
                                  "aboutir sur le vCenter")},
    };
    for (int i = 0; i < 2; ++i) {
        const QString server = QString::fromLatin1(cases[i].server);
        // A task that never ended may still end: its outcome is unknown.
        EXPECT_EQ(outcomes.value(i).end,
                  i == 0 ? RevertOutcome::End::NotReverted : RevertOutcome::End::Unknown);
        const QStringList block = seen.blocks.value(server);
        EXPECT_TRUE(block.contains(cases[i].line)) << block.join('|').toStdString();
        // No wait for SSH begins unless the revert is known to have succeeded.
        EXPECT_FALSE(block.join('\n').contains(QStringLiteral("Attente"))) << cases[i].server;
        const json m = machine(server);
        EXPECT_EQ(m["current_snapshot"], "apres-patch");
        EXPECT_EQ(m["power_state"], "poweredOn");
    }
    EXPECT_TRUE(methods_called("PowerOnVM_Task").isEmpty());
    EXPECT_TRUE(seen.verified.isEmpty());
    seen.audits.sort();
    EXPECT_EQ(
        seen.audits,
        (QStringList{QStringLiteral("SNAPSHOT_REVERT ko01 | %1 | ECHEC").arg(today_name()),
                     QStringLiteral("SNAPSHOT_REVERT slow01 | %1 | INCONNU").arg(today_name())}));
    EXPECT_EQ(seen.loose.last(), QStringLiteral("Retours snapshot termines : 0/2 OK"));
}

// A machine another desk of the team is patching is not taken back under it: it is refused with
// that desk's name and left as it was; the other machine goes back, and its claim ends with it.
TEST_F(RevertRun, MachineAnotherDeskPatchesIsRefused) {
    PostgresPeer pg;
    ASSERT_TRUE(pg.ok()) << pg.error().toStdString();
    pg.add_desk_database(QStringLiteral("revert"), QStringLiteral("revert"),
                         QStringLiteral("pw-revert"));
    const TeamTarget team{pg.url(QStringLiteral("revert"), QStringLiteral("revert")),
                          QStringLiteral("pw-revert")};
    // Plays the other desk. It keeps srv01 claimed through the whole run, as it does not release
    // it.
    TeamClaims other(team,
                     {QStringLiteral("poste-B"), QStringLiteral("paul"), QStringLiteral("oPS-B")});
    ASSERT_EQ(other.claim(QStringLiteral("srv01")).outcome, Claim::Outcome::Granted);
    TeamClaims mine(team,
                    {QStringLiteral("poste-A"), QStringLiteral("jean"), QStringLiteral("oPS-A")});

    start({patched_vm(QStringLiteral("srv01")), patched_vm(QStringLiteral("srv02"))});
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 2);
    RevertHooks h = hooks();
    QStringList released;
    // A returned text refuses the server and becomes the reason in its block; an empty result lets
    // the revert go on. Here only a claim held by another desk refuses.
    h.claim = [&](const RevertChoice& c) -> std::optional<QString> {
        const Claim got = mine.claim(c.server);
        if (got.outcome == Claim::Outcome::Held)
            return claim_refused_text(got.holder);
        return std::nullopt;
    };
    h.release = [&](const RevertChoice& c) {
        mine.release(c.server);
        // Two servers may run at once, so the local list needs the same lock as the shared ones.
        QMutexLocker l(&seen.lock);
        released << c.server;
    };
    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, h, 2);

    EXPECT_EQ(outcomes.value(0).end, RevertOutcome::End::NotReverted);
    EXPECT_EQ(outcomes.value(1).end, RevertOutcome::End::Answering);
    const QStringList lines = seen.blocks.value(QStringLiteral("srv01"));
    // Matched on its beginning only, because the text goes on with the time the other desk's claim
    // started, which the test cannot foresee.
    EXPECT_EQ(lines
                  .filter(QStringLiteral("  Retour snapshot KO : srv01 (BLOQUE : En cours sur "
                                         "poste-B par oPS-B depuis "))
                  .size(),
              1)
        << lines.join('|').toStdString();
    EXPECT_EQ(methods_called("RevertToSnapshot_Task").size(), 1);
    // Release is called only for the server whose claim was granted: releasing srv01 would concern
    // a claim this desk does not have.
    EXPECT_EQ(released, QStringList{"srv02"});
    EXPECT_TRUE(mine.held().isEmpty());
}

// The vCenter takes the revert, then goes away before its task's state can be read: the machine
// may well be back on its snapshot, so nothing says it was left as it was.
TEST_F(RevertRun, VcenterGoneAfterTakingTheRevertLeavesItsOutcomeUnknown) {
    start({patched_vm(QStringLiteral("gone01"), {{"hang_revert", true}})});
    // Far longer than the test needs, so the unknown outcome can only come from the lost
    // connection and not from the time limit.
    access.options.task_limit_s = 60;
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 1);
    QList<RevertOutcome> outcomes;
    // The run blocks while it awaits the task, so it gets its own thread and this one can watch
    // the calls and drop the vCenter. `outcomes` is written there and read here only after the
    // join.
    std::thread run([&] { outcomes = run_snapshot_revert(p, targets, access, ssh, hooks(), 1); });
    bool taken = false;
    // Waits at most 400 * 25 ms = 10 s for the revert to reach the simulator, so a run that sends
    // nothing fails the test instead of hanging it.
    for (int i = 0; i < 400 && !taken; ++i) {
        taken = !methods_called("RevertToSnapshot_Task").isEmpty();
        if (!taken)
            std::this_thread::sleep_for(25ms);
    }
    // The answer naming the task is on its way back; then the connection drops while the task
    // is awaited.
    std::this_thread::sleep_for(300ms);
    vc.reset();
    run.join();
    // Checked after the join: leaving the function with a thread still joinable would end the
    // whole program.
    ASSERT_TRUE(taken);

    EXPECT_EQ(outcomes.value(0).end, RevertOutcome::End::Unknown);
    const QStringList block = seen.blocks.value(QStringLiteral("gone01"));
    bool told = false;
    for (const QString& line : block) {
        // The text in the parentheses depends on how the connection broke, so only the beginning
        // and the end of the line are compared.
        told = told || (line.startsWith(QStringLiteral("  Retour snapshot : gone01 (")) &&
                        line.endsWith(QStringLiteral(") — état inconnu : la tâche a pu aboutir — "
                                                     "vérifier la VM")));
        EXPECT_FALSE(line.contains(QStringLiteral("laissee en l'etat"))) << line.toStdString();
    }
    EXPECT_TRUE(told) << block.join('|').toStdString();
    EXPECT_FALSE(block.join('\n').contains(QStringLiteral("Attente")));
    EXPECT_TRUE(seen.verified.isEmpty());
    EXPECT_EQ(
        seen.audits,
        QStringList{QStringLiteral("SNAPSHOT_REVERT gone01 | %1 | INCONNU").arg(today_name())});
}

TEST_F(RevertRun, AServerSilentOverSshIsToldAndDoesNotHoldItsPlace) {
    start({patched_vm(QStringLiteral("mute01")), patched_vm(QStringLiteral("srv02"))});
    // Only srv02 reaches the sshd: mute01 never answers.
    ssh.access.ssh_options =
        sshd.options(home.file(QStringLiteral(".quillon_known_hosts")), {QStringLiteral("srv02")});
    // Shortened so the silent server is given up after 4 s, which the message words as "1 min".
    ssh.wait = {50ms, 4s};
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 2);
    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, hooks(), 1);

    EXPECT_EQ(outcomes.value(0).end, RevertOutcome::End::Silent);
    EXPECT_EQ(outcomes.value(1).end, RevertOutcome::End::Answering);
    const QStringList mute = seen.blocks.value(QStringLiteral("mute01"));
    EXPECT_EQ(mute.last(), QStringLiteral("  Serveur non revenu apres 1 min"))
        << mute.join('|').toStdString();
    // The revert itself succeeded; only the return over SSH is missing. That is why the audit
    // checks below expect OK for both servers while mute01's outcome is Silent.
    EXPECT_EQ(machine(QStringLiteral("mute01"))["current_snapshot"], today_name().toStdString());
    EXPECT_EQ(seen.verified, QStringList{QStringLiteral("srv02")});
    // One place: srv02 was reverted while mute01 was still awaited.
    EXPECT_EQ(seen.ended, (QStringList{QStringLiteral("srv02"), QStringLiteral("mute01")}));
    EXPECT_EQ(seen.audits.size(), 2);
    for (const QString& a : seen.audits)
        EXPECT_TRUE(a.endsWith(QLatin1String("| OK"))) << a.toStdString();
}

TEST_F(RevertRun, UnreachableVcenterAtRevertTimeIsAKo) {
    start({patched_vm(QStringLiteral("srv01"))});
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 1);
    vc.reset(); // the vCenter goes away between the confirmation and the revert
    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, hooks(), 1);
    EXPECT_EQ(outcomes.value(0).end, RevertOutcome::End::NotReverted);
    // Taken from the choice, since the messages name the vCenter where the machine was found at
    // look-up.
    const QString vc_host = p.chosen[0].vcenter;
    EXPECT_TRUE(seen.blocks.value(QStringLiteral("srv01"))
                    .contains(QStringLiteral("  Retour snapshot KO : srv01 (vCenter %1 "
                                             "injoignable) — VM laissee en l'etat")
                                  .arg(vc_host)));
    // The refused connection is told in the general log as well as in the server's block, because
    // it concerns the vCenter and not one machine.
    EXPECT_TRUE(
        seen.loose.contains(QStringLiteral("  vCenter %1 : CONNEXION REFUSEE").arg(vc_host)))
        << seen.loose.join('|').toStdString();
}

TEST_F(RevertRun, LookUpLeavesOutPhysicalMissingAndUndatedServersAndNamesOtherOperators) {
    start({patched_vm(QStringLiteral("srv01")),
           vm_with(QStringLiteral("old01"),
                   {vcsim_snap(stamped(QDate::currentDate().addDays(-1)), 86400)}),
           patched_vm(QStringLiteral("phy01"))});
    // phy01 does have a tool snapshot of today in the simulator, so only this flag can keep it
    // out.
    targets[2].record.is_physical = true; // never looked up, whatever the vCenter holds
    targets[0].latest_run_owner = QStringLiteral("mmartin");
    RevertTarget absent;
    absent.record.server = QStringLiteral("absent01");
    // Added to the targets but not to the simulator, so the look-up finds no machine of that name.
    targets << absent;
    vc->reset_stats();
    const RevertPlan p = plan();

    ASSERT_EQ(p.chosen.size(), 1);
    EXPECT_EQ(p.chosen[0].server, QStringLiteral("srv01"));
    EXPECT_EQ(p.chosen[0].snapshot.name, today_name());
    EXPECT_EQ(p.chosen[0].other_owner, QStringLiteral("mmartin"));
    EXPECT_FALSE(holds_memory(p.chosen[0].snapshot));
    QStringList left;
    for (const RevertSkip& s : p.left_out)
        left << s.server + QStringLiteral(" : ") + s.reason;
    // Left-out servers keep the order of the targets, with srv01 missing from the list because it
    // was chosen.
    EXPECT_EQ(left, (QStringList{QStringLiteral("old01 : aucun snapshot TEKO_jean du jour"),
                                 QStringLiteral("phy01 : serveur physique"),
                                 QStringLiteral("absent01 : VM non trouvée sur aucun vCenter")}));
    EXPECT_TRUE(vc->calls().empty()); // nothing but reads
}

TEST_F(RevertRun, StopStartsNoOtherServer) {
    start({patched_vm(QStringLiteral("srv01")), patched_vm(QStringLiteral("srv02"))});
    const RevertPlan p = plan();
    ASSERT_EQ(p.chosen.size(), 2);
    RevertHooks h = hooks();
    std::atomic<int> asked{0};
    // The counter gives its old value: the first question sees 0 and answers yes, the next sees 1
    // and answers no. With a single place, srv01 starts and srv02 is refused.
    h.run.may_start = [&asked] { return asked++ == 0; }; // STOP once the first has started
    const QList<RevertOutcome> outcomes = run_snapshot_revert(p, targets, access, ssh, h, 1);
    EXPECT_EQ(outcomes.value(0).end, RevertOutcome::End::Answering);
    EXPECT_EQ(outcomes.value(1).end, RevertOutcome::End::NotStarted);
    // Still on its manual snapshot, so a server that was not started was not touched on the
    // vCenter either.
    EXPECT_EQ(machine(QStringLiteral("srv02"))["current_snapshot"], "apres-patch");
    EXPECT_TRUE(
        seen.loose.contains(QStringLiteral("Retour snapshot arrete : srv02 non traite(s)")));
}

} // namespace
