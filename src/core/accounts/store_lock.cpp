/*
 * Tries the lock once on construction and turns a failure into a French text, whose emptiness is
 * what `held()` reads; destroying the QLockFile member releases the lock.
 */
#include "core/accounts/store_lock.h"

#include <QDir>

StoreLock::StoreLock(const QString& db_path) : file_(db_path + QStringLiteral(".lock")) {
    // Only a process that ended makes the lock stale: a program open for days keeps it.
    file_.setStaleLockTime(0);
    // A wait of 0 means a single try, so a second program is told at once instead of hanging.
    if (file_.tryLock(0))
        return;
    const QString store = QDir::toNativeSeparators(db_path);
    qint64 pid = 0;
    QString host;
    QString application;
    // Only this error means that another process holds the lock; any other one, or unreadable
    // holder details, gets the general message below.
    if (file_.error() == QLockFile::LockFailedError && file_.getLockInfo(&pid, &host, &application))
        refusal_ = QStringLiteral("Quillon est déjà ouvert sur ce compte (processus %1) : un seul "
                                  "programme à la fois peut utiliser %2.\nFermez l'autre fenêtre "
                                  "Quillon avant d'en ouvrir une nouvelle.")
                       .arg(pid)
                       .arg(store);
    else
        refusal_ = QStringLiteral("Le verrou de %1 ne peut pas être posé (%2.lock illisible ou "
                                  "dossier en lecture seule) : le programme s'arrête.")
                       .arg(store, store);
}
