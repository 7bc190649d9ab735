/*
 * Answers, for one vCenter, which machine a server has and which snapshots that machine holds,
 * asking the network as rarely as it can. A lookup first loads the inventory, and the first tree
 * needed brings in the trees of all expected servers' machines that the inventory can find.
 * Results and per-machine read errors are kept under the machine id until they are forgotten. One
 * lock covers both caches and is held during the requests, so a second thread waits and then finds
 * the answer already there. The expected servers have to be set before the first tree is asked
 * for, because the grouped read happens once.
 */
#include "core/snapshots/vcenter_connection.h"

#include <QSet>

namespace {
QString snapshot_spec(const QList<VmRef>& vms) {
    QString objects;
    for (const VmRef& vm : vms)
        objects += QStringLiteral("<objectSet>%1<skip>false</skip></objectSet>")
                       .arg(moref_xml("obj", vm.ref));
    return QStringLiteral("<propSet><type>VirtualMachine</type><pathSet>snapshot</pathSet>"
                          "</propSet>%1"
                          "<reportMissingObjectsInResults>true</reportMissingObjectsInResults>")
        .arg(objects);
}
} // namespace

VcenterConnection::VcenterConnection(std::unique_ptr<VsphereClient> client)
    : client_(std::move(client)) {}

QString VcenterConnection::read_inventory() {
    std::lock_guard lock(lock_);
    // A failure is remembered like a success: later calls return the same error without asking the
    // vCenter again.
    if (inventory_ || !inventory_error_.isEmpty())
        return inventory_error_;
    VmInventory inv;
    const MoRef root = client_->content().root_folder;
    const QString e = client_->retrieve(VmInventory::filter_spec(root),
                                        [&inv](const ObjectContent& o) { inv.add(o); });
    if (!e.isEmpty()) {
        inventory_error_ = e;
        return e;
    }
    inv.build(root);
    // Stored only once complete and built, so a partly received inventory is never searched.
    inventory_ = std::move(inv);
    return {};
}

std::optional<VmRef> VcenterConnection::find_vm(const QString& server_name) {
    // The lock is taken again inside `read_inventory`, and this method itself runs under the lock
    // of `snapshots`; that nesting is why the mutex is recursive.
    std::lock_guard lock(lock_);
    if (!read_inventory().isEmpty())
        return std::nullopt;
    return inventory_->find_vm(server_name);
}

QString VcenterConnection::fetch_trees(const QList<VmRef>& vms) {
    QHash<QString, SnapshotTree> got;
    QHash<QString, QString> unreadable;
    const QString e =
        client_->retrieve(snapshot_spec(vms), [&got, &unreadable](const ObjectContent& o) {
            if (o.missing.contains(QStringLiteral("snapshot")))
                unreadable.insert(o.obj.value,
                                  QStringLiteral("snapshots illisibles (propriete snapshot absente "
                                                 "de la reponse du vCenter)"));
            else
                got.insert(o.obj.value, read_snapshot_info(o.prop(QStringLiteral("snapshot"))));
        });
    if (!e.isEmpty())
        return e;
    // A machine without snapshots has no `snapshot` value: an empty tree.
    for (const VmRef& vm : vms) {
        if (unreadable.contains(vm.ref.value))
            tree_errors_.insert(vm.ref.value, unreadable.value(vm.ref.value));
        else
            trees_.insert(vm.ref.value, got.value(vm.ref.value));
    }
    return {};
}

SnapshotTree VcenterConnection::snapshots(const VmRef& vm, QString* error) {
    std::lock_guard lock(lock_);
    // An empty tree is a cached answer too, so a machine without snapshots is not asked about
    // twice.
    if (auto it = trees_.constFind(vm.ref.value); it != trees_.constEnd())
        return *it;
    if (!tree_errors_.contains(vm.ref.value)) {
        if (QString e = fetch_batch(vm); !e.isEmpty()) {
            // An empty tree is also what a failure returns; only `error` tells the two apart, and
            // it is left untouched on success.
            if (error)
                *error = e;
            return {};
        }
    }
    if (auto it = tree_errors_.constFind(vm.ref.value); it != tree_errors_.constEnd()) {
        if (error)
            *error = *it;
        return {};
    }
    return trees_.value(vm.ref.value);
}

QString VcenterConnection::fetch_batch(const VmRef& vm) {
    QList<VmRef> batch{vm};
    if (!batch_done_) {
        // Set before the request, so a failed grouped read is not repeated: later calls ask for
        // their own machine alone.
        batch_done_ = true;
        QSet<QString> in_batch{vm.ref.value};
        for (const QString& server : std::as_const(expected_)) {
            const auto other = find_vm(server);
            // Two server names can match the same machine, which must be requested once.
            if (other && !in_batch.contains(other->ref.value)) {
                in_batch.insert(other->ref.value);
                batch.append(*other);
            }
        }
    }
    QString e = fetch_trees(batch);
    // One bad machine must not cost the others their answer.
    if (!e.isEmpty() && batch.size() > 1)
        e = fetch_trees({vm});
    return e;
}
