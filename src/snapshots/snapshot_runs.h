#pragma once
// The three snapshot runs, each on its worker thread: the check after a sheet load, the
// creation and the deletion of old snapshots. They speak through the hooks only (log lines,
// audit events, a server marked as having its snapshot), so the caller decides on which thread
// those land.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "snapshots/vsphere_options.h"

// What a run knows of one server: copies taken when the run started.
struct SnapTarget {
    QString server;
    bool snap_done = false;
    bool is_physical = false;
};

// Where and as whom a run connects.
struct VcenterAccess {
    QStringList hosts; // VSPHERE_HOSTS order
    QString user;
    QString password;
    QString identifier; // the operator's snapshot identifier
    VsphereOptions options;
};

struct SnapRunHooks {
    std::function<void(const QString& msg, const QString& tag)> log;
    std::function<void(const QString& action, const QString& details)> audit;
    std::function<void(int target)> mark_done; // target index: snap_done becomes true
};

void run_snapshot_check(const QList<SnapTarget>& targets, const VcenterAccess& access,
                        const SnapRunHooks& hooks);

// `start` (local time) gives the run's one snapshot name and the description's date.
void run_snapshot_creation(const QList<SnapTarget>& targets, const VcenterAccess& access,
                           const QDateTime& start, const SnapRunHooks& hooks);

// Deletes this operator's tool snapshots older than `max_days` whole days.
void run_snapshot_deletion(const QList<SnapTarget>& targets, const VcenterAccess& access,
                           int max_days, const SnapRunHooks& hooks);
