#pragma once
// The audit log as a CSV file for spreadsheets: UTF-8 with a byte-order mark, ";" between
// fields, CR LF after every row, newest entry first.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The fields an entry of `get_logs` shows, in the file's column order: timestamp, user,
// action, details. A NULL or missing value gives "".
QStringList audit_fields(const QVariantMap& entry);

// The whole file: byte-order mark, the header row, then one row per entry of `logs` (as
// `get_logs` gives them) in their order.
QByteArray audit_csv(const QList<QVariantMap>& logs);

// "audit_patch_{YYYYMMDD_HHMMSS}.csv".
QString audit_export_file_name(const QDateTime& when = QDateTime::currentDateTime());

// Writes audit_csv(logs) to `path`, replacing any file there. The file appears whole or not at
// all: on failure nothing is left behind, an existing file keeps its content, and `error` says
// why (the system's words).
bool write_audit_csv(const QString& path, const QList<QVariantMap>& logs, QString* error = nullptr);
