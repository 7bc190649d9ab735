#include "core/base/whole_file.h"

#include <QSaveFile>

bool write_whole_file(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    // No fallback to writing the target in place: either the whole new file or nothing.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString(); // before cancelWriting, which replaces it
        file.cancelWriting();
        return false;
    }
    return true;
}
