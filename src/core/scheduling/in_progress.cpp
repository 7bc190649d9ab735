/*
 * Appends a server when its work starts and drops the first match when it ends, so a server added
 * twice needs two removals to disappear.
 */
#include "core/scheduling/in_progress.h"

void InProgress::add(const QString& server) {
    servers_.append(server);
}

void InProgress::remove(const QString& server) {
    servers_.removeOne(server);
}

QString InProgress::text() const {
    if (servers_.isEmpty())
        return {};
    return QStringLiteral("En cours (%1) : %2")
        .arg(servers_.size())
        .arg(servers_.join(QStringLiteral(", ")));
}
