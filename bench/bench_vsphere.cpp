// Looking up servers' virtual machines on one vCenter: the inventory read in a few property
// collector requests and matched locally, against a literal per-object walk (one request per
// property of every folder and machine it passes) written here on the same client, in the same
// run, on a simulated inventory of 2000 machines in nested folders. Both also read the matched
// machines' snapshot trees. Requests are counted by the simulator.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/remote/tls_trust.h"
#include "core/snapshots/vcenter_connection.h"
#include "core/snapshots/vsphere_client.h"
#include "support/vcsim_peer.h"

namespace {

using nlohmann::json;

constexpr int MACHINES = 2000;
constexpr int LEVELS = 4;
constexpr int FANOUT = 3;

QString vm_name(int i) {
    return QStringLiteral("srv%1").arg(i, 4, 10, QLatin1Char('0'));
}

json inventory() {
    // Folders FANOUT wide and LEVELS deep; the machines are dealt out over the deepest ones, in
    // walk order.
    std::function<json(int, const QString&)> make = [&](int level, const QString& path) {
        json list = json::array();
        for (int i = 0; i < FANOUT; ++i) {
            const QString name = QStringLiteral("%1-%2").arg(path).arg(i);
            list.push_back(vcsim_folder(name, level + 1 < LEVELS
                                                  ? std::vector<json>(make(level + 1, name))
                                                  : std::vector<json>{}));
        }
        return list;
    };
    json tree = make(0, QStringLiteral("f"));
    std::vector<json*> leaves;
    std::function<void(json&, int)> collect = [&](json& list, int level) {
        for (json& f : list) {
            if (level + 1 == LEVELS)
                leaves.push_back(&f);
            else
                collect(f["children"], level + 1);
        }
    };
    collect(tree, 0);
    const int per_leaf = (MACHINES + int(leaves.size()) - 1) / int(leaves.size());
    for (int i = 0; i < MACHINES; ++i)
        (*leaves[i / per_leaf])["children"].push_back(vcsim_vm(vm_name(i)));
    return {
        {"root", json::array({vcsim_datacenter(QStringLiteral("DC1"), std::vector<json>(tree))})}};
}

// ---- the literal walk ------------------------------------------------------------------------

// One property of one object, in its own request.
pugi::xml_document read_one(VsphereClient& c, const MoRef& obj, const char* path, bool* ok) {
    pugi::xml_document out;
    *ok = false;
    const QString request = QStringLiteral("<propSet><type>%1</type><pathSet>%2</pathSet></propSet>"
                                           "<objectSet>%3<skip>false</skip></objectSet>")
                                .arg(obj.type, QLatin1String(path), moref_xml("obj", obj));
    const QString e = c.retrieve(request, [&](const ObjectContent& o) {
        if (const pugi::xml_node v = o.prop(QString::fromLatin1(path))) {
            out.append_copy(v);
            *ok = true;
        }
    });
    if (!e.isEmpty())
        *ok = false;
    return out;
}

QList<MoRef> children_of(VsphereClient& c, const MoRef& folder) {
    bool ok = false;
    const pugi::xml_document d = read_one(c, folder, "childEntity", &ok);
    QList<MoRef> out;
    for (pugi::xml_node n = d.first_child().first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element)
            out << moref_of(n);
    return out;
}

std::optional<VmRef> walk_folder(VsphereClient& c, const MoRef& folder, const QString& server) {
    for (const MoRef& child : children_of(c, folder)) {
        if (child.type == QLatin1String("Folder")) {
            if (auto found = walk_folder(c, child, server))
                return found;
        } else if (child.type == QLatin1String("VirtualMachine")) {
            bool ok = false;
            const pugi::xml_document d = read_one(c, child, "name", &ok);
            const QString name = QString::fromUtf8(d.first_child().text().get());
            if (ok && vm_matches(name, server))
                return VmRef{child, name};
        }
    }
    return std::nullopt;
}

std::optional<VmRef> walk_find_vm(VsphereClient& c, const QString& server) {
    for (const MoRef& dc : children_of(c, c.content().root_folder)) {
        bool ok = false;
        const pugi::xml_document d = read_one(c, dc, "vmFolder", &ok);
        if (!ok)
            return std::nullopt;
        if (auto found = walk_folder(c, moref_of(d.first_child()), server))
            return found;
    }
    return std::nullopt;
}

struct Outcome {
    QStringList found; // "server=vm-id" or "server=-"
    int requests = 0;
    double ms = 0;
};

bool connect(VsphereClient& c) {
    return c.retrieve_service_content().isEmpty() &&
           c.login(QStringLiteral("bench"), QStringLiteral("bench")).isEmpty();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("Building the simulated inventory (%d machines)...\n", MACHINES);
    VcsimPeer vc(VCSIM_CERT_NAMES[0], inventory());
    if (!vc.ok()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(vc.error()));
        return 1;
    }
    TlsTrust trust(vcsim_certs().ca);
    VsphereOptions options;
    options.resolve << vc.resolve_entry();

    // Eight spread over the walk, one matching late in it, one absent.
    QStringList servers;
    for (int i = 0; i < 8; ++i)
        servers << vm_name(100 + i * 230) + QStringLiteral(".prod.local");
    servers << vm_name(MACHINES - 3) << QStringLiteral("absent01");

    // Process-wide set-up (libcurl, OpenSSL, the system trust store) is paid once here, by
    // neither side.
    {
        VsphereClient warm(vc.endpoint(), trust, options);
        if (!connect(warm))
            return 1;
        warm.logout();
    }

    // Ours is short and the machine may be busy: the median of a few rounds, each with its own
    // connection. The walk's one round is long enough to average itself.
    Outcome ours;
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        ours = Outcome{};
        vc.reset_stats();
        QElapsedTimer t;
        t.start();
        VcenterConnection conn(std::make_unique<VsphereClient>(vc.endpoint(), trust, options));
        if (!connect(conn.client()))
            return 1;
        const double connected = double(t.nsecsElapsed()) / 1e6;
        conn.expect(servers);
        conn.find_vm(servers[0]);
        const double indexed = double(t.nsecsElapsed()) / 1e6;
        for (const QString& s : servers) {
            const auto vm = conn.find_vm(s);
            QString error;
            if (vm)
                conn.snapshots(*vm, &error);
            ours.found << s + QLatin1Char('=') + (vm ? vm->ref.value : QStringLiteral("-"));
        }
        const double looked_up = double(t.nsecsElapsed()) / 1e6;
        conn.client().logout();
        const double total = double(t.nsecsElapsed()) / 1e6;
        times.push_back(total);
        ours.requests = vc.requests();
        std::printf("ours, round %d: connect+login %.1f ms, inventory %.1f ms, match+snapshot "
                    "trees %.1f ms, logout %.1f ms\n",
                    round + 1, connected, indexed - connected, looked_up - indexed,
                    total - looked_up);
    }
    std::sort(times.begin(), times.end());
    ours.ms = times[times.size() / 2];

    Outcome walk;
    {
        vc.reset_stats();
        QElapsedTimer t;
        t.start();
        VsphereClient client(vc.endpoint(), trust, options);
        if (!connect(client))
            return 1;
        for (const QString& s : servers) {
            const auto vm = walk_find_vm(client, s);
            if (vm) {
                bool ok = false;
                read_one(client, vm->ref, "snapshot", &ok);
            }
            walk.found << s + QLatin1Char('=') + (vm ? vm->ref.value : QStringLiteral("-"));
        }
        client.logout();
        walk.ms = double(t.nsecsElapsed()) / 1e6;
        walk.requests = vc.requests();
    }

    const bool same = ours.found == walk.found;
    std::printf("servers looked up: %lld, found: %s\n", static_cast<long long>(servers.size()),
                qPrintable(ours.found.join(QLatin1Char(' '))));
    std::printf("results equal: %s\n", same ? "yes" : "NO");
    std::printf("%-34s %10s %12s\n", "", "requests", "time (ms)");
    std::printf("%-34s %10d %12.1f\n", "inventory read + match (median)", ours.requests, ours.ms);
    std::printf("%-34s %10d %12.1f\n", "per-object walk", walk.requests, walk.ms);
    std::printf("ratio (walk / ours): requests %.0fx, time %.1fx\n",
                double(walk.requests) / std::max(1, ours.requests),
                walk.ms / std::max(0.001, ours.ms));
    return same ? 0 : 2;
}
