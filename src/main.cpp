#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/quillon_v2.h"
#include "app/startup.h"
#include "core/accounts/database.h"
#include "core/accounts/store_lock.h"
#include "core/accounts/unlock_command.h"
#include "core/base/qt_translations.h"
#include "gui/widgets/style.h"

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#endif

namespace {

// A command-line action answers on the console it was started from, or into the file or pipe
// its output goes to. On Windows the program is a windowed one, started without a console: it
// borrows its parent's, if any.
void print_answer(const CommandResult& r) {
    const QString text = r.text.endsWith(QLatin1Char('\n')) ? r.text : r.text + QLatin1Char('\n');
#ifdef Q_OS_WIN
    HANDLE out = GetStdHandle(r.exit_code == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    if (GetFileType(out) == FILE_TYPE_CHAR) {
        const std::wstring wide = text.toStdWString();
        WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        const QByteArray bytes = text.toUtf8();
        WriteFile(out, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
#else
    std::fputs(text.toUtf8().constData(), r.exit_code == 0 ? stdout : stderr);
#endif
}

} // namespace

int main(int argc, char** argv) {
    // `quillon --unlock NAME` and `--help`: no window, no deployment file, no display needed.
    if (wants_command_line_action(argc, argv)) {
        QCoreApplication core(argc, argv);
        const CommandResult r = run_command_line(
            parse_command_line(QCoreApplication::arguments().mid(1)), default_db_path());
        print_answer(r);
        return r.exit_code;
    }

    QApplication app(argc, argv);
    QApplication::setStyle(make_app_style());
    install_qt_translations();
    // The main window's close ends the process; dialogs closing in between must not.
    QApplication::setQuitOnLastWindowClosed(false);

    // Without its deployment values the program would run on empty suffixes, vCenters, bastion
    // and proxy, and could write them into the settings file: it stops first.
    const std::optional<Deployment> deployment = read_deployment_file();
    if (!deployment)
        return 1;

    // A second program on the same store says so and stops: both would send its outbox.
    const StoreLock store_lock(default_db_path());
    if (!store_lock.held()) {
        print_answer({1, store_lock.refusal()});
        QMessageBox::critical(nullptr, QStringLiteral("Erreur"), store_lock.refusal());
        return 1;
    }

    std::unique_ptr<Database> db;
    try {
        db = std::make_unique<Database>(default_db_path(), deployment->admin_seed_password);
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
    new QuillonV2(root.get(), db.get(), *row, *deployment); // owned by the window
    const int rc = QApplication::exec();
    std::fflush(nullptr);
    std::_Exit(rc);
}
