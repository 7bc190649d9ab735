#pragma once
// What the UI thread hands a snapshot worker: the live records (changed on the UI thread only),
// copies of what the worker reads, and the vCenter access of the run.
#include <QList>

#include "core/snapshots/snapshot_runs.h"
#include "core/workbook/server_record.h"

struct SnapJob {
    ServerList live;
    QList<SnapTarget> targets; // live[i] as it was when the run started
    VcenterAccess access;
    int parallelism = 1; // servers handled at once
};
