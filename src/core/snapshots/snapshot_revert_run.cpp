// The two runs of the return to a snapshot: the look-up that makes the plan before the
// confirmation, and the revert itself, server by server in blocks of their own.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/patching/patch_outcome.h"
#include "core/postpatch/post_rules.h"
#include "core/scheduling/scheduler.h"
#include "core/snapshots/connection_set.h"
#include "core/snapshots/snapshot_revert.h"
#include "core/snapshots/vcenter_endpoints.h"

namespace {

// ---- look-up ------------------------------------------------------------------------------------

MachineLookup look_up(const QString& server, ConnectionSet& set, const QStringList& hosts,
                      const QStringList& unreachable) {
    // An empty `vcenter` at the end means that no endpoint gave a machine, which is what the rules
    // test first for a virtual server.
    MachineLookup lookup;
    for (const QString& vc : get_vcenter_order_for_server(server, hosts)) {
        VcenterConnection* conn = set.get(vc);
        if (!conn) {
            // `unreachable` is the caller's live list, filled by the connection set's failure
            // callback. It must therefore be read after get() and not copied beforehand.
            if (unreachable.contains(vc))
                lookup.unreachable << vc;
            continue;
        }
        const auto vm = conn->find_vm(server);
        if (!vm)
            continue;
        lookup.vcenter = vc;
        lookup.vm = *vm;
        // Failing to read the snapshots still ends the search: the machine was found here, and the
        // error makes the rules leave the server out instead of trying another endpoint.
        lookup.snapshots = conn->snapshots(*vm, &lookup.error);
        break;
    }
    return lookup;
}

// ---- revert -------------------------------------------------------------------------------------

const QString OK = QStringLiteral("ok");
const QString KO = QStringLiteral("ko");
const QString INFO = QStringLiteral("info");
const QString WARN = QStringLiteral("warn");

// One server's way back, in two halves: revert_and_start(), then wait_and_hand_over() only if the
// first returned true. The halves may run on different threads but one after the other, so the
// members need no lock. It keeps references to the choice, the record, the connections and the
// hooks, which must all outlive it.
class RevertOne {
public:
    RevertOne(const RevertChoice& choice, const ServerRecord& record, ConnectionSet& set,
              const VcenterAccess& access, const RevertSsh& ssh, const RevertHooks& hooks)
        : c_(choice), record_(record), set_(set), access_(access), ssh_(ssh), hooks_(hooks) {}

    // The vCenter's part, in the server's place of the run: true once the machine runs again
    // on its snapshot.
    bool revert_and_start() {
        log_(QStringLiteral("\n── %1 — Retour au snapshot ──").arg(c_.server), WARN);
        log_(QStringLiteral("  Snapshot : %1 (%2)")
                 .arg(c_.snapshot.name, endpoint_label(c_.vcenter)),
             INFO);
        if (!revert()) {
            // revert() returns false both for a machine left alone and for a task whose end is not
            // known; `unknown_` tells the two apart.
            outcome_.end = unknown_ ? RevertOutcome::End::Unknown : RevertOutcome::End::NotReverted;
            return false;
        }
        // This outcome also covers a state that could not be read after the revert, and a machine
        // that is neither on nor off.
        if (!running()) {
            outcome_.end = RevertOutcome::End::NotPoweredOn;
            return false;
        }
        return true;
    }

    // The rest needs no vCenter: waiting for SSH, then the verification.
    void wait_and_hand_over() { outcome_.end = wait_for_ssh(); }

    const RevertOutcome& outcome() const { return outcome_; }
    QList<LogLine> take_lines() { return log_.take(); }
    bool claimed() const { return claimed_; }

private:
    void audit(const QString& end) {
        hooks_.run.audit(QStringLiteral("SNAPSHOT_REVERT"),
                         QStringLiteral("%1 | %2 | %3").arg(c_.server, c_.snapshot.name, end));
    }
    // Give the other overload a real QString: a bare character literal would convert to bool and
    // land here, recording "OK" whatever it says.
    void audit(bool ok) { audit(ok ? QStringLiteral("OK") : QStringLiteral("ECHEC")); }

    // The vCenter took the revert but its end could not be learnt: the machine may well be back
    // on its snapshot, and nothing else is tried on it.
    bool unknown(const QString& line) {
        // Returning false stops the sequence, so no power-on and no SSH wait follow while the task
        // may still be working on the machine.
        unknown_ = true;
        log_(line, KO);
        audit(QStringLiteral("INCONNU"));
        return false;
    }

    // The common exit for a machine left as it was. It does not give back a claim already taken;
    // `finish` does that from claimed().
    bool refuse(const QString& reason) {
        log_(QStringLiteral("  Retour snapshot KO : %1 (%2) — VM laissee en l'etat")
                 .arg(c_.server, reason),
             KO);
        audit(false);
        return false;
    }

    // The revert task, on the snapshot chosen: false when the machine was left as it was.
    bool revert() {
        // Another desk patching the machine keeps it: reverting it under them is refused.
        if (hooks_.claim) {
            if (const std::optional<QString> refusal = hooks_.claim(c_))
                return refuse(QStringLiteral("BLOQUE : %1").arg(*refusal));
            // Set only after the claim was granted. A refused server keeps it false, so the
            // release hook is not called for a machine that another desk holds.
            claimed_ = true;
        }
        conn_ = set_.get(c_.vcenter);
        if (!conn_)
            return refuse(QStringLiteral("vCenter %1 injoignable").arg(c_.vcenter));
        // The state is read afresh because the plan dates from before the confirmation. This read
        // and the search for the snapshot come before the revert call, so a refusal up to there
        // has changed nothing on the machine.
        VmState before;
        if (QString e = conn_->client().read_vm_state(c_.vm.ref, &before); !e.isEmpty())
            return refuse(e);
        if (!find_snapshot(before.snapshots, c_.snapshot.ref))
            return refuse(QStringLiteral("snapshot %1 introuvable, supprime depuis le choix ?")
                              .arg(c_.snapshot.name));
        MoRef task;
        if (QString e = conn_->client().revert_to_snapshot(c_.snapshot.ref, &task); !e.isEmpty())
            return refuse(e);
        const TaskEnd end = conn_->client().wait_task(task);
        // Each kind of end decides both the audit word and the outcome: Success gives "OK" and
        // goes on, Timeout and Failure give "INCONNU" and End::Unknown, Error gives "ECHEC" and
        // End::NotReverted.
        switch (end.kind) {
        case TaskEnd::Kind::Success:
            break;
        case TaskEnd::Kind::Timeout:
            return unknown(QStringLiteral("  Retour snapshot KO : %1 (tache non terminee apres "
                                          "%2 s) — rien d'autre n'est tente sur la VM, la tache "
                                          "peut encore aboutir sur le vCenter")
                               .arg(c_.server)
                               .arg(access_.options.task_limit_s));
        case TaskEnd::Kind::Failure:
            return unknown(QStringLiteral("  Retour snapshot : %1 (%2) — état inconnu : la tâche "
                                          "a pu aboutir — vérifier la VM")
                               .arg(c_.server, end.error));
        case TaskEnd::Kind::Error:
            return refuse(end.error);
        }
        // Taken before the power-on and the SSH wait, so that `at` marks the end of the revert and
        // not the moment the server answered, which can be much later.
        outcome_.at = QDateTime::currentDateTime();
        audit(true);
        log_(QStringLiteral("  Retour snapshot OK : %1 (%2)")
                 .arg(c_.server, endpoint_label(c_.vcenter)),
             OK);
        if (hooks_.reverted)
            hooks_.reverted(c_, log_);
        return true;
    }

    // The machine runs after the revert, powered on here when the snapshot held no memory.
    bool running() {
        // Relies on `conn_`, which revert() sets, so it may only be called after revert() returned
        // true.
        VmState after;
        if (QString e = conn_->client().read_vm_state(c_.vm.ref, &after); !e.isEmpty()) {
            log_(QStringLiteral("  %1 : etat de la VM illisible apres le retour (%2)")
                     .arg(c_.server, e),
                 KO);
            return false;
        }
        // Only a warning: the revert task has succeeded, and the power state below still decides
        // whether the run goes on.
        if (!(after.current_snapshot == c_.snapshot.ref))
            log_(QStringLiteral("  Snapshot courant inattendu apres le retour : %1")
                     .arg(after.current_snapshot.value),
                 WARN);
        if (after.power_state == QLatin1String("poweredOn"))
            return true;
        // Only a machine that is off, from a snapshot without memory, is started here. With memory
        // it should have come back running, so being off is unexpected; that case and any other
        // state, such as suspended, are left for someone to look at.
        if (after.power_state != QLatin1String("poweredOff") || holds_memory(c_.snapshot)) {
            log_(QStringLiteral("  VM %1 apres le retour : laissee ainsi").arg(after.power_state),
                 KO);
            return false;
        }
        log_(QStringLiteral("  VM eteinte apres le retour (snapshot sans memoire) : demarrage"),
             INFO);
        MoRef task;
        QString e = conn_->client().power_on(c_.vm.ref, &task);
        if (e.isEmpty()) {
            const TaskEnd end = conn_->client().wait_task(task);
            if (end.kind != TaskEnd::Kind::Success)
                e = end.error;
        }
        if (!e.isEmpty()) {
            log_(QStringLiteral("  Demarrage KO : %1 (%2)").arg(c_.server, e), KO);
            return false;
        }
        log_(QStringLiteral("  VM demarree"), OK);
        return true;
    }

    // New attempts at the reboot wait's pace until SSH answers; then the verification.
    RevertOutcome::End wait_for_ssh() {
        log_(QStringLiteral("  Attente de la reponse SSH..."), INFO);
        // Lives outside the probe so that the connection that answered survives the wait and can
        // be passed to the verification.
        SshConnectionPtr last;
        QString kernel;      // the answer of the last attempt that reached the server
        QStringList refused; // a host key refused is told once, however often it is tried
        // Called on every attempt, so a repeated line is kept once. The lines are written after
        // the wait, not during it.
        auto note = [&refused](const QString& line, const QString&) {
            if (!refused.contains(line))
                refused << line;
        };
        const BootProbe probe = [&]() -> std::optional<QString> {
            // The previous attempt's connection is dropped before a new one is opened.
            last.reset();
            ConnectResult conn = connect_record(record_, ssh_.access, note);
            if (!conn.client)
                return std::nullopt;
            const CmdResult r = run_cmd(*conn.client, QString::fromLatin1(KERNEL_RELEASE_CMD),
                                        KERNEL_RELEASE_TIMEOUT);
            // An open connection is not enough: the server counts as answering only once a command
            // has run on it. Until then the probe returns nothing and the wait goes on.
            if (command_failed(r))
                return std::nullopt;
            last = std::move(conn.client);
            kernel = r.out.trimmed();
            return kernel;
        };
        // Any value ends the wait. The kernel release is not compared with an earlier one, since a
        // return to a snapshot may well bring back the same kernel.
        const RebootOutcome waited = wait_for_answer(
            ssh_.wait, probe, [](const std::optional<QString>& a) { return a.has_value(); });
        for (const QString& line : refused)
            log_(line, KO);
        // This return protects the use of `last` below: the probe sets it just before giving an
        // answer, so it holds a connection only when the wait ended with one.
        if (!waited.back) {
            log_(reboot_lost_text(ssh_.wait.limit), KO);
            return RevertOutcome::End::Silent;
        }
        outcome_.kernel =
            run_cmd(*last, QString::fromLatin1(KERNEL_RELEASE_CMD), KERNEL_RELEASE_TIMEOUT)
                .out.trimmed();
        log_(reboot_back_text(waited.waited, outcome_.kernel), OK);
        log_(QStringLiteral("\n── %1 — Vérification après retour snapshot ──").arg(c_.server),
             INFO);
        // Runs before the outcome is returned, so the server is reported as finished, and its
        // claim released, only after its verification.
        if (hooks_.verify)
            hooks_.verify(c_, *last, log_);
        return RevertOutcome::End::Answering;
    }

    // Refers to the element inside the plan, which must not be changed while the run lasts.
    const RevertChoice& c_;
    const ServerRecord& record_;
    ConnectionSet& set_;
    const VcenterAccess& access_;
    const RevertSsh& ssh_;
    const RevertHooks& hooks_;
    LogBlock log_; // the server's lines, handed over whole when it is done
    // Borrowed from `set_`, and null until revert() has asked for it.
    VcenterConnection* conn_ = nullptr;
    bool unknown_ = false; // the revert task's end could not be learnt
    RevertOutcome outcome_;
    bool claimed_ = false; // held until the server's outcome is known
};

// Only servers that answered count as OK. With three servers, one answering, one silent and one
// not started, it warns that the third was not handled, then logs "1/3 OK" as a warning.
void log_summary(const RevertPlan& plan, const std::vector<RevertOutcome>& outcomes,
                 const SnapRunHooks& hooks) {
    int answering = 0;
    QStringList not_started;
    for (size_t k = 0; k < outcomes.size(); ++k) {
        answering += outcomes[k].end == RevertOutcome::End::Answering;
        if (outcomes[k].end == RevertOutcome::End::NotStarted)
            not_started << plan.chosen[static_cast<qsizetype>(k)].server;
    }
    if (!not_started.isEmpty())
        hooks.log(QStringLiteral("Retour snapshot arrete : %1 non traite(s)")
                      .arg(not_started.join(QStringLiteral(", "))),
                  WARN);
    const int n = static_cast<int>(outcomes.size());
    hooks.log(QStringLiteral("Retours snapshot termines : %1/%2 OK").arg(answering).arg(n),
              answering == n ? OK : WARN);
}

} // namespace

RevertPlan find_revert_snapshots(const QList<RevertTarget>& targets, const VcenterAccess& access,
                                 const QString& me, const QDateTime& now,
                                 const SnapRunHooks& hooks) {
    const auto& log = hooks.log;
    QStringList unreachable;
    // The first callback is left empty, so the look-up announces no attempt, only its success or
    // failure. The failure callback also fills `unreachable`, which look_up reads during the loop
    // below.
    ConnectionSet set(
        access.hosts, access.user, access.password, access.options,
        {{},
         [&](const QString& vc) { log(QStringLiteral("  vCenter %1 : connecte").arg(vc), OK); },
         [&](const QString& vc, const QString& error) {
             log(classify_vcenter_failure(vc, error, VcenterRun::Check), KO);
             unreachable << vc;
         }});
    QStringList names;
    for (const RevertTarget& t : targets)
        if (!t.record.is_physical)
            names << t.record.server;
    set.expect(names);

    RevertPlan plan;
    for (int i = 0; i < targets.size(); ++i) {
        const RevertTarget& t = targets[i];
        // A physical server asks nothing of the vCenters, yet still goes through plan_revert so
        // that it appears among those left out.
        const MachineLookup lookup = t.record.is_physical
                                         ? MachineLookup{}
                                         : look_up(t.record.server, set, access.hosts, unreachable);
        plan_revert(plan, i, t, lookup, access.identifier, me, now);
    }
    set.close();
    return plan;
}

QList<RevertOutcome> run_snapshot_revert(const RevertPlan& plan, const QList<RevertTarget>& targets,
                                         const VcenterAccess& access, const RevertSsh& ssh,
                                         const RevertHooks& hooks, int parallelism) {
    const auto& log = hooks.run.log;
    // Only the vCenters that hold a chosen machine, in their usual order.
    QStringList hosts;
    // Looping over the known hosts first is what keeps their order and drops repeats: with hosts
    // A, B, C and machines on C, A, C, the result is A, C.
    for (const QString& vc : access.hosts)
        for (const RevertChoice& c : plan.chosen)
            if (c.vcenter == vc && !hosts.contains(vc))
                hosts << vc;
    ConnectionSet set(
        hosts, access.user, access.password, access.options,
        {[&](const QString& vc) { log(QStringLiteral("Connexion vCenter : %1").arg(vc), INFO); },
         [&](const QString& vc) { log(QStringLiteral("  vCenter %1 : connecte").arg(vc), OK); },
         [&](const QString& vc, const QString& error) {
             log(classify_vcenter_failure(vc, error, VcenterRun::Creation), KO);
         }});

    // One element per chosen server, each written by its own server's work only.
    std::vector<RevertOutcome> outcomes(static_cast<size_t>(plan.chosen.size()));
    // Called once per started server, from the scheduler's job or from its waiting thread. Several
    // may run at the same time, so the hooks called here must accept calls from different threads.
    auto finish = [&](int k, RevertOne& one) {
        const RevertChoice& c = plan.chosen[k];
        outcomes[static_cast<size_t>(k)] = one.outcome();
        if (hooks.finished)
            hooks.finished(c, one.outcome());
        // Released after `finished`, so whoever records the outcome does so while this desk still
        // holds the machine.
        if (one.claimed() && hooks.release)
            hooks.release(c);
        const QList<LogLine> lines = one.take_lines();
        if (hooks.run.ended) {
            hooks.run.ended(c.server, lines);
        } else {
            for (const LogLine& l : lines)
                hooks.run.log(l.msg, l.tag);
        }
    };
    // The vCenter tasks take the run's places; a machine running again waits for SSH on a
    // thread of its own, as a rebooted server does, and leaves its place to the next one. Its
    // lines stay one block, even one server at a time.
    std::mutex waits_lock;
    // Jobs running in parallel add to this vector, hence the lock around each addition.
    std::vector<std::thread> waits;
    QStringList keys;
    for (const RevertChoice& c : plan.chosen)
        keys << c.server;
    Scheduler scheduler(parallelism, hooks.run.may_start);
    scheduler.run_each(
        static_cast<int>(plan.chosen.size()),
        [&](int k) {
            const RevertChoice& c = plan.chosen[k];
            if (hooks.run.started)
                hooks.run.started(c.server);
            // Shared because the job may end before the SSH wait does: the waiting thread's copy
            // then keeps the object alive.
            auto one = std::make_shared<RevertOne>(c, targets.at(c.target).record, set, access, ssh,
                                                   hooks);
            // Without a running machine there is nothing to wait for, so the server is finished at
            // once in its job.
            if (!one->revert_and_start()) {
                finish(k, *one);
                return;
            }
            std::lock_guard lock(waits_lock);
            // `finish` is captured by reference, which holds only because the threads are joined
            // before this function returns. `k` and `one` belong to the job and must be copied.
            waits.emplace_back([&finish, k, one] {
                one->wait_and_hand_over();
                finish(k, *one);
            });
        },
        keys);
    // Join before anything else: these threads still use `finish`, the outcomes and the caller's
    // hooks, and the summary must count their final results.
    for (std::thread& t : waits)
        t.join();
    set.close();
    log_summary(plan, outcomes, hooks.run);
    return QList<RevertOutcome>(outcomes.begin(), outcomes.end());
}
