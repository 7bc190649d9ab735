#pragma once
// Moving values between Qt and a SQLite statement: parameters bound by position, result rows
// read as maps from column name to value. Shared by every connection the program opens.
#include <QVariantList>
#include <QVariantMap>

struct sqlite3_stmt;

// Integers and booleans bind as integers, a null non-text value as NULL, anything else as
// UTF-8 text.
void sqlite_bind_all(sqlite3_stmt* st, const QVariantList& params);
// The current row of a stepped statement.
QVariantMap sqlite_read_row(sqlite3_stmt* st);
