/*
 * Assembles the main window and owns what lives behind it: the session, the services and the tabs.
 * The constructor loads the settings, creates the services, builds the interface and only then
 * starts the token store and the team journal. Tabs do not call each other directly; the shell
 * links them through callbacks in _connect_tabs(). The settings and password dialogs are also run
 * from here, and a saved settings change is written back to the session and then applied to the
 * services.
 */
#include "app/quillon_v2.h"

#include <QCheckBox>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/about_dialog.h"
#include "app/desk_services.h"
#include "core/base/settings_changes.h"
#include "core/base/version.h"
#include "core/notify/splunk_token.h"
#include "core/notify/splunk_token_store.h"
#include "gui/accounts/audit_tab.h"
#include "gui/accounts/auditor.h"
#include "gui/accounts/password_dialog.h"
#include "gui/accounts/users_tab.h"
#include "gui/desk/log_panes.h"
#include "gui/notify/notices.h"
#include "gui/notify/splunk_token_ui.h"
#include "gui/patching/patch_tab.h"
#include "gui/postpatch/post_tab.h"
#include "gui/remote/credentials.h"
#include "gui/reports/report_tab.h"
#include "gui/settings/settings_dialog.h"
#include "gui/snapshots/snapshot_desk.h"
#include "gui/team/team_desk.h"
#include "gui/team/team_password_keeper.h"
#include "gui/team/team_status_label.h"
#include "gui/widgets/placement.h"
#include "gui/widgets/style.h"
#include "gui/workbook/mark_patched_ui.h"
#include "gui/workbook/servers_tab.h"

QuillonV2::QuillonV2(QMainWindow* root_, Database* db_, AccountRow current_user_,
                     const Deployment& deployment)
    : QObject(root_), root(root_), session(db_, std::move(current_user_), deployment) {
    root->setWindowTitle(QStringLiteral("VARNOR Linux Quillon v%1 — %2 (%3)")
                             .arg(QLatin1String(VERSION), session.username(), session.role()));
    root->setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(QLatin1String(BG)));
    _place_window();
    // Settings are loaded before the services and tabs are made, since their constructors are
    // handed session.settings.
    session.settings = load_settings(session.deployment);
    // This copy keeps the values of the launch; the settings dialog receives it next to the
    // current ones.
    session.startup_settings = session.settings;
    services_ = std::make_unique<DeskServices>(session, root);
    _build_ui();
    // tab_patch exists only once _build_ui() has run.
    tab_patch->_install_close_guard();
    session._reload_keys();
    desk().notices.start_token_store();
    // The team journal comes up once the kept password (if any) is read.
    desk().team.password_keeper().start();
    desk().team.apply();
    // The start is recorded last, when the settings are loaded and the token store and team
    // journal have been set going.
    desk().auditor.audit(QStringLiteral("APP_START"));
}

// The tabs go first: their widgets and the workers' posted tasks use the services and the
// session, which this shell owns.
QuillonV2::~QuillonV2() {
    // Deleting the scroll area takes the header and all tabs with it. The members they refer to,
    // such as `snapshots` and `marking`, are destroyed only after this body has finished.
    delete central_;
}

const Desk& QuillonV2::desk() const {
    return services_->desk();
}

// The size of the screen, centred on its own monitor, then maximised a moment later (the
// window manager may ignore a maximise requested before the window is mapped).
void QuillonV2::_place_window() {
    const QScreen* screen = root->screen();
    // Without a screen there is no size to centre on, so the window is maximised straight away.
    if (!screen) {
        root->setWindowState(root->windowState() | Qt::WindowMaximized);
        return;
    }
    center_window(root, screen->size().width(), screen->size().height(), root);
    // With `root` as context the timer does nothing if the window is gone within the 100 ms. The
    // flag is added to the current state so that other state bits survive.
    QTimer::singleShot(100, root,
                       [w = root] { w->setWindowState(w->windowState() | Qt::WindowMaximized); });
}

QWidget* QuillonV2::_build_header() {
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("header_bar"));
    // The selector names this one frame, which keeps the background from spreading to child
    // widgets.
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
    row->addWidget(new TeamStatusLabel(desk().team));
    row->addSpacing(12);
    row->addWidget(new SplunkTokenWarning(session.settings));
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
    // Appended rather than set, because the constructor has already given the window its
    // background rule.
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
    // The stretch factor gives all spare height to the tabs, while the header keeps its own.
    column->addLayout(nb_box, 1);
    // On a screen too small for the tabs (a laptop at 150 %), the window scrolls rather than
    // cutting its controls off.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("window_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the window's size and scrolls only when the viewport falls below its
    // minimum.
    scroll->setWidgetResizable(true);
    scroll->setWidget(central);
    root->setCentralWidget(scroll);
    central_ = scroll;

    const bool is_admin = session.role() == QLatin1String("admin");
    const Desk& d = desk();
    auto add_tab = [this](QWidget* tab, const QString& title) { nb->addTab(tab, title); };
    // Made before the tabs because the servers tab and the post-patching tab both take it by
    // reference.
    snapshots = std::make_unique<SnapshotDesk>(
        SnapshotDesk::Fields{session.servers, session.settings, session.current_user,
                             session.vsphere_options, session.snapshot_runs, session.deployment},
        d);
    // Tabs are constructed and added first and filled by build() further down, so by then every
    // tab and the log panes exist.
    tab_servers = new ServersTab(session, d, *snapshots);
    add_tab(tab_servers, QStringLiteral("1. Selection serveurs"));
    tab_patch = new PatchTab(session, d);
    add_tab(tab_patch, QStringLiteral("2. Patch"));
    // This sits between two tabs on purpose: it needs the servers tab, and the post-patching tab
    // needs it.
    marking = std::make_unique<MarkPatched>(session.servers, session.results, d, *tab_servers);
    const PostTab::Pieces post_pieces{.servers = session.servers,
                                      .dry_run = session._dryrun_active,
                                      .reboot_wait = session.reboot_wait,
                                      .script_timeout = session.post_script_timeout,
                                      .post_running = session._post_running,
                                      .current_user = session.current_user,
                                      .snapshot_runs = session.snapshot_runs,
                                      .deployment = session.deployment};
    tab_post = new PostTab(post_pieces, d, *marking, *snapshots);
    add_tab(tab_post, QStringLiteral("3. Post-patching"));
    tab_report = new ReportTab({.settings = session.settings,
                                .results = session.results,
                                .clock = session.clock,
                                .current_user = session.current_user,
                                .running = session.running},
                               d, *tab_servers);
    add_tab(tab_report, QStringLiteral("4. Rapport"));
    // Other roles do not get these two tabs at all, hence the test of tab_audit in
    // _connect_tabs().
    if (is_admin) {
        tab_audit = new AuditTab(session.db, d);
        add_tab(tab_audit, QStringLiteral("5. Audit"));
        tab_users = new UsersTab(session.db, d);
        add_tab(tab_users, QStringLiteral("6. Utilisateurs"));
    }

    // The log panes exist before the tabs are built; the patch and post-patching tabs place them.
    d.logs.make_panes(tab_patch, tab_post);

    tab_servers->build();
    tab_patch->build();
    d.credentials.set_vault_field(tab_patch->cyb_pwd_entry);
    tab_post->build();
    tab_report->build();
    if (is_admin) {
        tab_audit->build();
        tab_users->build();
    }
    _connect_tabs();

    // A viewer still sees both tabs but cannot open them. They are looked up by widget, so
    // reordering the tabs does not affect this.
    if (session.role() == QLatin1String("viewer")) {
        nb->setTabEnabled(nb->indexOf(tab_patch), false);
        nb->setTabEnabled(nb->indexOf(tab_post), false);
    }
}

// Every connection is direct: the receiving tab acts where the sending one used to call it.
void QuillonV2::_connect_tabs() {
    // The callbacks read the tab pointers when they run, so they depend on the tabs living as long
    // as this shell.
    tab_servers->sheet_shown = [this] { tab_patch->_restyle_go_button(); };
    tab_servers->go_to_patch = [this] { nb->setCurrentWidget(tab_patch); };
    tab_patch->run_summarised = [this] { tab_report->_show_run_report(); };
    tab_patch->dry_run_changed = [this](bool on) { tab_post->show_dry_run_mode(on); };
    tab_report->show_me = [this] { nb->setCurrentWidget(tab_report); };
    if (tab_audit)
        tab_audit->change_password = [this] { _change_my_password(); };
    connect(nb, &QTabWidget::currentChanged, this, [this](int index) {
        // The report's post-patching columns are brought up to date each time its tab is opened,
        // not while another one is in front.
        if (nb->widget(index) == tab_report)
            tab_report->refresh_post_columns();
    });
}

void QuillonV2::_show_about() {
    show_about_dialog(root);
}

void QuillonV2::_open_settings() {
    Notices& notices = desk().notices;
    Settings& settings = session.settings;
    TeamPasswordKeeper& team_password = desk().team.password_keeper();
    // The store pointer may be null, in which case the dialog is told that no token is held.
    SettingsDialog dlg(root, settings, session.startup_settings,
                       notices.token_store && notices.token_store->holds_token(),
                       team_password.kept());
    dlg.exec();
    // No result means nothing was saved, and everything stays as it was.
    if (!dlg.result)
        return;
    // `settings` refers to the session's own copy, so the comparison has to come before the
    // assignment below; afterwards no difference would be left.
    const QStringList changed = changed_setting_keys(settings, *dlg.result);
    const QString details = settings_changed_details(changed);
    // A save that switches forwarding off is itself forwarded: recorded while the settings that
    // forward are still in force.
    const bool switches_off = splunk_forwarding_on(settings) && !splunk_forwarding_on(*dlg.result);
    // Exactly one of the two audit calls runs for a change. Going from on to off is recorded here
    // under the old settings; going from off to on is recorded at the end, under the new ones. A
    // save that changes nothing is not recorded.
    if (!changed.isEmpty() && switches_off)
        desk().auditor.audit(QStringLiteral("SETTINGS_CHANGED"), details);
    // Assigning in place lets everything that holds a reference to session.settings see the new
    // values. The steps below must follow it, or they would work from the old ones.
    settings = *dlg.result;
    session._reload_keys();
    // The dialog is a local object, so its check boxes can still be read after exec() has
    // returned.
    notices.apply_token_choice(dlg.keep_token_check->isChecked());
    // The choice about the password is settled before the team desk is applied again, the same
    // order as at start-up.
    team_password.apply_choice(dlg.keep_team_password_check->isChecked());
    desk().team.apply();
    if (!changed.isEmpty() && !switches_off)
        desk().auditor.audit(QStringLiteral("SETTINGS_CHANGED"), details);
}

void QuillonV2::_change_my_password() {
    // Not forced, so the user may close the dialog; `success` starts as false and a dismissed
    // dialog then ends without a message.
    ChangePasswordDialog dlg(root, session.db, session.username(), false);
    dlg.exec();
    if (dlg.success)
        QMessageBox::information(root, QStringLiteral("OK"),
                                 QStringLiteral("Mot de passe modifie avec succes"));
}
