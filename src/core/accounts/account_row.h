#pragma once
// An account as read from table `users`: column name to value.
#include <QString>
#include <QVariantMap>

using AccountRow = QVariantMap;

inline QString account_username(const AccountRow& row) {
    return row.value(QStringLiteral("username")).toString();
}

inline QString account_role(const AccountRow& row) {
    return row.value(QStringLiteral("role")).toString();
}
