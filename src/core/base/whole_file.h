#pragma once
#include <QByteArray>
#include <QString>

// Writes `data` to `path`, replacing any file there, through a temporary file in the same folder
// renamed over the target at the end: the file appears whole or not at all. On failure nothing is
// left behind, an existing file keeps its content, and `error` says why (the system's words).
bool write_whole_file(const QString& path, const QByteArray& data, QString* error = nullptr);
