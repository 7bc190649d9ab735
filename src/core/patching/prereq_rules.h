#pragma once
// Rules of the prerequisite check: reading the disk and subscription answers, the verdict of one
// server and the summary texts. No widget and no network here.
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "core/patching/patch_outcome.h"
#include "core/remote/ssh.h"

inline constexpr int PREREQ_MIN_ROOT_MB = 1200;
inline constexpr int PREREQ_MIN_LOG_MB = 500;

inline constexpr const char* DISK_ROOT_CMD = "df -BM / | awk 'NR==2{print $4}' | tr -d 'M'";
inline constexpr const char* DISK_LOG_CMD = "df -BM /var/log | awk 'NR==2{print $4}' | tr -d 'M'";
inline constexpr const char* SATELLITE_CMD =
    "sudo subscription-manager status 2>/dev/null | head -10";

// What the check learnt about one server. The disk and subscription fields stay absent when no
// connection was made.
struct PrereqResult {
    bool ssh = false;
    std::optional<int> disk_root; // free MB, -1 when the answer was not a whole number
    std::optional<int> disk_log;
    std::optional<bool> satellite; // absent: no answer that can be read
};

// The trimmed answer of a disk query as whole megabytes, -1 when it is not a whole number.
int parse_disk_mb(const QString& out);
// "  Disque {label} : {mb} Mo libre (OK >= {min})" (ok) or "(KO < {min})" (ko).
LogLine disk_log_line(const QString& label, int mb, int min_mb);

struct SatelliteReading {
    std::optional<bool> satellite;
    LogLine log;
};
SatelliteReading read_satellite(const QString& out);

struct PrereqVerdict {
    QString prereq_status; // "SSH_KO", "DISK_KO", "SAT_KO" or "OK"
    bool blocked = false;
    bool warning = false;
    QString reason; // the blocking reason, or the warning's
};
PrereqVerdict judge_prereq(const std::optional<PrereqResult>& r);

struct PrereqSummary {
    int n = 0;
    QStringList ok;                          // server names, in selection order
    QList<QPair<QString, QString>> warnings; // server, reason
    QList<QPair<QString, QString>> blocked;  // server, reason
    QString message() const;
    QList<LogLine> log_lines() const;
    // The tab's status line: "{ko} serveurs bloques" when any is blocked, else "{ok} serveurs OK".
    QString status_text() const;
};

// The log line that opens a check of `n` servers.
QString prereq_start_text(int n);

PrereqSummary summarize_prereq(const QList<QPair<QString, PrereqVerdict>>& verdicts);

QString prereq_method(const QString& env); // "PSMP" or "cle SSH"

// The lines of a connection that failed, all ko: whether the name, the network, the host key or
// the credentials are at fault. Refused credentials give "  SSH ({method}) ECHEC —
// Authentification KO", and for a production server the line about the vault password.
QList<LogLine> ssh_failure_lines(const ConnectResult& r, const QString& env,
                                 const QString& cybr_user);
// True when the server name starts with "v" in either case: the naming rule for virtual machines.
bool named_as_vm(const QString& server);
