/*
 * Swaps the contents of named entries in a zip package through libzip. Replacements are only
 * queued while the loop runs, and zip_close writes them all at the end. A failure before that
 * throws and discards the queue, so the file on disk is left as it was.
 */
#include "core/xlsx/package_writer.h"

#include <QFile>
#include <memory>
#include <zip.h>

#include "core/xlsx/xlsx_error.h"

namespace {

[[noreturn]] void fail(const QString& reason) {
    throw WorkbookError(reason.toStdString());
}

QString zip_reason(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

} // namespace

void replace_package_parts(const QString& path,
                           const std::vector<std::pair<std::string, std::string>>& parts) {
    int code = 0;
    // libzip takes file names in UTF-8 on every platform, Windows included.
    zip_t* archive = zip_open(path.toUtf8().constData(), 0, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        fail(QStringLiteral("Ouverture du classeur pour écriture impossible : %1").arg(reason));
    }
    // Each throw below unwinds through this guard, which drops the pending changes and frees the
    // archive.
    std::unique_ptr<zip_t, void (*)(zip_t*)> guard(archive, zip_discard);

    for (const auto& [name, data] : parts) {
        const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0)
            fail(QStringLiteral("Partie « %1 » absente du classeur")
                     .arg(QString::fromStdString(name)));
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(archive, zip_uint64_t(index), 0, &st);
        // The buffer is only read when the archive is closed, below; `parts` outlives that.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        // libzip takes ownership of the source only when the replacement succeeds; after a failure
        // it must be freed here.
        if (!source || zip_file_replace(archive, zip_uint64_t(index), source, 0) != 0) {
            if (source)
                zip_source_free(source);
            fail(QStringLiteral("Écriture de « %1 » impossible : %2")
                     .arg(QString::fromStdString(name), zip_reason(archive)));
        }
        // A part stored without compression stays so; any other is deflated.
        const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
        zip_set_file_compression(archive, zip_uint64_t(index),
                                 stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // A failed close leaves the archive open, so its error text can still be read and the guard
    // still discards it.
    if (zip_close(archive) != 0)
        fail(QStringLiteral("Enregistrement du classeur impossible : %1").arg(zip_reason(archive)));
    // A successful close has already freed the archive; without the release the guard would free
    // it a second time.
    guard.release();
}
