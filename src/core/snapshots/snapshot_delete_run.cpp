// Deletion of this operator's old tool snapshots on the machines of the selected servers.
// Manual snapshots and those of other operators are listed and left alone. Up to `parallelism`
// servers at once.
#include "core/snapshots/connection_set.h"
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_runs.h"
#include "core/snapshots/vcenter_endpoints.h"

namespace {

// Puts the snapshot through three tests (made by the tool, by this operator, old enough) and asks
// for its deletion only when all three hold. Nothing is returned, so a failed deletion is logged
// and the caller goes on to the next snapshot.
void handle_snapshot(const SnapshotNode& snap, const QString& server, VcenterConnection& conn,
                     const VcenterAccess& access, int max_days, const SnapRunHooks& hooks,
                     LogBlock& log) {
    const QString& name = snap.name;
    if (!is_tool_snapshot(name)) {
        log(QStringLiteral("    %1 — ignore (pas TEKO)").arg(name), QStringLiteral("info"));
        return;
    }
    if (!is_own_tool_snapshot(name, access.identifier)) {
        log(QStringLiteral("    %1 — ignore (autre patcheur)").arg(name), QStringLiteral("info"));
        return;
    }
    const int age = snapshot_age_days(snap.create_time, QDateTime::currentDateTimeUtc());
    // The limit itself is kept: with max_days 3, an age of 3 stays and an age of 4 is deleted.
    if (age <= max_days) {
        log(QStringLiteral("    Snapshot : %1 (%2j) — conservé (<= %3j)")
                .arg(name)
                .arg(age)
                .arg(max_days),
            QStringLiteral("info"));
        return;
    }
    log(QStringLiteral("    %1 (%2j) — SUPPRESSION (>%3j)").arg(name).arg(age).arg(max_days),
        QStringLiteral("warn"));
    MoRef task;
    const QString error = conn.client().remove_snapshot(snap.ref, &task);
    // The request was refused or not sent properly, so there is no task to wait for.
    if (!error.isEmpty()) {
        log(QStringLiteral("    ERREUR : %1").arg(error), QStringLiteral("ko"));
        return;
    }
    // Waits for this deletion before the next begins, so one machine's snapshots are removed one
    // at a time.
    const TaskEnd end = conn.client().wait_task(task);
    switch (end.kind) {
    case TaskEnd::Kind::Success:
        log(QStringLiteral("    OK supprime : %1").arg(name), QStringLiteral("ok"));
        // Only a completed deletion is audited, with its age, as in srv01 | name | 12j; the other
        // ends leave just a log line.
        hooks.audit(QStringLiteral("SNAP_DELETE"),
                    QStringLiteral("%1 | %2 | %3j").arg(server, name).arg(age));
        break;
    case TaskEnd::Kind::Error:
        log(QStringLiteral("    ERREUR suppression : %1").arg(name), QStringLiteral("ko"));
        break;
    case TaskEnd::Kind::Timeout:
    case TaskEnd::Kind::Failure:
        log(QStringLiteral("    ERREUR : %1").arg(end.error), QStringLiteral("ko"));
        break;
    }
}

// The target's machine in its search order: its old tool snapshots are deleted.
void delete_on_machine(const QString& server, ConnectionSet& set, const VcenterAccess& access,
                       int max_days, const SnapRunHooks& hooks, LogBlock& log) {
    for (const QString& vc : get_vcenter_order_for_server(server, access.hosts)) {
        VcenterConnection* conn = set.get(vc);
        if (!conn)
            continue;
        const auto vm = conn->find_vm(server);
        if (!vm)
            continue;
        log(QStringLiteral("\n  VM : %1 sur %2").arg(vm->name, vc), QStringLiteral("info"));
        QString error;
        // Taken once, before the first deletion: a deleted parent's children stay listed.
        const SnapshotTree tree = conn->snapshots(*vm, &error);
        if (!error.isEmpty()) {
            log(QStringLiteral("    ERREUR : %1").arg(error), QStringLiteral("ko"));
            return;
        }
        // Unlike a read error or a tree with snapshots, an empty tree does not end the search: the
        // next vCenter is tried for the same server.
        if (tree.isEmpty()) {
            log(QStringLiteral("    Aucun snapshot"), QStringLiteral("info"));
            continue;
        }
        // Called once before the loop, which works from the local tree, so it happens even if
        // every snapshot ends up kept.
        conn->forget(*vm);
        for (const SnapshotNode& snap : preorder(tree))
            handle_snapshot(snap, server, *conn, access, max_days, hooks, log);
        return;
    }
}

} // namespace

// Connects with the options returned by with_short_network_waits, where the check and the creation
// pass theirs unchanged. No summary closes the run; each server's lines tell what was done.
void run_snapshot_deletion(const QList<SnapTarget>& targets, const VcenterAccess& access,
                           int max_days, const SnapRunHooks& hooks, int parallelism) {
    const auto& log = hooks.log;
    ConnectionSet set(
        access.hosts, access.user, access.password, with_short_network_waits(access.options),
        {{},
         [&](const QString& vc) {
             log(QStringLiteral("Connecte vCenter : %1").arg(vc), QStringLiteral("ok"));
         },
         [&](const QString& vc, const QString& error) {
             log(QStringLiteral("Inaccessible : %1 — %2").arg(vc, error), QStringLiteral("ko"));
         }});
    // With an empty set every lookup would be skipped without a word, so this line tells the
    // operator why nothing was deleted.
    if (set.empty()) {
        log(QStringLiteral("Aucun vCenter joignable"), QStringLiteral("ko"));
        return;
    }
    // Targets already marked snap_done are included: that mark plays no part here, since old
    // snapshots are looked for on every server.
    QStringList names;
    for (const SnapTarget& t : targets)
        names << t.server;
    set.expect(names);

    QList<int> all;
    for (int i = 0; i < targets.size(); ++i)
        all << i;
    for_each_target(all, targets, parallelism, hooks, [&](int i, LogBlock& block) {
        delete_on_machine(targets[i].server, set, access, max_days, hooks, block);
    });
    set.close();
}
