// Not a test: walks the real windows and dialogs on the display it is given (Xvfb) and saves a
// picture of the whole screen at each step, for a person to look at the program as an operator
// sees it. screens_under_xvfb.sh runs it at the screen sizes and scale factors of the operators.
//
// Usage: screen_tour <workbook.xlsx> <folder for the pictures>
// The workbook holds the sheets of this week and the week before (make_tour_workbook.py).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "accounts/database.h"
#include "accounts/password_dialog.h"
#include "app/deployment.h"
#include "app/qt_translations.h"
#include "app/quillon_v2.h"
#include "app/settings_dialog.h"
#include "app/style.h"
#include "patching/yum_command.h"
#include "patching/yum_confirm_dialog.h"

namespace {

QString g_folder;
QWidget* g_showing = nullptr; // the dialog being pictured

// Any other modal dialog (the vCenter prompt after a load, an error box) is answered "no" at
// once, so that the tour never waits for a person.
void dismiss_other_dialogs() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<QDialog*>(modal); d && d != g_showing)
            d->reject();
    });
    timer->start(100);
}

void shot(const QString& name) {
    QTest::qWait(400); // let the windows paint
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    if (!screen.save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
}

// Shows `dialog` without blocking, pictures the screen, closes it.
void shot_of(QWidget* dialog, const QString& name) {
    g_showing = dialog;
    dialog->show();
    shot(name);
    dialog->close();
    g_showing = nullptr;
}

void write_settings(const QString& home, const QString& workbook) {
    QFile f(QDir(home).filePath(QStringLiteral(".quillon_settings.json")));
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(R"({"excel_file": "%1", "splunk_enabled": "true",
                                   "splunk_url": "https://collector.example.test"})")
                    .arg(workbook)
                    .toUtf8());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(make_app_style());
    install_qt_translations();
    if (argc != 3) {
        std::fprintf(stderr, "usage: screen_tour <workbook.xlsx> <folder>\n");
        return 2;
    }
    const QString workbook = QString::fromLocal8Bit(argv[1]);
    g_folder = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(g_folder);
    dismiss_other_dialogs();

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    Deployment d;
    d.admin_seed_password = QStringLiteral("tour-seed");
    d.vsphere_hosts = {QStringLiteral("vc1"), QStringLiteral("vc2"), QStringLiteral("vc3")};
    d.cybr_user = QStringLiteral("CYB_TOUR");
    d.psmp = QStringLiteral("psmp.example.test");
    set_deployment(d);
    write_settings(home.path(), workbook);
    Database db;

    {
        ChangePasswordDialog forced(nullptr, &db, QStringLiteral("admin"), true);
        shot_of(&forced, QStringLiteral("01_forced_change"));
    }

    AccountRow user;
    user.insert(QStringLiteral("username"), QStringLiteral("admin"));
    user.insert(QStringLiteral("role"), QStringLiteral("admin"));
    auto root = std::make_unique<QMainWindow>();
    auto* w = new QuillonV2(root.get(), &db, user);
    root->show();
    QTest::qWait(600); // maximised after 100 ms
    w->_load_excel();
    shot(QStringLiteral("02_servers_current_week"));
    w->_prev_week();
    shot(QStringLiteral("03_servers_view_only"));
    w->_goto_current_week();

    w->nb->setCurrentWidget(w->tab_patch);
    w->dryrun_check->setChecked(false);
    w->cyb_pwd_entry->setText(QStringLiteral("secret"));
    w->go_btn->setEnabled(false); // as while a run is going
    shot(QStringLiteral("04_patch_tab_running"));
    w->go_btn->setEnabled(true);

    {
        YumConfirmDialog confirm(root.get(), QStringLiteral("srv01"),
                                 build_yum_command(QStringLiteral("Finance"), QString(), true,
                                                   false, QStringLiteral("srv01")));
        shot_of(&confirm, QStringLiteral("05_yum_confirmation"));
    }
    {
        SettingsDialog settings(root.get(), w->settings, w->settings);
        settings.splunk_check->setChecked(true);
        settings.token_entry->setText(QStringLiteral("token"));
        shot_of(&settings, QStringLiteral("06_settings"));
    }
    {
        QInputDialog undo(root.get());
        undo.setWindowTitle(QStringLiteral("Undo yum"));
        undo.setLabelText(QStringLiteral("ID de transaction à annuler :"));
        shot_of(&undo, QStringLiteral("07_undo_prompt"));
    }
    {
        QFileDialog files(root.get(), QStringLiteral("Choisir le fichier Excel"));
        shot_of(&files, QStringLiteral("08_file_dialog"));
    }
    {
        QMessageBox done(QMessageBox::Information, QStringLiteral("Export CSV"),
                         QStringLiteral("Fichier : %1")
                             .arg(QDir::toNativeSeparators(
                                 home.filePath(QStringLiteral("audit_patch_20261215_101010.csv")))),
                         QMessageBox::Ok, root.get());
        shot_of(&done, QStringLiteral("09_export_done"));
    }
    std::fflush(nullptr);
    std::_Exit(0); // as the program: no orderly teardown of the window's workers
}
