#pragma once
#include <QChar>
#include <QString>

// One CSV field: quoted (inner quotes doubled) when it holds the separator, a quote or a line
// break; written as it is otherwise.
QString csv_field(const QString& value, QChar separator);
