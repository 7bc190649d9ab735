/*
 * Carries out the steps before and after the main window: it reads the deployment file, admits a
 * user, and ends the process on close. An empty optional from either of the first two means that
 * start-up must not go on.
 */
#include "app/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "core/base/deployment.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/password_dialog.h"

QString deployment_file_path() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QString::fromLatin1(DEPLOYMENT_FILE_NAME));
}

std::optional<Deployment> read_deployment_file() {
    QString error;
    std::optional<Deployment> d = load_deployment(deployment_file_path(), &error);
    if (!d)
        QMessageBox::critical(nullptr, QStringLiteral("Erreur"), error);
    return d;
}

std::optional<AccountRow> admit_user(QWidget* root, Database* db) {
    LoginDialog login(root, db);
    login.exec();
    if (!login.result)
        return std::nullopt;
    AccountRow row = *login.result;
    // The column arrives as a QVariant, and a missing one converts to 0, which means no forced
    // change.
    if (row.value(QStringLiteral("must_change_pwd")).toLongLong() != 0) {
        ChangePasswordDialog change(root, db, row.value(QStringLiteral("username")).toString(),
                                    true);
        change.exec();
        if (!change.success)
            return std::nullopt;
    }
    // This is the copy taken at login, so after a forced change it still holds the old
    // must_change_pwd and password_hash values.
    return row;
}

namespace {
class ExitOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // Every store operation has committed already; nothing else needs an orderly end.
            std::fflush(nullptr);
            // _Exit runs no destructors or atexit handlers and does not flush stdio, hence the
            // fflush before it.
            std::_Exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

void exit_when_closed(QWidget* window) {
    // The window is the filter's parent, so the filter lives exactly as long as it is needed.
    window->installEventFilter(new ExitOnClose(window));
}
