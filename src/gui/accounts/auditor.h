#pragma once
// The audit trail of the desk: every significant action is recorded in the account store under
// the logged-in user, then offered to the collector.
#include <QString>
#include <atomic>

#include "core/accounts/account_row.h"

class Database;
class Notices;
class QWidget;

class Auditor {
public:
    // `db` and `user`: the session's account store (null: none) and the logged-in account, by
    // reference. `window`: parent of the box that says the store cannot record.
    Auditor(Database* const& db, const AccountRow& user, Notices& notices, QWidget* window);

    // Callable from any thread; returns at once.
    void audit(const QString& action, const QString& details = QString()) const;

private:
    Database* const& db_;
    const AccountRow& user_;
    Notices& notices_;
    QWidget* window_;
    // A store that cannot record is told once per run, not once per event.
    mutable std::atomic<bool> failure_shown_{false};
};
