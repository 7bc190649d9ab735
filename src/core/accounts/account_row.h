#pragma once
// An account as read from table `users`: column name to value.
#include <QVariantMap>

using AccountRow = QVariantMap;
