/*
 * Queues early events that lack a token, each with its own settings, until release() ends the hold
 * for good; from then on offer() returns false and the caller forwards events itself.
 */
#include "core/notify/splunk_hold.h"

#include "core/notify/splunk_token.h"

bool SplunkEventHold::offer(const Settings& settings, const AuditEvent& event) {
    if (!holding_ || !splunk_token_missing(settings))
        return false;
    held_.append({settings, event});
    return true;
}

SplunkEventHold::Release SplunkEventHold::release(const QString& token) {
    holding_ = false;
    Release r;
    if (token.trimmed().isEmpty()) {
        // A blank token drops the whole queue: three held events give dropped = 3 and an empty
        // to_send.
        r.dropped = static_cast<int>(held_.size());
    } else {
        for (Held& h : held_) {
            adopt_kept_token(h.settings, token);
            r.to_send.append(std::move(h));
        }
    }
    held_.clear();
    return r;
}

QString held_events_dropped_text(int count, const QString& error) {
    const QString why = error.isEmpty()
                            ? QStringLiteral("aucun jeton dans le coffre du système")
                            : QStringLiteral("coffre du système illisible : %1").arg(error);
    return QStringLiteral("Splunk : %1 événement(s) du démarrage non transmis (%2)")
        .arg(count)
        .arg(why);
}
