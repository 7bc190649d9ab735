#pragma once
// Waiting for a rebooted server: new connection attempts at a fixed interval until the server
// answers with a boot id other than the one it had before the reboot, or until the limit. The
// kernel draws a new boot id at every boot and never changes it while it runs, unlike the boot
// time, which moves with rounding and clock steps.
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The kernel's boot id on every Linux server.
inline constexpr char BOOT_ID_PATH[] = "/proc/sys/kernel/random/boot_id";

// The constants of the wait, in one place; tests shorten them and, since a kernel's boot id
// cannot change under them, point the probe at a file of their own.
struct RebootWaitTimes {
    std::chrono::milliseconds poll{std::chrono::seconds(10)};
    std::chrono::milliseconds limit{std::chrono::minutes(15)};
    QString boot_id_path = QString::fromLatin1(BOOT_ID_PATH);
};

// Decides, attempt after attempt, whether the server is back from its reboot.
class RebootWatch {
public:
    // `boot_before`: the trimmed boot id read before the reboot; empty when it could not be read.
    explicit RebootWatch(QString boot_before);
    // One attempt: `boot_now` absent when the server did not answer, else the trimmed boot id it
    // gave (empty when it gave none). True once the server is back: its boot id changed, or,
    // when one of the two boot ids is unknown, it answers again after having gone away.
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

// One attempt: connect, read the boot id; absent when no connection could be made.
using BootProbe = std::function<std::optional<QString>()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Whether an attempt's answer ends the wait.
using AnswerTest = std::function<bool(const std::optional<QString>& answer)>;

// Waits `poll` before each attempt and makes no attempt once `limit` has passed since the start;
// the wait ends with the first answer `enough` accepts.
RebootOutcome wait_for_answer(const RebootWaitTimes& times, const BootProbe& probe,
                              const AnswerTest& enough, const Sleeper& sleep = {});

// The same, until the server is back from its reboot (RebootWatch).
RebootOutcome wait_for_reboot(const QString& boot_before, const RebootWaitTimes& times,
                              const BootProbe& probe, const Sleeper& sleep = {});

// "  Serveur revenu apres {m} min — kernel {release}", m in whole minutes, rounded up.
QString reboot_back_text(std::chrono::milliseconds waited, const QString& kernel_release);
// "  Serveur non revenu apres {m} min", m being the limit in whole minutes, rounded up.
QString reboot_lost_text(std::chrono::milliseconds limit);
