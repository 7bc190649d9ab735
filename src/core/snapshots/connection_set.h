#pragma once
// The vCenters of one snapshot run: every endpoint is connected and logged in once, in order;
// those that fail are left out of the whole run. Owned by the run's worker thread; closing logs
// every session out.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/remote/tls_trust.h"
#include "core/snapshots/vcenter_connection.h"

class ConnectionSet {
public:
    struct Reporter {
        std::function<void(const QString& host)> attempt; // before connecting (may be empty)
        std::function<void(const QString& host)> connected;
        std::function<void(const QString& host, const QString& error)> failed;
    };

    // Connects to `hosts` in order with the credentials; reports each outcome as it comes.
    ConnectionSet(const QStringList& hosts, const QString& user, const QString& password,
                  const VsphereOptions& options, const Reporter& report);
    ~ConnectionSet(); // close()
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    bool empty() const { return connections_.empty(); }
    // The connection to `host`, or null when it is not in the set.
    VcenterConnection* get(const QString& host);
    // Tells every connection which servers the run will look for.
    void expect(const QStringList& servers);
    // Logs out of every session, in order; failures are ignored.
    void close();

private:
    TlsTrust trust_;
    std::vector<std::unique_ptr<VcenterConnection>> connections_;
};
