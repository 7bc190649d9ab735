#pragma once
// A virtual machine's snapshot tree as the API gives it (`snapshot.rootSnapshotList` and each
// snapshot's `childSnapshotList`), and the two questions asked of it: does it hold a recent tool
// snapshot of this operator, and how old is each snapshot.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "core/snapshots/vsphere_xml.h"

struct SnapshotNode {
    MoRef ref;
    QString name;
    std::optional<QDateTime> create_time; // UTC; absent when unreadable
    QList<SnapshotNode> children;
    QString state; // the machine's power state when it was taken: "poweredOn" holds memory
};
using SnapshotTree = QList<SnapshotNode>; // the root list, in the API's order

// Reads a VirtualMachineSnapshotInfo value (the machine's `snapshot` property).
SnapshotTree read_snapshot_info(const pugi::xml_node& info);

// Every snapshot, each followed by all of its descendants, in the API's order.
QList<SnapshotNode> preorder(const SnapshotTree& tree);

// A tool snapshot of this operator created less than an hour before `now_utc` (or later, or at
// a time that cannot be read).
bool is_recent(const SnapshotNode& snap, const QDateTime& now_utc);

// True when the tree holds a recent tool snapshot of `identifier`. The time is taken once.
bool has_recent_snap(const SnapshotTree& tree, const QString& identifier, const QDateTime& now_utc);

// The snapshot holds the machine's memory: going back to it finds the machine running.
bool holds_memory(const SnapshotNode& snap);

// The snapshot `ref` anywhere in the tree.
std::optional<SnapshotNode> find_snapshot(const SnapshotTree& tree, const MoRef& ref);

// Complete days between creation and `now_utc`; 0 for a time in the future or unreadable.
int snapshot_age_days(const std::optional<QDateTime>& created, const QDateTime& now_utc);
