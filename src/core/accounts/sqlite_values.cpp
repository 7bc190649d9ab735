/*
 * Carries values between Qt and SQLite in both directions: variants become positional parameters,
 * and the columns of a row become variants in a map.
 */
#include "core/accounts/sqlite_values.h"

#include <sqlite3.h>

void sqlite_bind_all(sqlite3_stmt* st, const QVariantList& params) {
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        // SQLite numbers its parameters from 1, the list from 0.
        const int pos = i + 1;
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
            sqlite3_bind_int64(st, pos, v.toLongLong());
            break;
        default:
            // A null QString is kept out of this branch and binds as empty text, not as NULL.
            if (v.isNull() && v.typeId() != QMetaType::QString) {
                sqlite3_bind_null(st, pos);
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `utf8` is
                // destroyed before the statement is stepped.
                sqlite3_bind_text(st, pos, utf8.constData(), static_cast<int>(utf8.size()),
                                  SQLITE_TRANSIENT);
            }
        }
    }
}

QVariantMap sqlite_read_row(sqlite3_stmt* st) {
    QVariantMap row;
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(st, c));
        // The type is that of the value in this row, not the declared one, so a column may change
        // type between rows.
        switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
            row.insert(name, static_cast<qlonglong>(sqlite3_column_int64(st, c)));
            break;
        case SQLITE_FLOAT:
            row.insert(name, sqlite3_column_double(st, c));
            break;
        case SQLITE_TEXT:
            row.insert(name,
                       QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                         sqlite3_column_bytes(st, c)));
            break;
        case SQLITE_BLOB:
            row.insert(name, QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                        sqlite3_column_bytes(st, c)));
            break;
        default:
            // A NULL keeps its key, with an invalid variant as value.
            row.insert(name, QVariant());
        }
    }
    return row;
}
