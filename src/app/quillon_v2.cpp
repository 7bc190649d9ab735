#include "app/quillon_v2.h"

#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/placement.h"
#include "app/run_close_guard.h"
#include "app/style.h"
#include "app/version.h"
#include "journal/journal_desk.h"
#include "notify/splunk_token_ui.h"
#include "scheduling/run_panes.h"

QuillonV2::QuillonV2(QMainWindow* root_, Database* db_, AccountRow current_user_)
    : QObject(root_), root(root_), db(db_), current_user(std::move(current_user_)),
      runs(std::make_unique<RunPanes>(this)) {
    root->setWindowTitle(QStringLiteral("VARNOR Linux Quillon v%1 — %2 (%3)")
                             .arg(QLatin1String(VERSION), username(), role()));
    root->setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(QLatin1String(BG)));
    _place_window();
    settings = load_settings();
    startup_settings = settings;
    journal = new JournalDesk(this);
    _build_ui();
    _install_close_guard();
    _reload_keys();
    start_token_store(*this);
    audit(QStringLiteral("APP_START"));
}

QuillonV2::~QuillonV2() = default;

QString QuillonV2::username() const {
    return current_user.value(QStringLiteral("username")).toString();
}

QString QuillonV2::role() const {
    return current_user.value(QStringLiteral("role")).toString();
}

// Closing the window during a patch run: the servers the patch log is working on are those in
// flight; "Oui" stops the run as STOP does; quitting at once leaves the run recorded as stopped.
void QuillonV2::_install_close_guard() {
    close_guard_ = new RunCloseGuard(root,
                                     {.in_flight = [this] { return runs->in_progress(patch_log); },
                                      .stop = [this] { _stop(); },
                                      .quit_now = [this] { journal->run_ended(true); }},
                                     this);
    runs->watch(patch_log, [guard = close_guard_](const QString&, bool ended) {
        if (ended)
            guard->server_ended();
        else
            guard->server_began();
    });
}

// The size of the screen, centred on its own monitor, then maximised a moment later (the
// window manager may ignore a maximise requested before the window is mapped).
void QuillonV2::_place_window() {
    const QScreen* screen = root->screen();
    if (!screen) {
        root->setWindowState(root->windowState() | Qt::WindowMaximized);
        return;
    }
    center_window(root, screen->size().width(), screen->size().height(), root);
    QTimer::singleShot(100, root,
                       [w = root] { w->setWindowState(w->windowState() | Qt::WindowMaximized); });
}

QWidget* QuillonV2::_build_header() {
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("header_bar"));
    header->setStyleSheet(
        QStringLiteral("QFrame#header_bar { background: %1; }").arg(QLatin1String(HEADER_BG)));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(0);

    row->addWidget(
        make_label(QStringLiteral("⚡  VARNOR LINUX QUILLON  v%1").arg(QLatin1String(VERSION)),
                   ACCENT, 14, true, HEADER_BG));
    row->addSpacing(12);
    // Week and date of the moment the window is built; they do not follow the clock.
    const QString when = QStringLiteral("Semaine %1  |  %2")
                             .arg(current_week_number())
                             .arg(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    row->addWidget(make_label(when, MUTED, 10, false, HEADER_BG));
    row->addStretch(1);
    row->addWidget(new SplunkTokenWarning(settings));
    row->addSpacing(12);

    auto* settings_button = make_button(QStringLiteral("Settings"), BTN, FG, 10);
    auto* password_button = make_button(QStringLiteral("Mon MDP"), BTN, ORANGE, 9);
    auto* about_button = make_button(QStringLiteral("A propos"), BTN, MUTED, 9);
    row->addWidget(settings_button);
    row->addSpacing(12);
    row->addWidget(password_button);
    row->addSpacing(4);
    row->addWidget(about_button);

    settings_button->setObjectName(QStringLiteral("settings_button"));
    connect(settings_button, &QPushButton::clicked, this, [this] { _open_settings(); });
    connect(password_button, &QPushButton::clicked, this, [this] { _change_my_password(); });
    connect(about_button, &QPushButton::clicked, this, [this] { _show_about(); });
    return header;
}

void QuillonV2::_build_ui() {
    root->setStyleSheet(root->styleSheet() + window_style_sheet());

    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("central"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_build_header());

    nb = new QTabWidget;
    nb->setDocumentMode(true);
    nb->tabBar()->setDrawBase(false);
    auto* nb_box = new QVBoxLayout;
    nb_box->setContentsMargins(6, 4, 6, 4);
    nb_box->addWidget(nb);
    column->addLayout(nb_box, 1);
    // On a screen too small for the tabs (a laptop at 150 %), the window scrolls rather than
    // cutting its controls off.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("window_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(central);
    root->setCentralWidget(scroll);

    const bool is_admin = role() == QLatin1String("admin");
    auto add_tab = [this](const QString& title) {
        auto* frame = new QFrame;
        frame->setObjectName(QStringLiteral("tab_frame"));
        nb->addTab(frame, title);
        return frame;
    };
    tab_servers = add_tab(QStringLiteral("1. Selection serveurs"));
    tab_patch = add_tab(QStringLiteral("2. Patch"));
    tab_post = add_tab(QStringLiteral("3. Post-patching"));
    tab_report = add_tab(QStringLiteral("4. Rapport"));
    if (is_admin) {
        tab_audit = add_tab(QStringLiteral("5. Audit"));
        tab_users = add_tab(QStringLiteral("6. Utilisateurs"));
    }

    // The log panes exist before the builders run; the patch and post-patching tabs place them.
    patch_log = make_log_pane(tab_patch);
    patch_log->setObjectName(QStringLiteral("patch_log"));
    post_log = make_log_pane(tab_post);
    post_log->setObjectName(QStringLiteral("post_log"));

    _build_tab_servers();
    _build_tab_patch();
    _build_tab_post();
    _build_tab_report();
    if (is_admin) {
        _build_tab_audit();
        _build_tab_users();
    }

    if (role() == QLatin1String("viewer")) {
        nb->setTabEnabled(nb->indexOf(tab_patch), false);
        nb->setTabEnabled(nb->indexOf(tab_post), false);
    }
}
