// The snapshot check, creation and deletion of the main window against three simulated
// vCenters over TLS: what the panes say, what the records and the audit log keep, and what the
// vCenters end up holding.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "core/base/deployment.h"
#include "core/snapshots/snapshot_naming.h"
#include "patching/patch_fixture.h"
#include "support/log_pane.h"
#include "support/ssh_peers.h"
#include "support/vcsim_peer.h"

namespace {

using nlohmann::json;

// Ages are given to vcsim_snap in seconds. For instance 3 * DAY + 23 * HOUR is 259200 + 82800 =
// 342000 s, which the deletion run reports as 3 days, since it counts whole days.
constexpr qint64 MIN = 60;
constexpr qint64 HOUR = 3600;
constexpr qint64 DAY = 86400;

// One vCenter of the test: a simulator with this inventory, or (nullopt) a port where nothing
// listens.
using VcScenario = std::optional<json>;

// Wraps the machines in a single datacenter and returns the simulator's whole scenario. Settings
// of the vCenter itself (user, password, fail_inventory, task_delay_ms) are added by the tests at
// this top level, not on a machine. With no children it is a vCenter that answers but holds no
// machine, unlike nullopt, where the connection is refused.
json dc(const std::vector<json>& children) {
    return {{"root", json::array({vcsim_datacenter(QStringLiteral("DC1"), children)})}};
}

// Sets a fault switch on one machine, so its neighbours on the same vCenter keep behaving
// normally. The machine is taken by value: the caller's own object stays as it was.
json with_vm_flag(json vm, const char* flag) {
    vm[flag] = true;
    return vm;
}

// The main window on a temporary home and database, wired to three vCenters. The order of the
// members matters, since they are destroyed in reverse: the window goes before the database it was
// given by raw pointer, and the simulators and the home directory go last. Index i means the same
// vCenter in peers, hosts and the scenarios given to the constructor.
struct SnapWindow {
    TempHome home;
    std::vector<std::unique_ptr<VcsimPeer>> peers; // null where the vCenter is down
    QStringList hosts;
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    QuillonV2* app = nullptr;
    // Filled when a simulator fails to start. A constructor cannot use the ASSERT macros, so each
    // test that needs a simulator asserts that this is empty before anything else.
    QString error;

    // The simulators come first because their endpoints go into the deployment, which the
    // application receives when it is built. The session's settings and connection options are
    // then set on the finished application, before a test can start a run.
    explicit SnapWindow(const std::array<VcScenario, 3>& scenarios) {
        QStringList resolve;
        for (int i = 0; i < 3; ++i) {
            if (scenarios[i]) {
                // Each vCenter goes by the name at its index in VCSIM_CERT_NAMES. The run
                // therefore connects by name over TLS, and the resolve entry leads that name to
                // the local simulator.
                auto peer = std::make_unique<VcsimPeer>(VCSIM_CERT_NAMES[i], *scenarios[i]);
                if (!peer->ok())
                    error = peer->error();
                hosts << peer->endpoint();
                resolve << peer->resolve_entry();
                peers.push_back(std::move(peer));
            } else {
                const QString host =
                    QStringLiteral("%1:%2").arg(VCSIM_CERT_NAMES[i]).arg(free_loopback_port());
                hosts << host;
                resolve << host + QStringLiteral(":127.0.0.1");
                // The null entry keeps the later vCenters at their own index: without it, with the
                // first one down, peer(2) would no longer match hosts[2].
                peers.push_back(nullptr);
            }
        }
        Deployment d = test_deployment();
        // The order of this list is the order in which the vCenters are contacted and searched.
        // The tests rely on it when a machine exists on two of them.
        d.vsphere_hosts = hosts;
        d.vsphere_ca_file = vcsim_certs().ca;

        db = std::make_unique<Database>(home.file(QStringLiteral(".quillon.db")),
                                        d.admin_seed_password);
        root = std::make_unique<QMainWindow>();
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("jdupont"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        app = new QuillonV2(root.get(), db.get(), user, d);
        // The patcher differs on purpose from the logged-in username: the snapshot names carry
        // "jean", so a run that used the account name instead would miss every expected name.
        app->session.settings.set(QStringLiteral("patcher"), QStringLiteral("jean"));
        app->session.settings.set(QStringLiteral("vs_user"), QStringLiteral("admin"));
        // One server at a time unless a test asks for more: the runs as they always were.
        app->session.settings.set(QStringLiteral("parallelism"), 1);
        // The password contains &, < and >, which are markup in XML: the login request stays well
        // formed only if they are escaped.
        app->session.settings.set(QStringLiteral("_vs_pwd_session"), QStringLiteral("Pa55&<word>"));
        // Names are resolved through the entries collected above. The short task polling of 50 ms
        // keeps the runs quick, and the connection bound of 5 s keeps a silent peer from holding a
        // test up.
        app->session.vsphere_options.resolve = resolve;
        app->session.vsphere_options.connect_timeout_s = 5;
        app->session.vsphere_options.task_poll_ms = 50;
    }
    // A test that stops early on a failed ASSERT may leave a run going. It is waited for here,
    // while the database, the window and the simulators still exist.
    ~SnapWindow() { wait_runs(); }

    // Must not be called for a vCenter declared as nullopt: its pointer is null.
    VcsimPeer& peer(int i) { return *peers[i]; }

    // By default the server is one that every run takes up: selected, virtual and approved
    // ("oui"). The record is shared with the session, so a test can keep the returned pointer and
    // read snap_done from it after the run.
    ServerPtr add(const QString& name, bool selected = true, bool physical = false,
                  const QString& accord = QStringLiteral("oui")) {
        auto s = std::make_shared<ServerRecord>();
        s->server = name;
        s->accord = accord;
        s->selected = selected;
        s->is_physical = physical;
        app->session.servers << s;
        return s;
    }

    // Waits until no snapshot run is counted any more, then drains the event queue so that late
    // updates reach the panes before they are read. Returns false if a run is still going after
    // 120 s. It is called right after a run is started, so it needs the counter to be raised by
    // then; otherwise it would return at once.
    bool wait_runs() {
        const bool ended = wait_until([this] { return app->session.snapshot_runs == 0; }, 120000);
        drain_events();
        return ended;
    }

    // The check and the creation write to the patch pane, the deletion to the post pane; a test
    // must read the one that belongs to its run.
    QStringList patch_lines() const { return pane_texts(app->desk().logs.patch_log); }
    QStringList post_lines() const { return pane_texts(app->desk().logs.post_log); }

    // Details of the audit entries with this action, looked for in up to 1000 rows. Prepending
    // reverses the order in which get_logs gives them, so that the result reads in the order the
    // run wrote them.
    QStringList audit(const QString& action) const {
        QStringList out;
        for (const QVariantMap& row : db->get_logs(1000))
            if (row.value(QStringLiteral("action")).toString() == action)
                out.prepend(row.value(QStringLiteral("details")).toString());
        return out;
    }
};

// The names of a machine's snapshots on a peer, in pre-order.
QStringList snapshot_names(const VcsimPeer& peer, const QString& vm) {
    // The walk is a std::function because a lambda cannot call itself by name. A snapshot is added
    // before its children, so a parent always precedes them. The list is empty both for a machine
    // without snapshots and for a name the peer does not hold.
    QStringList out;
    std::function<void(const json&)> walk = [&](const json& list) {
        for (const json& s : list) {
            out << QString::fromStdString(s["name"].get<std::string>());
            walk(s["children"]);
        }
    };
    for (const json& m : peer.state())
        if (m["name"] == vm.toStdString())
            walk(m["snapshots"]);
    return out;
}

// ---- connection set -------------------------------------------------------------------------

TEST(SnapshotConnections, UnreachableAndRefusingVcentersAreReportedAndTheOthersUsed) {
    // Management down, business refusing our password, third one fine.
    json refusing = dc({vcsim_vm(QStringLiteral("vm01"))});
    // Same user as the window's but another password, so the connection succeeds and the login is
    // what fails. This vCenter also has a vm01, without a snapshot; since it cannot be read, it
    // must not count against the vm01 of the third one.
    refusing["user"] = "admin";
    refusing["password"] = "autre";
    // The dates inside the snapshot names are fixed text, whereas the age is counted back from the
    // present. The expected results hold only because recency is judged by the creation time and
    // not by the name.
    SnapWindow w({std::nullopt, refusing,
                  dc({vcsim_vm(QStringLiteral("vm01"),
                               {vcsim_snap(QStringLiteral("TEKO_jean_20261215_0600"), 10 * MIN)}),
                      vcsim_vm(QStringLiteral("vpweb01"))})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    const ServerPtr vm01 = w.add(QStringLiteral("vm01"));
    const ServerPtr vpweb = w.add(QStringLiteral("vpweb01"));

    w.app->snapshots->_prompt_vcenter_and_check_snaps();
    ASSERT_TRUE(w.wait_runs());
    const QString& g = w.hosts[0];
    const QString& m = w.hosts[1];
    const QString& a = w.hosts[2];
    // The whole pane is compared, so the order counts too: one line per vCenter, one per server
    // found, then the unreachable vCenters, the servers without a snapshot and the totals. Of the
    // 2 servers, vm01 is the 1 OK and vpweb01 the 1 missing.
    EXPECT_EQ(w.patch_lines(),
              (QStringList{
                  QStringLiteral("Verification snapshots (2 serveurs)..."),
                  QStringLiteral("  vCenter %1 : CONNEXION REFUSEE").arg(g),
                  QStringLiteral("  vCenter %1 : AUTHENTIFICATION ECHOUEE").arg(m),
                  QStringLiteral("  vCenter %1 : connecte").arg(a),
                  QStringLiteral("  ✅ Snapshot existant : vm01 (vc-annexe)"),
                  QStringLiteral("  ⚠ Pas de snapshot : vpweb01 (vc-annexe)"),
                  QStringLiteral("vCenter injoignables : %1, %2 — les VMs de ces vCenter n'ont "
                                 "pas pu etre verifiees")
                      .arg(g, m),
                  QStringLiteral("VMs sans snapshot : vpweb01"),
                  QStringLiteral("Bilan snapshots : 1 OK, 1 manquant(s) sur 2 serveur(s)"),
              }));
    EXPECT_TRUE(vm01->snap_done);
    EXPECT_FALSE(vpweb->snap_done);

    // The creation run announces each vCenter, then reports the same way.
    w.app->desk().logs.patch_log->clear();
    // This run opens its own session on the third vCenter. With the check before it, that makes
    // the two logouts expected further down. vm01 already has a snapshot 10 minutes old, so
    // vpweb01 is the one that gets a new one.
    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    const QStringList lines = w.patch_lines();
    // Seven lines: the title, then an announcement and a result for each of the three vCenters.
    EXPECT_EQ(lines.mid(0, 7),
              (QStringList{QStringLiteral("Creation snapshots (2 serveurs)..."),
                           QStringLiteral("Connexion vCenter : %1").arg(g),
                           QStringLiteral("  vCenter %1 : CONNEXION REFUSEE").arg(g),
                           QStringLiteral("Connexion vCenter : %1").arg(m),
                           QStringLiteral("  vCenter %1 : AUTHENTIFICATION ECHOUEE").arg(m),
                           QStringLiteral("Connexion vCenter : %1").arg(a),
                           QStringLiteral("  vCenter %1 : connecte").arg(a)}));
    EXPECT_TRUE(lines.contains(QStringLiteral("  Snapshot OK : vpweb01 (vc-annexe)")));
    // Every session that was opened is closed again.
    EXPECT_EQ(w.peer(2).methods().value("Logout", 0), 2);
    // The password appears nowhere the operator or the audit log could read it.
    EXPECT_FALSE(w.app->desk().logs.patch_log->toPlainText().contains(QLatin1String("Pa55")));
    for (const QVariantMap& row : w.db->get_logs(1000))
        EXPECT_FALSE(
            row.value(QStringLiteral("details")).toString().contains(QLatin1String("Pa55")));
}

// ---- check ----------------------------------------------------------------------------------

TEST(SnapshotCheck, OnlyRecentSnapshotsOfThisOperatorMarkAServerAndTheFirstVcenterDecides) {
    // Each machine tests one rule. At 59 minutes a snapshot is recent, at 60 it no longer is. A
    // recent one counts even as the child of an old one. JEANNE begins with "jean" but is another
    // operator, so the identifier must match whole. vmfirst has no snapshot on the first vCenter
    // and a recent one on the second: the first decides, and it is reported as missing. vmsecond
    // exists on the second only and is found there.
    const QString own = QStringLiteral("TEKO_jean_20261215_0500");
    SnapWindow w(
        {dc({vcsim_vm(QStringLiteral("vm59"), {vcsim_snap(own, 59 * MIN)}),
             vcsim_vm(QStringLiteral("vm60"), {vcsim_snap(own, 60 * MIN)}),
             vcsim_vm(QStringLiteral("vmchild"), {vcsim_snap(QStringLiteral("avant-migration"),
                                                             9 * DAY, {vcsim_snap(own, 5 * MIN)})}),
             vcsim_vm(QStringLiteral("vmjeanne"),
                      {vcsim_snap(QStringLiteral("TEKO_JEANNE_20261215_0500"), 5 * MIN)}),
             vcsim_vm(QStringLiteral("vmfirst"))}),
         dc({vcsim_vm(QStringLiteral("vmfirst"), {vcsim_snap(own, 5 * MIN)}),
             vcsim_vm(QStringLiteral("vmsecond"), {vcsim_snap(own, 5 * MIN)})}),
         dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    const QStringList names = {QStringLiteral("vm59"),    QStringLiteral("vm60"),
                               QStringLiteral("vmchild"), QStringLiteral("vmjeanne"),
                               QStringLiteral("vmfirst"), QStringLiteral("vmsecond"),
                               QStringLiteral("vmabsent")};
    QList<ServerPtr> recs;
    for (const QString& n : names)
        recs << w.add(n, /*selected=*/false); // selected or not, every approved VM is checked
    // Physical and unapproved servers stay out of the check, even when selected. They are not put
    // in recs, and the totals below speak of 7 servers although the session holds 9.
    w.add(QStringLiteral("vmphys"), true, /*physical=*/true);
    w.add(QStringLiteral("vmnon"), true, false, QStringLiteral("non"));

    w.app->snapshots->_prompt_vcenter_and_check_snaps();
    ASSERT_TRUE(w.wait_runs());
    QStringList done;
    for (const ServerPtr& s : recs)
        if (s->snap_done)
            done << s->server;
    EXPECT_EQ(done, (QStringList{QStringLiteral("vm59"), QStringLiteral("vmchild"),
                                 QStringLiteral("vmsecond")}));
    const QStringList lines = w.patch_lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("  ⚠ Pas de snapshot : vmfirst (vc-gestion)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  ✅ Snapshot existant : vmsecond (vc-metier)")));
    // A machine found on no vCenter gets no line of its own. The colon in the searched text
    // matters: the summary does name vmabsent, but after a comma.
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QLatin1String(": vmabsent")));
    // The missing servers are listed in the order they were added, wherever they were found or
    // not: 3 + 4 = 7.
    EXPECT_EQ(
        lines.mid(lines.size() - 2),
        (QStringList{QStringLiteral("VMs sans snapshot : vm60, vmjeanne, vmfirst, vmabsent"),
                     QStringLiteral("Bilan snapshots : 3 OK, 4 manquant(s) sur 7 serveur(s)")}));
    // The snapshot trees of every matched machine of a vCenter came in one request.
    EXPECT_EQ(w.peer(0).methods().value("RetrievePropertiesEx", 0), 2);
}

// The check after a load is tested through its password prompt. The password is cleared, so a
// check that starts has to open a dialog, which the driver counts and closes.
TEST(SnapshotCheck, ScheduledAfterALoadOnlyWithAnApprovedVirtualServer) {
    SnapWindow w({dc({}), dc({}), dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    w.app->session.settings.set(QStringLiteral("_vs_pwd_session"),
                                QString()); // a prompt would show
    int prompts = 0;
    ModalDriver driver([&prompts](QWidget* dlg) {
        ++prompts;
        dlg->close();
    });

    w.add(QStringLiteral("phys01"), true, /*physical=*/true);
    w.add(QStringLiteral("vm02"), true, false, QStringLiteral("non"));
    w.app->tab_servers->_schedule_snapshot_check();
    // The predicate never holds, so this waits the full 600 ms, giving a check scheduled by
    // mistake the time to show its prompt. Testing the count at once would prove nothing, as the
    // check is deferred.
    wait_until([] { return false; }, 600);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(w.app->desk().logs.patch_log->toPlainText(), QString());

    // The first server that is both virtual and approved. phys01 fails the first condition and
    // vm02 the second, so this one alone brings the prompt up.
    w.add(QStringLiteral("vm03"));
    w.app->tab_servers->_schedule_snapshot_check();
    ASSERT_TRUE(wait_until([&prompts] { return prompts == 1; }, 5000));
    drain_events();
    // Closing the prompt counts as a refusal: the check says that it is skipped and no vCenter is
    // contacted.
    EXPECT_EQ(w.patch_lines(), QStringList{QStringLiteral(
                                   "Verification snapshot ignoree (pas de credentials vCenter)")});
}

// ---- creation -------------------------------------------------------------------------------

TEST(SnapshotCreation, OneNamedSnapshotPerServerWithAuditAndFailedTasksReported) {
    // Covers each outcome a server can have: created, refused by the vCenter, already recent,
    // physical, absent and not selected. The recent snapshot is named with JEAN in capitals while
    // the patcher is jean, so the comparison has to ignore case.
    SnapWindow w({dc({vcsim_vm(QStringLiteral("vmok01")),
                      with_vm_flag(vcsim_vm(QStringLiteral("vmko01")), "fail_create"),
                      vcsim_vm(QStringLiteral("vmrecent"),
                               {vcsim_snap(QStringLiteral("TEKO_JEAN_20261215_0500"), 2 * MIN)})}),
                  dc({}), dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    const ServerPtr ok = w.add(QStringLiteral("vmok01"));
    const ServerPtr ko = w.add(QStringLiteral("vmko01"));
    const ServerPtr recent = w.add(QStringLiteral("vmrecent"));
    const ServerPtr phys = w.add(QStringLiteral("phys01"), true, /*physical=*/true);
    const ServerPtr absent = w.add(QStringLiteral("vmabsent"));
    w.add(QStringLiteral("vmunselected"), false);

    // The name contains the minute of the run. Taking the time on both sides lets the test accept
    // either name if the minute changes while the run is going.
    const QDateTime before = QDateTime::currentDateTime();
    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    const QDateTime after = QDateTime::currentDateTime();

    // One name for the run, of this operator and minute.
    const QStringList made = snapshot_names(w.peer(0), QStringLiteral("vmok01"));
    // Must stop the test here if it fails, as made[0] below needs an element.
    ASSERT_EQ(made.size(), 1);
    const QString name = made[0];
    EXPECT_TRUE(name == tool_snapshot_name(QStringLiteral("jean"), before) ||
                name == tool_snapshot_name(QStringLiteral("jean"), after))
        << name.toStdString();
    // Creation requests that reached the simulator. The one for vmko01 is among them, because it
    // is the task that fails, not the request.
    const json calls = w.peer(0).calls();
    ASSERT_EQ(calls.size(), 2u); // vmok01 and vmko01; vmrecent already had one
    for (const json& c : calls) {
        const QString body = QString::fromStdString(c["body"].get<std::string>());
        EXPECT_TRUE(body.contains(QStringLiteral("<name>%1</name>").arg(name)));
        EXPECT_TRUE(
            body.contains(QStringLiteral("<description>Pre-patch automatique %1</description>")
                              .arg(before.date().toString(Qt::ISODate))));
        // Without memory and without quiescing: the snapshot holds the disks alone, and the guest
        // system is not asked to flush its file systems.
        EXPECT_TRUE(body.contains(QLatin1String("<memory>false</memory><quiesce>false</quiesce>")));
    }

    // snap_done means that a recent snapshot exists, not that this run made it: vmrecent is marked
    // without a new one. A failed task, a physical server and an absent machine leave it false.
    EXPECT_TRUE(ok->snap_done);
    EXPECT_FALSE(ko->snap_done);
    EXPECT_TRUE(recent->snap_done);
    EXPECT_FALSE(phys->snap_done);
    EXPECT_FALSE(absent->snap_done);
    // An entry is written for each attempt, failed ones included. vmrecent, phys01 and vmabsent
    // had none and leave no trace in the audit log.
    EXPECT_EQ(w.audit(QStringLiteral("SNAP_CREATE")),
              (QStringList{QStringLiteral("vmok01 | %1 | OK").arg(name),
                           QStringLiteral("vmko01 | %1 | ECHEC").arg(name)}));
    // The first 7 lines are the title and two lines for each of the three vCenters. In the total,
    // the 2 are vmok01 and vmrecent; the 5 are all the selected servers, including phys01, which
    // has no line of its own.
    EXPECT_EQ(w.patch_lines().mid(7),
              (QStringList{
                  QStringLiteral("  Snapshot OK : vmok01 (vc-gestion)"),
                  QStringLiteral("  Snapshot KO : vmko01 (Espace disque insuffisant sur la banque "
                                 "de donnees)"),
                  QStringLiteral("  Snapshot recent existant : vmrecent (vc-gestion)"),
                  QStringLiteral("  VM non trouvee sur aucun vCenter : vmabsent"),
                  QStringLiteral("Snapshots terminés : 2/5 OK"),
              }));

    // A second click creates nothing more and counts the same servers as done.
    w.app->desk().logs.patch_log->clear();
    // click() does nothing on a disabled button, so it is enabled first, whatever state the run
    // before left it in.
    w.app->tab_servers->btn_snap->setEnabled(true);
    w.app->tab_servers->btn_snap->click();
    ASSERT_TRUE(w.wait_runs());
    // 2 requests from the first run and 1 from this one. vmok01 now has the snapshot made a moment
    // ago and is treated as recent.
    EXPECT_EQ(w.peer(0).calls().size(), 3u); // only vmko01 is tried again
    EXPECT_TRUE(w.patch_lines().contains(QStringLiteral("Snapshots terminés : 2/5 OK")));
}

// The management vCenter answers the login but not the inventory read: it says so once, with the
// error, and is left out of the run as an unreachable one is (the search goes on to the next).
TEST(SnapshotCreation, UnreadableInventoryLeavesThatVcenterOutOfTheRun) {
    json gestion = dc({vcsim_vm(QStringLiteral("srv01"))});
    gestion["fail_inventory"] = true;
    // srv01 exists on both vCenters. The first would normally decide, so a snapshot found on the
    // second shows that the search really went past the first.
    SnapWindow w({gestion, dc({vcsim_vm(QStringLiteral("srv01"))}), dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    const ServerPtr srv = w.add(QStringLiteral("srv01"));

    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    const QStringList lines = w.patch_lines();
    QStringList about_gestion;
    // The prefix begins with two spaces, which leaves out the "Connexion vCenter :" announcement.
    // A single match then also means that this vCenter was not reported as connected as well.
    for (const QString& l : lines)
        if (l.startsWith(QStringLiteral("  vCenter ") + w.hosts[0]))
            about_gestion << l;
    ASSERT_EQ(about_gestion.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(about_gestion[0].startsWith(
        QStringLiteral("  vCenter %1 : ERREUR — inventaire illisible : ").arg(w.hosts[0])))
        << about_gestion[0].toStdString();
    // The cause given by the failed read must be carried into the line, not just the fact that the
    // inventory is unreadable.
    EXPECT_TRUE(about_gestion[0].contains(QStringLiteral("Le delai de lecture")));
    EXPECT_EQ(snapshot_names(w.peer(1), QStringLiteral("srv01")).size(), 1);
    EXPECT_TRUE(srv->snap_done);
}

// Only one vCenter is reachable: the same failure leaves no vCenter to search, and the check
// names it among the unreachable ones.
TEST(SnapshotCheck, UnreadableInventoryIsNamedAsUnreachable) {
    json gestion = dc({vcsim_vm(QStringLiteral("srv01"))});
    gestion["fail_inventory"] = true;
    SnapWindow w({gestion, std::nullopt, std::nullopt});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    w.add(QStringLiteral("srv01"));
    w.app->snapshots->_prompt_vcenter_and_check_snaps();
    ASSERT_TRUE(w.wait_runs());
    const QString text = w.patch_lines().join('\n');
    EXPECT_TRUE(text.contains(QStringLiteral("vCenter injoignables : %1").arg(w.hosts[0])))
        << text.toStdString();
    // Nothing could be read about srv01, so it must not be declared without a snapshot: that would
    // state as a fact something no vCenter confirmed.
    EXPECT_FALSE(text.contains(QStringLiteral("Pas de snapshot")));
}

// The `snapshot` property of a machine comes back in a missing set: not "no snapshot", an error
// for that server, and no snapshot is made.
TEST(SnapshotCreation, SnapshotPropertyInAMissingSetIsAnError) {
    // The fault is on the machine and not on the vCenter: login and inventory work, and only the
    // reading of this machine's snapshots fails.
    SnapWindow w({dc({with_vm_flag(vcsim_vm(QStringLiteral("srv01")), "snapshot_missing")}), dc({}),
                  dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    const ServerPtr srv = w.add(QStringLiteral("srv01"));

    w.app->snapshots->_prompt_vcenter_and_check_snaps();
    ASSERT_TRUE(w.wait_runs());
    const QString check = w.patch_lines().join('\n');
    EXPECT_FALSE(check.contains(QStringLiteral("Pas de snapshot"))) << check.toStdString();
    EXPECT_TRUE(check.contains(QStringLiteral("  srv01 : snapshots illisibles")));

    // Emptied so that the same message, expected again at the end, can only come from the creation
    // run.
    w.app->desk().logs.patch_log->clear();
    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    // No creation request was sent. Creating one here could duplicate a recent snapshot that the
    // run was unable to see.
    EXPECT_TRUE(w.peer(0).calls().empty());
    EXPECT_FALSE(srv->snap_done);
    EXPECT_TRUE(
        w.patch_lines().join('\n').contains(QStringLiteral("  srv01 : snapshots illisibles")));
}

// The task of vmslow never ends. With one server at a time, vmnext is reached only if the wait for
// that task is given up.
TEST(SnapshotCreation, AnEndlessTaskStopsAtTheBoundAndTheRunGoesOn) {
    SnapWindow w({dc({with_vm_flag(vcsim_vm(QStringLiteral("vmslow")), "hang_create"),
                      vcsim_vm(QStringLiteral("vmnext"))}),
                  dc({}), dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    // Bounds the wait for a single task, not the whole run. One second is enough here because a
    // normal task ends well within it.
    w.app->session.vsphere_options.task_limit_s = 1;
    const ServerPtr slow = w.add(QStringLiteral("vmslow"));
    const ServerPtr next = w.add(QStringLiteral("vmnext"));
    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    const QStringList lines = w.patch_lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("  Snapshot KO : vmslow (timeout)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  Snapshot OK : vmnext (vc-gestion)")));
    EXPECT_FALSE(slow->snap_done);
    EXPECT_TRUE(next->snap_done);
    // The task that was given up is audited as well as the successful one.
    EXPECT_EQ(w.audit(QStringLiteral("SNAP_CREATE")).size(), 2);
}

// Six machines whose snapshot tasks take 1.5 s each, three at a time: all six are taken in
// about two rounds, never more than three tasks at once, each server's line as it ends.
TEST(SnapshotCreation, TasksRunSideBySideUpToTheParallelism) {
    std::vector<json> vms;
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names << QStringLiteral("vmpar%1").arg(i);
        vms.push_back(vcsim_vm(names.last()));
    }
    json scenario = dc(vms);
    // Set on the vCenter, so the delay applies to every task it runs.
    scenario["task_delay_ms"] = 1500;
    SnapWindow w({scenario, dc({}), dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    // Replaces the value of 1 set by the constructor; with that one the six tasks would take at
    // least 6 x 1.5 = 9 s and fail the upper bound.
    w.app->session.settings.set(QStringLiteral("parallelism"), 3);
    for (const QString& n : names)
        w.add(n);
    QElapsedTimer t;
    t.start();
    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    const qint64 took = t.elapsed();

    // Two rounds at least (never more than three tasks at once), and under the 9 s that the six
    // tasks take one after the other.
    EXPECT_GE(took, 3000);
    EXPECT_LT(took, 9000);
    for (const ServerPtr& s : w.app->session.servers)
        EXPECT_TRUE(s->snap_done) << s->server.toStdString();
    EXPECT_EQ(w.audit(QStringLiteral("SNAP_CREATE")).size(), 6);
    const QStringList lines = w.patch_lines();
    // Tasks that run together may end in any order, so each line is counted instead of comparing
    // the whole list. Exactly one also rules out a line reported twice.
    for (const QString& n : names)
        EXPECT_EQ(lines.count(QStringLiteral("  Snapshot OK : %1 (vc-gestion)").arg(n)), 1);
    EXPECT_EQ(lines.last(), QStringLiteral("Snapshots terminés : 6/6 OK"));
}

// First both credentials are missing and are typed in, then the password alone is missing and its
// prompt is closed.
TEST(SnapshotCreation, PromptsForWhatIsMissingAndNothingWhenCancelled) {
    SnapWindow w({dc({vcsim_vm(QStringLiteral("vm01"))}), dc({}), dc({})});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    w.app->session.settings.set(QStringLiteral("vs_user"), QString());
    w.app->session.settings.set(QStringLiteral("_vs_pwd_session"), QString());
    w.add(QStringLiteral("vm01"));

    QStringList asked;
    const QStringList answers = {QStringLiteral("admin"), QStringLiteral("  Pa55&<word>  ")};
    // Both prompts use the same dialog, with a masked entry, the user name included. The answer is
    // chosen by the number of prompts so far; value() gives an empty string past the end, so an
    // unexpected third prompt shows up in the comparison below instead of crashing.
    ModalDriver driver([&](QWidget* dlg) {
        const auto labels = dlg->findChildren<QLabel*>();
        asked << (labels.isEmpty() ? QString() : labels.first()->text());
        auto* entry = dlg->findChild<QLineEdit*>(QStringLiteral("password_entry"));
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        entry->setText(answers.value(asked.size() - 1));
        // Emits the signal that the Enter key would, which accepts the dialog without a simulated
        // key press.
        QMetaObject::invokeMethod(entry, "returnPressed");
    });
    w.app->snapshots->_take_snapshots();
    ASSERT_TRUE(w.wait_runs());
    // The user comes first because the password prompt shows that name.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Utilisateur vCenter :"),
                                  QStringLiteral("Mot de passe vCenter (admin) :")}));
    EXPECT_EQ(w.app->session.settings.text(QStringLiteral("vs_user")), QStringLiteral("admin"));
    EXPECT_TRUE(w.patch_lines().contains(QStringLiteral("  Snapshot OK : vm01 (vc-gestion)")));

    // Known now: no prompt. A cancelled prompt connects to nothing.
    w.app->session.settings.set(QStringLiteral("_vs_pwd_session"), QString());
    w.app->desk().logs.patch_log->clear();
    // The handler is replaced while the driver stays in place, and asked goes on growing: two
    // prompts before and this one make 3.
    driver.set_handler([&](QWidget* dlg) {
        asked << QStringLiteral("cancelled");
        dlg->close();
    });
    w.app->snapshots->_take_snapshots();
    // No run starts after a refusal, so there is nothing to wait for beyond the pending events.
    drain_events();
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(w.patch_lines(),
              QStringList{QStringLiteral("Snapshot annule (pas de credentials vCenter)")});
}

// ---- deletion -------------------------------------------------------------------------------

TEST(SnapshotDeletion, OldSnapshotsOfThisOperatorOnlyChildrenKept) {
    // The limit is more than 3 whole days. mine3, at 3 days and 23 hours, still counts as 3 and is
    // kept; mine4, at 4 days, goes. child is recent and sits under mine4, so it must survive its
    // parent. broken is old and written with a capital J: it belongs to this operator all the
    // same, but its removal fails.
    const QString mine3 = QStringLiteral("TEKO_jean_20261211_0700");
    const QString mine4 = QStringLiteral("TEKO_jean_20261210_0600");
    const QString child = QStringLiteral("TEKO_jean_20261215_0500");
    const QString broken = QStringLiteral("TEKO_Jean_20261201_0600");
    // vm01 is on the first vCenter without a snapshot, and on the second as vm01.prod with an old
    // one. The deletion goes through every reachable vCenter and matches the name with its domain
    // too, whereas the check stops at the first vCenter that has the machine.
    SnapWindow w({dc({vcsim_vm(QStringLiteral("vm01")), // no snapshot here: the search goes on
                      vcsim_vm(QStringLiteral("vm02"),
                               {vcsim_snap(QStringLiteral("avant-migration"), 20 * DAY),
                                vcsim_snap(mine3, 3 * DAY + 23 * HOUR),
                                vcsim_snap(mine4, 4 * DAY, {vcsim_snap(child, 5 * MIN)}),
                                vcsim_snap(QStringLiteral("TEKO_JEANNE_20261201_0600"), 14 * DAY),
                                [&] {
                                    json s = vcsim_snap(broken, 14 * DAY);
                                    s["fail_remove"] = true;
                                    return s;
                                }()})}),
                  dc({vcsim_vm(QStringLiteral("vm01.prod"),
                               {vcsim_snap(QStringLiteral("TEKO_jean_20261130_0600"), 15 * DAY)})}),
                  std::nullopt});
    ASSERT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    w.add(QStringLiteral("vm01"));
    w.add(QStringLiteral("vm02"));
    w.add(QStringLiteral("vm03"), false); // not selected

    QString question;
    // An ASSERT inside a lambda leaves the lambda only. The question is kept so that its text can
    // be compared after the run.
    ModalDriver driver([&question](QWidget* dlg) {
        auto* box = qobject_cast<QMessageBox*>(dlg);
        ASSERT_NE(box, nullptr);
        question = box->windowTitle() + QLatin1Char('|') + box->text();
        click_box(box, QMessageBox::Yes);
    });
    w.app->snapshots->_delete_old_snapshots();
    ASSERT_TRUE(w.wait_runs());
    // The 2 servers are the selected ones; vm03 is not counted.
    EXPECT_EQ(question,
              QStringLiteral("Supprimer snapshots|Supprimer vos snapshots TEKO de plus de 3 jours "
                             "?\n\nPatcheur : jean\nServeurs : 2\n\nSeuls les snapshots "
                             "TEKO_jean_* seront supprimes.\nLes snapshots des autres patcheurs "
                             "et les snapshots manuels ne seront pas touches."));
    const QString& g = w.hosts[0];
    const QString& m = w.hosts[1];
    const QString& a = w.hosts[2];
    const QStringList lines = w.post_lines();
    ASSERT_GE(lines.size(), 4);
    // lines[3] stands on both sides and so always matches here: its own text is compared just
    // below. The size check above makes that index valid.
    EXPECT_EQ(lines.mid(0, 4),
              (QStringList{QStringLiteral("Suppression snapshots TEKO_jean_* > 3 jours..."),
                           QStringLiteral("Connecte vCenter : %1").arg(g),
                           QStringLiteral("Connecte vCenter : %1").arg(m), lines[3]}));
    // The transport's failure in French, whole.
    EXPECT_EQ(lines[3], QStringLiteral("Inaccessible : %1 — Connexion impossible à %1 (connexion "
                                       "refusée)")
                            .arg(a));
    // The order is by server, then by vCenter for each server, and parents before children inside
    // a machine. Every snapshot gets a line with the reason why it is kept or removed, and child
    // is still judged by its own age after its parent has gone.
    EXPECT_EQ(lines.mid(4),
              (QStringList{
                  QStringLiteral("  VM : vm01 sur %1").arg(g),
                  QStringLiteral("    Aucun snapshot"),
                  QStringLiteral("  VM : vm01.prod sur %1").arg(m),
                  QStringLiteral("    TEKO_jean_20261130_0600 (15j) — SUPPRESSION (>3j)"),
                  QStringLiteral("    OK supprime : TEKO_jean_20261130_0600"),
                  QStringLiteral("  VM : vm02 sur %1").arg(g),
                  QStringLiteral("    avant-migration — ignore (pas TEKO)"),
                  QStringLiteral("    Snapshot : %1 (3j) — conservé (<= 3j)").arg(mine3),
                  QStringLiteral("    %1 (4j) — SUPPRESSION (>3j)").arg(mine4),
                  QStringLiteral("    OK supprime : %1").arg(mine4),
                  QStringLiteral("    Snapshot : %1 (0j) — conservé (<= 3j)").arg(child),
                  QStringLiteral("    TEKO_JEANNE_20261201_0600 — ignore (autre patcheur)"),
                  QStringLiteral("    %1 (14j) — SUPPRESSION (>3j)").arg(broken),
                  QStringLiteral("    ERREUR suppression : %1").arg(broken),
              }));
    // Only removals that succeeded are recorded: broken is missing here, whereas a failed creation
    // is recorded with ECHEC.
    EXPECT_EQ(w.audit(QStringLiteral("SNAP_DELETE")),
              (QStringList{QStringLiteral("vm01 | TEKO_jean_20261130_0600 | 15j"),
                           QStringLiteral("vm02 | %1 | 4j").arg(mine4)}));
    // Read from the simulator and not from the pane. mine4 alone is gone, and child now stands in
    // its place, which shows that the removal did not extend to the children.
    EXPECT_EQ(snapshot_names(w.peer(0), QStringLiteral("vm02")),
              (QStringList{QStringLiteral("avant-migration"), mine3, child,
                           QStringLiteral("TEKO_JEANNE_20261201_0600"), broken}));
}

// The three vCenters are all down, so the run has to end by itself after the confirmation, without
// going on to the servers.
TEST(SnapshotDeletion, NoVcenterReachableSaysSoAndDoesNothingElse) {
    SnapWindow w({std::nullopt, std::nullopt, std::nullopt});
    w.add(QStringLiteral("vm01"));
    ModalDriver driver(
        [](QWidget* dlg) { click_box(qobject_cast<QMessageBox*>(dlg), QMessageBox::Yes); });
    w.app->snapshots->_delete_old_snapshots();
    ASSERT_TRUE(w.wait_runs());
    const QStringList lines = w.post_lines();
    // The title, one line for each of the three vCenters and the closing line. Asserted first
    // because the indexes below depend on it.
    ASSERT_EQ(lines.size(), 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            lines[1 + i],
            QStringLiteral("Inaccessible : %1 — Connexion impossible à %1 (connexion refusée)")
                .arg(w.hosts[i]));
    EXPECT_EQ(lines[4], QStringLiteral("Aucun vCenter joignable"));
    EXPECT_TRUE(w.audit(QStringLiteral("SNAP_DELETE")).isEmpty());
}

// Two ways of stopping before a run: nothing is selected, which gives a warning, and the
// confirmation is answered No. No simulator is needed, as neither path may connect.
TEST(SnapshotDeletion, NoSelectionWarnsAndNoAnswerStops) {
    SnapWindow w({std::nullopt, std::nullopt, std::nullopt});
    QStringList boxes;
    ModalDriver driver([&boxes](QWidget* dlg) {
        auto* box = qobject_cast<QMessageBox*>(dlg);
        // 29 characters are enough to tell the boxes apart. The warning is shorter and is kept
        // whole; the question is cut just after "TEKO ".
        boxes << box->windowTitle() + QLatin1Char('|') + box->text().left(29);
        // The warning has no No button, so it is closed with Ok; the question is refused.
        click_box(box, box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    });
    w.add(QStringLiteral("vm01"), /*selected=*/false);
    w.app->snapshots->_delete_old_snapshots();
    w.add(QStringLiteral("vm02"));
    w.app->snapshots->_delete_old_snapshots();
    drain_events();
    EXPECT_EQ(boxes,
              (QStringList{QStringLiteral("Attention|Aucun serveur selectionne."),
                           QStringLiteral("Supprimer snapshots|Supprimer vos snapshots TEKO ")}));
    // Not even the title of a run was written, so both calls stopped before the deletion began.
    EXPECT_EQ(w.app->desk().logs.post_log->toPlainText(), QString());
}

} // namespace
