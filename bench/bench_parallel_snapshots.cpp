// Snapshot creation of 40 machines on the vSphere simulator, each task taking 2 s, at
// parallelism 1, 4 and 10. Prints each wall time and its ratio to (40 × 2 s / parallelism); the
// goal is at most 1.3. Each level takes its snapshots as another operator, so that the
// snapshots of the level before do not count as recent.
//
// Then the return of the same 40 machines to the last level's snapshots at parallelism 10, each
// revert task taking 2 s: revert, power-on (the snapshots hold no memory) and the wait for SSH,
// answered by the test sshd, polled every 100 ms instead of the real 10 s. The choice of the
// snapshots comes before the confirmation and is not timed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>

#include "core/base/deployment.h"
#include "core/base/settings.h"
#include "core/snapshots/snapshot_revert.h"
#include "core/snapshots/snapshot_runs.h"
#include "support/ssh_peers.h"
#include "support/vcsim_peer.h"

namespace {

constexpr int MACHINES = 40;
constexpr int TASK_MS = 2000;
constexpr int REVERT_PARALLELISM = 10;

// Reverts every machine to its snapshot of today by `access.identifier`; 1 when the run could
// not be set up.
int bench_revert(const QList<SnapTarget>& machines, const VcenterAccess& access) {
    SshdPeer sshd;
    if (!sshd.ok()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }
    QTemporaryDir home;
    QStringList names;
    QList<RevertTarget> targets;
    for (const SnapTarget& m : machines) {
        names << m.server;
        RevertTarget t;
        t.record.server = m.server;
        t.record.env = QStringLiteral("Recette");
        targets << t;
    }
    RevertSsh ssh;
    Settings settings;
    sshd.apply(settings);
    // No DNS suffixes: the machines' own names reach the sshd.
    ssh.access.remote = remote_options(settings, Deployment{});
    ssh.access.pkey = load_key(settings.text(QStringLiteral("keyfile")));
    ssh.access.ssh_options = sshd.options(home.filePath(QStringLiteral("known_hosts")), names);
    ssh.wait.poll = std::chrono::milliseconds(100);

    SnapRunHooks quiet;
    quiet.log = [](const QString&, const QString&) {};
    quiet.audit = [](const QString&, const QString&) {};
    quiet.mark_done = [](int) {};
    const RevertPlan plan = find_revert_snapshots(targets, access, QStringLiteral("bench"),
                                                  QDateTime::currentDateTime(), quiet);
    if (plan.chosen.size() != MACHINES) {
        std::fprintf(stderr, "revert: %d machines chosen of %d\n", int(plan.chosen.size()),
                     MACHINES);
        return 1;
    }
    RevertHooks hooks;
    hooks.run = quiet;
    std::atomic<int> verified{0};
    hooks.verify = [&verified](const RevertChoice&, SshConnection&, LogBlock&) { ++verified; };
    QElapsedTimer t;
    t.start();
    run_snapshot_revert(plan, targets, access, ssh, hooks, REVERT_PARALLELISM);
    const double took = t.elapsed() / 1000.0;
    const double ideal = MACHINES * (TASK_MS / 1000.0) / REVERT_PARALLELISM;
    std::printf("snapshot revert,   parallelism %2d: %6.1f s, %d/%d answering   ratio to "
                "40 x 2 s / %d: %.2f\n",
                REVERT_PARALLELISM, took, verified.load(), MACHINES, REVERT_PARALLELISM,
                took / ideal);
    return 0;
}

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
    return bench_revert(targets, access);
}
