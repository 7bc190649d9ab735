#include "core/remote/ssh.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <libssh/libssh.h>
#include <mutex>
#include <openssl/crypto.h>
#include <string>

#include "core/remote/known_hosts.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

SshKey::~SshKey() {
    ssh_key_free(key_);
}

SshConnection::~SshConnection() {
    ssh_disconnect(session_);
    ssh_free(session_);
}

namespace {

void init_libssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Secrets handed to libssh as C strings; wiped when done.
struct SecretBytes {
    std::string bytes;
    explicit SecretBytes(const QString& s) : bytes(s.toStdString()) {}
    explicit SecretBytes(std::string s) : bytes(std::move(s)) {}
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

constexpr qint64 MAX_KEY_FILE_BYTES = 4 * 1024 * 1024;

#ifdef _WIN32
using socket_fd = SOCKET;
const socket_fd NO_SOCKET = INVALID_SOCKET;
void close_socket(socket_fd fd) {
    closesocket(fd);
}
#else
using socket_fd = int;
const socket_fd NO_SOCKET = -1;
void close_socket(socket_fd fd) {
    ::close(fd);
}
#endif

void set_blocking(socket_fd fd, bool blocking) {
#ifdef _WIN32
    u_long mode = blocking ? 0 : 1;
    ioctlsocket(fd, FIONBIO, &mode);
#else
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
#endif
}

// How far one attempt got; kept so that a failed connection can say why.
struct Attempt {
    ConnectFailure stage = ConnectFailure::None;
    long os_error = 0; // with Connect: the socket's error, ETIMEDOUT when nothing answered
};

#ifdef _WIN32
constexpr long NO_ANSWER_ERROR = WSAETIMEDOUT;
long last_socket_error() {
    return WSAGetLastError();
}
#else
constexpr long NO_ANSWER_ERROR = ETIMEDOUT;
long last_socket_error() {
    return errno;
}
#endif

// TCP connection to the first address of `host` that answers, each address waited for at most
// `timeout_seconds`. The wait is always our own and always finite: a blocking connect can take
// minutes, and older Windows builds never report a failed connect to an endless WSAPoll.
// On failure `attempt` says whether the name or the connection failed.
socket_fd open_socket(const QString& host, int port, int timeout_seconds, Attempt& attempt) {
    const int wait_ms =
        static_cast<int>(std::clamp<long long>(timeout_seconds * 1000LL, 1000, INT_MAX));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string name = host.toStdString();
    const std::string service = std::to_string(port);
    if (getaddrinfo(name.c_str(), service.c_str(), &hints, &list) != 0) {
        attempt.stage = ConnectFailure::Resolve;
        return NO_SOCKET;
    }
    attempt = {ConnectFailure::Connect, NO_ANSWER_ERROR};
    socket_fd result = NO_SOCKET;
    for (addrinfo* ai = list; ai && result == NO_SOCKET; ai = ai->ai_next) {
        socket_fd fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd == NO_SOCKET)
            continue;
        set_blocking(fd, false);
        bool ok = ::connect(fd, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0;
        if (!ok) {
            const long started = last_socket_error();
#ifdef _WIN32
            const bool pending = started == WSAEWOULDBLOCK;
            WSAPOLLFD p{fd, POLLOUT, 0};
            const bool ready = pending && WSAPoll(&p, 1, wait_ms) == 1;
#else
            const bool pending = started == EINPROGRESS;
            pollfd p{fd, POLLOUT, 0};
            const bool ready = pending && ::poll(&p, 1, wait_ms) == 1;
#endif
            int err = 0;
            socklen_t len = sizeof err;
            ok = ready &&
                 getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
                 err == 0;
            if (!pending)
                attempt.os_error = started;
            else if (ready && err != 0)
                attempt.os_error = err;
        }
        if (ok) {
            set_blocking(fd, true);
            attempt = {};
            result = fd;
        } else {
            close_socket(fd);
        }
    }
    freeaddrinfo(list);
    return result;
}

// The key the server presented, as the known-hosts store writes it.
std::optional<HostKey> server_host_key(ssh_session s) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK || !key)
        return std::nullopt;
    char* base64 = nullptr;
    std::optional<HostKey> out;
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (type && ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK && base64)
        out = HostKey{QString::fromLatin1(type), QString::fromLatin1(base64)};
    ssh_string_free_char(base64);
    ssh_key_free(key);
    return out;
}

// Connections made side by side share the store: one reads or writes it at a time, so that
// none reads a line another is still writing.
std::mutex& known_hosts_lock() {
    static std::mutex lock;
    return lock;
}

// Accepts a host seen for the first time (and records it), refuses one whose key changed. A key
// the store itself refused is handed back through `refused`; an unreadable store refuses quietly.
bool host_key_accepted(ssh_session s, const QString& store, const QString& name,
                       std::optional<HostKey>* refused) {
    const std::optional<HostKey> key = server_host_key(s);
    if (!key)
        return false;
    std::lock_guard lock(known_hosts_lock());
    bool store_read = false;
    if (check_and_record_host_key(store, name, *key, &store_read) != HostKeyStatus::Refused)
        return true;
    if (store_read)
        *refused = key;
    return false;
}

// For a host on record, the host key algorithms of the key types on record, so that the server
// presents the key the store can check rather than another one it also holds.
std::string recorded_algorithms(const QString& store, const QString& name) {
    QByteArray text;
    {
        std::lock_guard lock(known_hosts_lock());
        if (!read_known_hosts(store, &text))
            return {};
    }
    QStringList algorithms;
    for (const QString& type : known_host_types(text, name)) {
        if (type == QLatin1String("ssh-rsa"))
            algorithms << QStringLiteral("rsa-sha2-512") << QStringLiteral("rsa-sha2-256");
        else
            algorithms << type;
    }
    return algorithms.join(QLatin1Char(',')).toStdString();
}

struct Target {
    QString host; // the name the host key is recorded under
    QString user;
    int connect_timeout = 20; // seconds, for the TCP connection and each SSH exchange
};

// Transport to `target` with its host key checked; nullptr on any failure, with `attempt` saying
// how far it got. A host key refused by the store is added to `refused`, once per host and key
// type.
SshConnectionPtr open_transport(const Target& target, const SshOptions& options, Attempt& attempt,
                                QList<HostKeyRefusal>& refused) {
    std::optional<SshEndpoint> where;
    if (options.resolve)
        where = options.resolve(target.host);
    else
        where = SshEndpoint{target.host, 22};
    if (!where) {
        attempt.stage = ConnectFailure::Resolve;
        return nullptr;
    }
    init_libssh();
    ssh_session s = ssh_new();
    attempt.stage = ConnectFailure::Handshake;
    if (!s)
        return nullptr;
    SshConnectionPtr conn = std::make_unique<SshConnection>(s);
    const socket_fd fd = open_socket(where->address, where->port, target.connect_timeout, attempt);
    if (fd == NO_SOCKET)
        return nullptr;
    attempt.stage = ConnectFailure::Handshake;
    const std::string host = target.host.toStdString();
    const std::string user = target.user.toStdString();
    // The store is read and written here, never by libssh, which would take its path in the
    // local 8-bit encoding.
    const QString store =
        options.known_hosts_path.isEmpty() ? default_known_hosts_path() : options.known_hosts_path;
    const int port = where->port;
    const QString recorded_as = known_host_name(target.host, port);
    const std::string algorithms = recorded_algorithms(store, recorded_as);
    int no = 0;
    // Only what is set here counts: no ssh_config, no agent, no default identities.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "");
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "");
    if (!algorithms.empty())
        ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algorithms.c_str());
    const long t = target.connect_timeout;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &t);
    if (ssh_connect(s) != SSH_OK)
        return nullptr;
    std::optional<HostKey> refused_key;
    if (!host_key_accepted(s, store, recorded_as, &refused_key)) {
        if (refused_key) {
            const HostKeyRefusal r{target.host, refused_key->type};
            if (!refused.contains(r))
                refused.append(r);
        }
        attempt.stage = ConnectFailure::HostKey;
        return nullptr;
    }
    attempt.stage = ConnectFailure::None;
    return conn;
}

bool kbdint_login(ssh_session s, const QString& password) {
    const SecretBytes pw(password);
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 32; ++rounds) {
        const int prompts = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < prompts; ++i)
            ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), pw.bytes.c_str());
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    return rc == SSH_AUTH_SUCCESS;
}

// Decodes UTF-8, leaving out every byte that is not part of a valid sequence.
QString decode_utf8_dropping_invalid(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.constData());
    const qsizetype n = in.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int len = 0;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F; // nothing beyond U+10FFFF
        }
        bool valid = len > 0 && i + len <= n;
        for (int k = 1; valid && k < len; ++k) {
            const unsigned b = p[i + k];
            valid = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (valid) {
            out.append(in.constData() + i, len);
            i += len;
        } else {
            ++i;
        }
    }
    return QString::fromUtf8(out);
}

// libssh's passphrase callback: no key passphrase is ever given.
int refuse_passphrase(const char*, char* buf, size_t len, int, int, void*) {
    if (len > 0)
        buf[0] = '\0';
    return SSH_ERROR;
}

enum class ReadEnd { Eof, Timeout, Error };

// Reads one stream of the channel to its end; each wait for data is bounded by `timeout_ms`.
ReadEnd read_stream(ssh_channel ch, bool is_stderr, int timeout_ms, QByteArray& into) {
    char buf[16384];
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int avail = ssh_channel_poll_timeout(ch, timeout_ms, is_stderr ? 1 : 0);
        if (avail == SSH_EOF)
            return ReadEnd::Eof;
        if (avail == SSH_ERROR)
            return ReadEnd::Error;
        if (avail > 0) {
            const int n = ssh_channel_read_nonblocking(
                ch, buf, static_cast<uint32_t>(std::min<int>(avail, sizeof buf)),
                is_stderr ? 1 : 0);
            if (n == SSH_ERROR)
                return ReadEnd::Error;
            into.append(buf, n);
            waited.restart();
            continue;
        }
        if (ssh_channel_is_closed(ch))
            return ssh_channel_is_eof(ch) ? ReadEnd::Eof : ReadEnd::Error;
        if (waited.elapsed() >= timeout_ms)
            return ReadEnd::Timeout;
    }
}

QString session_error(ssh_session s) {
    const QString text = QString::fromUtf8(ssh_get_error(s)).trimmed();
    return text.isEmpty() ? QStringLiteral("SSH channel error") : text;
}

// The exit status sent after the output, waited for within the session's time-out; absent when
// the channel closes without one.
std::optional<int> relayed_exit_status(ssh_channel ch) {
    const int status = ssh_channel_get_exit_status(ch);
    if (status < 0)
        return std::nullopt;
    return status;
}

CmdResult run_cmd_unguarded(SshConnection& client, const QString& cmd, int timeout_seconds) {
    ssh_session s = client.session();
    // libssh keeps no useful text once the link is gone ("Socket error: Success").
    if (!ssh_is_connected(s))
        return {QString(), QStringLiteral("SSH session is not connected"), true};
    const int timeout = std::max(timeout_seconds, 1);
    const long t = timeout;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &t);
    ssh_channel ch = ssh_channel_new(s);
    if (!ch)
        return {QString(), session_error(s), true};
    const std::string command = cmd.toStdString();
    if (ssh_channel_open_session(ch) != SSH_OK) {
        const CmdResult r{QString(), session_error(s), true};
        ssh_channel_free(ch);
        return r;
    }
    CmdResult result;
    QByteArray out, err;
    ReadEnd end = ReadEnd::Error;
    if (ssh_channel_request_exec(ch, command.c_str()) == SSH_OK) {
        end = read_stream(ch, false, timeout * 1000, out);
        if (end == ReadEnd::Eof)
            end = read_stream(ch, true, timeout * 1000, err);
    }
    if (end == ReadEnd::Eof)
        result = {decode_utf8_dropping_invalid(out).trimmed(),
                  decode_utf8_dropping_invalid(err).trimmed(), false, relayed_exit_status(ch)};
    else if (end == ReadEnd::Timeout)
        result = {QString(), QStringLiteral("TIMEOUT"), true};
    else
        result = {QString(), session_error(s), true};
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    return result;
}

// The attempts' result once one of them connected: the host keys refused on the way stay
// reported, the failures of the attempts before it no longer matter.
ConnectResult connected(ConnectResult& r, SshConnectionPtr c, const QString& host) {
    r.client = std::move(c);
    r.host = host;
    r.failure = ConnectFailure::None;
    r.failed_hosts.clear();
    r.os_error = 0;
    return std::move(r);
}

// Keeps, over the attempts of one ssh_connect, the furthest stage reached and the names that
// reached it.
void note_attempt(ConnectResult& r, const Attempt& a, const QString& name) {
    if (a.stage > r.failure) {
        r.failure = a.stage;
        r.failed_hosts = QStringList{name};
        r.os_error = a.os_error;
    } else if (a.stage == r.failure && !r.failed_hosts.contains(name)) {
        r.failed_hosts << name;
    }
}

bool contains_any(const QString& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return text.contains(QLatin1String(w)); });
}

} // namespace

bool is_production(const QString& env) {
    return env.toLower().contains(QLatin1String("prod"));
}

QStringList build_fqdn(const QString& server, const QString& env, const DnsSuffixes& suffixes) {
    if (server.contains('.'))
        return {server};
    const QString suffix =
        env.toLower().contains(QLatin1String("rec")) ? suffixes.rec : suffixes.prod;
    return {server, server + '.' + suffix};
}

SshKeyPtr load_key(const QString& keyfile) {
    QString path = keyfile;
    for (QChar q : {QChar('"'), QChar('\'')}) {
        while (path.startsWith(q))
            path.remove(0, 1);
        while (path.endsWith(q))
            path.chop(1);
    }
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return nullptr;
    // Read here rather than by libssh, which opens names in the local 8-bit encoding on Windows
    // and so misses a profile folder with letters outside it. Key files are a few KB.
    QFile f(path);
    if (f.size() > MAX_KEY_FILE_BYTES || !f.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray read = f.readAll();
    const SecretBytes text(std::string(read.constData(), static_cast<size_t>(read.size())));
    OPENSSL_cleanse(read.data(), static_cast<size_t>(read.size()));
    init_libssh();
    ssh_key key = nullptr;
    // No passphrase is ever supplied: an encrypted key fails to load. Without a callback of
    // ours, OpenSSL would ask for the passphrase of a PEM key on the console instead.
    if (ssh_pki_import_privkey_base64(text.bytes.c_str(), nullptr, refuse_passphrase, nullptr,
                                      &key) != SSH_OK)
        return nullptr;
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA:
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
        return std::make_shared<const SshKey>(key);
    default:
        ssh_key_free(key);
        return nullptr;
    }
}

ConnectResult ssh_connect(const QString& server, const QString& env, const RemoteOptions& remote,
                          const SshKeyPtr& pkey, const SshKeyPtr& pkey2,
                          const std::optional<QString>& cyb_password, const SshOptions& options) {
    const QStringList candidates = build_fqdn(server, env, remote.suffixes);
    const QString& target_user = remote.target_user;
    const bool bastion = is_production(env) && cyb_password && !cyb_password->isEmpty();
    const int timeout = std::max(1, remote.timeout_seconds);
    ConnectResult result;
    result.via_bastion = bastion;
    if (bastion) {
        const QString& psmp = remote.bastion.host;
        const QString& cybr_user = remote.bastion.vault_user;
        for (const QString& host : candidates) {
            const Target t{psmp, cybr_user + '@' + target_user + '@' + host, timeout};
            Attempt attempt;
            SshConnectionPtr c = open_transport(t, options, attempt, result.refused_host_keys);
            if (c && kbdint_login(c->session(), *cyb_password))
                return connected(result, std::move(c), host);
            if (c)
                attempt.stage = ConnectFailure::Auth;
            note_attempt(result, attempt, psmp);
        }
        return result;
    }
    std::vector<const SshKey*> keys;
    for (const SshKeyPtr& k : {pkey, pkey2})
        if (k)
            keys.push_back(k.get());
    if (keys.empty()) {
        result.failure = ConnectFailure::NoKey;
        return result;
    }
    for (const QString& host : candidates) {
        for (const SshKey* key : keys) {
            Attempt attempt;
            SshConnectionPtr c = open_transport({host, target_user, timeout}, options, attempt,
                                                result.refused_host_keys);
            if (c && ssh_userauth_publickey(c->session(), nullptr, key->get()) == SSH_AUTH_SUCCESS)
                return connected(result, std::move(c), host);
            if (c)
                attempt.stage = ConnectFailure::Auth;
            note_attempt(result, attempt, host);
        }
    }
    return result;
}

CmdResult run_cmd(SshConnection& client, const QString& cmd, int timeout_seconds) {
    try {
        return run_cmd_unguarded(client, cmd, timeout_seconds);
    } catch (const std::exception& e) {
        return {QString(), QString::fromUtf8(e.what()), true};
    } catch (...) {
        return {QString(), QStringLiteral("SSH channel error"), true};
    }
}

bool detect_physical(SshConnection& client) {
    const CmdResult what =
        run_cmd(client, QStringLiteral("sudo virt-what 2>/dev/null || echo UNKNOWN"), 10);
    if (!what.out.isEmpty() && what.out != QLatin1String("UNKNOWN"))
        return false; // a hypervisor name
    const QString maker =
        run_cmd(client,
                QStringLiteral("sudo dmidecode -s system-manufacturer 2>/dev/null || echo UNKNOWN"),
                10)
            .out.toLower();
    if (contains_any(maker,
                     {"vmware", "virtualbox", "kvm", "xen", "qemu", "microsoft corporation"}))
        return false;
    return contains_any(maker, {"hp", "dell", "lenovo", "ibm", "supermicro", "cisco"});
}

QString default_known_hosts_path() {
    return QDir::homePath() + QStringLiteral("/.quillon_known_hosts");
}
