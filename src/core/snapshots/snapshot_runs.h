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

#include "core/scheduling/log_block.h"
#include "core/snapshots/vsphere_options.h"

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
    // A server's work starts / ends with its block of lines (empty when they went to `log` as
    // they came). Without `ended`, a block's lines go to `log`.
    std::function<void(const QString& server)> started;
    std::function<void(const QString& server, const QList<LogLine>& lines)> ended;
    // Asked before each server is started; false (STOP) starts no other. Unset: every server.
    std::function<bool()> may_start;
};

// Runs `work(target index, block)` for the targets at `which`, up to `parallelism` at once, in
// that order; each target's lines are handed over as one block when it is done, or go to `log`
// as they come when one target is handled at a time.
void for_each_target(const QList<int>& which, const QList<SnapTarget>& targets, int parallelism,
                     const SnapRunHooks& hooks, const std::function<void(int, LogBlock&)>& work);

void run_snapshot_check(const QList<SnapTarget>& targets, const VcenterAccess& access,
                        const SnapRunHooks& hooks);

// `start` (local time) gives the run's one snapshot name and the description's date. Up to
// `parallelism` snapshot tasks run at once, each within its own bound.
void run_snapshot_creation(const QList<SnapTarget>& targets, const VcenterAccess& access,
                           const QDateTime& start, const SnapRunHooks& hooks, int parallelism = 1);

// Deletes this operator's tool snapshots older than `max_days` whole days, up to `parallelism`
// servers at once.
void run_snapshot_deletion(const QList<SnapTarget>& targets, const VcenterAccess& access,
                           int max_days, const SnapRunHooks& hooks, int parallelism = 1);
