#pragma once
// One program at a time on an account's store. Two programs on one store would both forward its
// outbox to the team's journal, and nothing would keep an older state of a row from landing
// after a newer one. The program takes a lock file beside the store ("{store}.lock") before it
// opens it and keeps it until it ends; a second program finds it taken, says so and stops. A
// lock file left by a program that ended without removing it (killed, machine stopped) is
// recognised by its process number and taken over. The command-line unlock sends nothing and
// takes no lock.
#include <QLockFile>
#include <QString>

class StoreLock {
public:
    explicit StoreLock(const QString& db_path);
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return refusal_.isEmpty(); }
    // Why the lock could not be taken, in French; empty when held.
    QString refusal() const { return refusal_; }

private:
    QLockFile file_;
    QString refusal_;
};
