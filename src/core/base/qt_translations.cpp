/*
 * Installs Qt's French texts from the first folder whose catalogue loads, trying Qt's own
 * translations folder before the program's, and returns the path used, or an empty text when
 * neither serves.
 */
#include "core/base/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
constexpr char CATALOGUE[] = "qtbase_fr.qm";
}

QStringList qt_translation_dirs() {
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QCoreApplication::applicationDirPath()};
}

QString install_qt_translations() {
    for (const QString& dir : qt_translation_dirs()) {
        const QString path = QDir(dir).filePath(QString::fromLatin1(CATALOGUE));
        auto* translator = new QTranslator(QCoreApplication::instance());
        // An installed translator must stay alive, so it is left to its parent, the application;
        // one that fails is deleted at once.
        if (translator->load(path) && QCoreApplication::installTranslator(translator))
            return path;
        delete translator;
    }
    return {};
}
