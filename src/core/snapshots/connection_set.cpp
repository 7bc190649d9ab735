/*
 * Builds the set in the constructor, host by host: service content, login, then inventory, the
 * first error skipping the remaining steps. Only hosts that pass all of them are kept, so get()
 * returns null for a failed host and its callers must test for that.
 */
#include "core/snapshots/connection_set.h"

ConnectionSet::ConnectionSet(const QStringList& hosts, const QString& user, const QString& password,
                             const VsphereOptions& options, const Reporter& report)
    : trust_(options.ca_file) {
    for (const QString& host : hosts) {
        if (report.attempt)
            report.attempt(host);
        // A trust error skips the calls below for every host, and each one is still reported as
        // failed.
        QString error = trust_.error();
        auto client = std::make_unique<VsphereClient>(host, trust_, options);
        if (error.isEmpty())
            error = client->retrieve_service_content();
        if (error.isEmpty())
            error = client->login(user, password);
        auto conn = std::make_unique<VcenterConnection>(std::move(client));
        // Read now: a vCenter whose inventory cannot be read would look empty to every server
        // of the run and send its search on to the next vCenter.
        if (error.isEmpty()) {
            error = conn->read_inventory();
            if (!error.isEmpty()) {
                // Logged in but never added to connections_, so close() would not reach this
                // session.
                conn->client().logout();
                error = QStringLiteral("inventaire illisible : ") + error;
            }
        }
        if (!error.isEmpty()) {
            if (report.failed)
                report.failed(host, error);
            continue;
        }
        if (report.connected)
            report.connected(host);
        connections_.push_back(std::move(conn));
    }
}

ConnectionSet::~ConnectionSet() {
    close();
}

VcenterConnection* ConnectionSet::get(const QString& host) {
    for (const auto& c : connections_)
        if (c->host() == host)
            return c.get();
    return nullptr;
}

void ConnectionSet::expect(const QStringList& servers) {
    for (const auto& c : connections_)
        c->expect(servers);
}

void ConnectionSet::close() {
    for (const auto& c : connections_)
        c->client().logout();
    // Emptied so that the destructor's own close(), coming after an explicit one, does not log out
    // a second time.
    connections_.clear();
}
