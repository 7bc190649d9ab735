/*
 * Reads and replaces whole files, opening and closing them within each call.
 */
#include "support/test_files.h"

#include <QFile>

QByteArray read_file(const QString& path, const QByteArray& if_missing) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : if_missing;
}

bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure, as does -1.
    return f.write(data) == data.size();
}
