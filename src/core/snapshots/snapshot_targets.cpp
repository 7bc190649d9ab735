// The servers of a snapshot run, side by side through the scheduler.
#include "core/scheduling/scheduler.h"
#include "core/snapshots/snapshot_runs.h"

void for_each_target(const QList<int>& which, const QList<SnapTarget>& targets, int parallelism,
                     const SnapRunHooks& hooks, const std::function<void(int, LogBlock&)>& work) {
    // With one target at a time no two servers' lines can mix, so they go straight to `log`; a
    // parallelism of zero or less counts as one here too.
    const bool live = parallelism <= 1;
    Scheduler scheduler(parallelism, hooks.may_start);
    QStringList servers;
    for (int i : which)
        servers << targets.at(i).server;
    scheduler.run_each(
        static_cast<int>(which.size()),
        [&](int k) {
            // `k` is a position in `which`, not a target: with `which` = {4, 7}, k = 1 handles
            // target 7, and `work` receives 7.
            const int i = which.at(k);
            const QString& server = targets.at(i).server;
            if (hooks.started)
                hooks.started(server);
            LogBlock block = live ? LogBlock(hooks.log) : LogBlock();
            work(i, block);
            const QList<LogLine> lines = block.take();
            if (hooks.ended) {
                hooks.ended(server, lines);
            } else {
                for (const LogLine& l : lines)
                    hooks.log(l.msg, l.tag);
            }
        },
        servers);
}
