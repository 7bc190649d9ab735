/*
 * Runs the simulator as a child process and queries it over HTTPS. The constructor needs the
 * shared certificates and a scenario file before it starts the process, then waits for the line
 * that announces the port. The first step that fails sets error_ and ends the construction, so
 * ok() must be checked before the endpoint is used. The state, call and statistics queries all go
 * through get(), which opens a new connection each time.
 */
#include "support/vcsim_peer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <curl/curl.h>

#include "support/test_files.h"

#ifndef QUILLON_VCSIM_EXE
#error "QUILLON_VCSIM_EXE must name the simulator program"
#endif

namespace {

// libcurl aborts the transfer when the returned count differs from what it passed.
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * n));
    return size * n;
}

} // namespace

const VcsimCerts& vcsim_certs() {
    static QTemporaryDir dir;
    // Initialised once, so all peers share one CA and server key. A failure is kept as well: later
    // calls return the same error without another attempt.
    static const VcsimCerts certs = [] {
        VcsimCerts c;
        QProcess p;
        p.start(QStringLiteral(QUILLON_VCSIM_EXE),
                {QStringLiteral("-gen-certs"), dir.path(), QStringLiteral("-names"),
                 VCSIM_CERT_NAMES.join(QLatin1Char(','))});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            c.error = QStringLiteral("certificates not made: ") +
                      QString::fromLocal8Bit(p.readAllStandardError());
        c.ca = dir.filePath(QStringLiteral("ca.pem"));
        c.cert = dir.filePath(QStringLiteral("server.pem"));
        c.key = dir.filePath(QStringLiteral("server.key"));
        return c;
    }();
    return certs;
}

// An empty vector becomes [], not null, so the key always holds an array.
nlohmann::json vcsim_vm(const QString& name, const std::vector<nlohmann::json>& snapshots) {
    return {{"kind", "vm"}, {"name", name.toStdString()}, {"snapshots", nlohmann::json(snapshots)}};
}

nlohmann::json vcsim_snap(const QString& name, qint64 age_s,
                          const std::vector<nlohmann::json>& children) {
    return {{"name", name.toStdString()}, {"age_s", age_s}, {"children", nlohmann::json(children)}};
}

nlohmann::json vcsim_folder(const QString& name, const std::vector<nlohmann::json>& children) {
    return {
        {"kind", "folder"}, {"name", name.toStdString()}, {"children", nlohmann::json(children)}};
}

nlohmann::json vcsim_datacenter(const QString& name, const std::vector<nlohmann::json>& children) {
    return {{"kind", "datacenter"},
            {"name", name.toStdString()},
            {"children", nlohmann::json(children)}};
}

VcsimPeer::VcsimPeer(const QString& host, const nlohmann::json& scenario) : host_(host) {
    const VcsimCerts& certs = vcsim_certs();
    if (!certs.error.isEmpty()) {
        error_ = certs.error;
        return;
    }
    const QString scenario_file = dir_.filePath(QStringLiteral("scenario.json"));
    if (!write_file(scenario_file, QByteArray::fromStdString(scenario.dump()))) {
        error_ = QStringLiteral("scenario not written");
        return;
    }
    // Created only now: after an earlier failure proc_ is null, which the destructor checks.
    proc_ = std::make_unique<QProcess>();
    // Kept in a file so that the error below can quote it.
    proc_->setStandardErrorFile(dir_.filePath(QStringLiteral("vcsim.log")));
    proc_->start(QStringLiteral(QUILLON_VCSIM_EXE),
                 {QStringLiteral("-cert"), certs.cert, QStringLiteral("-key"), certs.key,
                  QStringLiteral("-scenario"), scenario_file});
    if (!proc_->waitForStarted(10000)) {
        error_ = QStringLiteral("quillon_vcsim did not start");
        return;
    }
    // Building a large inventory takes a few seconds.
    QByteArray line;
    QElapsedTimer t;
    t.start();
    // The line may come in pieces. Short waits let the loop notice within about 100 ms that the
    // process has ended or that the 120 s are over.
    while (!line.endsWith('\n') && t.elapsed() < 120000 && proc_->state() == QProcess::Running) {
        proc_->waitForReadyRead(100);
        line += proc_->readAllStandardOutput();
    }
    if (!line.startsWith("LISTENING ")) {
        error_ = QStringLiteral("quillon_vcsim did not listen: ") +
                 QString::fromLocal8Bit(read_file(dir_.filePath(QStringLiteral("vcsim.log"))));
        return;
    }
    // The prefix is 10 characters long, so "LISTENING 8989" gives 8989.
    port_ = line.mid(10).trimmed().toInt();
}

VcsimPeer::~VcsimPeer() {
    if (!proc_ || proc_->state() == QProcess::NotRunning)
        return;
    proc_->closeWriteChannel(); // it ends when its standard input closes
    // Waiting here lets the process end before dir_ removes its scenario and log.
    if (!proc_->waitForFinished(5000)) {
        proc_->kill();
        proc_->waitForFinished(5000);
    }
}

QString VcsimPeer::endpoint() const {
    return QStringLiteral("%1:%2").arg(host_).arg(port_);
}

QString VcsimPeer::resolve_entry() const {
    return QStringLiteral("%1:%2:127.0.0.1").arg(host_).arg(port_);
}

// Gives null when the request fails and a discarded value when the body is not JSON; neither is an
// object, which requests() and methods() test for.
nlohmann::json VcsimPeer::get(const QString& path) const {
    CURL* curl = curl_easy_init();
    if (!curl)
        return {};
    QByteArray body;
    const QByteArray url = QStringLiteral("https://%1%2").arg(endpoint(), path).toUtf8();
    const QByteArray resolve = resolve_entry().toUtf8();
    const QByteArray ca = vcsim_certs().ca.toUtf8();
    curl_slist* r = curl_slist_append(nullptr, resolve.constData());
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, r);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // libcurl does not copy the list, so it has to outlive the transfer.
    curl_slist_free_all(r);
    if (rc != CURLE_OK)
        return {};
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    return nlohmann::json::parse(body.constData(), nullptr, false);
}

nlohmann::json VcsimPeer::state() const {
    return get(QStringLiteral("/quillon-test/state"));
}

nlohmann::json VcsimPeer::calls() const {
    return get(QStringLiteral("/quillon-test/calls"));
}

// -1 tells a failed query from a count of 0.
int VcsimPeer::requests() const {
    const nlohmann::json j = get(QStringLiteral("/quillon-test/stats"));
    return j.is_object() ? j.value("requests", -1) : -1;
}

// Null means the query failed; an empty object means the answer had no "methods".
nlohmann::json VcsimPeer::methods() const {
    const nlohmann::json j = get(QStringLiteral("/quillon-test/stats"));
    return j.is_object() ? j.value("methods", nlohmann::json::object()) : nlohmann::json();
}

void VcsimPeer::reset_stats() const {
    get(QStringLiteral("/quillon-test/stats/reset"));
}
