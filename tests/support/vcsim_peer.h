#pragma once
// A vCenter on loopback for tests: the govmomi simulator (quillon_vcsim) over TLS, with an
// inventory from a scenario. Starts in the constructor, stops in the destructor.
//
//     nlohmann::json dc = {{"kind", "datacenter"}, {"name", "DC1"}, {"children", {
//         vcsim_vm("srv01", {vcsim_snap("TEKO_jean_20260101_1010", 30 * 60)}),
//         {{"kind", "folder"}, {"name", "apps"}, {"children", {vcsim_vm("app01")}}}}}};
//     VcsimPeer vc("vc-gestion.test", {{"root", {dc}}});
//     ASSERT_TRUE(vc.ok()) << vc.error().toStdString();
//     options.resolve << vc.resolve_entry();       // the name reaches 127.0.0.1
//     deployment.vsphere_hosts << vc.endpoint();   // "vc-gestion.test:port"
//     deployment.vsphere_ca_file = vcsim_certs().ca;
//     ...
//     vc.state();   // every machine with its snapshot tree
//     vc.calls();   // the snapshot task requests received
//     vc.requests(); vc.reset_stats();
//
// Scenario: {"user": ..., "password": ... (any non-empty pair is accepted when absent),
// "root": [datacenter or folder nodes in order]}. Nodes: {"kind": "folder"|"vm", "name",
// "children"}; a machine has "snapshots" (each {"name", "age_s", "children", "fail_remove"}),
// and test-only "fail_create" / "hang_create".
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

class QProcess;

// The names the test certificate is issued for.
inline const QStringList VCSIM_CERT_NAMES = {QStringLiteral("vc-gestion.test"),
                                             QStringLiteral("vc-metier.test"),
                                             QStringLiteral("vc-annexe.test")};

struct VcsimCerts {
    QString ca; // the CA that signed the server certificate (PEM)
    QString cert;
    QString key;
    QString error;
};
// Made once per test process.
const VcsimCerts& vcsim_certs();

nlohmann::json vcsim_vm(const QString& name, const std::vector<nlohmann::json>& snapshots = {});
nlohmann::json vcsim_snap(const QString& name, qint64 age_s,
                          const std::vector<nlohmann::json>& children = {});
nlohmann::json vcsim_folder(const QString& name, const std::vector<nlohmann::json>& children);
nlohmann::json vcsim_datacenter(const QString& name, const std::vector<nlohmann::json>& children);

class VcsimPeer {
public:
    VcsimPeer(const QString& host, const nlohmann::json& scenario);
    ~VcsimPeer();
    VcsimPeer(const VcsimPeer&) = delete;
    VcsimPeer& operator=(const VcsimPeer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString endpoint() const;      // "host:port"
    QString resolve_entry() const; // "host:port:127.0.0.1"

    nlohmann::json state() const; // [{"name", "snapshots": [{"name", "description", ...}]}]
    nlohmann::json calls() const; // [{"method", "this", "body"}]
    int requests() const;
    nlohmann::json methods() const; // {"Login": 1, ...}
    void reset_stats() const;

private:
    nlohmann::json get(const QString& path) const;

    QString host_;
    QTemporaryDir dir_;
    int port_ = 0;
    QString error_;
    std::unique_ptr<QProcess> proc_;
};
