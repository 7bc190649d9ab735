#pragma once
// Waiting for a rebooted server: new connection attempts at a fixed interval until the server
// answers with a boot time other than the one it had before the reboot, or until the limit.
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The two constants of the wait, in one place; tests shorten them.
struct RebootWaitTimes {
    std::chrono::milliseconds poll{std::chrono::seconds(10)};
    std::chrono::milliseconds limit{std::chrono::minutes(15)};
};

// Decides, attempt after attempt, whether the server is back from its reboot.
class RebootWatch {
public:
    // `boot_before`: the trimmed boot time read before the reboot; empty when it could not be read.
    explicit RebootWatch(QString boot_before);
    // One attempt: `boot_now` absent when the server did not answer, else the trimmed boot time
    // it gave (empty when it gave none). True once the server is back: its boot time changed,
    // or, when one of the two boot times is unknown, it answers again after having gone away.
    bool back_after(const std::optional<QString>& boot_now);

private:
    QString before_;
    bool seen_away_ = false;
};

struct RebootOutcome {
    bool back = false;
    std::chrono::milliseconds waited{0}; // from the start of the wait to the last attempt
    int attempts = 0;
};

// One attempt: connect, read the boot time; absent when no connection could be made.
using BootProbe = std::function<std::optional<QString>()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Waits `poll` before each attempt and makes no attempt once `limit` has passed since the start.
RebootOutcome wait_for_reboot(const QString& boot_before, const RebootWaitTimes& times,
                              const BootProbe& probe, const Sleeper& sleep = {});

// "  Serveur revenu apres {m} min — kernel {release}", m in whole minutes, rounded up.
QString reboot_back_text(std::chrono::milliseconds waited, const QString& kernel_release);
// "  Serveur non revenu apres {m} min", m being the limit in whole minutes, rounded up.
QString reboot_lost_text(std::chrono::milliseconds limit);
