/*
 * Runs the test peers as python3 child processes and makes their certificates with openssl. Data
 * comes back through files in each peer's own temporary folder: a port file, polled once by the
 * constructor, and a file of JSON lines that is read afresh at every query. Queries therefore keep
 * no state, and each sees what had been written by the time it was called. A failed start throws
 * nothing but leaves a message in the peer's error, so a test checks ok() before it uses the port
 * or URL.
 */
#include "support/https_peers.h"

#include "support/peer_process.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <nlohmann/json.hpp>

#include "support/test_files.h"

#ifndef QUILLON_COLLECTOR_SCRIPT
#error "QUILLON_COLLECTOR_SCRIPT must name the collector script"
#endif
#ifndef QUILLON_PROXY_SCRIPT
#error "QUILLON_PROXY_SCRIPT must name the proxy script"
#endif

namespace {

// Blocks until the command ends. It runs inside `dir`, so the bare file names in `args` resolve
// there. On failure `error` receives the arguments and what openssl wrote to stderr.
bool openssl(const QStringList& args, const QString& dir, QString* error) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000) ||
        p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

// A CA "{name}-ca" and a server certificate "{name}-server" for localhost, EC P-256 keys.
bool make_authority(const QString& dir, const QString& name, QString* error) {
    const QString ca = name + QStringLiteral("-ca");
    const QString srv = name + QStringLiteral("-server");
    const QString ext = name + QStringLiteral("-ext.cnf");
    // `openssl x509 -req` takes the certificate's extensions from this file. The only name listed
    // is localhost, so a client that checks host names refuses the same certificate under
    // 127.0.0.1.
    if (!write_file(QDir(dir).filePath(ext),
                    "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")) {
        *error = QStringLiteral("cannot write ") + ext;
        return false;
    }
    // -nodes leaves the keys unencrypted; otherwise openssl would ask for a passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                            QStringLiteral("-nodes")};
    // The order matters: the self-signed CA, then the server's key and signing request, then the
    // certificate signed from both. && stops at the first failure and keeps its message.
    return openssl(QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", ca + ".key", "-out", ca + ".pem", "-days", "3",
                                   "-subj", "/CN=Quillon test CA " + name, "-addext",
                                   "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"},
                   dir, error) &&
           openssl(QStringList{"req"} + ec +
                       QStringList{"-keyout", srv + ".key", "-out", srv + ".csr", "-subj",
                                   "/CN=localhost"},
                   dir, error) &&
           openssl({"x509", "-req", "-in", srv + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-days", "3", "-extfile", ext, "-out", srv + ".pem"},
                   dir, error);
}

TestPki build_pki() {
    static QTemporaryDir dir; // lives as long as the process
    TestPki pki;
    if (!dir.isValid()) {
        pki.error = QStringLiteral("no temporary folder");
        return pki;
    }
    // Both authorities must exist before any path is filled in: after a failure the paths stay
    // empty and `error` says why.
    const QDir d(dir.path());
    if (!make_authority(dir.path(), QStringLiteral("trusted"), &pki.error) ||
        !make_authority(dir.path(), QStringLiteral("other"), &pki.error))
        return pki;
    pki.ca_cert = d.filePath(QStringLiteral("trusted-ca.pem"));
    pki.server_cert = d.filePath(QStringLiteral("trusted-server.pem"));
    pki.server_key = d.filePath(QStringLiteral("trusted-server.key"));
    pki.other_ca_cert = d.filePath(QStringLiteral("other-ca.pem"));
    pki.other_server_cert = d.filePath(QStringLiteral("other-server.pem"));
    pki.other_server_key = d.filePath(QStringLiteral("other-server.key"));
    return pki;
}

// Starts `script` with python3 and reads the port it writes once it listens.
std::unique_ptr<QProcess> start_script(const QString& script, const QStringList& args,
                                       const QString& port_file, int* port, QString* error) {
    // The process is handed back on failure too, so success shows only in `error` staying empty.
    auto proc = std::make_unique<QProcess>();
    // The script's stderr appears in the test's own output, while its stdout is dropped, as the
    // port travels through the file.
    proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->start(QStringLiteral("python3"), QStringList{script} + args);
    if (!proc->waitForStarted(10000)) {
        *error = QStringLiteral("python3 %1 did not start").arg(script);
        return proc;
    }
    QElapsedTimer t;
    t.start();
    // Polls every 10 ms for up to 15 s; a file without text yet means the script is not listening.
    while (t.elapsed() < 15000 && proc->state() == QProcess::Running) {
        const QByteArray text = read_file(port_file).trimmed();
        if (!text.isEmpty()) {
            *port = text.toInt();
            return proc;
        }
        QThread::msleep(10);
    }
    *error = QStringLiteral("%1 did not start listening").arg(script);
    return proc;
}

// The complete lines of a JSON-lines record file.
std::vector<nlohmann::json> read_records(const QString& path) {
    std::vector<nlohmann::json> out;
    const QByteArray all = read_file(path);
    const qsizetype end = all.lastIndexOf('\n'); // a line being written is left for later
    // With "a\nb\nc" the last break is at 3, so the lines "a" and "b" are parsed and "c" waits for
    // a later call. Without any break there is no complete line.
    if (end < 0)
        return out;
    for (const QByteArray& line : all.left(end).split('\n')) {
        // The final `false` turns exceptions off: a malformed line gives a discarded value and is
        // skipped.
        auto j =
            nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (!j.is_discarded())
            out.push_back(std::move(j));
    }
    return out;
}

// An absent key gives an empty string, but a value that is present and not a string makes get()
// throw.
QString str(const nlohmann::json& j, const char* key) {
    return j.contains(key) ? QString::fromStdString(j[key].get<std::string>()) : QString();
}

} // namespace

// Built on the first call and kept, even when the build failed: later calls return the same error
// without another try.
const TestPki& test_pki() {
    static const TestPki pki = build_pki();
    return pki;
}

QString ReceivedRequest::header(const QString& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QString();
}

// MODES is indexed by the value of Options::Answer, so both lists must keep the same order:
// `trickle` is 2 and picks "trickle". The script's arguments are positional, with the certificate
// and key last.
CollectorPeer::CollectorPeer(Options options) : options_(std::move(options)) {
    static const char* const MODES[] = {"answer", "silent", "trickle", "endless"};
    QStringList args = {QString::fromLatin1(MODES[static_cast<int>(options_.answer)]),
                        dir_.filePath(QStringLiteral("record.jsonl")),
                        dir_.filePath(QStringLiteral("port"))};
    if (!options_.cert.isEmpty())
        args << options_.cert << options_.key;
    proc_ = start_script(QStringLiteral(QUILLON_COLLECTOR_SCRIPT), args,
                         dir_.filePath(QStringLiteral("port")), &port_, &error_);
}

// Stops the process while dir_, which holds its files, still exists. The destructor is defined
// here because the header only declares QProcess, and unique_ptr needs the full type to delete it.
CollectorPeer::~CollectorPeer() {
    stop_peer_process(proc_);
}

QString CollectorPeer::url(const QString& host) const {
    return QStringLiteral("%1://%2:%3")
        .arg(options_.cert.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(port_);
}

QList<ReceivedRequest> CollectorPeer::requests() const {
    QList<ReceivedRequest> out;
    for (const auto& j : read_records(dir_.filePath(QStringLiteral("record.jsonl")))) {
        if (str(j, "kind") != QLatin1String("request"))
            continue;
        ReceivedRequest r;
        r.method = str(j, "method");
        r.path = str(j, "path");
        // Each header is a [name, value] pair. An array keeps the order and repeated names, which
        // a JSON object would lose.
        for (const auto& h : j["headers"])
            r.headers.append({QString::fromStdString(h[0].get<std::string>()),
                              QString::fromStdString(h[1].get<std::string>())});
        // Byte 0xE9 is held as U+00E9 and becomes 0xE9 again here; toUtf8() would make two bytes
        // of it.
        r.body = str(j, "body").toLatin1(); // the collector kept the bytes as Latin-1
        out << r;
    }
    return out;
}

// Gives one entry per matching record, empty where the field is absent, so the size of the list is
// also a count of records.
QStringList CollectorPeer::kinds(const QString& kind, const char* field) const {
    QStringList out;
    for (const auto& j : read_records(dir_.filePath(QStringLiteral("record.jsonl"))))
        if (str(j, "kind") == kind)
            out << str(j, field);
    return out;
}

int CollectorPeer::connections() const {
    return static_cast<int>(kinds(QStringLiteral("connection"), "kind").size());
}

int CollectorPeer::clients_gone() const {
    return static_cast<int>(kinds(QStringLiteral("client_left"), "kind").size());
}

QStringList CollectorPeer::tls_failures() const {
    return kinds(QStringLiteral("tls_failed"), "reason");
}

// Succeeds on `count` requests or more, and at once if they are already recorded. Events are
// processed between checks because a Qt client living in this thread can only send while its event
// loop turns.
bool CollectorPeer::wait_for_requests(int count, int ms) const {
    QElapsedTimer t;
    t.start();
    while (requests().size() < count) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Unlike the collector's script, this one takes no mode: the record file comes first, then the
// port file.
ProxyPeer::ProxyPeer() {
    proc_ = start_script(
        QStringLiteral(QUILLON_PROXY_SCRIPT),
        {dir_.filePath(QStringLiteral("record.jsonl")), dir_.filePath(QStringLiteral("port"))},
        dir_.filePath(QStringLiteral("port")), &port_, &error_);
}

ProxyPeer::~ProxyPeer() {
    stop_peer_process(proc_);
}

QString ProxyPeer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QStringList ProxyPeer::request_lines() const {
    QStringList out;
    for (const auto& j : read_records(dir_.filePath(QStringLiteral("record.jsonl"))))
        if (str(j, "kind") == QLatin1String("request"))
            out << str(j, "line");
    return out;
}

// A tunnel is listed only once its tunnel_closed record is complete, so an open one does not show.
// An entry looks like "localhost:4443 517 1200".
QStringList ProxyPeer::tunnels() const {
    QStringList out;
    for (const auto& j : read_records(dir_.filePath(QStringLiteral("record.jsonl"))))
        if (str(j, "kind") == QLatin1String("tunnel_closed"))
            out << QStringLiteral("%1 %2 %3")
                       .arg(str(j, "target"))
                       .arg(j["client_bytes"].get<long long>())
                       .arg(j["server_bytes"].get<long long>());
    return out;
}
