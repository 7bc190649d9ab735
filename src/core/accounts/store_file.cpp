/*
 * Creates the store file and checks its mode and owner through POSIX calls; elsewhere the two mode
 * functions do nothing and ownership comes down to the file's existence.
 */
#include "core/accounts/store_file.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX

void create_private_store(const QString& path) {
    // O_EXCL: a store that exists, or appears meanwhile, is left alone.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The descriptor served only to create the file; a failed open, an existing store included, is
    // passed over.
    if (fd >= 0)
        ::close(fd);
}

void restrict_store_files(const QString& path) {
    for (const QString& file :
         {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        const QByteArray name = QFile::encodeName(file);
        struct stat st {};
        if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The owner's bits stay as they are: 0644 becomes 0600, and 0600 is not touched.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            ::chmod(name.constData(), st.st_mode & S_IRWXU);
    }
}

bool store_owned_by_caller(const QString& path) {
    struct stat st {};
    // A file that cannot be examined counts as not owned.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

#else

void create_private_store(const QString&) {}

void restrict_store_files(const QString&) {}

bool store_owned_by_caller(const QString& path) {
    return QFileInfo::exists(path);
}

#endif
