#pragma once
// One logged-in vCenter of a snapshot run, and what the run learns from it: its inventory, read
// once when a machine is first looked for, and the snapshot trees of the machines the run's
// servers match, read together in one request when the first tree is needed. Threads working on
// the run's servers side by side may share it.
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

#include "core/snapshots/snapshot_tree.h"
#include "core/snapshots/vm_inventory.h"
#include "core/snapshots/vsphere_client.h"

class VcenterConnection {
public:
    explicit VcenterConnection(std::unique_ptr<VsphereClient> client);

    const QString& host() const { return client_->endpoint(); }
    VsphereClient& client() { return *client_; }

    // The servers the run will look for; their machines' trees are read together.
    void expect(const QStringList& servers) {
        std::lock_guard lock(lock_);
        expected_ = servers;
    }

    // Reads the inventory once; the error text, empty on success. A vCenter whose inventory
    // cannot be read has nothing to say about any machine.
    QString read_inventory();

    // The machine of `server_name` on this vCenter, or nothing (also when the inventory could
    // not be read: the search on this vCenter then ends with no result).
    std::optional<VmRef> find_vm(const QString& server_name);

    // The machine's snapshot tree (empty: no snapshot). Fills `error` when it cannot be read,
    // the vCenter's answer included: a `snapshot` property it reports missing is not "none".
    SnapshotTree snapshots(const VmRef& vm, QString* error);
    // The tree of `vm` changed: read it again next time.
    void forget(const VmRef& vm) {
        std::lock_guard lock(lock_);
        trees_.remove(vm.ref.value);
        tree_errors_.remove(vm.ref.value);
    }

private:
    QString fetch_trees(const QList<VmRef>& vms);
    // Reads the tree of `vm`, with those of the run's other machines the first time.
    QString fetch_batch(const VmRef& vm);

    std::unique_ptr<VsphereClient> client_;
    std::recursive_mutex lock_; // the inventory and the trees learnt so far
    std::optional<VmInventory> inventory_;
    QString inventory_error_;
    QStringList expected_;
    bool batch_done_ = false;
    QHash<QString, SnapshotTree> trees_;  // by machine id
    QHash<QString, QString> tree_errors_; // by machine id: its tree could not be read
};
