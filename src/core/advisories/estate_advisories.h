#pragma once
// The advisories pending across the estate: from each server's reading, one entry per advisory
// id with its severity, its CVEs and the servers that need it, the most urgent first, then the
// most widespread.
#include <QList>
#include <QString>
#include <QStringList>

#include "core/advisories/advisory_reading.h"

struct ServerAdvisories {
    QString server;
    AdvisoryReading reading;
};

struct EstateAdvisory {
    QString id;
    AdvisoryType type = AdvisoryType::Other;
    Severity severity = Severity::None; // the most urgent any server's reading gave it
    QStringList cves;                   // every server's, sorted, each once
    QStringList servers;                // sorted, each once
    bool operator==(const EstateAdvisory&) const = default;
};

struct EstateAdvisories {
    QList<EstateAdvisory> advisories; // severity, then number of servers (most first), then id
    QStringList unreadable;           // servers whose advisories could not be read, sorted
};

// `security_only` leaves out bugfix and enhancement advisories.
EstateAdvisories estate_advisories(const QList<ServerAdvisories>& servers, bool security_only);
