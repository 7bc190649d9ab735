#pragma once
// What one server's package tools said about its pending updates: how many there are, the
// advisories (errata) that cover them, whether a newer kernel is among them, or why none of this
// could be read. Kept as a stable JSON text so that a journal can store it and read it back.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Severity of an advisory, most urgent first. `Unknown` is a security advisory whose severity was
// not given (or not one of the four); `None` is an advisory that is not about security.
enum class Severity { Critical, Important, Moderate, Low, Unknown, None };

enum class AdvisoryType { Security, Bugfix, Enhancement, Other };

// True when `a` is more urgent than `b`.
inline bool more_urgent(Severity a, Severity b) {
    return static_cast<int>(a) < static_cast<int>(b);
}

// The names used in the stored text: "Critical" ... "Low", "Unknown", "None"; "security",
// "bugfix", "enhancement", "other".
QString severity_name(Severity s);
std::optional<Severity> severity_from_name(QStringView name);
QString advisory_type_name(AdvisoryType t);
std::optional<AdvisoryType> advisory_type_from_name(QStringView name);

struct Advisory {
    QString id; // "RHSA-2023:1234", "FEDORA-EPEL-2023-8c1b2a", any length
    AdvisoryType type = AdvisoryType::Other;
    Severity severity = Severity::None; // None unless type is Security
    QStringList packages;               // the updated packages it lists, "name-[e:]v-r.arch"
    QStringList cves;                   // "CVE-2023-1234", sorted, each once
    bool operator==(const Advisory&) const = default;
};

// Pending updates that at least one security advisory covers, each counted once under the most
// urgent severity that covers it.
struct SecurityCounts {
    int critical = 0;
    int important = 0;
    int moderate = 0;
    int low = 0;
    int unknown = 0;
    int total() const { return critical + important + moderate + low + unknown; }
    // The most urgent severity counted; None when nothing is counted.
    Severity worst() const;
    bool operator==(const SecurityCounts&) const = default;
};

struct AdvisoryReading {
    QString family;              // "dnf", "yum", or empty when no tool was found
    std::optional<int> pending;  // pending updates (packages); absent when not read
    QStringList updates;         // the pending packages, "name.arch", sorted
    QList<Advisory> advisories;  // most urgent first, then by id
    bool kernel_pending = false; // a newer kernel is among the pending updates
    QString unreadable;          // why the advisories could not be read; empty when read
    SecurityCounts security;     // derived from the above by finish_reading()

    bool readable() const { return unreadable.isEmpty(); }
    // Distinct CVE ids over every advisory.
    int cve_count() const;
    bool operator==(const AdvisoryReading&) const = default;
};

// Sorts the advisories and the updates, and derives `security` from them: an update counts when a
// security advisory lists a package of the same name and architecture.
void finish_reading(AdvisoryReading& reading);

// The stable text: compact JSON, keys in a fixed order, lists in the reading's order. The
// derived counts are not stored; reading the text back derives them again.
QByteArray advisory_reading_to_json(const AdvisoryReading& reading);
// Absent when the text is not a stored reading.
std::optional<AdvisoryReading> advisory_reading_from_json(const QByteArray& text);
