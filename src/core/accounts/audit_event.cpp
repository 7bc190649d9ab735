/*
 * Builds audit events: make_audit_event stamps the given texts with the local time, and to_json
 * turns the event into an object for forwarding.
 */
#include "core/accounts/audit_event.h"

#include <QDateTime>

nlohmann::ordered_json AuditEvent::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the output.
    j["action"] = action.toStdString();
    j["user"] = user.toStdString();
    j["details"] = details.toStdString();
    j["timestamp"] = timestamp.toStdString();
    return j;
}

QString iso_local_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    // Floor division, so that instants before the epoch keep a positive fraction.
    qint64 secs = micros / 1000000;
    qint64 frac = micros % 1000000;
    // For -1 microsecond the division gives 0 and -1; the correction makes that second -1 and
    // fraction 999999.
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    QString text =
        QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The fraction is padded to six digits: 5000 microseconds become ".005000", not ".5000".
    if (frac != 0)
        text += QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
    return text;
}

AuditEvent make_audit_event(const QString& action, const QString& user, const QString& details,
                            std::chrono::system_clock::time_point when) {
    return AuditEvent{action, user, details, iso_local_timestamp(when)};
}
