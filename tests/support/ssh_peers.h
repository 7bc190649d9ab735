#pragma once
// Real SSH peers on loopback for tests: an OpenSSH sshd with a test account and stand-in server
// tools, and a keyboard-interactive bastion built on libssh's server API. Both start in their
// constructor and stop in their destructor; nothing listens beyond 127.0.0.1.
//
// Writing a scenario:
//
//     SshdPeer peer;                                  // sshd up, three client keys authorized
//     ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
//     peer.scenario("virt-what", {.out = "", .rc = 1});
//     peer.scenario_for("yum", "check-update", {.out = "bash.x86_64 5.1 updates\n", .rc = 100});
//     peer.scenario("dmidecode", {.out = "Dell Inc.\n", .delay = 0.5});
//
//     Settings s(test_deployment());                  // point the program at the peer:
//     peer.apply(s);                                  // target_user, keyfile (RSA), keyfile2
//                                                     // (Ed25519)
//     SshOptions o = peer.options(home.file(".quillon_known_hosts"), {"srv01"});
//     auto c = ssh_connect("srv01", "Recette", remote_options(s, test_deployment()),
//                          load_key(s.text("keyfile")), nullptr, {}, o);
//     ...
//     EXPECT_EQ(peer.calls("yum"), QStringList{"check-update -q"});
//     EXPECT_EQ(peer.attempts(), (QStringList{"connect", "publickey accepted RSA"}));
//
// Stand-in tools (first on the account's PATH): sudo (drops its options and runs the rest; "su -
// user -c cmd" runs cmd in bash, "su - user" runs bash on standard input), virt-what, dmidecode,
// yum, dnf, rpm, needs-restarting, subscription-manager, systemctl, ss, podman, ps, shutdown,
// package-cleanup, boo_manage, df, uptime, uname. A tool without a scenario prints nothing and
// exits 0. Each call is recorded, sudo included ("sudo yum update -y" records "sudo" then "yum").
//
// The account: as root, a dedicated local user "quillontest" (created with useradd when missing);
// otherwise the current user. Remote commands run in that account's bash.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/remote/ssh.h"

class QProcess;
class Settings;

enum class KeyType { Rsa, Ed25519, Ecdsa };

// What a stand-in tool does when called.
struct Reply {
    std::string out{}; // standard output, bytes as they are
    int rc = 0;        // exit status
    std::string err{}; // standard error
    double delay = 0;  // seconds to wait before answering
    std::string
        run{}; // optional bash code sourced after out/err, with the tool's arguments in "$@"
};

// Writes a key pair with OpenSSH's ssh-keygen at `path` and `path`.pub, without comment:
// `args` choose the type and format ({"-t", "rsa", "-b", "2048", "-m", "PEM"}), `passphrase`
// encrypts the private key when not empty. False, with `error` set, when ssh-keygen fails.
bool ssh_keygen(const QString& path, const QStringList& args, const QString& passphrase = {},
                QString* error = nullptr);

// The three client key pairs, generated once per test process (no passphrase).
QString test_key_path(KeyType type);        // private key file
QString test_key_fingerprint(KeyType type); // "SHA256:..."
QString test_key_log_name(KeyType type);    // as sshd logs it: "RSA", "ED25519", "ECDSA"

class SshdPeer {
public:
    struct Options {
        std::vector<KeyType> authorized = {KeyType::Rsa, KeyType::Ed25519, KeyType::Ecdsa};
        // Remote commands see a /tmp of their own (remote_tmp() on this side) instead of the
        // machine's: sshd runs in a mount namespace of its own. Needs root.
        bool private_tmp = false;
    };
    SshdPeer();
    explicit SshdPeer(Options options);
    ~SshdPeer();
    SshdPeer(const SshdPeer&) = delete;
    SshdPeer& operator=(const SshdPeer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString user() const { return user_; }
    QString dir() const { return dir_.path(); }
    QString bin_dir() const;      // the stand-in tools
    QString scenario_dir() const; // where scenarios and calls.log live
    // What remote commands see as /tmp with `private_tmp`; empty otherwise.
    QString remote_tmp() const;
    // Gives every file of remote_tmp() to the test account, as files its own runs left there
    // would be; false when one could not be given.
    bool give_remote_tmp_to_account() const;

    // The host's public key as a known-hosts key field: "ssh-ed25519 AAAA...".
    QString host_public_key() const;

    // Rewrites the account's authorized keys.
    void authorize(const std::vector<KeyType>& keys);

    // The default answer of a tool, and answers keyed by a substring of its argument line.
    // Patterns are tried in the order first given; giving a pattern again replaces its answer.
    void scenario(const QString& tool, const Reply& reply);
    void scenario_for(const QString& tool, const QString& pattern, const Reply& reply);
    void clear_scenarios();
    // Takes a stand-in tool off the account's PATH (a server without dnf, say); false when it was
    // not there.
    bool remove_tool(const QString& tool);

    // Argument lines of the calls to `tool`, in order; calls() gives "tool args" for every tool.
    QStringList calls(const QString& tool) const;
    QStringList calls() const;
    void clear_calls();

    // sshd's log (LogLevel VERBOSE) and what it shows of the clients: "connect" for each TCP
    // connection, "publickey accepted ED25519" / "publickey failed RSA" for each key offered.
    QString log() const;
    QStringList attempts() const;

    // Program seams: `names` reach this peer, any other name fails at once.
    SshOptions options(const QString& known_hosts_path, const QStringList& names) const;
    // target_user = the account, keyfile = RSA key, keyfile2 = Ed25519 key, timeout = 5.
    void apply(Settings& settings) const;

private:
    bool start();
    void write_reply(const QString& dir, const Reply& reply, const QString& pattern);

    Options options_;
    QTemporaryDir dir_;
    std::unique_ptr<QTemporaryDir> tmp_dir_; // with private_tmp
    QString user_;
    int port_ = 0;
    QString error_;
    std::unique_ptr<QProcess> proc_;
    std::map<QString, std::vector<QString>> patterns_; // tool -> patterns in order
};

// A PSMP stand-in: keyboard-interactive only; `prompts` gives the number of prompts of each
// request it sends (one request per entry); it accepts only the user names in `accept` with
// every answer equal to `password`, then runs exec requests with /bin/sh -c as the test
// process's own user. With `tools`, those stand-in tools come first on the commands' PATH.
class BastionPeer {
public:
    struct Options {
        QString password;
        QStringList accept;
        std::vector<int> prompts = {1};
        const SshdPeer* tools = nullptr;
        bool relay_exit_status = true; // false: commands end without an exit status
    };
    explicit BastionPeer(Options options);
    ~BastionPeer();
    BastionPeer(const BastionPeer&) = delete;
    BastionPeer& operator=(const BastionPeer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString host_public_key() const;

    // Every event in order: "auth <user>", "answers <n> ok|bad", "accepted <user>",
    // "rejected <user>", "exec <command>".
    QStringList record() const;
    // The user names offered, in order.
    QStringList offered_users() const;

    // `psmp` reaches this bastion; `others` (target hosts) fail at once if tried directly.
    SshOptions options(const QString& known_hosts_path, const QString& psmp) const;

private:
    QTemporaryDir dir_;
    int port_ = 0;
    QString error_;
    std::unique_ptr<QProcess> proc_;
};

// A loopback TCP port that nothing listens on right now.
int free_loopback_port();
