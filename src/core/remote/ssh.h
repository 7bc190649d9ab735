#pragma once
// SSH connections to the managed servers, directly with a private key or through the PSMP
// bastion with the vault password, and one-shot remote commands with time-outs. Nothing here
// shows, logs or stores anything: callers get absent values or error texts and speak for
// themselves.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct ssh_key_struct;
struct ssh_session_struct;

// A loaded private key (RSA, Ed25519 or ECDSA); shared so that workers can hold it.
class SshKey {
public:
    explicit SshKey(ssh_key_struct* key) : key_(key) {}
    ~SshKey();
    SshKey(const SshKey&) = delete;
    SshKey& operator=(const SshKey&) = delete;
    ssh_key_struct* get() const { return key_; }

private:
    ssh_key_struct* key_;
};
using SshKeyPtr = std::shared_ptr<const SshKey>;

// One authenticated SSH session. Owned by one worker, never shared between threads.
class SshConnection {
public:
    explicit SshConnection(ssh_session_struct* session) : session_(session) {}
    ~SshConnection(); // disconnects
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;
    ssh_session_struct* session() const { return session_; }

private:
    ssh_session_struct* session_;
};
using SshConnectionPtr = std::unique_ptr<SshConnection>;

// The DNS suffixes appended to a short server name: the acceptance one for an environment that
// names acceptance ("rec"), the production one for any other.
struct DnsSuffixes {
    QString prod;
    QString rec;
};

// The PSMP bastion that production servers are reached through with a vault password, and the
// operator's vault account on it.
struct Bastion {
    QString host;
    QString vault_user;
};

// How the managed servers are named and reached, as the caller's configuration says: their DNS
// suffixes, the account logged into on them, the time-out of each step, the bastion.
struct RemoteOptions {
    DnsSuffixes suffixes;
    QString target_user;
    int timeout_seconds = 20; // the TCP connection and each SSH exchange; at least 1
    Bastion bastion;
};

// Where a host name is really reached. The program always uses the name itself and port 22;
// tests map candidate names onto loopback peers.
struct SshEndpoint {
    QString address;
    int port = 22;
};
using SshResolver = std::function<std::optional<SshEndpoint>(const QString& host)>;

struct SshOptions {
    SshResolver resolve;      // unset: the host name itself, port 22
    QString known_hosts_path; // empty: default_known_hosts_path()
};

// A host that presented a key the known-hosts store refused: another key is on record for it,
// or this one is revoked.
struct HostKeyRefusal {
    QString host;     // the name reached: the candidate, or the bastion
    QString key_type; // of the key presented, "ssh-ed25519"
    bool operator==(const HostKeyRefusal&) const = default;
};

// How far the furthest of the failed attempts got, so that callers can tell the operator whether
// a name, the network, the host key or the credentials are at fault.
enum class ConnectFailure {
    None,      // connected
    NoKey,     // direct path with no key loaded: nothing was attempted
    Resolve,   // the host name did not resolve
    Connect,   // no TCP connection (refused, unreachable, no answer in time)
    Handshake, // TCP connected but no SSH session could be set up
    HostKey,   // the host presented a key other than the one on record
    Auth,      // the credentials were refused
};

struct ConnectResult {
    SshConnectionPtr client;     // absent on failure
    std::optional<QString> host; // the candidate name that succeeded
    // Every host whose key was refused on the way, once each, in the order met; the attempt
    // went on with the next key or candidate.
    QList<HostKeyRefusal> refused_host_keys;
    // On failure: the furthest stage reached, the names it was reached for (the bastion's on
    // the bastion path) and, for Connect, the socket's error (0: no answer in time).
    ConnectFailure failure = ConnectFailure::None;
    QStringList failed_hosts;
    long os_error = 0;
    bool via_bastion = false;
};

struct CmdResult {
    QString out;
    QString err;
    // Set when the command did not run to its end (time-out, channel error); `err` then holds
    // the reason. Text on standard error alone leaves it clear.
    bool failed = false;
    // The exit status the channel relayed; absent when it relayed none (some bastions do not,
    // and a command ended by a signal has none) or when the command did not run to its end.
    std::optional<int> exit_status = std::nullopt;
};

// Production test shared by every caller: the environment, lower-cased, contains "prod".
bool is_production(const QString& env);

// The names tried for `server`, in order: the name itself, then, for a short name, the name with
// the suffix of its environment.
QStringList build_fqdn(const QString& server, const QString& env, const DnsSuffixes& suffixes);

SshKeyPtr load_key(const QString& keyfile);

ConnectResult ssh_connect(const QString& server, const QString& env, const RemoteOptions& remote,
                          const SshKeyPtr& pkey, const SshKeyPtr& pkey2,
                          const std::optional<QString>& cyb_password,
                          const SshOptions& options = {});

// Never throws. A time-out gives ("", "TIMEOUT"); any other failure ("", error text). A command
// that ran to its end also carries the exit status its channel relayed, if any.
CmdResult run_cmd(SshConnection& client, const QString& cmd, int timeout_seconds);

bool detect_physical(SshConnection& client);

// ~/.quillon_known_hosts, OpenSSH format.
QString default_known_hosts_path();
