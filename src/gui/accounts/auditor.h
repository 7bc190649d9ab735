#pragma once
// The audit trail of the desk: every significant action is recorded in the account store under
// the logged-in user, then offered to the collector.
#include <QString>
#include <atomic>

class Notices;
class QWidget;
class Session;

class Auditor {
public:
    // `window`: parent of the box that says the store cannot record.
    Auditor(Session& session, Notices& notices, QWidget* window);

    // Callable from any thread; returns at once.
    void audit(const QString& action, const QString& details = QString()) const;

private:
    Session& session_;
    Notices& notices_;
    QWidget* window_;
    // A store that cannot record is told once per run, not once per event.
    mutable std::atomic<bool> failure_shown_{false};
};
