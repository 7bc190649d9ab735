#pragma once
// Going back to the snapshot taken before patching: which servers may go back, and to which
// snapshot (this operator's tool snapshot of today), then the run that reverts each machine,
// powers it on again when the snapshot holds no memory, waits for SSH to answer and hands the
// server over for its verification, all in the server's block of lines.
//
// Two steps, each on a worker thread: `find_revert_snapshots` before the confirmation (the
// choice), `run_snapshot_revert` after it. The choice names the snapshot by its reference, so
// a snapshot deleted in between is told apart from one of the same name taken since.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/patching/patch_jobs.h"
#include "core/postpatch/reboot_wait.h"
#include "core/snapshots/snapshot_runs.h"
#include "core/snapshots/snapshot_tree.h"
#include "core/snapshots/vm_inventory.h"
#include "core/workbook/server_record.h"

// ---- the choice, as pure rules ------------------------------------------------------------------

// One server the operator asked to take back.
struct RevertTarget {
    ServerRecord record;      // copy: server, env and is_physical are read
    QString latest_run_owner; // operator of the server's latest run; empty when none is known
};

// What the vCenters told of one server's machine.
struct MachineLookup {
    QString vcenter; // endpoint holding the machine; empty when none of the reachable ones does
    VmRef vm;
    SnapshotTree snapshots;
    QString error;           // the snapshots could not be read
    QStringList unreachable; // endpoints of the server's order that could not be reached
};

// A server that goes back, and where to.
struct RevertChoice {
    int target = -1; // index in the targets
    QString server;
    QString vcenter;
    VmRef vm;
    SnapshotNode snapshot;
    QString other_owner; // the operator of its latest run, when that is not the one reverting
};

// A server left out, and why (French, for the confirmation and the log).
struct RevertSkip {
    int target = -1;
    QString server;
    QString reason;
};

struct RevertPlan {
    QList<RevertChoice> chosen;
    QList<RevertSkip> left_out;
};

// This operator's tool snapshot taken on `today` (the date of its name's stamp, the local date
// of the creation run); the latest when there are several.
std::optional<SnapshotNode> todays_tool_snapshot(const SnapshotTree& tree,
                                                 const QString& identifier, const QDate& today);

// Adds target `index` to the plan: left out when physical, without a machine, with unreadable
// snapshots or without a tool snapshot of today; chosen otherwise, naming the owner of its
// latest run when that is not `me`. `lookup` is not read for a physical server.
void plan_revert(RevertPlan& plan, int index, const RevertTarget& target,
                 const MachineLookup& lookup, const QString& identifier, const QString& me,
                 const QDateTime& now);

// The targets without a second line for the same server, whatever its spelling (letter case, one
// of `dns_suffixes`): a machine goes back once. The first line of each server stays.
QList<RevertTarget> distinct_targets(const QList<RevertTarget>& targets,
                                     const QStringList& dns_suffixes);

// "45 min", "2 h 05"; "?" when the creation time is unknown; a time in the future is "0 min".
QString revert_age_text(const std::optional<QDateTime>& created_utc, const QDateTime& now);

inline constexpr char REVERT_QUESTION_TITLE[] = "⚠️ Confirmation retour snapshot";
// The one confirmation of the run: every chosen server with its snapshot, its age and the other
// operator whose run it is, then the servers left out with their reason.
QString revert_question(const RevertPlan& plan, const QDateTime& now);

// ---- the two runs -------------------------------------------------------------------------------

// Looks for each non-physical target's machine in its search order (the first endpoint that
// holds one decides, as for the snapshot check) and builds the plan. Connection lines go to
// `hooks.log`; `me` is the user name of the operator reverting.
RevertPlan find_revert_snapshots(const QList<RevertTarget>& targets, const VcenterAccess& access,
                                 const QString& me, const QDateTime& now,
                                 const SnapRunHooks& hooks);

// How a reverted server is reached again.
struct RevertSsh {
    WorkerAccess access;
    RebootWaitTimes wait; // the reboot wait's bounds
};

struct RevertOutcome {
    enum class End {
        NotStarted,   // STOP came first
        NotReverted,  // the machine was left as it was
        Unknown,      // the revert was taken but its end is unknown: the machine may be back
        NotPoweredOn, // reverted, but still powered off
        Silent,       // reverted and running, SSH never answered within the bound
        Answering,    // reverted, SSH answers: handed over for its verification
    };
    End end = End::NotStarted;
    QString kernel; // `uname -r` once it answers
    QDateTime at;   // when the revert task ended (local)
};

struct RevertHooks {
    SnapRunHooks run; // log, audit, started/ended blocks, may_start (STOP)
    // Once SSH answers: the server's verification, on the server's thread, its lines in the
    // same block. The connection is the one that answered.
    std::function<void(const RevertChoice& choice, SshConnection& client, LogBlock& block)> verify;
    // The revert task succeeded: the machine restarts on its snapshot (what is told of it goes
    // now, before the wait, its lines in the server's block). On the server's thread.
    std::function<void(const RevertChoice& choice, LogBlock& block)> reverted;
    // Each started server's outcome, as it ends, on the server's thread.
    std::function<void(const RevertChoice& choice, const RevertOutcome& outcome)> finished;
    // Before the machine is touched, on the server's thread: nothing when this desk may take it
    // back (its claim is then held until `release`), why not otherwise (another desk patches
    // it). Unset: no claims.
    std::function<std::optional<QString>(const RevertChoice& choice)> claim;
    std::function<void(const RevertChoice& choice)> release;
};

// Reverts the chosen servers through the scheduler: up to `parallelism` of them at once in the
// vCenter's hands (revert and power-on); a machine running again waits for SSH and is verified
// on a thread of its own, as a rebooted server is, leaving its place to the next. STOP starts no
// other revert. `targets` are those the plan was made from (for their SSH access). Each
// server's lines reach `hooks.run.ended` as one block (or `hooks.run.log` without it) when it is
// done. Returns an outcome per chosen server, in the plan's order. Records "SNAPSHOT_REVERT"
// with "{server} | {snapshot} | OK" once the revert task succeeded, "ECHEC" when the machine was
// left as it was, "INCONNU" when the task's end could not be learnt (time-out, vCenter gone).
QList<RevertOutcome> run_snapshot_revert(const RevertPlan& plan, const QList<RevertTarget>& targets,
                                         const VcenterAccess& access, const RevertSsh& ssh,
                                         const RevertHooks& hooks, int parallelism = 1);
