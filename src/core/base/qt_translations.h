#pragma once
// Qt's own texts (standard buttons, file dialogs, the entry fields' context menu) in French.
#include <QString>
#include <QStringList>

// Folders searched for Qt's French catalogue, in order: where Qt keeps its translations, then
// beside the executable (where the Windows deployment puts it).
QStringList qt_translation_dirs();

// Loads "qtbase_fr.qm" from the first folder that has it and installs it in the application.
// Returns the file loaded; empty when none was found, and Qt's texts then stay English.
QString install_qt_translations();
