// Snapshot creation of 40 machines on the vSphere simulator, each task taking 2 s, at
// parallelism 1, 4 and 10. Prints each wall time and its ratio to (40 × 2 s / parallelism); the
// goal is at most 1.3. Each level takes its snapshots as another operator, so that the
// snapshots of the level before do not count as recent.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "snapshots/snapshot_runs.h"
#include "support/vcsim_peer.h"

namespace {

constexpr int MACHINES = 40;
constexpr int TASK_MS = 2000;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<nlohmann::json> vms;
    QList<SnapTarget> targets;
    for (int i = 1; i <= MACHINES; ++i) {
        const QString name = QStringLiteral("vsrv%1").arg(i, 2, 10, QLatin1Char('0'));
        vms.push_back(vcsim_vm(name));
        targets.append({name, false, false});
    }
    VcsimPeer vc(VCSIM_CERT_NAMES[0], {{"root", {vcsim_datacenter(QStringLiteral("DC1"), vms)}},
                                       {"task_delay_ms", TASK_MS}});
    if (!vc.ok()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(vc.error()));
        return 1;
    }
    VcenterAccess access;
    access.hosts << vc.endpoint();
    access.user = QStringLiteral("admin");
    access.password = QStringLiteral("secret");
    access.options.ca_file = vcsim_certs().ca;
    access.options.resolve << vc.resolve_entry();
    access.options.task_poll_ms = 200;

    const struct {
        int parallelism;
        const char* identifier;
    } levels[] = {{1, "alpha"}, {4, "bravo"}, {10, "charlie"}};
    for (const auto& level : levels) {
        access.identifier = QLatin1String(level.identifier);
        int ok = 0;
        SnapRunHooks hooks;
        hooks.log = [](const QString&, const QString&) {};
        hooks.audit = [&ok](const QString&, const QString& details) {
            ok += details.endsWith(QLatin1String("| OK"));
        };
        hooks.mark_done = [](int) {};
        QElapsedTimer t;
        t.start();
        run_snapshot_creation(targets, access, QDateTime::currentDateTime(), hooks,
                              level.parallelism);
        const double took = t.elapsed() / 1000.0;
        const double ideal = MACHINES * (TASK_MS / 1000.0) / level.parallelism;
        std::printf("snapshot creation, parallelism %2d: %6.1f s, %d/%d created   ratio to "
                    "40 x 2 s / %d: %.2f\n",
                    level.parallelism, took, ok, MACHINES, level.parallelism, took / ideal);
    }
    return 0;
}
