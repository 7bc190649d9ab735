#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "accounts/database.h"
#include "app/qt_translations.h"
#include "app/quillon_v2.h"
#include "app/startup.h"
#include "app/style.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(make_app_style());
    install_qt_translations();
    // The main window's close ends the process; dialogs closing in between must not.
    QApplication::setQuitOnLastWindowClosed(false);

    // Without its deployment values the program would run on empty suffixes, vCenters, bastion
    // and proxy, and could write them into the settings file: it stops first.
    if (!install_deployment())
        return 1;

    std::unique_ptr<Database> db;
    try {
        db = std::make_unique<Database>();
    } catch (const DatabaseError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Erreur"), e.message());
        return 1;
    }

    auto root = std::make_unique<QMainWindow>(); // hidden until the user is admitted
    const auto row = admit_user(root.get(), db.get());
    if (!row)
        return 0;

    root->show();
    // Installed first, so that the window's own guard (asking during a patch run) sees a close
    // before it ends the process.
    exit_when_closed(root.get());
    new QuillonV2(root.get(), db.get(), *row); // owned by the window
    const int rc = QApplication::exec();
    std::fflush(nullptr);
    std::_Exit(rc);
}
