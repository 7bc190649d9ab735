// A patch run in a process of its own, for the tests that kill it part-way. It builds the main
// window as the program does, over the account store in the given home folder, points it at an
// sshd peer that the parent test keeps running, puts the servers in the list and presses GO,
// answering every dialog ("apply to all" for the yum command). It never ends by itself.
//
// Arguments: home port account rsa_key ed25519_key user servers(comma-separated)
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "support/child_desk.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = QApplication::arguments();
    if (a.size() != 8) {
        std::fprintf(stderr, "usage: home port account rsa_key ed25519_key user servers\n");
        return 2;
    }
    const QString home = a[1];
    qputenv("HOME", home.toLocal8Bit());

    Database db(home + QStringLiteral("/.quillon.db"), test_deployment().admin_seed_password);
    QMainWindow root;
    AccountRow user;
    user.insert(QStringLiteral("username"), a[6]);
    user.insert(QStringLiteral("role"), QStringLiteral("operator"));
    auto* w = new QuillonV2(&root, &db, user, test_deployment());
    w->session.settings.set(QStringLiteral("target_user"), a[3]);
    w->session.settings.set(QStringLiteral("keyfile"), a[4]);
    w->session.settings.set(QStringLiteral("keyfile2"), a[5]);
    w->session.settings.set(QStringLiteral("timeout"), 5);
    // One server at a time, so that the servers done before the kill are the plan's first ones.
    w->session.settings.set(QStringLiteral("parallelism"), 1);
    w->session.settings.set(QStringLiteral("sharepoint_notif_path"),
                            home + QStringLiteral("/teams"));
    const QStringList servers = a[7].split(QLatin1Char(','));
    w->session.ssh_options = peer_options(home, a[2].toInt(), servers);
    w->session.pkey = load_key(a[4]);
    w->session.pkey2 = load_key(a[5]);
    for (const QString& name : servers) {
        auto s = std::make_shared<ServerRecord>();
        s->server = name;
        s->env = QStringLiteral("Recette");
        s->domain = QStringLiteral("Infra");
        s->accord = QStringLiteral("oui");
        s->selected = true;
        s->snap_done = true;
        s->patcher = a[6];
        w->session.servers << s;
    }

    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, &answer_dialogs);
    driver.start(20);
    QTimer::singleShot(0, w, [w] { w->tab_patch->go_btn->click(); });
    return QApplication::exec();
}
