#pragma once
// Whole-file reads and writes for tests.
#include <QByteArray>
#include <QString>

// The file's bytes, or `if_missing` when it cannot be read (a test that must tell a missing
// file from an empty one passes a marker).
QByteArray read_file(const QString& path, const QByteArray& if_missing = QByteArray());
// Replaces the file's content; false when it could not be written whole.
bool write_file(const QString& path, const QByteArray& data);
