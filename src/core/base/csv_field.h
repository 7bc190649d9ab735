#pragma once
#include <QChar>
#include <QString>
#include <QStringList>

// One CSV field: a value that begins with "=", "+", "-", "@", a tab or a carriage return gets a
// leading apostrophe, so that a spreadsheet shows it as text instead of running it as a formula;
// then quoted (inner quotes doubled) when it holds the separator, a quote or a line break, and
// written as it is otherwise.
QString csv_field(const QString& value, QChar separator);

// One CSV row: each field through csv_field, joined by `separator`, ended by CR LF.
QString csv_line(const QStringList& fields, QChar separator);
