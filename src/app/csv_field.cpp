/*
 * Writes values as CSV text, quoting only the fields that need it.
 */
#include "app/csv_field.h"

QString csv_field(const QString& value, QChar separator) {
    bool quote = false;
    for (QChar c : value)
        quote = quote || c == separator || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
                c == QLatin1Char('\r');
    if (!quote)
        return value;
    // With `;` as separator, a"b becomes "a""b" and a;b becomes "a;b". An empty value stays empty,
    // without quotes.
    QString inner = value;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString csv_line(const QStringList& fields, QChar separator) {
    QStringList written;
    written.reserve(fields.size());
    for (const QString& f : fields)
        written << csv_field(f, separator);
    return written.join(separator) + QStringLiteral("\r\n");
}
