// The snapshot creation: one tool snapshot per server whose machine has no recent one, all with
// the run's one name. Up to `parallelism` servers at once, each task waited for by its own
// server's thread within its own bound.
#include <algorithm>
#include <vector>

#include "core/snapshots/connection_set.h"
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_runs.h"
#include "core/snapshots/vcenter_endpoints.h"

namespace {

// Somewhere means a machine was found, even if its snapshot then failed; only Nowhere leads to the
// not-found warning at the end of the run.
enum class Found { Nowhere, Somewhere };

// Looks for the target's machine in its order and acts on the first one found.
Found snapshot_one(int i, const SnapTarget& target, ConnectionSet& set, const VcenterAccess& access,
                   const QString& name, const QString& description, std::vector<char>& done,
                   const SnapRunHooks& hooks, LogBlock& log) {
    const QString& server = target.server;
    for (const QString& vc : get_vcenter_order_for_server(server, access.hosts)) {
        VcenterConnection* conn = set.get(vc);
        // This vCenter did not make it into the set, so the search goes on to the next one.
        if (!conn)
            continue;
        const auto vm = conn->find_vm(server);
        if (!vm)
            continue;
        const QString label = endpoint_label(vc);
        QString error;
        const SnapshotTree tree = conn->snapshots(*vm, &error);
        // The machine is here, so an error ends the search: going on could end up on a machine
        // found under the same name in another vCenter.
        if (!error.isEmpty()) {
            log(QStringLiteral("  %1 : %2").arg(server, error), QStringLiteral("ko"));
            return Found::Somewhere;
        }
        if (has_recent_snap(tree, access.identifier, QDateTime::currentDateTimeUtc())) {
            // done[i] feeds the final count and mark_done tells the caller; the two go together
            // here and on success below.
            done[i] = true;
            hooks.mark_done(i);
            log(QStringLiteral("  Snapshot recent existant : %1 (%2)").arg(server, label),
                QStringLiteral("ok"));
            return Found::Somewhere;
        }
        MoRef task;
        error = conn->client().create_snapshot(vm->ref, name, description, &task);
        if (!error.isEmpty()) {
            log(QStringLiteral("  %1 : %2").arg(server, error), QStringLiteral("ko"));
            return Found::Somewhere;
        }
        // Called once the task is accepted, before its end is known, so it happens for failed and
        // timed-out tasks too.
        conn->forget(*vm);
        const TaskEnd end = conn->client().wait_task(task);
        // The audit text reads server | snapshot name | OK, or ECHEC in the last place.
        const QString details = QStringLiteral("%1 | %2 | ").arg(server, name);
        switch (end.kind) {
        case TaskEnd::Kind::Success:
            done[i] = true;
            hooks.mark_done(i);
            log(QStringLiteral("  Snapshot OK : %1 (%2)").arg(server, label), QStringLiteral("ok"));
            hooks.audit(QStringLiteral("SNAP_CREATE"), details + QStringLiteral("OK"));
            break;
        // An error or a time-out goes into the audit as ECHEC; a Failure below is only logged,
        // with no audit entry.
        case TaskEnd::Kind::Error:
        case TaskEnd::Kind::Timeout:
            log(QStringLiteral("  Snapshot KO : %1 (%2)").arg(server, end.error),
                QStringLiteral("ko"));
            hooks.audit(QStringLiteral("SNAP_CREATE"), details + QStringLiteral("ECHEC"));
            break;
        case TaskEnd::Kind::Failure:
            log(QStringLiteral("  %1 : %2").arg(server, end.error), QStringLiteral("ko"));
            break;
        }
        return Found::Somewhere;
    }
    return Found::Nowhere;
}

} // namespace

// Connects once, then shares the set among the servers' work. The name and description are fixed
// from `start` before any of it, so the moment a server's turn comes does not alter them.
void run_snapshot_creation(const QList<SnapTarget>& targets, const VcenterAccess& access,
                           const QDateTime& start, const SnapRunHooks& hooks, int parallelism) {
    const auto& log = hooks.log;
    const QString name = tool_snapshot_name(access.identifier, start);
    const QString description = snapshot_description(start.date());
    ConnectionSet set(
        access.hosts, access.user, access.password, access.options,
        {[&](const QString& vc) {
             log(QStringLiteral("Connexion vCenter : %1").arg(vc), QStringLiteral("info"));
         },
         [&](const QString& vc) {
             log(QStringLiteral("  vCenter %1 : connecte").arg(vc), QStringLiteral("ok"));
         },
         [&](const QString& vc, const QString& error) {
             log(classify_vcenter_failure(vc, error, VcenterRun::Creation), QStringLiteral("ko"));
         }});
    QStringList names;
    for (const SnapTarget& t : targets)
        if (!t.snap_done)
            names << t.server;
    set.expect(names);

    // One element per target, each written by its own server's work only.
    std::vector<char> done;
    // char and not bool: a vector of bool packs its elements into bits, and threads writing
    // neighbouring ones would race.
    std::vector<char> found(static_cast<size_t>(targets.size()), false);
    QList<int> todo;
    for (int i = 0; i < targets.size(); ++i) {
        done.push_back(targets[i].snap_done);
        // Physical servers are queued and searched for too; is_physical counts only in the final
        // tally.
        if (!targets[i].snap_done)
            todo << i;
    }
    for_each_target(todo, targets, parallelism, hooks, [&](int i, LogBlock& block) {
        found[i] = snapshot_one(i, targets[i], set, access, name, description, done, hooks,
                                block) == Found::Somewhere;
    });
    set.close();

    const int n = static_cast<int>(targets.size());
    bool all_covered = true;
    for (int i = 0; i < n; ++i) {
        // A target marked beforehand leaves the loop here, so its found flag, still false, never
        // causes a warning.
        if (done[i] || targets[i].is_physical)
            continue;
        all_covered = false;
        if (!found[i])
            log(QStringLiteral("  VM non trouvee sur aucun vCenter : %1").arg(targets[i].server),
                QStringLiteral("warn"));
    }
    // With 3 targets, 2 done and 1 physical without a snapshot, this logs 2/3 and still carries
    // the ok tag, since all_covered ignores physical servers.
    const auto done_count = std::count(done.begin(), done.end(), true);
    log(QStringLiteral("Snapshots terminés : %1/%2 OK").arg(done_count).arg(n),
        all_covered ? QStringLiteral("ok") : QStringLiteral("warn"));
}
