#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "accounts/database.h"
#include "app/deployment.h"
#include "app/quillon_v2.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The main window's close ends the process; dialogs closing in between must not.
    QApplication::setQuitOnLastWindowClosed(false);

    // An existing store never needs the deployment file's seed; a first start does.
    QString deployment_error;
    if (auto d = load_deployment(deployment_file_path(), &deployment_error))
        set_deployment(*d);

    std::unique_ptr<Database> db;
    try {
        db = std::make_unique<Database>();
    } catch (const DatabaseError& e) {
        QString text = e.message();
        if (e.kind() == DatabaseError::Kind::NoSeedPassword && !deployment_error.isEmpty())
            text = deployment_error + QStringLiteral("\n\n") + text;
        QMessageBox::critical(nullptr, QStringLiteral("Erreur"), text);
        return 1;
    }

    auto root = std::make_unique<QMainWindow>(); // hidden until the user is admitted
    const auto row = admit_user(root.get(), db.get());
    if (!row)
        return 0;

    root->show();
    new QuillonV2(root.get(), db.get(), *row); // owned by the window
    exit_when_closed(root.get());
    const int rc = QApplication::exec();
    std::fflush(nullptr);
    std::_Exit(rc);
}
