/*
 * Polls a server until an answer is accepted or the time limit passes. wait_for_answer() owns the
 * loop, the clock and the attempt count; wait_for_reboot() supplies a RebootWatch as its test,
 * which remembers between attempts whether the server went silent.
 */
#include "core/postpatch/reboot_wait.h"

#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

qint64 minutes_rounded_up(std::chrono::milliseconds d) {
    const qint64 ms = d.count();
    // Adding 59999 before dividing rounds up: 60000 ms gives 1, 60001 ms gives 2.
    return ms <= 0 ? 0 : (ms + 59999) / 60000;
}

} // namespace

RebootWatch::RebootWatch(QString boot_before) : before_(std::move(boot_before)) {}

bool RebootWatch::back_after(const std::optional<QString>& boot_now) {
    if (!boot_now) {
        // Stays set for the later attempts, where it serves when a boot id is missing.
        seen_away_ = true;
        return false;
    }
    // With both ids known, only their difference counts: a server that missed an attempt but still
    // shows the old id is not back.
    if (!before_.isEmpty() && !boot_now->isEmpty())
        return *boot_now != before_;
    // Without two boot times to compare, answering again after having gone away is the sign.
    return seen_away_;
}

RebootOutcome wait_for_reboot(const QString& boot_before, const RebootWaitTimes& times,
                              const BootProbe& probe, const Sleeper& sleep) {
    RebootWatch watch(boot_before);
    // The lambda borrows `watch`, which is valid because the wait finishes before this function
    // returns.
    return wait_for_answer(
        times, probe, [&watch](const std::optional<QString>& a) { return watch.back_after(a); },
        sleep);
}

RebootOutcome wait_for_answer(const RebootWaitTimes& times, const BootProbe& probe,
                              const AnswerTest& enough, const Sleeper& sleep) {
    RebootOutcome outcome;
    // A steady clock keeps system clock changes from stretching or cutting the wait.
    const Clock::time_point start = Clock::now();
    auto waited = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    };
    for (;;) {
        const std::chrono::milliseconds left = times.limit - waited();
        if (left <= std::chrono::milliseconds::zero())
            break;
        // The last pause shrinks to the time left, so sleeping does not aim past the limit.
        const std::chrono::milliseconds pause = std::min(times.poll, left);
        if (sleep)
            sleep(pause);
        else
            std::this_thread::sleep_for(pause);
        // Checked again because the pause may have used up the time; no attempt is then made.
        if (waited() >= times.limit)
            break;
        ++outcome.attempts;
        // The probe may itself run past the limit, and an accepted answer still counts.
        const bool back = enough(probe());
        outcome.waited = waited();
        if (back) {
            outcome.back = true;
            return outcome;
        }
    }
    // On giving up, the figure covers the last pause too.
    outcome.waited = waited();
    return outcome;
}

QString reboot_back_text(std::chrono::milliseconds waited, const QString& kernel_release) {
    return QStringLiteral("  Serveur revenu apres %1 min — kernel %2")
        .arg(minutes_rounded_up(waited))
        .arg(kernel_release.isEmpty() ? QStringLiteral("?") : kernel_release);
}

QString reboot_lost_text(std::chrono::milliseconds limit) {
    return QStringLiteral("  Serveur non revenu apres %1 min").arg(minutes_rounded_up(limit));
}
