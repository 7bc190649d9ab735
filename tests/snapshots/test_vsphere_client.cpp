// The SOAP client against the vSphere simulator over TLS: trust and host-name checks, login,
// the inventory walk and its machine match, the snapshot tasks and the bound on their wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/remote/tls_trust.h"
#include "core/snapshots/vcenter_connection.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "core/snapshots/vsphere_client.h"
#include "support/ssh_peers.h"
#include "support/vcsim_peer.h"

namespace {

using nlohmann::json;

const QString GESTION = QStringLiteral("vc-gestion.test");

// Bounds short enough for a broken exchange to fail within seconds, and a 50 ms poll so that a
// finished task is noticed quickly. task_limit_s keeps its default; the test that needs a bound on
// the task wait sets it on a copy.
VsphereOptions options_for(const QStringList& resolve) {
    VsphereOptions o;
    o.resolve = resolve;
    o.connect_timeout_s = 5;
    o.idle_timeout_s = 5;
    o.task_poll_ms = 50;
    return o;
}

// Service content and login; the error text, empty on success.
QString connect(VsphereClient& c, const QString& user = QStringLiteral("u"),
                const QString& password = QStringLiteral("p")) {
    // The order matters: login is tried only once the service content has come back without error,
    // so the text returned belongs to the first step that failed. The default "u" and "p" serve
    // the inventories that set no user or password.
    QString e = c.retrieve_service_content();
    if (e.isEmpty())
        e = c.login(user, password);
    return e;
}

// The inventory the match rules are shown on, in walk order.
json match_inventory() {
    // Order and names are the test data here. vpapp10 sits in a folder walked before vpapp1, and
    // the folder app01 comes before the machine app01, so a prefix match or a match on folders
    // would give the wrong answer. The password holds &, < and >, which must be escaped in the
    // login XML for the simulator to see the same text.
    return {
        {"user", "admin"},
        {"password", "s3cret&<x>"},
        {"root",
         json::array({vcsim_datacenter(
             QStringLiteral("DC1"),
             {vcsim_folder(QStringLiteral("web"), {vcsim_vm(QStringLiteral("vpapp10"))}),
              vcsim_vm(QStringLiteral("vpapp1")), vcsim_vm(QStringLiteral("app")),
              vcsim_folder(QStringLiteral("app01"), {vcsim_vm(QStringLiteral("other"))}),
              vcsim_folder(QStringLiteral("empty"), {}), vcsim_vm(QStringLiteral("app01")),
              vcsim_vm(QStringLiteral("srv01")), vcsim_vm(QStringLiteral("DB01.prod.local"))})})}};
}

class VcsimClient : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running against a simulator that did not
    // start.
    void SetUp() override { ASSERT_TRUE(vc.ok()) << vc.error().toStdString(); }
    // Must stay declared before options, whose initialiser asks it for its resolve entry; members
    // are built in declaration order. Each test gets a new fixture, so request counts start from
    // zero.
    VcsimPeer vc{GESTION, match_inventory()};
    TlsTrust trust{vcsim_certs().ca};
    VsphereOptions options = options_for({vc.resolve_entry()});
};

TEST_F(VcsimClient, FindsTheServersMachineInWalkOrderWithWholeNames) {
    VcenterConnection conn(std::make_unique<VsphereClient>(vc.endpoint(), trust, options));
    ASSERT_EQ(connect(conn.client(), QStringLiteral("admin"), QStringLiteral("s3cret&<x>")),
              QString());

    // Each row pairs the server name looked for with the machine expected. "srv01.example" is cut
    // at its first dot to meet srv01, and "db01" meets DB01.prod.local because the inventory's
    // side is cut the same way and case is ignored.
    const struct {
        const char* server;
        const char* machine; // "" when nothing matches
    } cases[] = {
        {"vpapp1", "vpapp1"},        // vpapp10, met first, is another machine
        {"vpapp10", "vpapp10"},      //
        {"app01", "app01"},          // neither "app" nor the folder "app01"
        {"app", "app"},              //
        {"srv01.example", "srv01"},  // same name up to the first dot
        {"SRV01", "srv01"},          // case ignored
        {"db01", "DB01.prod.local"}, //
        {"web", ""},                 // a folder is never a match
        {"empty", ""},               //
        {"vpapp", ""},               // no part-of-name match
        {"absent01", ""},            //
    };
    for (const auto& c : cases) {
        // Eleven lookups, four of them without a match, share this connection. The request count
        // checked after the loop therefore also proves that a miss does not fetch the inventory
        // again.
        const auto vm = conn.find_vm(QString::fromLatin1(c.server));
        // No match becomes a null QString, which Qt compares equal to the empty string built from
        // "".
        EXPECT_EQ(vm ? vm->name : QString(), QString::fromLatin1(c.machine)) << c.server;
    }
    // The whole inventory came in one request, however many servers were looked for.
    EXPECT_EQ(vc.methods().value("RetrievePropertiesEx", 0), 1);
}

TEST(VcsimWalk, ARootFolderChildThatIsNotADatacenterEndsTheSearchThere) {
    TlsTrust trust(vcsim_certs().ca);
    // Both rows hold the same two children in opposite order, so only the position of the folder
    // decides the result: x01 is found when its datacenter is walked before "archives", and not
    // when it comes after.
    const struct {
        json root;
        bool found;
    } cases[] = {
        {json::array({vcsim_folder(QStringLiteral("archives"), {}),
                      vcsim_datacenter(QStringLiteral("DC1"), {vcsim_vm(QStringLiteral("x01"))})}),
         false},
        {json::array({vcsim_datacenter(QStringLiteral("DC1"), {vcsim_vm(QStringLiteral("x01"))}),
                      vcsim_folder(QStringLiteral("archives"), {})}),
         true},
    };
    for (const auto& c : cases) {
        // The inventory is given at construction, so each row needs a simulator of its own, and
        // resolve options made for that one's port.
        VcsimPeer vc(GESTION, {{"root", c.root}});
        ASSERT_TRUE(vc.ok()) << vc.error().toStdString();
        const VsphereOptions options = options_for({vc.resolve_entry()});
        VcenterConnection conn(std::make_unique<VsphereClient>(vc.endpoint(), trust, options));
        ASSERT_EQ(connect(conn.client()), QString());
        EXPECT_EQ(conn.find_vm(QStringLiteral("x01")).has_value(), c.found) << c.root.dump();
    }
}

TEST_F(VcsimClient, LoginFailureIsTheFaultStringAndIsClassifiedAsAuthentication) {
    VsphereClient client(vc.endpoint(), trust, options);
    // The right user with a wrong password: the service content is fetched normally and the error
    // comes from the login step alone.
    const QString e = connect(client, QStringLiteral("admin"), QStringLiteral("wrong"));
    EXPECT_EQ(e, QStringLiteral("Login failure"));
    // Classification works on the error text, so the fault string must reach it unaltered to be
    // recognised as an authentication failure.
    EXPECT_EQ(classify_vcenter_failure(GESTION, e, VcenterRun::Creation),
              QStringLiteral("  vCenter vc-gestion.test : AUTHENTIFICATION ECHOUEE"));
}

// The session's proxy variables point at a port where nothing listens: the client goes straight
// to the vCenter all the same.
TEST_F(VcsimClient, ProxyVariablesOfTheSessionAreNotFollowed) {
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(free_loopback_port());
    const char* proxies[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
    // The optional keeps "not set" apart from "set but empty", so that putting things back does
    // not leave an empty variable where there was none.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
    // no_proxy and NO_PROXY are cleared too: an inherited value covering the vCenter would bypass
    // the proxy, and the test would pass without proving anything.
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                          "no_proxy", "NO_PROXY"}) {
        saved.emplace_back(n,
                           qEnvironmentVariableIsSet(n) ? std::optional(qgetenv(n)) : std::nullopt);
        qunsetenv(n);
    }
    for (const char* n : proxies)
        qputenv(n, closed.toUtf8());

    // Built after the variables are set, so they are in place whether they are read at
    // construction or at the request.
    VsphereClient client(vc.endpoint(), trust, options);
    const QString e = connect(client, QStringLiteral("admin"), QStringLiteral("s3cret&<x>"));

    // The environment belongs to the whole process, so it is put back before the result is
    // checked. Keep assertions that return early out of the stretch between the change and this
    // loop, or later tests would inherit the dead proxy.
    for (const auto& [n, v] : saved)
        v ? qputenv(n, *v) : qunsetenv(n);
    EXPECT_EQ(e, QString());
}

TEST_F(VcsimClient, RequestsBeforeLoginAreRefusedBySessionCookie) {
    // Two clients: the second one never logged in, so the simulator does not know its session.
    VsphereClient logged(vc.endpoint(), trust, options);
    // A live session exists on the simulator while the other client is refused, which shows that a
    // login counts for its own client only.
    ASSERT_EQ(connect(logged, QStringLiteral("admin"), QStringLiteral("s3cret&<x>")), QString());
    VsphereClient stranger(vc.endpoint(), trust, options);
    // The service content is answered without a login, so the refusal below comes from the
    // snapshot request itself.
    ASSERT_EQ(stranger.retrieve_service_content(), QString());
    MoRef task;
    const QString e =
        stranger.create_snapshot({QStringLiteral("VirtualMachine"), QStringLiteral("vm-1")},
                                 QStringLiteral("x"), QString(), &task);
    // Refused for want of a session, not for anything else about the request.
    EXPECT_EQ(e, QStringLiteral("NotAuthenticated"));
    EXPECT_TRUE(logged.logout().isEmpty());
}

TEST_F(VcsimClient, CertificateMustChainToTheTrustedCaAndNameTheHost) {
    // The system store alone does not know the test CA.
    TlsTrust system_only;
    // Asking for the service content is enough: the TLS handshake comes first, so a rejected
    // certificate ends the call before any SOAP exchange or login.
    VsphereClient untrusted(vc.endpoint(), system_only, options);
    const QString e1 = untrusted.retrieve_service_content();
    EXPECT_EQ(e1.toStdString(),
              QStringLiteral("Certificat de %1 refusé (autorité de certification inconnue)")
                  .arg(vc.endpoint())
                  .toStdString());

    // A name the certificate was not issued for, on the same server.
    const QString other = QStringLiteral("vc-autre.test:%1").arg(vc.port());
    // The resolve entry sends the other name to the same address and port, with the right CA
    // trusted, leaving the name as the only thing that can be refused.
    VsphereClient wrong_name(other, trust,
                             options_for({QStringLiteral("%1:127.0.0.1").arg(other)}));
    const QString e2 = wrong_name.retrieve_service_content();
    EXPECT_EQ(e2.toStdString(),
              QStringLiteral("Certificat de %1 refusé (certificat émis pour un autre nom)")
                  .arg(other)
                  .toStdString());

    // An unreadable CA file is an error of its own, not a quiet fall-back.
    TlsTrust missing(QStringLiteral("/nonexistent/ca.pem"));
    // The constructor does not report the failure by itself; callers have to ask ok().
    EXPECT_FALSE(missing.ok());
}

// A loopback socket that takes connections into its backlog and never says a word.
class SilentListener {
public:
    // The zeroed sin_port lets the kernel pick a free port, which getsockname then writes back
    // into the same structure. The steps are chained, so port_ is set only when all of them
    // succeed. Nothing calls accept: the kernel completes the TCP connection by itself and the
    // client then waits for bytes that never come.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // In host byte order; 0 means that the set-up failed, which the test checks before using it.
    int port() const { return port_; }

private:
    // Stays negative when no socket could be opened, which tells the destructor there is nothing
    // to close.
    int fd_ = -1;
    int port_ = 0;
};

TEST(VsphereTransport, RefusedAndSilentEndpointsAreClassified) {
    // With no listener on the port, the kernel refuses the connection at once, so this half of the
    // test waits for no timeout.
    const int closed = free_loopback_port();
    TlsTrust trust(vcsim_certs().ca);
    const QString refused_host = QStringLiteral("vc-gestion.test:%1").arg(closed);
    VsphereClient refused(refused_host, trust,
                          options_for({QStringLiteral("%1:127.0.0.1").arg(refused_host)}));
    const QString e1 = refused.retrieve_service_content();
    EXPECT_EQ(e1,
              QStringLiteral("Connexion impossible à %1 (connexion refusée)").arg(refused_host));
    EXPECT_EQ(classify_vcenter_failure(QStringLiteral("vc"), e1, VcenterRun::Check),
              QStringLiteral("  vCenter vc : CONNEXION REFUSEE"))
        << e1.toStdString();

    // A server that takes the connection and never answers the TLS handshake.
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    const QString silent_host = QStringLiteral("vc-gestion.test:%1").arg(silent.port());
    VsphereOptions o = options_for({QStringLiteral("%1:127.0.0.1").arg(silent_host)});
    // Lowered from 5 s because the test has to sit the wait out. The TCP connection itself
    // succeeds; it is the handshake that never completes.
    o.connect_timeout_s = 1;
    VsphereClient stalled(silent_host, trust, o);
    const QString e2 = stalled.retrieve_service_content();
    EXPECT_EQ(
        e2,
        QStringLiteral("Pas de réponse de %1 à temps (délai d'attente dépassé)").arg(silent_host));
    EXPECT_EQ(classify_vcenter_failure(QStringLiteral("vc"), e2, VcenterRun::Check),
              QStringLiteral("  vCenter vc : INJOIGNABLE (timeout)"))
        << e2.toStdString();
}

// ---- snapshot tasks ----------------------------------------------------------------------------

json task_inventory() {
    // ok01 comes first because the tests read it as state()[0]. Its "parent" is 5 * 86400 s old,
    // exactly five days, with a one-minute-old "child" under it.
    return {{"root", json::array({vcsim_datacenter(
                         QStringLiteral("DC1"),
                         {vcsim_vm(QStringLiteral("ok01"),
                                   {vcsim_snap(QStringLiteral("parent"), 5 * 86400,
                                               {vcsim_snap(QStringLiteral("child"), 60)})}),
                          [] {
                              // Creation on this machine is accepted, then its task ends in error.
                              json vm = vcsim_vm(QStringLiteral("ko01"));
                              vm["fail_create"] = true;
                              return vm;
                          }(),
                          [] {
                              // Creation on this machine is accepted too, but its task never ends.
                              json vm = vcsim_vm(QStringLiteral("slow01"));
                              vm["hang_create"] = true;
                              return vm;
                          }()})})}};
}

// Gives each test a connection that is already logged in. The member order is binding here as
// well: conn is built from vc, trust and options, so it comes last.
class VcsimTasks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vc.ok()) << vc.error().toStdString();
        ASSERT_EQ(connect(conn.client()), QString());
    }
    // ASSERT macros need a function returning void, so a missing machine is recorded with EXPECT
    // and an empty VmRef is returned; the test is marked failed without an empty optional being
    // dereferenced.
    VmRef vm(const char* name) {
        const auto found = conn.find_vm(QString::fromLatin1(name));
        EXPECT_TRUE(found.has_value()) << name;
        return found.value_or(VmRef{});
    }
    VcsimPeer vc{GESTION, task_inventory()};
    TlsTrust trust{vcsim_certs().ca};
    VsphereOptions options = options_for({vc.resolve_entry()});
    VcenterConnection conn{std::make_unique<VsphereClient>(vc.endpoint(), trust, options)};
};

TEST_F(VcsimTasks, CreatesASnapshotWithoutMemoryOrQuiescing) {
    MoRef task;
    // The name and description contain &, < and >, and are compared below with what the simulator
    // stored, so an escaping mistake would show. An empty return only says that the task was
    // started.
    ASSERT_EQ(conn.client().create_snapshot(vm("ok01").ref,
                                            QStringLiteral("TEKO_a&b_20260101_1010"),
                                            QStringLiteral("Pre-patch <auto>"), &task),
              QString());
    // The state may be read only after this wait, since the snapshot is made by the task and not
    // by the request.
    const TaskEnd end = conn.client().wait_task(task);
    EXPECT_EQ(end.kind, TaskEnd::Kind::Success) << end.error.toStdString();

    const json calls = vc.calls();
    // The login and inventory requests made earlier are not in calls(), so the creation is its
    // only entry and sits at index 0.
    ASSERT_EQ(calls.size(), 1u);
    const std::string body = calls[0]["body"];
    EXPECT_NE(body.find("<memory>false</memory>"), std::string::npos);
    EXPECT_NE(body.find("<quiesce>false</quiesce>"), std::string::npos);
    const json tree = vc.state()[0]["snapshots"];
    const json made = tree[0]["children"][0]["children"][0]; // under the current snapshot
    EXPECT_EQ(made["name"], "TEKO_a&b_20260101_1010");
    EXPECT_EQ(made["description"], "Pre-patch <auto>");
    EXPECT_EQ(made["quiesced"], false);
}

TEST_F(VcsimTasks, FailedTaskGivesItsErrorAndAnEndlessOneStopsAtTheBound) {
    MoRef task;
    ASSERT_EQ(conn.client().create_snapshot(vm("ko01").ref, QStringLiteral("n"), QString(), &task),
              QString());
    // The request itself was accepted; the disk space error shows up only in the task's end.
    const TaskEnd failed = conn.client().wait_task(task);
    EXPECT_EQ(failed.kind, TaskEnd::Kind::Error);
    EXPECT_EQ(failed.error, QStringLiteral("Espace disque insuffisant sur la banque de donnees"));

    // A copy, as conn's client was already built with the default bound. The new client has its
    // own session and so must log in before creating anything.
    VsphereOptions bounded = options;
    bounded.task_limit_s = 1;
    VsphereClient client(vc.endpoint(), trust, bounded);
    ASSERT_EQ(connect(client), QString());
    // The machine reference comes from conn's inventory but is used by another client: it
    // identifies the machine on the server, not within one session.
    ASSERT_EQ(client.create_snapshot(vm("slow01").ref, QStringLiteral("n"), QString(), &task),
              QString());
    // With a limit of 1 s and a poll each 50 ms, the wait gives up after roughly twenty polls. It
    // reports Timeout, kept apart from Error so that a caller can tell a task that may still be
    // running from one that failed.
    const TaskEnd endless = client.wait_task(task);
    EXPECT_EQ(endless.kind, TaskEnd::Kind::Timeout);
    EXPECT_EQ(endless.error, QStringLiteral("timeout"));
}

TEST_F(VcsimTasks, RemovingAParentKeepsItsChild) {
    QString error;
    const SnapshotTree tree = conn.snapshots(vm("ok01"), &error);
    ASSERT_EQ(error, QString());
    ASSERT_EQ(tree.size(), 1);
    ASSERT_EQ(tree[0].children.size(), 1);
    // The age counts whole days: slightly more than 432000 s have passed by now, and the fraction
    // is dropped, giving 5.
    EXPECT_EQ(snapshot_age_days(tree[0].create_time, QDateTime::currentDateTimeUtc()), 5);
    MoRef task;
    ASSERT_EQ(conn.client().remove_snapshot(tree[0].ref, &task), QString());
    EXPECT_EQ(conn.client().wait_task(task).kind, TaskEnd::Kind::Success);
    // The child has moved up to take its parent's place as the only root, where removing the
    // subtree would have left nothing.
    const json after = vc.state()[0]["snapshots"];
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["name"], "child");
    EXPECT_NE(
        vc.calls()[0]["body"].get<std::string>().find("<removeChildren>false</removeChildren>"),
        std::string::npos);
}

} // namespace
