/*
 * Starts one thread per job from the calling thread, which sleeps on a condition variable until a
 * place and the job's key are free. One mutex guards the cap, the running count, the busy keys and
 * the stop flag; a job's end, a new cap or a stop wakes the waiting caller.
 */
#include "core/scheduling/scheduler.h"

#include <algorithm>
#include <thread>

#include "core/base/settings.h"

int parallelism_of(const Settings& settings) {
    return std::max(1, settings.number(QStringLiteral("parallelism"), 1));
}

Scheduler::Scheduler(int cap, std::function<bool()> may_start)
    : cap_(std::max(1, cap)), may_start_(std::move(may_start)) {}

void Scheduler::set_cap(int cap) {
    {
        std::lock_guard lock(lock_);
        cap_ = std::max(1, cap);
    }
    changed_.notify_all();
}

int Scheduler::cap() const {
    std::lock_guard lock(lock_);
    return cap_;
}

void Scheduler::stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

// Called with the lock held.
bool Scheduler::may_start_next() {
    // The callback runs under lock_, so it must not call back into this scheduler. A refusal is
    // remembered: nothing clears stopped_, so later runs start nothing either.
    if (!stopped_ && may_start_ && !may_start_())
        stopped_ = true;
    return !stopped_;
}

std::vector<bool> Scheduler::run_each(int count, const std::function<void(int)>& job,
                                      const QStringList& keys) {
    std::vector<bool> started(static_cast<size_t>(std::max(0, count)), false);
    std::vector<std::thread> threads;
    // "SRV01" and " srv01" in one selection are the same server.
    auto key_of = [&keys](int i) {
        return i < keys.size() ? keys.at(i).trimmed().toCaseFolded() : QString();
    };
    std::unique_lock lock(lock_);
    for (int next = 0; next < count;) {
        // A place is free and no job of the same key runs, or the run was stopped meanwhile.
        const QString key = key_of(next);
        // Strict plan order: with cap 2 and keys a, a, b, the second a waits for the first and b
        // waits behind it, though a place is free.
        changed_.wait(lock, [&] {
            return stopped_ || (running_ < cap_ && (key.isEmpty() || !busy_.contains(key)));
        });
        if (!may_start_next())
            break;
        ++running_;
        busy_.append(key);
        started[static_cast<size_t>(next)] = true;
        threads.emplace_back([this, &job, key, i = next] {
            job(i);
            {
                std::lock_guard done(lock_);
                --running_;
                busy_.removeOne(key);
            }
            changed_.notify_all();
        });
        ++next;
    }
    // The jobs take lock_ to give their place back, so joining with it held would deadlock.
    lock.unlock();
    for (std::thread& t : threads)
        t.join();
    return started;
}
