#pragma once
#include <QChar>
#include <QString>
#include <QStringList>

// One CSV field: quoted (inner quotes doubled) when it holds the separator, a quote or a line
// break; written as it is otherwise.
QString csv_field(const QString& value, QChar separator);

// One CSV row: each field through csv_field, joined by `separator`, ended by CR LF.
QString csv_line(const QStringList& fields, QChar separator);
