#pragma once
// Audit events offered to the collector while the token kept in the system's credential store is
// still being read, at start: they wait, each with the settings in force when it was recorded,
// and go out once the store has answered, or are dropped when it has no token.
#include <QList>
#include <QObject>

#include "core/accounts/audit_event.h"
#include "core/base/settings.h"

// The warning line of the patch log when `count` events that waited are dropped; `error` is the
// store's, empty when it simply holds no token.
QString held_events_dropped_text(int count, const QString& error);

class SplunkEventHold : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Held {
        Settings settings;
        AuditEvent event;
    };
    struct Release {
        QList<Held> to_send; // in the order recorded, the token in their settings
        int dropped = 0;     // events that cannot go: the store had no token
    };

    // Keeps the event when it cannot go yet: the store has not answered, forwarding is on and
    // the settings know no token. False: it goes (or is dropped by the forwarder) as usual.
    bool offer(const Settings& settings, const AuditEvent& event);

    // The store has answered; `token` is the one now in force (empty: none). Ends the hold.
    Release release(const QString& token);

    bool holding() const { return holding_; }

private:
    bool holding_ = true;
    QList<Held> held_;
};
