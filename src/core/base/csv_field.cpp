#include "core/base/csv_field.h"

namespace {

// Characters with which a spreadsheet starts a formula when a cell's text begins with them.
bool starts_formula(const QString& value) {
    if (value.isEmpty())
        return false;
    switch (value.front().unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

} // namespace

QString csv_field(const QString& value, QChar separator) {
    // Values come from the servers' own output: one that a spreadsheet would run as a formula
    // is kept as text by a leading apostrophe.
    const QString text = starts_formula(value) ? QLatin1Char('\'') + value : value;
    bool quote = false;
    for (QChar c : text)
        quote = quote || c == separator || c == QLatin1Char('"') || c == QLatin1Char('\n') ||
                c == QLatin1Char('\r');
    if (!quote)
        return text;
    QString inner = text;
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
