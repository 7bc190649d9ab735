/*
 * Turns audit log entries into CSV text and writes it to a file. audit_csv puts the header first
 * and then passes each entry through audit_fields; the whole text is built in memory before
 * write_audit_csv hands it on.
 */
#include "core/accounts/audit_export.h"
#include "core/base/csv_field.h"
#include "core/base/whole_file.h"

namespace {
// The titles pair with COLUMNS by position, so a change to one list needs the same change in the
// other.
const char* const HEADER[] = {"Timestamp", "Utilisateur", "Action", "Details"};
// Columns of `audit_log`, in the file's order.
const char* const COLUMNS[] = {"timestamp", "username", "action", "details"};
} // namespace

QStringList audit_fields(const QVariantMap& entry) {
    QStringList fields;
    for (const char* c : COLUMNS)
        fields << entry.value(QString::fromLatin1(c)).toString(); // NULL gives ""
    return fields;
}

QByteArray audit_csv(const QList<QVariantMap>& logs) {
    // Without this mark a spreadsheet may read the accented letters in a local 8-bit encoding.
    QByteArray out("\xEF\xBB\xBF");
    const auto row = [&out](const QStringList& fields) {
        out += csv_line(fields, QLatin1Char(';')).toUtf8();
    };
    QStringList header;
    for (const char* h : HEADER)
        header << QString::fromLatin1(h);
    row(header);
    for (const QVariantMap& entry : logs)
        row(audit_fields(entry));
    return out;
}

QString audit_export_file_name(const QDateTime& when) {
    return QStringLiteral("audit_patch_%1.csv")
        .arg(when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

bool write_audit_csv(const QString& path, const QList<QVariantMap>& logs, QString* error) {
    return write_whole_file(path, audit_csv(logs), error);
}
