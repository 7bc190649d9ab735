#pragma once
// A main window wired to the sshd test peer, with records put straight into the server list,
// and a driver that answers the modal dialogs the run opens.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "support/desk_parts.h"
#include "support/ssh_peers.h"
#include "support/temp_home.h"

// Readable test failures for texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '{' << l.join(QStringLiteral(" , ")).toStdString() << '}';
}

// Answers every modal window once, in the order they open, with `handler`; keeps a transcript.
class ModalDriver {
public:
    using Handler = std::function<void(QWidget*)>;
    explicit ModalDriver(Handler handler) : handler_(std::move(handler)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    void set_handler(Handler handler) { handler_ = std::move(handler); }

private:
    void tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w->property("quillon_test_seen").toBool())
            return;
        w->setProperty("quillon_test_seen", true);
        handler_(w);
    }
    Handler handler_;
    QTimer timer_;
};

// Spins the event loop until `cond` holds; false after `ms`.
inline bool wait_until(const std::function<bool()>& cond, int ms = 90000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets queued tasks (log lines posted by posted tasks) run.
inline void drain_events() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Clicks the message box button of the given role (Yes, Ok...).
inline void click_box(QMessageBox* box, QMessageBox::StandardButton which) {
    if (QAbstractButton* b = box->button(which))
        b->click();
    else
        box->close();
}

struct PatchWindow {
    TempHome home;
    SshdPeer peer;
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    QuillonV2* app = nullptr;

    explicit PatchWindow(const QStringList& reachable, SshdPeer::Options peer_options = {})
        : peer(std::move(peer_options)) {
        if (!peer.ok())
            return;
        db = std::make_unique<Database>(home.file(QStringLiteral(".quillon.db")),
                                        test_deployment().admin_seed_password);
        root = std::make_unique<QMainWindow>();
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("jdupont"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        app = new QuillonV2(root.get(), db.get(), user, test_deployment());
        peer.apply(app->session.settings);
        app->session.settings.set(QStringLiteral("sharepoint_notif_path"),
                                  home.file(QStringLiteral("teams")));
        app->session.settings.set(QStringLiteral("patcher"), QStringLiteral("oPS-nord"));
        // One server at a time unless a test asks for more: the runs as they always were.
        app->session.settings.set(QStringLiteral("parallelism"), 1);
        app->session.ssh_options =
            peer.options(home.file(QStringLiteral(".quillon_known_hosts")), reachable);
        app->session.pkey = load_key(app->session.settings.text(QStringLiteral("keyfile")));
        app->session.pkey2 = load_key(app->session.settings.text(QStringLiteral("keyfile2")));
    }

    ServerPtr add(const QString& name, const QString& domain = QStringLiteral("Infra"),
                  const QString& env = QStringLiteral("Recette"), bool snap = true) {
        auto s = std::make_shared<ServerRecord>();
        s->server = name;
        s->domain = domain;
        s->env = env;
        s->accord = QStringLiteral("oui");
        s->selected = true;
        s->snap_done = snap;
        s->patcher = QStringLiteral("jdupont");
        app->session.servers << s;
        return s;
    }

    QString log_text() const { return app->desk().logs.patch_log->toPlainText(); }

    // Audit rows of one action, oldest first, as their details.
    QStringList audit(const QString& action) const {
        QStringList out;
        for (const QVariantMap& row : db->get_logs(1000))
            if (row.value(QStringLiteral("action")).toString() == action)
                out.prepend(row.value(QStringLiteral("details")).toString());
        return out;
    }
};
