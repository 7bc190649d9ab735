#pragma once
// An audit event as handed to the event forwarder: four text fields in a fixed order.
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>

struct AuditEvent {
    QString action;
    QString user;
    QString details;
    QString timestamp; // local time, YYYY-MM-DDTHH:MM:SS[.ffffff]

    // {"action", "user", "details", "timestamp"}, in that order.
    nlohmann::ordered_json to_json() const;
};

// Local time with microseconds, ISO 8601 without zone; the fraction is left out when it is zero.
QString iso_local_timestamp(std::chrono::system_clock::time_point when);

// The event for `audit`, stamped with the local time of the call.
AuditEvent
make_audit_event(const QString& action, const QString& user, const QString& details,
                 std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
