#include "app/csv_field.h"

QString csv_field(const QString& value, QChar separator) {
    bool quote = false;
    for (QChar c : value)
        quote = quote || c == separator || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
                c == QLatin1Char('\r');
    if (!quote)
        return value;
    QString inner = value;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}
