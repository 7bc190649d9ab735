#include "support/ssh_peers.h"

#include "support/peer_process.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/settings.h"
#include "support/test_files.h"

#ifndef QUILLON_STANDIN_SCRIPT
#error "QUILLON_STANDIN_SCRIPT must name the stand-in tool script"
#endif
#ifndef QUILLON_BASTION_EXE
#error "QUILLON_BASTION_EXE must name the bastion program"
#endif

namespace {

const char* const TOOLS[] = {"sudo",
                             "virt-what",
                             "dmidecode",
                             "yum",
                             "dnf",
                             "rpm",
                             "needs-restarting",
                             "subscription-manager",
                             "systemctl",
                             "ss",
                             "podman",
                             "ps",
                             "shutdown",
                             "package-cleanup",
                             "boo_manage",
                             "df",
                             "uptime",
                             "uname"};

// Used when the tests run as root. The account is created if needed and stays on the machine
// afterwards; nothing here removes it.
const QString TEST_ACCOUNT = QStringLiteral("quillontest");

// Runs a program to its end; false (and `error`) when it cannot start or fails.
bool run(const QString& program, const QStringList& args, QString* error = nullptr,
         QByteArray* out = nullptr) {
    // A program still running after 60 seconds counts as one that did not run; it is killed when
    // `p` is destroyed on return.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        if (error)
            *error = program + QStringLiteral(": did not run");
        return false;
    }
    // Copied before the exit status is looked at, so the caller gets the output of a failing
    // program too.
    if (out)
        *out = p.readAllStandardOutput();
    // Both checks are needed: the exit code means nothing when the program died from a signal.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" ") + args.join(' ') + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// The first two fields of a .pub file: what a known-hosts line holds after the host name.
QString public_key_field(const QString& pub_path) {
    // "ssh-ed25519 AAAA... comment" gives "ssh-ed25519 AAAA...". Text with fewer than two fields
    // gives a null string rather than half a key.
    const QStringList parts =
        QString::fromLatin1(read_file(pub_path)).trimmed().split(' ', Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QString();
}

// Makes a key pair without passphrase. RSA is fixed at 2048 bits; the other types keep
// ssh-keygen's own default size.
bool make_key(const QString& path, const QString& type, QString* error) {
    QStringList args{"-t", type};
    if (type == QLatin1String("rsa"))
        args << "-b"
             << "2048";
    return ssh_keygen(path, args, QString(), error);
}

// Generates the three client key pairs in one folder that lives as long as the object. Slots
// follow key_index(): 0 is RSA, 1 is Ed25519, 2 is ECDSA. The first failure stops the loop with
// `error` set, leaving that fingerprint and the later ones empty.
struct ClientKeys {
    QTemporaryDir dir;
    QString error;
    QString fingerprint[3];
    ClientKeys() {
        const char* types[] = {"rsa", "ed25519", "ecdsa"};
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QString::fromLatin1(types[i]));
            QByteArray out;
            if (!make_key(path, QString::fromLatin1(types[i]), &error) ||
                !run(QStringLiteral("ssh-keygen"), {"-l", "-f", path + ".pub"}, &error, &out))
                return;
            // ssh-keygen -l prints the size, the fingerprint, the comment and the type, as in
            // "2048 SHA256:... (RSA)", so field 1 is the fingerprint. value() gives an empty
            // string when the field is absent, where an index would go out of range.
            fingerprint[i] = QString::fromLatin1(out).split(' ').value(1);
        }
    }
};

// A function-local static: the keys are made by the first caller, once even with several threads,
// and their folder is removed at process exit.
ClientKeys& client_keys() {
    static ClientKeys keys;
    return keys;
}

// The order must match `types` in ClientKeys and the `names` arrays of test_key_path() and
// test_key_log_name(); changing one alone would pair a key with another key's fingerprint or name.
int key_index(KeyType t) {
    return t == KeyType::Rsa ? 0 : t == KeyType::Ed25519 ? 1 : 2;
}

// As root the peers use a dedicated account; anyone else can only log in as themselves.
QString ensure_account(QString* error) {
    // With USER unset this is empty, which the SshdPeer constructor reports as "no test account".
    if (geteuid() != 0)
        return QString::fromLocal8Bit(qgetenv("USER"));
    if (run(QStringLiteral("id"), {"-u", TEST_ACCOUNT}))
        return TEST_ACCOUNT;
    // "*" rather than a locked password: sshd without PAM refuses locked accounts. Two test
    // programs starting at once may race for /etc/passwd, so a failed attempt is retried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The result of useradd is ignored on purpose: it also fails when another process has just
        // created the account, and the `id` that follows settles the matter. `error` may therefore
        // hold a message even when an account name is returned. Twenty rounds of 250 ms give up
        // after about 5 seconds of waiting.
        run(QStringLiteral("useradd"), {"-m", "-s", "/bin/bash", "-p", "*", TEST_ACCOUNT}, error);
        if (run(QStringLiteral("id"), {"-u", TEST_ACCOUNT}))
            return TEST_ACCOUNT;
        QThread::msleep(250);
    }
    return QString();
}

// Polls the file every 10 ms for up to 15 seconds. The text is looked for before the process
// state, and a process that has ended stops the wait at once instead of using up the time.
bool wait_for_text(const QString& path, const QString& text, QProcess& proc) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        if (read_file(path).contains(text.toUtf8()))
            return true;
        if (proc.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(10);
    }
    return false;
}

// The resolver holds copies of the port and the names, so it does not depend on the peer object,
// but it keeps the port known at the time of this call. Names are compared with case.
SshResolver loopback(int port, const QStringList& names) {
    return [port, names](const QString& host) -> std::optional<SshEndpoint> {
        if (!names.contains(host))
            return std::nullopt;
        return SshEndpoint{QStringLiteral("127.0.0.1"), port};
    };
}

} // namespace

// -N is passed even for an empty passphrase, because ssh-keygen would otherwise ask for one, and
// the empty -C keeps the user and host names out of the public key.
bool ssh_keygen(const QString& path, const QStringList& args, const QString& passphrase,
                QString* error) {
    return run(QStringLiteral("ssh-keygen"),
               args + QStringList{"-q", "-N", passphrase, "-C", "", "-f", path}, error);
}

// Binding to port 0, left so by the zeroed address, makes the kernel choose a free port, which
// getsockname() then reads back. The socket is closed before returning, so another process can
// take the port before the caller binds it. Returns 0 on failure.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The first call may take a while, as it generates the keys. The path is returned even if
// generation failed; the SshdPeer constructor is where that error is reported.
QString test_key_path(KeyType type) {
    const char* names[] = {"rsa", "ed25519", "ecdsa"};
    return client_keys().dir.filePath(QString::fromLatin1(names[key_index(type)]));
}

QString test_key_fingerprint(KeyType type) {
    return client_keys().fingerprint[key_index(type)];
}

QString test_key_log_name(KeyType type) {
    const char* names[] = {"RSA", "ED25519", "ECDSA"};
    return QString::fromLatin1(names[key_index(type)]);
}

// ---- SshdPeer ---------------------------------------------------------------------------------

SshdPeer::SshdPeer() : SshdPeer(Options{}) {}

// Runs the setup in order and returns at the first failure with error_ set, which is what ok()
// reports. Everything sshd and the account need is in place before the first start().
SshdPeer::SshdPeer(Options options) : options_(std::move(options)) {
    if (!client_keys().error.isEmpty()) {
        error_ = client_keys().error;
        return;
    }
    user_ = ensure_account(&error_);
    if (user_.isEmpty()) {
        if (error_.isEmpty())
            error_ = QStringLiteral("no test account");
        return;
    }
    // ensure_account() can succeed and still leave the message of a useradd attempt that lost the
    // race; kept, it would make ok() false.
    error_.clear();
    // The account reads its keys and tools here and writes its calls log.
    QFile::setPermissions(dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                     QFileDevice::ExeOther);
    QDir d(dir());
    d.mkpath(QStringLiteral("bin"));
    d.mkpath(QStringLiteral("scenario/state"));
    const QByteArray script = read_file(QStringLiteral(QUILLON_STANDIN_SCRIPT));
    if (script.isEmpty()) {
        error_ = QStringLiteral("stand-in script missing");
        return;
    }
    for (const char* tool : TOOLS) {
        const QString path = bin_dir() + '/' + QString::fromLatin1(tool);
        write_file(path, script);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner |
                                        QFileDevice::ExeGroup | QFileDevice::ExeOther);
    }
    const QFileDevice::Permissions all_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    write_file(scenario_dir() + "/calls.log", QByteArray());
    // As root, the account is not the owner of these files, so it needs write permission for
    // others to record its calls. The log is created here because the account could not create it
    // in the scenario folder itself.
    QFile::setPermissions(scenario_dir() + "/calls.log", all_rw);
    // A folder also needs the execute bits: without them the account could not enter it or create
    // files there.
    QFile::setPermissions(scenario_dir() + "/state", all_rw | QFileDevice::ExeOwner |
                                                         QFileDevice::ExeGroup |
                                                         QFileDevice::ExeOther);
    authorize(options_.authorized);
    if (!make_key(d.filePath(QStringLiteral("ssh_host_ed25519_key")), QStringLiteral("ed25519"),
                  &error_))
        return;
    if (geteuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd")); // privilege separation directory
    if (options_.private_tmp) {
        if (geteuid() != 0) {
            error_ = QStringLiteral("a private /tmp for the peer needs root");
            return;
        }
        // Beside the peer's folder, never inside it: a find over /tmp must not meet itself.
        tmp_dir_ = std::make_unique<QTemporaryDir>();
        // QTemporaryDir makes its folder private to its owner. Mode 01777 is that of a usual /tmp:
        // everyone may write, and the sticky bit keeps users from deleting each other's files.
        // chmod() returns 0 on success, so any other value is the failure.
        if (!tmp_dir_->isValid() || ::chmod(tmp_dir_->path().toLocal8Bit().constData(), 01777)) {
            error_ = QStringLiteral("no folder for the private /tmp");
            return;
        }
    }
    // A free port can be taken between the probe and sshd's bind: try a few.
    for (int i = 0; i < 5; ++i) {
        // Each round takes a new port and rewrites the configuration. A success clears the
        // messages of earlier rounds; after five failures error_ keeps the last one.
        if (start()) {
            error_.clear();
            return;
        }
    }
}

// Stopping here, in the body, ends sshd before the members are destroyed and the folders it uses
// are deleted. proc_ is still null if the constructor returned before start().
SshdPeer::~SshdPeer() {
    stop_peer_process(proc_);
}

QString SshdPeer::bin_dir() const {
    return dir_.filePath(QStringLiteral("bin"));
}

QString SshdPeer::scenario_dir() const {
    return dir_.filePath(QStringLiteral("scenario"));
}

QString SshdPeer::remote_tmp() const {
    return tmp_dir_ ? tmp_dir_->path() : QString();
}

// False when the account is unknown or the peer has no private /tmp; true when there is no file to
// give.
bool SshdPeer::give_remote_tmp_to_account() const {
    const passwd* pw = ::getpwnam(user_.toLocal8Bit().constData());
    if (!pw || remote_tmp().isEmpty())
        return false;
    bool all = true;
    // chown() stands before `all` in the condition so that one failure does not keep the remaining
    // files from being tried.
    for (const QString& f : QDir(remote_tmp()).entryList(QDir::Files))
        all = ::chown(QFile::encodeName(remote_tmp() + QLatin1Char('/') + f).constData(),
                      pw->pw_uid, pw->pw_gid) == 0 &&
              all;
    return all;
}

bool SshdPeer::start() {
    port_ = free_loopback_port();
    const QString d = dir();
    const QString config =
        QStringLiteral(
            "Port %1\n"
            "ListenAddress 127.0.0.1\n"
            "HostKey %2/ssh_host_ed25519_key\n"
            "PidFile %2/sshd.pid\n"
            "UsePAM no\n"
            "StrictModes no\n"
            "AuthorizedKeysFile %2/authorized_keys\n"
            "PubkeyAuthentication yes\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "PermitRootLogin prohibit-password\n"
            "AllowUsers %3\n"
            "LogLevel VERBOSE\n"
            "UseDNS no\n"
            "PrintMotd no\n"
            "PrintLastLog no\n"
            "MaxStartups 100\n"
            "MaxSessions 100\n"
            "MaxAuthTries 20\n"
            "SetEnv PATH=%2/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "
            "QUILLON_SCENARIO_DIR=%2/scenario\n")
            .arg(port_)
            .arg(d, user_);
    write_file(d + "/sshd_config", config.toUtf8());
    // Emptied for each attempt, so that the wait below cannot be satisfied by what an earlier one
    // logged.
    write_file(d + "/sshd.log", QByteArray());
    proc_ = std::make_unique<QProcess>();
    proc_->setStandardErrorFile(d + "/sshd.log");
    proc_->setStandardOutputFile(QProcess::nullDevice());
    if (tmp_dir_) {
        // In a mount namespace of its own: the peer's folder is kept at hand on /mnt, the
        // private folder goes over /tmp, and the peer's folder is put back at its own path
        // (which may lie under /tmp) before sshd starts.
        const QString setup = QStringLiteral("set -e\n"
                                             "mount --bind \"$1\" /mnt\n"
                                             "mount --bind \"$2\" /tmp\n"
                                             "mkdir -p \"$1\"\n"
                                             "mount --bind /mnt \"$1\"\n"
                                             "exec /usr/sbin/sshd -D -e -f \"$1/sshd_config\"\n");
        // After -c and the script, "peer" becomes $0, the peer's folder $1 and the private folder
        // $2. Private propagation keeps these mounts out of the machine's own view. unshare and
        // the final `exec` both replace the running program without forking, so proc_ ends up
        // being sshd itself and stopping it leaves no shell between them.
        proc_->start(QStringLiteral("unshare"), {"-m", "--propagation", "private", "bash", "-c",
                                                 setup, "peer", d, tmp_dir_->path()});
    } else {
        // -D keeps sshd in the foreground, as a direct child that proc_ can stop; -e sends its log
        // to standard error, which goes to sshd.log.
        proc_->start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", d + "/sshd_config"});
    }
    if (!proc_->waitForStarted(10000)) {
        error_ = QStringLiteral("sshd did not start");
        return false;
    }
    // A started process is not yet a listening one: clients connecting before this log line could
    // be refused. If the port was taken, sshd exits and the wait ends early.
    if (!wait_for_text(d + "/sshd.log",
                       QStringLiteral("Server listening on 127.0.0.1 port %1").arg(port_),
                       *proc_)) {
        error_ =
            QStringLiteral("sshd did not listen: ") + QString::fromUtf8(read_file(d + "/sshd.log"));
        stop_peer_process(proc_);
        return false;
    }
    return true;
}

QString SshdPeer::host_public_key() const {
    return public_key_field(dir_.filePath(QStringLiteral("ssh_host_ed25519_key.pub")));
}

// sshd reads the file at each authentication, so a change applies to the next login without a
// restart. An empty list lets no key in.
void SshdPeer::authorize(const std::vector<KeyType>& keys) {
    QByteArray text;
    for (KeyType k : keys)
        text += public_key_field(test_key_path(k) + ".pub").toLatin1() + '\n';
    write_file(dir_.filePath(QStringLiteral("authorized_keys")), text);
}

// Writes a reply as one small file per field. A null `pattern` marks a default reply and writes no
// pattern file; an empty but non-null one is written.
void SshdPeer::write_reply(const QString& path, const Reply& reply, const QString& pattern) {
    QDir().mkpath(path);
    if (!pattern.isNull())
        write_file(path + "/pattern", pattern.toUtf8());
    write_file(path + "/out", QByteArray::fromStdString(reply.out));
    write_file(path + "/err", QByteArray::fromStdString(reply.err));
    write_file(path + "/rc", QByteArray::number(reply.rc));
    write_file(path + "/delay", reply.delay > 0 ? QByteArray::number(reply.delay) : QByteArray());
    // The folder may hold an earlier reply for the same tool and pattern, whose code would
    // otherwise still be there beside the new answer.
    if (reply.run.empty())
        QFile::remove(path + "/run");
    else
        write_file(path + "/run", QByteArray::fromStdString(reply.run));
}

void SshdPeer::scenario(const QString& tool, const Reply& reply) {
    write_reply(scenario_dir() + '/' + tool + "/default", reply, QString());
}

// Numbers the patterns of a tool in the order first given: the first goes to p0001, the second to
// p0002, and giving the first again rewrites p0001. The zero padding makes the order by name equal
// the order given, up to 9999 patterns.
void SshdPeer::scenario_for(const QString& tool, const QString& pattern, const Reply& reply) {
    auto& list = patterns_[tool];
    auto it = std::find(list.begin(), list.end(), pattern);
    // Taken before push_back(), which may invalidate `it`. For a new pattern it equals the old
    // size, which is the index the pattern is about to get.
    const size_t index = it - list.begin();
    if (it == list.end())
        list.push_back(pattern);
    const QString name = QStringLiteral("p%1").arg(index + 1, 4, 10, QLatin1Char('0'));
    write_reply(scenario_dir() + '/' + tool + '/' + name, reply, pattern);
}

// Forgets the patterns along with their folders, so numbering starts again at p0001. The calls
// log, the state folder and tools taken away by remove_tool() stay as they are.
void SshdPeer::clear_scenarios() {
    for (const char* tool : TOOLS)
        QDir(scenario_dir() + '/' + QString::fromLatin1(tool)).removeRecursively();
    patterns_.clear();
}

bool SshdPeer::remove_tool(const QString& tool) {
    return QFile::remove(bin_dir() + '/' + tool);
}

QStringList SshdPeer::calls() const {
    return QString::fromUtf8(read_file(scenario_dir() + "/calls.log"))
        .split('\n', Qt::SkipEmptyParts);
}

QStringList SshdPeer::calls(const QString& tool) const {
    QStringList out;
    // The space keeps a tool from matching a longer name that starts the same way. For "yum", the
    // line "yum check-update -q" gives "check-update -q".
    const QString prefix = tool + ' ';
    for (const QString& line : calls())
        if (line.startsWith(prefix))
            out << line.mid(prefix.size());
    return out;
}

void SshdPeer::clear_calls() {
    write_file(scenario_dir() + "/calls.log", QByteArray());
}

QString SshdPeer::log() const {
    return QString::fromUtf8(read_file(dir_.filePath(QStringLiteral("sshd.log"))));
}

QStringList SshdPeer::attempts() const {
    static const QRegularExpression connect(
        QStringLiteral("^Connection from 127\\.0\\.0\\.1 port"));
    static const QRegularExpression key(
        QStringLiteral("^(Accepted|Failed) publickey for \\S+ from .* ssh2: (\\S+) "));
    QStringList out;
    for (const QString& line : log().split('\n')) {
        if (connect.match(line).hasMatch()) {
            out << QStringLiteral("connect");
            continue;
        }
        const auto m = key.match(line);
        if (m.hasMatch())
            out << QStringLiteral("publickey %1 %2")
                       .arg(m.captured(1) == QLatin1String("Accepted") ? "accepted" : "failed",
                            m.captured(2));
    }
    return out;
}

SshOptions SshdPeer::options(const QString& known_hosts_path, const QStringList& names) const {
    SshOptions o;
    o.resolve = loopback(port_, names);
    o.known_hosts_path = known_hosts_path;
    return o;
}

void SshdPeer::apply(Settings& settings) const {
    settings.set(QStringLiteral("target_user"), user_);
    settings.set(QStringLiteral("keyfile"), test_key_path(KeyType::Rsa));
    settings.set(QStringLiteral("keyfile2"), test_key_path(KeyType::Ed25519));
    settings.set(QStringLiteral("timeout"), 5);
}

// ---- BastionPeer ------------------------------------------------------------------------------

BastionPeer::BastionPeer(Options options) {
    const QString d = dir_.path();
    if (!make_key(d + "/host_key", QStringLiteral("ed25519"), &error_))
        return;
    write_file(d + "/password", options.password.toUtf8());
    // One accepted user name per line, with a newline after the last one too.
    write_file(d + "/accept", options.accept.join('\n').toUtf8() + '\n');
    QStringList prompts;
    for (int n : options.prompts)
        prompts << QString::number(n);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The pointer is not kept, but the two paths lead into the SshdPeer's temporary folder, so
    // that peer must outlive the bastion. The environment is the bastion's own, which the commands
    // it runs can inherit.
    if (options.tools) {
        env.insert(QStringLiteral("PATH"), options.tools->bin_dir() + ':' + env.value("PATH"));
        env.insert(QStringLiteral("QUILLON_SCENARIO_DIR"), options.tools->scenario_dir());
    }
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessEnvironment(env);
    proc_->setStandardErrorFile(d + "/bastion.log");
    QStringList args{"--hostkey",     d + "/host_key", "--password-file", d + "/password",
                     "--accept-file", d + "/accept",   "--prompts",       prompts.join(','),
                     "--record",      d + "/record"};
    if (!options.relay_exit_status)
        args << "--exit-status"
             << "none";
    proc_->start(QStringLiteral(QUILLON_BASTION_EXE), args);
    if (!proc_->waitForStarted(10000)) {
        error_ = QStringLiteral("bastion did not start");
        return;
    }
    QElapsedTimer t;
    t.start();
    QByteArray line;
    // The line may arrive in pieces, so output is gathered until a newline comes, the bastion
    // exits or 15 seconds pass. Waiting 100 ms at a time lets the other two conditions be checked
    // in between.
    while (!line.endsWith('\n') && t.elapsed() < 15000 && proc_->state() == QProcess::Running) {
        proc_->waitForReadyRead(100);
        line += proc_->readAllStandardOutput();
    }
    if (!line.startsWith("PORT ")) {
        error_ = QStringLiteral("bastion did not listen: ") +
                 QString::fromUtf8(read_file(d + "/bastion.log"));
        stop_peer_process(proc_);
        return;
    }
    // The bastion reports its own port, so no free port is probed beforehand and no retry is
    // needed: "PORT 40123" gives 40123.
    port_ = line.mid(5).trimmed().toInt();
}

// As with sshd, the process ends before its folder is removed, and proc_ is null if making the
// host key failed.
BastionPeer::~BastionPeer() {
    stop_peer_process(proc_);
}

QString BastionPeer::host_public_key() const {
    return public_key_field(dir_.filePath(QStringLiteral("host_key.pub")));
}

QStringList BastionPeer::record() const {
    return QString::fromUtf8(read_file(dir_.filePath(QStringLiteral("record"))))
        .split('\n', Qt::SkipEmptyParts);
}

// Drops the 5 characters of "auth " and keeps the rest. Repeated offers of the same name stay in
// the list.
QStringList BastionPeer::offered_users() const {
    QStringList out;
    for (const QString& line : record())
        if (line.startsWith(QLatin1String("auth ")))
            out << line.mid(5);
    return out;
}

// The resolver knows `psmp` alone, so a test notices a program that tries a target host directly
// instead of going through the bastion.
SshOptions BastionPeer::options(const QString& known_hosts_path, const QString& psmp) const {
    SshOptions o;
    o.resolve = loopback(port_, {psmp});
    o.known_hosts_path = known_hosts_path;
    return o;
}
