// A whole desk in a process of its own, on a team journal, for the tests that race two desks
// over the same servers or kill one. It builds the main window over the account store in the
// given home folder, points it at the sshd peer the parent keeps running and at the team's
// database (its password from libpq's PGPASSWORD), puts the servers in the list, and prints
// "ready" once the team's database answers. On a line on its standard input it presses GO and
// answers every dialog ("apply to all" for the yum command, yes to the questions). When the run
// has ended and the team's journal has every entry, it writes the patch log to
// {home}/patch_log.txt, prints "done", and ends once its standard input closes. The run is a real
// one ("real") or a dry run ("dry"); the servers go in the order given.
//
// Arguments: home port account rsa_key ed25519_key user patcher journal_url parallelism servers
//            real|dry
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "gui/desk/log_panes.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/team/team_desk.h"
#include "support/child_desk.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = QApplication::arguments();
    if (a.size() != 12) {
        std::fprintf(stderr, "usage: home port account rsa_key ed25519_key user patcher "
                             "journal_url parallelism servers real|dry\n");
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
    Settings& settings = w->session.settings;
    settings.set(QStringLiteral("target_user"), a[3]);
    settings.set(QStringLiteral("keyfile"), a[4]);
    settings.set(QStringLiteral("keyfile2"), a[5]);
    // Twenty-four connections at once on a busy machine: room for the handshakes.
    settings.set(QStringLiteral("timeout"), 20);
    settings.set(QStringLiteral("patcher"), a[7]);
    settings.set(QStringLiteral("journal_url"), a[8]);
    settings.set(QStringLiteral("parallelism"), a[9].toInt());
    settings.set(QStringLiteral("sharepoint_notif_path"), home + QStringLiteral("/teams"));
    const QStringList servers = a[10].split(QLatin1Char(','));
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
    w->tab_patch->dryrun_check->setChecked(a[11] == QLatin1String("dry"));
    TeamDesk& team = w->desk().team;
    team.apply();
    // While the credential store is being read the desk applies its settings on the answer.
    QElapsedTimer reading;
    reading.start();
    while (!team.claims() && reading.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const TeamFailure why = team.claims() ? team.claims()->reach() : TeamFailure{};
    if (!team.claims() || !why.ok()) {
        std::printf("failed %s\n", why.detail.toUtf8().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);

    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, &answer_dialogs);
    driver.start(20);
    bool started = false;
    QTimer::singleShot(0, w, [w, &started] {
        w->tab_patch->go_btn->click();
        started = w->session.running;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!started || w->session.running || !w->tab_patch->go_btn->isEnabled() ||
            QApplication::activeModalWidget())
            return;
        watch.stop();
        const bool sent = team.wait_sent(60000);
        QFile log(home + QStringLiteral("/patch_log.txt"));
        if (log.open(QIODevice::WriteOnly))
            log.write(w->desk().logs.patch_log->toPlainText().toUtf8());
        log.close();
        std::printf(sent ? "done\n" : "unsent\n");
        std::fflush(stdout);
        // The desk stays, with its connections, until its standard input closes.
        while (std::getline(std::cin, line)) {
        }
        QApplication::quit();
    });
    watch.start(50);
    return QApplication::exec();
}
