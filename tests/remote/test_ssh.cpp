// SSH connections and remote commands against real peers: OpenSSH sshd with stand-in tools, and
// the keyboard-interactive bastion.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <future>
#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "core/patching/patch_jobs.h"
#include "core/remote/ssh.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const QString REC = QStringLiteral("srv01.rec.example.test");
const QString PROD = QStringLiteral("srv01.prod.example.test");

// Resolves `routes` (name -> port) on loopback and records every name looked up.
struct Routes {
    std::map<QString, int> ports;
    std::shared_ptr<QStringList> asked = std::make_shared<QStringList>();
    SshOptions options(const QString& known_hosts) const {
        SshOptions o;
        o.known_hosts_path = known_hosts;
        o.resolve = [ports = ports, asked = asked](const QString& host) {
            asked->append(host);
            auto it = ports.find(host);
            return it == ports.end() ? std::nullopt
                                     : std::optional<SshEndpoint>({"127.0.0.1", it->second});
        };
        return o;
    }
};

class SshTest : public ::testing::Test {
protected:
    TempHome home;
    Settings settings{test_deployment()};
    // The options the program would connect with, from `settings` and the tests' deployment.
    RemoteOptions remote() const { return remote_options(settings, test_deployment()); }
    SshKeyPtr rsa = load_key(test_key_path(KeyType::Rsa));
    SshKeyPtr ed = load_key(test_key_path(KeyType::Ed25519));
    QString known_hosts() const { return home.file(".quillon_known_hosts"); }
};

} // namespace

// ---- candidate names, production test ---------------------------------------------------------

TEST(BuildFqdn, Candidates) {
    const DnsSuffixes suffixes{"prod.example.test", "rec.example.test"};
    struct Case {
        QString server, env;
        QStringList expected;
    } cases[] = {
        {"srv01.other.net", "PRODUCTION", {"srv01.other.net"}},
        {"srv01.other.net", "Recette", {"srv01.other.net"}},
        {"srv01", "Recette", {"srv01", "srv01.rec.example.test"}},
        {"srv01", "REC", {"srv01", "srv01.rec.example.test"}},
        {"srv01", "Production", {"srv01", "srv01.prod.example.test"}},
        {"srv01", "Développement", {"srv01", "srv01.prod.example.test"}},
        {"srv01", "", {"srv01", "srv01.prod.example.test"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_fqdn(c.server, c.env, suffixes), c.expected) << c.env.toStdString();
}

TEST(IsProduction, LowerCasedContainsProd) {
    EXPECT_TRUE(is_production("PRODUCTION"));
    EXPECT_TRUE(is_production("Pré-Prod"));
    EXPECT_FALSE(is_production("Recette"));
    EXPECT_FALSE(is_production(""));
}

// ---- keys -------------------------------------------------------------------------------------

TEST(LoadKey, SupportedTypesQuotesAndRefusals) {
    QTemporaryDir dir;
    const QString rsa = test_key_path(KeyType::Rsa);
    const QString encrypted = dir.filePath("enc");
    ASSERT_TRUE(ssh_keygen(encrypted, {"-t", "ed25519"}, "secret-pass"));
    const QString dsa = dir.filePath("dsa");
    ASSERT_TRUE(ssh_keygen(dsa, {"-t", "dsa"}));
    // A key in a folder named with letters outside the Western code page (a Windows profile).
    ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromUtf8("Łukasz Jérôme")));
    const QString accented = dir.filePath(QString::fromUtf8("Łukasz Jérôme/id_rsa"));
    ASSERT_TRUE(QFile::copy(rsa, accented));
    const QString junk = dir.filePath("junk.ppk");
    ASSERT_TRUE(write_file(junk, "PuTTY-User-Key-File-3: ssh-rsa\nEncryption: none\n"));
    struct Case {
        QString path;
        bool loads;
    } cases[] = {
        {rsa, true},
        {test_key_path(KeyType::Ed25519), true},
        {test_key_path(KeyType::Ecdsa), true},
        {'"' + rsa + '"', true},
        {'\'' + rsa + '\'', true},
        {accented, true},
        {"", false},
        {dir.filePath("missing"), false},
        {encrypted, false},
        {dsa, false},
        {junk, false},
        {rsa + ".pub", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load_key(c.path) != nullptr, c.loads) << c.path.toStdString();
}

#ifndef _WIN32
// An encrypted key is absent, without a passphrase prompt, even when a terminal is there to ask
// on: load_key runs in a child whose controlling terminal and standard input are a
// pseudo-terminal, and whatever appears on that terminal is read back.
TEST(LoadKey, EncryptedKeyNeverPromptsOnTheTerminal) {
    QTemporaryDir dir;
    auto keygen = [&](const QString& name, const QStringList& args) {
        EXPECT_TRUE(ssh_keygen(dir.filePath(name), args, "key-pass")) << name.toStdString();
        return dir.filePath(name);
    };
    const struct {
        QString path;
        const char* head; // first line of the file, to be sure of the format under test
    } cases[] = {
        {keygen("openssh", {"-t", "ed25519"}), "-----BEGIN OPENSSH PRIVATE KEY"},
        {keygen("pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"}), "-----BEGIN RSA PRIVATE KEY"},
        {keygen("pkcs8", {"-t", "rsa", "-b", "2048", "-m", "PKCS8"}),
         "-----BEGIN ENCRYPTED PRIVATE KEY"},
        {keygen("ecdsa_pem", {"-t", "ecdsa", "-m", "PEM"}), "-----BEGIN EC PRIVATE KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_TRUE(read_file(c.path).startsWith(c.head));
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(load_key(c.path) ? 1 : 0);
        // Whatever the child writes to its terminal, until it ends or 20 s have gone by.
        QByteArray terminal;
        int status = 0;
        bool ended = false;
        QElapsedTimer clock;
        clock.start();
        while (!ended && clock.elapsed() < 20000) {
            pollfd p{master, POLLIN, 0};
            char buf[256];
            ssize_t n = 0;
            if (::poll(&p, 1, 50) > 0 && (n = ::read(master, buf, sizeof buf)) > 0)
                terminal.append(buf, n);
            else if (n < 0) // the terminal is gone with the child
                ::usleep(10000);
            ended = waitpid(child, &status, WNOHANG) == child;
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ::close(master);
        EXPECT_TRUE(ended) << "load_key waited on the terminal, which shows: "
                           << terminal.toStdString();
        EXPECT_TRUE(terminal.isEmpty()) << terminal.toStdString();
        if (ended) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the encrypted key was loaded";
        }
    }
}
#endif

// ---- direct path ------------------------------------------------------------------------------

TEST_F(SshTest, DirectOrderBareThenQualifiedKeyOneThenKeyTwo) {
    SshdPeer bare({.authorized = {}});
    SshdPeer qualified({.authorized = {KeyType::Ed25519}});
    ASSERT_TRUE(bare.ok() && qualified.ok()) << bare.error().toStdString();
    bare.apply(settings);
    Routes routes{{{"srv01", bare.port()}, {REC, qualified.port()}}};

    ConnectResult r =
        ssh_connect("srv01", "Recette", remote(), rsa, ed, {}, routes.options(known_hosts()));
    ASSERT_TRUE(r.client);
    EXPECT_EQ(r.host, REC);
    EXPECT_EQ(*routes.asked, (QStringList{"srv01", "srv01", REC, REC}));
    EXPECT_EQ(bare.attempts(), (QStringList{"connect", "publickey failed RSA", "connect",
                                            "publickey failed ED25519"}));
    EXPECT_EQ(qualified.attempts(), (QStringList{"connect", "publickey failed RSA", "connect",
                                                 "publickey accepted ED25519"}));
    EXPECT_EQ(run_cmd(*r.client, "echo hello", 5).out, "hello");
}

TEST_F(SshTest, DirectStopsAtFirstSuccessAndSkipsAbsentKey) {
    SshdPeer peer;
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    peer.apply(settings);
    Routes routes{{{"srv01", peer.port()}, {PROD, peer.port()}}};
    ConnectResult r =
        ssh_connect("srv01", "", remote(), nullptr, ed, {}, routes.options(known_hosts()));
    ASSERT_TRUE(r.client);
    EXPECT_EQ(r.host, "srv01");
    EXPECT_EQ(peer.attempts(), (QStringList{"connect", "publickey accepted ED25519"}));
}

TEST_F(SshTest, ProductionWithoutVaultPasswordGoesDirect) {
    SshdPeer peer({.authorized = {KeyType::Rsa}});
    BastionPeer bastion({.password = "vault", .accept = {}});
    ASSERT_TRUE(peer.ok() && bastion.ok()) << bastion.error().toStdString();
    peer.apply(settings);
    Routes routes{{{"srv01", peer.port()}, {"psmp.example.test", bastion.port()}}};
    for (const std::optional<QString>& pwd :
         {std::optional<QString>(), std::optional<QString>("")}) {
        ConnectResult r = ssh_connect("srv01", "Production", remote(), rsa, ed, pwd,
                                      routes.options(known_hosts()));
        ASSERT_TRUE(r.client);
        EXPECT_EQ(r.host, "srv01");
    }
    EXPECT_EQ(peer.attempts(), (QStringList{"connect", "publickey accepted RSA", "connect",
                                            "publickey accepted RSA"}));
    EXPECT_TRUE(bastion.record().isEmpty());
}

TEST_F(SshTest, NoKeyAndNotProductionMakesNoAttempt) {
    SshdPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.apply(settings);
    Routes routes{{{"srv01", peer.port()}, {REC, peer.port()}}};
    ConnectResult r = ssh_connect("srv01", "Recette", remote(), nullptr, nullptr, {},
                                  routes.options(known_hosts()));
    EXPECT_FALSE(r.client);
    EXPECT_FALSE(r.host);
    EXPECT_TRUE(routes.asked->isEmpty());
    EXPECT_TRUE(peer.attempts().isEmpty());
}

TEST_F(SshTest, UnreachableEverywhereGivesAbsentPair) {
    SshdPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.apply(settings);
    const int closed = free_loopback_port();
    Routes routes{{{"srv01", closed}, {REC, closed}}};
    ConnectResult r =
        ssh_connect("srv01", "Recette", remote(), rsa, ed, {}, routes.options(known_hosts()));
    EXPECT_FALSE(r.client);
    EXPECT_FALSE(r.host);
    EXPECT_EQ(routes.asked->size(), 4);
}

#ifndef _WIN32
namespace {
// A loopback listener nobody accepts from. Silent: connections complete (the kernel queues
// them) and then nothing is ever said. NoAnswer: its accept queue is full, so new connection
// requests are dropped unanswered, as by a host that has gone away.
class QuietListener {
public:
    enum class Mode { Silent, NoAnswer };
    explicit QuietListener(Mode mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, mode == Mode::Silent ? 16 : 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (mode == Mode::NoAnswer) {
            // A backlog of 0 still queues one connection: two fill it for sure.
            for (int i = 0; i < 2; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
                fillers_.push_back(c);
            }
            ::usleep(200000); // the first handshake completes and fills the queue
        }
    }
    ~QuietListener() { close_all(); }
    int port() const { return port_; }
    // Refuses from now on: a connection still waiting is answered at its next attempt.
    void close_all() {
        for (int c : fillers_)
            ::close(c);
        fillers_.clear();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};
} // namespace

// A peer that never answers, or answers the connection and then says nothing, costs each path a
// bounded wait, never an endless one.
TEST_F(SshTest, EveryConnectWaitEnds) {
    settings.set("timeout", 2);
    const QString server = "srv01.other.net"; // one candidate: one attempt per key
    using Mode = QuietListener::Mode;
    const struct {
        const char* what;
        Mode mode;
        QString env;
        std::optional<QString> vault;
    } cases[] = {
        {"direct, no answer", Mode::NoAnswer, "Recette", std::nullopt},
        {"direct, silent", Mode::Silent, "Recette", std::nullopt},
        {"bastion, no answer", Mode::NoAnswer, "PRODUCTION", QString("Vault-Pass-9")},
        {"bastion, silent", Mode::Silent, "PRODUCTION", QString("Vault-Pass-9")},
    };
    for (const auto& c : cases) {
        QuietListener quiet(c.mode);
        ASSERT_NE(quiet.port(), 0);
        Routes routes{{{server, quiet.port()}, {"psmp.example.test", quiet.port()}}};
        auto attempt = std::async(std::launch::async, [&] {
            return ssh_connect(server, c.env, remote(), rsa, nullptr, c.vault,
                               routes.options(known_hosts()));
        });
        // Far beyond the 2 s asked for, so a loaded machine cannot make this fail.
        const bool ended = attempt.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
        EXPECT_TRUE(ended) << c.what << ": still waiting after 40 s";
        if (!ended)
            quiet.close_all(); // lets the waiting attempt end, so the test can
        EXPECT_FALSE(attempt.get().client) << c.what;
        EXPECT_EQ(*routes.asked, QStringList{c.vault ? "psmp.example.test" : server}) << c.what;
    }
}
#endif

// ---- known hosts ------------------------------------------------------------------------------

TEST_F(SshTest, FirstHostIsRecordedInTheDefaultStoreAndAcceptedAgain) {
    SshdPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.apply(settings);
    Routes routes{{{"srv01", peer.port()}}};
    ASSERT_TRUE(
        ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {}, routes.options("")).client);
    const QString line =
        QStringLiteral("[srv01]:%1 %2").arg(peer.port()).arg(peer.host_public_key());
    EXPECT_EQ(QString::fromLatin1(read_file(default_known_hosts_path())).trimmed(), line);
    EXPECT_EQ(default_known_hosts_path(), home.file(".quillon_known_hosts"));
    ASSERT_TRUE(
        ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {}, routes.options("")).client);
    EXPECT_EQ(QString::fromLatin1(read_file(default_known_hosts_path())).trimmed(), line);
}

TEST_F(SshTest, ChangedHostKeyFailsThatAttemptAndTheNextIsTried) {
    SshdPeer peer;
    SshdPeer impostor_of_old; // only its host key is used: the key once recorded for srv01
    ASSERT_TRUE(peer.ok() && impostor_of_old.ok());
    peer.apply(settings);
    ASSERT_TRUE(write_file(known_hosts(), QStringLiteral("[srv01]:%1 %2\n")
                                              .arg(peer.port())
                                              .arg(impostor_of_old.host_public_key())
                                              .toLatin1()));
    Routes routes{{{"srv01", peer.port()}, {REC, peer.port()}}};
    ConnectResult r =
        ssh_connect("srv01", "Recette", remote(), rsa, ed, {}, routes.options(known_hosts()));
    ASSERT_TRUE(r.client);
    EXPECT_EQ(r.host, REC);
    // Both keys were refused before authentication on srv01, then the qualified name worked.
    EXPECT_EQ(peer.attempts(),
              (QStringList{"connect", "connect", "connect", "publickey accepted RSA"}));
    // The caller hears of the refusal once, with the type of the key presented.
    const QString type = peer.host_public_key().section(' ', 0, 0);
    EXPECT_EQ(r.refused_host_keys, (QList<HostKeyRefusal>{{"srv01", type}}));
    EXPECT_TRUE(read_file(known_hosts()).contains(impostor_of_old.host_public_key().toLatin1()));
}

// A store that cannot be read refuses every host, and that is no changed key to report.
TEST_F(SshTest, UnreadableStoreRefusesWithoutReportingAChangedKey) {
    SshdPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.apply(settings);
    ASSERT_TRUE(QDir().mkpath(known_hosts())); // a folder where the file should be
    Routes routes{{{"srv01", peer.port()}}};
    ConnectResult r =
        ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {}, routes.options(known_hosts()));
    EXPECT_FALSE(r.client);
    EXPECT_TRUE(r.refused_host_keys.isEmpty());
}

// The store is found through QDir::homePath and opened by Qt: a profile folder whose name lies
// outside Latin-1 (and outside the 8-bit code page of a Western Windows) still records and checks.
TEST_F(SshTest, StoreInAHomeNamedOutsideLatin1) {
    const QString unusual = home.file(QStringLiteral("Ωμέγα-東京-Łódź"));
    ASSERT_TRUE(QDir().mkpath(unusual));
    struct HomeAt {
        QByteArray before = qgetenv("HOME");
        explicit HomeAt(const QString& path) { qputenv("HOME", path.toUtf8()); }
        ~HomeAt() { qputenv("HOME", before); }
    } at(unusual);
    ASSERT_EQ(default_known_hosts_path(), unusual + "/.quillon_known_hosts");

    SshdPeer peer;
    SshdPeer other; // only its host key is used
    ASSERT_TRUE(peer.ok() && other.ok());
    peer.apply(settings);
    Routes routes{{{"srv01", peer.port()}, {REC, peer.port()}}};
    ASSERT_TRUE(
        ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {}, routes.options("")).client);
    const QString line =
        QStringLiteral("[srv01]:%1 %2").arg(peer.port()).arg(peer.host_public_key());
    EXPECT_EQ(QString::fromLatin1(read_file(default_known_hosts_path())).trimmed(), line);
    ASSERT_TRUE(
        ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {}, routes.options("")).client);

    // Another key on record for the name: that attempt is refused.
    ASSERT_TRUE(write_file(default_known_hosts_path(), QStringLiteral("[srv01]:%1 %2\n")
                                                           .arg(peer.port())
                                                           .arg(other.host_public_key())
                                                           .toLatin1()));
    ConnectResult r =
        ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {}, routes.options(""));
    ASSERT_TRUE(r.client);
    EXPECT_EQ(r.host, REC);
}

// ---- bastion path -----------------------------------------------------------------------------

#ifndef _WIN32
// A bastion that takes the connection and never speaks costs the connection time-out, not
// libssh's own default of 10 s.
TEST_F(SshTest, BastionExchangesHaveTheConnectionTimeOut) {
    settings.set("timeout", 1);
    QuietListener quiet(QuietListener::Mode::Silent);
    ASSERT_NE(quiet.port(), 0);
    Routes routes{{{"psmp.example.test", quiet.port()}}};
    QElapsedTimer t;
    t.start();
    // A qualified name: one candidate, one attempt.
    EXPECT_FALSE(ssh_connect("srv01.other.net", "PRODUCTION", remote(), rsa, nullptr,
                             QString("Vault-Pass-9"), routes.options(known_hosts()))
                     .client);
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_EQ(*routes.asked, QStringList{"psmp.example.test"});
}
#endif

TEST_F(SshTest, BastionUserNamesInOrderAndEveryPromptAnswered) {
    struct Case {
        std::vector<int> prompts;
        QStringList answers;
    } cases[] = {
        {{3}, {"answers 3 ok"}},
        {{1, 2}, {"answers 1 ok", "answers 2 ok"}},
    };
    for (const Case& c : cases) {
        SshdPeer tools;
        settings.set("target_user", "doradezad");
        const QString last = "CYB_TEST@doradezad@" + PROD;
        BastionPeer bastion(
            {.password = "Vault-Pass-9", .accept = {last}, .prompts = c.prompts, .tools = &tools});
        ASSERT_TRUE(bastion.ok() && tools.ok()) << bastion.error().toStdString();
        tools.scenario("virt-what", {.out = "vmware\n"});
        const QString kh = home.file(QString("kh%1").arg(c.prompts.size()));
        ConnectResult r =
            ssh_connect("srv01", "PRODUCTION", remote(), rsa, ed, QString("Vault-Pass-9"),
                        bastion.options(kh, "psmp.example.test"));
        ASSERT_TRUE(r.client);
        EXPECT_EQ(r.host, PROD);
        EXPECT_EQ(bastion.offered_users(), (QStringList{"CYB_TEST@doradezad@srv01", last}));
        QStringList expected{"auth CYB_TEST@doradezad@srv01"};
        expected << c.answers << "rejected CYB_TEST@doradezad@srv01"
                 << "auth " + last << c.answers << "accepted " + last;
        EXPECT_EQ(bastion.record(), expected);
        // Commands run on the bastion's transport exactly as on a direct connection.
        EXPECT_FALSE(detect_physical(*r.client));
        EXPECT_EQ(tools.calls("virt-what"), QStringList{""});
        EXPECT_TRUE(QString::fromLatin1(read_file(kh))
                        .startsWith(QStringLiteral("[psmp.example.test]:%1 ").arg(bastion.port())));
    }
}

// A bastion that relays no exit status: the result says so rather than inventing one.
TEST_F(SshTest, ExitStatusAbsentWhenTheBastionRelaysNone) {
    const QString user = "CYB_TEST@doradezad@srv01";
    settings.set("target_user", "doradezad");
    for (bool relays : {true, false}) {
        BastionPeer bastion({.password = "pw", .accept = {user}, .relay_exit_status = relays});
        ASSERT_TRUE(bastion.ok()) << bastion.error().toStdString();
        ConnectResult r = ssh_connect(
            "srv01", "Prod", remote(), rsa, ed, QString("pw"),
            bastion.options(home.file(QString("kh_%1").arg(relays)), "psmp.example.test"));
        ASSERT_TRUE(r.client);
        const CmdResult c = run_cmd(*r.client, "echo out; exit 1", 5);
        EXPECT_EQ(c.out, "out");
        EXPECT_FALSE(c.failed);
        EXPECT_EQ(c.exit_status, relays ? std::optional<int>(1) : std::nullopt) << relays;
    }
}

TEST_F(SshTest, BastionWrongPasswordAndChangedBastionKeyFail) {
    const QString user = "CYB_TEST@doradezad@srv01";
    settings.set("target_user", "doradezad");
    BastionPeer bastion({.password = "right", .accept = {user}});
    BastionPeer other({.password = "right", .accept = {user}});
    ASSERT_TRUE(bastion.ok() && other.ok());
    SshOptions o = bastion.options(known_hosts(), "psmp.example.test");
    EXPECT_FALSE(ssh_connect("srv01", "Prod", remote(), rsa, ed, QString("wrong"), o).client);
    EXPECT_EQ(bastion.offered_users().size(), 2);
    EXPECT_FALSE(bastion.record().join(' ').contains("accepted"));

    ASSERT_TRUE(write_file(known_hosts(), QStringLiteral("[psmp.example.test]:%1 %2\n")
                                              .arg(bastion.port())
                                              .arg(other.host_public_key())
                                              .toLatin1()));
    const int before = bastion.record().size();
    ConnectResult r = ssh_connect("srv01", "Prod", remote(), rsa, ed, QString("right"), o);
    EXPECT_FALSE(r.client);
    EXPECT_FALSE(r.host);
    EXPECT_EQ(bastion.record().size(), before); // refused before any authentication
    const QString type = bastion.host_public_key().section(' ', 0, 0);
    EXPECT_EQ(r.refused_host_keys, (QList<HostKeyRefusal>{{"psmp.example.test", type}}));
}

#ifndef _WIN32
// A failed connection says how far its furthest attempt got (the name, the network, the SSH
// exchange, the host key, the credentials) and names what got that far: the bastion on its path,
// the candidates on the direct one.
TEST_F(SshTest, FailureSaysHowFarTheFurthestAttemptGot) {
    settings.set("timeout", 2);
    settings.set("target_user", "doradezad");
    const QString psmp = "psmp.example.test";
    SshdPeer peer({.authorized = {KeyType::Ecdsa}});
    BastionPeer bastion({.password = "right", .accept = {"CYB_TEST@doradezad@srv01"}});
    QuietListener silent(QuietListener::Mode::Silent);
    ASSERT_TRUE(peer.ok() && bastion.ok() && silent.port() != 0);
    const int closed = free_loopback_port();
    const QString changed = home.file("kh_changed");
    ASSERT_TRUE(write_file(changed, QStringLiteral("[%1]:%2 %3\n")
                                        .arg(psmp)
                                        .arg(bastion.port())
                                        .arg(peer.host_public_key())
                                        .toLatin1()));
    // Every name reaches the resolver of the system, which knows none of them.
    SshOptions unknown_to_dns;
    unknown_to_dns.known_hosts_path = known_hosts();
    unknown_to_dns.resolve = [](const QString&) {
        return std::optional<SshEndpoint>({"quillon-test.invalid", 22});
    };
    using F = ConnectFailure;
    const struct {
        const char* what;
        QString env;
        std::optional<QString> vault;
        bool keys;
        SshOptions options;
        F failure;
        QStringList hosts;
    } cases[] = {
        {"direct, no key", "Recette", {}, false, Routes{}.options(known_hosts()), F::NoKey, {}},
        {"direct, no name known",
         "Recette",
         {},
         true,
         Routes{}.options(known_hosts()),
         F::Resolve,
         {"srv01", REC}},
        {"direct, DNS", "Recette", {}, true, unknown_to_dns, F::Resolve, {"srv01", REC}},
        {"direct, refused",
         "Recette",
         {},
         true,
         Routes{{{"srv01", closed}, {REC, closed}}}.options(known_hosts()),
         F::Connect,
         {"srv01", REC}},
        {"direct, refused then silent",
         "Recette",
         {},
         true,
         Routes{{{"srv01", closed}, {REC, silent.port()}}}.options(known_hosts()),
         F::Handshake,
         {REC}},
        {"direct, keys refused",
         "Recette",
         {},
         true,
         Routes{{{"srv01", peer.port()}}}.options(known_hosts()),
         F::Auth,
         {"srv01"}},
        {"bastion, no name known",
         "PRODUCTION",
         "right",
         true,
         Routes{}.options(known_hosts()),
         F::Resolve,
         {psmp}},
        {"bastion, DNS", "PRODUCTION", "right", true, unknown_to_dns, F::Resolve, {psmp}},
        {"bastion, refused",
         "PRODUCTION",
         "right",
         true,
         Routes{{{psmp, closed}}}.options(known_hosts()),
         F::Connect,
         {psmp}},
        {"bastion, changed key",
         "PRODUCTION",
         "right",
         true,
         bastion.options(changed, psmp),
         F::HostKey,
         {psmp}},
        {"bastion, wrong password",
         "PRODUCTION",
         "wrong",
         true,
         bastion.options(known_hosts(), psmp),
         F::Auth,
         {psmp}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ConnectResult r = ssh_connect("srv01", c.env, remote(), c.keys ? rsa : nullptr,
                                            c.keys ? ed : nullptr, c.vault, c.options);
        EXPECT_FALSE(r.client);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.failed_hosts, c.hosts);
        EXPECT_EQ(r.via_bastion, c.vault.has_value());
        if (c.failure == F::Connect) {
            EXPECT_EQ(r.os_error, ECONNREFUSED);
        }
    }
}
#endif

// ---- run_cmd ----------------------------------------------------------------------------------

class RunCmdTest : public SshTest {
protected:
    SshdPeer peer;
    SshConnectionPtr conn;
    void SetUp() override {
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        peer.apply(settings);
        Routes routes{{{"srv01", peer.port()}}};
        conn = ssh_connect("srv01", "Recette", remote(), rsa, nullptr, {},
                           routes.options(known_hosts()))
                   .client;
        ASSERT_TRUE(conn);
    }
};

TEST_F(RunCmdTest, OutputsTrimmedAndSeparated) {
    struct Case {
        QString cmd;
        QString out, err;
    } cases[] = {
        {"echo '  out  '; echo ' err ' >&2", "out", "err"},
        {"printf 'caf\\303\\251 \\377\\376ok\\n'; printf 'x\\200y' >&2", "café ok", "xy"},
        {"exit 3", "", ""},
        {"echo RC:$?", "RC:0", ""},
    };
    for (const Case& c : cases) {
        CmdResult r = run_cmd(*conn, c.cmd, 5);
        EXPECT_EQ(r.out, c.out) << c.cmd.toStdString();
        EXPECT_EQ(r.err, c.err) << c.cmd.toStdString();
    }
}

TEST_F(RunCmdTest, ExitStatusOfTheChannel) {
    struct Case {
        QString cmd;
        std::optional<int> status;
    } cases[] = {
        {"true", 0},
        {"echo done; exit 3", 3},
        {"echo oops >&2; exit 1", 1},
        // What a pipeline returns is its last command's status, as the shell says.
        {"false | cat", 0},
        // Ended by a signal: the channel carries no exit status.
        {"kill -KILL $$", std::nullopt},
    };
    for (const Case& c : cases) {
        const CmdResult r = run_cmd(*conn, c.cmd, 5);
        EXPECT_FALSE(r.failed) << c.cmd.toStdString();
        EXPECT_EQ(r.exit_status, c.status) << c.cmd.toStdString();
    }
    // A time-out has no status either.
    EXPECT_EQ(run_cmd(*conn, "sleep 3", 1).exit_status, std::nullopt);
}

TEST_F(RunCmdTest, LargeOutputOnBothStreamsIsReadWhole) {
    CmdResult r = run_cmd(*conn, "seq 1 200000; seq 1 100000 >&2", 10);
    EXPECT_EQ(r.out.split('\n').size(), 200000);
    EXPECT_EQ(r.err.split('\n').size(), 100000);
    EXPECT_TRUE(r.out.endsWith("\n200000"));
}

TEST_F(RunCmdTest, SilenceLongerThanTimeoutGivesTimeoutAndConnectionStaysUsable) {
    peer.scenario("yum", {.out = "late\n", .delay = 4});
    for (const QString& cmd :
         {QStringLiteral("yum check-update"), QStringLiteral("echo early; sleep 4")}) {
        CmdResult r = run_cmd(*conn, cmd, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "TIMEOUT");
    }
    // Output that keeps coming within the time-out is not cut off.
    EXPECT_EQ(run_cmd(*conn, "for i in 1 2 3; do echo $i; sleep 0.6; done", 1).out, "1\n2\n3");
    EXPECT_EQ(run_cmd(*conn, "echo still", 5).out, "still");
}

TEST_F(RunCmdTest, DroppedConnectionGivesItsErrorText) {
    // The command kills the sshd process that serves the session.
    CmdResult r = run_cmd(*conn, "kill -9 $PPID; sleep 2", 5);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.isEmpty());
    EXPECT_NE(r.err, "TIMEOUT");
    CmdResult after = run_cmd(*conn, "echo hello", 5);
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(after.err, "SSH session is not connected");
}

// ---- physical or virtual ----------------------------------------------------------------------

TEST_F(RunCmdTest, DetectPhysical) {
    struct Case {
        Reply virt_what, dmidecode;
        bool physical;
    } cases[] = {
        {{.out = "kvm\n"}, {.out = "Dell Inc.\n"}, false},
        {{.out = ""}, {.out = "Dell Inc.\n"}, true},
        {{.out = ""}, {.out = "HPE\n"}, true},
        {{.out = ""}, {.out = "Supermicro\n"}, true},
        {{.out = ""}, {.out = "QEMU\n"}, false},
        {{.out = ""}, {.out = "Microsoft Corporation\n"}, false},
        {{.out = ""}, {.out = "Acme Computers\n"}, false},
        {{.out = "", .rc = 1}, {.out = "", .rc = 1}, false},
        {{.out = "", .rc = 1}, {.out = "LENOVO\n"}, true},
    };
    for (const Case& c : cases) {
        peer.clear_calls();
        peer.scenario("virt-what", c.virt_what);
        peer.scenario("dmidecode", c.dmidecode);
        EXPECT_EQ(detect_physical(*conn), c.physical) << c.dmidecode.out;
        const bool asked_maker = c.virt_what.out.empty();
        EXPECT_EQ(peer.calls("dmidecode"),
                  asked_maker ? QStringList{"-s system-manufacturer"} : QStringList{});
        EXPECT_EQ(peer.calls("sudo").size(), asked_maker ? 2 : 1);
    }
}
