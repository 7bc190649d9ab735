#pragma once
// Work on several servers at once: the jobs of a plan run on threads of their own, at most `cap`
// at a time, started in plan order. Stopping starts nothing new; the jobs already running end
// in their own time. A job that hangs holds one place only, never the others. Jobs that share a
// key (the same server named twice in a plan) never run at the same time.
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class Settings;

// The number of servers a run may handle at once: the `parallelism` setting, at least 1.
int parallelism_of(const Settings& settings);

class Scheduler {
public:
    // `may_start` (optional) is asked before each start; false stops the run as stop() does.
    explicit Scheduler(int cap, std::function<bool()> may_start = {});
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Raising the cap starts waiting jobs at once; lowering it lets running jobs end.
    void set_cap(int cap);
    int cap() const;
    // Starts nothing new. Callable from any thread, jobs included.
    void stop();

    // Runs `job(i)` for i = 0 .. count-1 and returns when every started job has returned: an
    // entry per plan position, absent for jobs never started. `finished(i, r)` sees each result
    // as its job returns, one call at a time, before the job's place is given to another.
    // `keys` (empty, or one per job): a job waits while another of its key runs. Keys compare
    // trimmed and with letter case ignored, as server names do.
    template <class R>
    std::vector<std::optional<R>> run(int count, const std::function<R(int)>& job,
                                      const std::function<void(int, const R&)>& finished = {},
                                      const QStringList& keys = {}) {
        std::vector<std::optional<R>> out(static_cast<size_t>(count));
        std::mutex out_lock;
        run_each(
            count,
            [&](int i) {
                R r = job(i);
                std::lock_guard lock(out_lock);
                if (finished)
                    finished(i, r);
                out[static_cast<size_t>(i)] = std::move(r);
            },
            keys);
        return out;
    }

    // The same without results; returns which positions were started.
    std::vector<bool> run_each(int count, const std::function<void(int)>& job,
                               const QStringList& keys = {});

private:
    bool may_start_next();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int cap_;
    int running_ = 0;
    QStringList busy_; // keys of the running jobs
    bool stopped_ = false;
    std::function<bool()> may_start_;
};
