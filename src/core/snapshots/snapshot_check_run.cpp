// The snapshot check: marks the servers whose machine already holds a recent tool snapshot of
// this operator. The first vCenter that holds a matching machine decides.
#include "core/snapshots/connection_set.h"
#include "core/snapshots/snapshot_runs.h"
#include "core/snapshots/vcenter_endpoints.h"

// Works on one server at a time, on the calling thread. Targets already marked are not looked up
// but count as OK in the summary. A vCenter that failed to connect is absent from the set and is
// passed over for every server.
void run_snapshot_check(const QList<SnapTarget>& targets, const VcenterAccess& access,
                        const SnapRunHooks& hooks) {
    const auto& log = hooks.log;
    QStringList unreachable;
    ConnectionSet set(
        access.hosts, access.user, access.password, access.options,
        {{},
         [&](const QString& vc) {
             log(QStringLiteral("  vCenter %1 : connecte").arg(vc), QStringLiteral("ok"));
         },
         [&](const QString& vc, const QString& error) {
             log(classify_vcenter_failure(vc, error, VcenterRun::Check), QStringLiteral("ko"));
             unreachable << vc;
         }});
    QStringList names;
    for (const SnapTarget& t : targets)
        if (!t.snap_done)
            names << t.server;
    // Only the servers still to check are announced, and before the first find_vm().
    set.expect(names);

    // A local copy of the marks: `targets` is const, and the summary needs the marks added during
    // this run as well as the earlier ones.
    QList<bool> done;
    for (const SnapTarget& t : targets)
        done << t.snap_done;
    for (int i = 0; i < targets.size(); ++i) {
        if (done[i])
            continue;
        const QString& server = targets[i].server;
        for (const QString& vc : get_vcenter_order_for_server(server, access.hosts)) {
            VcenterConnection* conn = set.get(vc);
            if (!conn)
                continue;
            const auto vm = conn->find_vm(server);
            if (!vm)
                continue;
            QString error;
            const SnapshotTree tree = conn->snapshots(*vm, &error);
            const QString label = endpoint_label(vc);
            // An unreadable tree leaves the server unmarked, so it counts as missing; the break
            // below still ends its search, since its machine was found.
            if (!error.isEmpty()) {
                log(QStringLiteral("  %1 : %2").arg(server, error), QStringLiteral("ko"));
            } else if (has_recent_snap(tree, access.identifier, QDateTime::currentDateTimeUtc())) {
                done[i] = true;
                hooks.mark_done(i);
                log(QStringLiteral("  ✅ Snapshot existant : %1 (%2)").arg(server, label),
                    QStringLiteral("ok"));
            } else {
                log(QStringLiteral("  ⚠ Pas de snapshot : %1 (%2)").arg(server, label),
                    QStringLiteral("warn"));
            }
            break;
        }
    }
    set.close();

    // With 5 targets, 2 marked beforehand and 1 found now, ok is 3 and missing is 2. Missing
    // covers a machine not found, one whose snapshots could not be read, and one without a recent
    // snapshot.
    const int n = static_cast<int>(targets.size());
    const int ok = static_cast<int>(done.count(true));
    const int missing = n - ok;
    if (!unreachable.isEmpty())
        log(QStringLiteral("vCenter injoignables : %1 — les VMs de ces vCenter n'ont pas pu etre "
                           "verifiees")
                .arg(unreachable.join(QStringLiteral(", "))),
            QStringLiteral("ko"));
    if (missing > 0) {
        QStringList without;
        // At most ten names are listed; the summary line below gives the full count.
        for (int i = 0; i < n && without.size() < 10; ++i)
            if (!done[i])
                without << targets[i].server;
        log(QStringLiteral("VMs sans snapshot : %1").arg(without.join(QStringLiteral(", "))),
            QStringLiteral("warn"));
    }
    log(QStringLiteral("Bilan snapshots : %1 OK, %2 manquant(s) sur %3 serveur(s)")
            .arg(ok)
            .arg(missing)
            .arg(n),
        missing == 0 ? QStringLiteral("ok") : QStringLiteral("warn"));
}
