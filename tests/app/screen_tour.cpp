// Not a test: walks the real windows and dialogs on the display it is given (Xvfb) and saves a
// picture of the whole screen at each step, for a person to look at the program as an operator
// sees it. screens_under_xvfb.sh runs it at the screen sizes and scale factors of the operators.
//
// Usage: screen_tour <workbook.xlsx> <folder for the pictures>
// The workbook holds the sheets of this week and the week before (make_tour_workbook.py).
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QtMath>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/base/deployment.h"
#include "core/base/qt_translations.h"
#include "core/journal/run_journal.h"
#include "core/notify/teams_notice.h"
#include "core/patching/yum_command.h"
#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_revert.h"
#include "core/team/team_sender.h"
#include "gui/accounts/password_dialog.h"
#include "gui/desk/log_panes.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/reports/weeks_view.h"
#include "gui/settings/settings_dialog.h"
#include "gui/team/patched_elsewhere_marks.h"
#include "gui/team/team_desk.h"
#include "gui/widgets/style.h"
#include "support/desk_parts.h"
#include "support/postgres_peer.h"

namespace {

QString g_folder;
QWidget* g_showing = nullptr; // the dialog being pictured
// While set, sees each other modal dialog first (to picture it, or to press STOP) before it is
// answered "no".
std::function<void(QDialog*)> g_modal_hook;

// Any other modal dialog (the vCenter prompt after a load, an error box) is answered "no" at
// once, so that the tour never waits for a person.
void dismiss_other_dialogs() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        static bool in_hook = false; // the hook's pictures wait, and this timer ticks meanwhile
        QWidget* modal = QApplication::activeModalWidget();
        auto* d = qobject_cast<QDialog*>(modal);
        if (!d || d == g_showing || in_hook)
            return;
        if (g_modal_hook) {
            in_hook = true;
            g_modal_hook(d);
            in_hook = false;
        }
        d->reject();
    });
    timer->start(100);
}

// Whether `w` shows what differs between two tours of the same program and nowhere else: a time
// of day or a date that the clock decides, or a path in the tour's temporary folders.
bool shows_clock(const QWidget* w) {
    static const QStringList named = {
        QStringLiteral("report_text"), QStringLiteral("run_chooser"),
        QStringLiteral("post_run_line"), QStringLiteral("interrupted_run_line"),
        QStringLiteral("audit_tree"), QStringLiteral("users_tree"),
        QStringLiteral("server_history_table"), QStringLiteral("run_status_line"),
        // The file dialog's places, which name the tour's temporary home.
        QStringLiteral("sidebar")};
    if (named.contains(w->objectName()))
        return true;
    static const QRegularExpression clock(QStringLiteral(R"(\d\d:\d\d|\d\d/\d\d/\d{4})"));
    const QString temp = QDir::tempPath() + QLatin1Char('/');
    const auto varies = [&](const QString& text) {
        return clock.match(text).hasMatch() || text.contains(temp);
    };
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return varies(label->text());
    if (const auto* entry = qobject_cast<const QLineEdit*>(w))
        return entry->text().contains(temp);
    // A list of times, such as the run chooser's open list.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
        const QAbstractItemModel* m = view->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (varies(m->index(r, 0).data().toString()))
                return true;
    }
    return false;
}

// Beside each picture, `name.mask`: one rectangle "x y width height" (in the picture's pixels) a
// line, over what differs between two tours: those widgets, the time column of the log panes,
// and the blinking text cursor of the entry that has the focus.
void write_mask(const QString& name) {
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    QStringList lines;
    const auto add = [&](const QWidget* w, const QRect& r) {
        const QPoint at = w->mapToGlobal(r.topLeft());
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(qFloor(at.x() * ratio))
                     .arg(qFloor(at.y() * ratio))
                     .arg(qCeil(r.width() * ratio) + 1)
                     .arg(qCeil(r.height() * ratio) + 1);
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            if (auto* log = qobject_cast<QTextEdit*>(w);
                log && (log->objectName() == QLatin1String("patch_log") ||
                        log->objectName() == QLatin1String("post_log"))) {
                const int column =
                    log->frameWidth() + qCeil(log->document()->documentMargin()) +
                    log->fontMetrics().horizontalAdvance(QStringLiteral("[00:00:00]"));
                add(log, QRect(0, 0, column, log->height()));
            } else if (shows_clock(w)) {
                add(w, w->rect());
            }
        }
    }
    // The focus of each window: its text cursor blinks whether or not the window is active.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QWidget* focus = top->isVisible() ? top->focusWidget() : nullptr;
        if (!focus || !focus->isVisible())
            continue;
        const QRect caret = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (caret.height() > 0)
            add(focus, caret.adjusted(-2, -2, 2, 2));
    }
    QFile f(QDir(g_folder).filePath(name + QStringLiteral(".mask")));
    if (f.open(QIODevice::WriteOnly))
        f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void shot(const QString& name) {
    QTest::qWait(400); // let the windows paint
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(g_folder).filePath(name + QStringLiteral(".png"));
    if (!screen.save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    write_mask(name);
}

// Shows `dialog` without blocking, pictures the screen, closes it.
void shot_of(QWidget* dialog, const QString& name) {
    g_showing = dialog;
    dialog->show();
    shot(name);
    dialog->close();
    g_showing = nullptr;
}

// The team journal: its group of the settings dialog, its password kept; then the header's line
// for a team database nobody answers at, and the log's line beside it.
void team_settings_tour(QMainWindow* root, QuillonV2* w) {
    {
        SettingsDialog settings(root, w->session.settings, w->session.settings, false, true);
        QLineEdit* url = settings.fields.value(QStringLiteral("journal_url"));
        url->setText(
            QStringLiteral("postgresql://operateur1@db.example.net/patching?sslmode=verify-full"));
        url->setCursorPosition(0);
        settings.team_password_entry->setText(QStringLiteral("secret"));
        g_showing = &settings;
        settings.show();
        QTest::qWait(200);
        settings.scroll->verticalScrollBar()->setValue(
            settings.scroll->verticalScrollBar()->maximum());
        shot(QStringLiteral("27_settings_team_journal"));
        settings.close();
        g_showing = nullptr;
    }
    w->session.settings.set(QStringLiteral("journal_url"),
                            QStringLiteral("postgresql://x@127.0.0.1:1/db"));
    w->desk().team.apply();
    w->nb->setCurrentWidget(w->tab_patch);
    if (!QTest::qWaitFor(
            [&] {
                return w->desk().logs.patch_log->toPlainText().contains(
                    QStringLiteral("Journal d'équipe injoignable"));
            },
            15000))
        std::fprintf(stderr, "the team journal's line did not come\n");
    shot(QStringLiteral("28_header_team_unreachable"));
}

void write_settings(const QString& home, const QString& workbook) {
    QFile f(QDir(home).filePath(QStringLiteral(".quillon_settings.json")));
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(R"({"excel_file": "%1", "splunk_enabled": "true",
                                   "splunk_url": "https://collector.example.test"})")
                    .arg(workbook)
                    .toUtf8());
}

// Today's runs in the journal: a real run this morning, then a dry run cut short with a server
// in the middle of yum. The report shows the dry run, the chooser lists both, and the post-
// patching tab works on the real run.
void journal_tour(QMainWindow* root, QuillonV2* w) {
    RunJournal* store = w->desk().journal.store();
    if (!store || w->session.servers.size() < 4)
        return;
    const QDate today = QDate::currentDate();
    RunStart real;
    real.username = QStringLiteral("admin");
    real.patcher = QStringLiteral("oPS-nord");
    real.started_at = QDateTime(today, QTime(9, 12));
    real.week = w->session._week_number();
    real.sheet = w->session.displayed_sheet;
    real.workbook = w->session.displayed_path;
    real.dry_run = false;
    real.preset = QStringLiteral("Tous");
    real.planned = 2;
    ServerRecord patched = *w->session.servers[0];
    patched.status = QStringLiteral("OK");
    patched.patch_status = QStringLiteral("PATCHED");
    patched.patch_detail = QStringLiteral("Packages mis a jour");
    patched.reboot_required = true;
    patched.duration = QStringLiteral("84.2s");
    ServerRecord current = *w->session.servers[3];
    current.status = QStringLiteral("OK");
    current.patch_status = QStringLiteral("UP_TO_DATE");
    current.patch_detail = QStringLiteral("Deja a jour");
    current.duration = QStringLiteral("21.7s");
    const qint64 morning = store->open_run(real);
    store->record_result(morning, patched, real.started_at.addSecs(300), 0);
    store->record_result(morning, current, real.started_at.addSecs(420), 1);
    store->close_run(morning, RunEnd::Finished, real.started_at.addSecs(430));

    RunStart dry = real;
    dry.dry_run = true;
    dry.started_at = QDateTime(today, QTime(11, 40));
    ServerRecord available = patched;
    available.patch_status = QStringLiteral("UPDATE_AVAIL");
    available.patch_detail = QStringLiteral("3 paquet(s) disponible(s)");
    available.reboot_required = false;
    const qint64 cut = store->open_run(dry);
    store->record_result(cut, available, dry.started_at.addSecs(200), 0);
    store->server_started(cut, *w->session.servers[3], dry.started_at.addSecs(210), 1);

    w->tab_report->chooser->refresh_chooser();
    auto* chooser = root->findChild<QComboBox*>(QStringLiteral("run_chooser"));
    if (!chooser || chooser->count() < 2)
        return;
    w->nb->setCurrentWidget(w->tab_report);
    chooser->setCurrentIndex(0);
    emit chooser->activated(0);
    shot(QStringLiteral("20_report_dry_run_cut_short"));
    // The detail's tooltip, as hovering its cell shows it.
    QTreeWidget* table = w->tab_report->report_tree;
    if (table->topLevelItemCount() > 1) {
        const QRect cell = table->visualItemRect(table->topLevelItem(1));
        const int x = table->header()->sectionViewportPosition(8) + 40;
        const QPoint at(x, cell.center().y());
        QHelpEvent hover(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &hover);
        shot(QStringLiteral("32_report_detail_tooltip"));
        QToolTip::hideText();
    }
    chooser->showPopup();
    shot(QStringLiteral("21_run_chooser"));
    chooser->hidePopup();
    chooser->setCurrentIndex(1);
    emit chooser->activated(1);
    w->nb->setCurrentWidget(w->tab_post);
    shot(QStringLiteral("22_post_tab_run_in_use"));
}

// Eleven weeks of runs before this one, two operators, some servers failing or left unfinished:
// the report tab's weeks page over 12 and 52 weeks, then a server's history with its weeks.
void weeks_tour(QMainWindow* root, QuillonV2* w) {
    RunJournal* store = w->desk().journal.store();
    if (!store || w->session.servers.size() < 4)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    for (int back = 11; back >= 1; --back) {
        if (back == 7)
            continue; // a week without a run
        RunStart s;
        s.username = back % 3 ? QStringLiteral("admin") : QStringLiteral("jean");
        s.patcher = QStringLiteral("oPS-nord");
        s.started_at = now.addDays(-7 * back).addSecs(-3600);
        s.week = s.started_at.date().weekNumber();
        s.dry_run = false;
        s.planned = static_cast<int>(w->session.servers.size());
        const qint64 run = store->open_run(s);
        for (int i = 0; i < w->session.servers.size(); ++i) {
            ServerRecord r = *w->session.servers[i];
            r.status = (i + back) % 5 == 0 ? QStringLiteral("AUTH_KO") : QStringLiteral("OK");
            r.patch_status = r.status != QLatin1String("OK") ? QStringLiteral("KO")
                             : (i + back) % 4 == 0           ? QStringLiteral("UP_TO_DATE")
                             : (i * back) % 7 == 3           ? QStringLiteral("KO")
                                                             : QStringLiteral("PATCHED");
            if (back == 4 && i >= 2) {
                store->server_started(run, r, s.started_at.addSecs(60 * i), i);
                continue; // cut short there
            }
            store->record_result(run, r, s.started_at.addSecs(60 * i), i);
        }
        if (back != 4)
            store->close_run(run, RunEnd::Finished, s.started_at.addSecs(1800));
    }
    w->nb->setCurrentWidget(w->tab_report);
    w->tab_report->weeks_page_button->click();
    w->tab_report->weeks->refresh();
    shot(QStringLiteral("23_report_weeks"));
    // The chart's image as the PNG button writes it, beside the pictures.
    const ExportOutcome png = w->tab_report->weeks->export_png(g_folder);
    if (png.ok())
        QFile::rename(png.path,
                      QDir(g_folder).filePath(QStringLiteral("35_weeks_chart_export.png")));
    w->tab_report->weeks->click_bar(w->tab_report->weeks->rows().size() - 3);
    w->tab_report->weeks->set_span(52);
    shot(QStringLiteral("24_report_weeks_52_week_chosen"));
    w->tab_report->weeks->set_span(12);
    w->desk().journal.open_history(w->session.servers[0]->server);
    if (auto* history = root->findChild<QDialog*>(QStringLiteral("server_history"))) {
        shot(QStringLiteral("25_server_history_weeks"));
        history->close();
    }
    w->tab_report->report_page_button->click();
}

// A team journal on a PostgreSQL server of the tour's own, which another desk ("poste-sud")
// filled this morning: the servers tab marks what it patched, the chooser lists its runs beside
// this desk's, and a server's history names both desks.
void team_tour(QMainWindow* root, QuillonV2* w) {
    if (w->session.servers.size() < 4)
        return;
    PostgresPeer pg;
    if (!pg.ok()) {
        std::fprintf(stderr, "no PostgreSQL for the team tour: %s\n", qPrintable(pg.error()));
        return;
    }
    const QString password = QStringLiteral("tour-équipe");
    pg.add_desk_database(QStringLiteral("tour"), QStringLiteral("tour"), password);
    const TeamTarget target{pg.url(QStringLiteral("tour"), QStringLiteral("tour")), password};
    const QString first = w->session.servers[1]->server;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".quillon.db"));
        Database db(path, w->session.deployment.admin_seed_password);
        RunJournal other(path);
        TeamSender sender(other, target, QStringLiteral("poste-sud"));
        RunStart s;
        s.username = QStringLiteral("jean");
        s.patcher = QStringLiteral("oPS-sud");
        s.started_at = QDateTime(QDate::currentDate(), QTime(8, 0));
        s.week = w->session._week_number();
        s.dry_run = false;
        s.preset = QStringLiteral("Tous");
        s.planned = 2;
        const qint64 run = other.open_run(s);
        int i = 0;
        for (const ServerPtr& rec : {w->session.servers[1], w->session.servers[2]}) {
            ServerRecord r = *rec;
            r.status = QStringLiteral("OK");
            r.patch_status = QStringLiteral("PATCHED");
            r.patch_detail = QStringLiteral("Packages mis a jour");
            r.duration = QStringLiteral("64.0s");
            other.record_result(run, r, s.started_at.addSecs(300 + 420 * i), i);
            ++i;
        }
        other.close_run(run, RunEnd::Finished, s.started_at.addSecs(1200));
        if (!sender.wait_idle(30000))
            std::fprintf(stderr, "the other desk's runs were not sent\n");
    }
    w->session.settings.set(QStringLiteral("journal_url"), target.url);
    w->session.settings.set(QString::fromLatin1(TEAM_PASSWORD_KEY), password);
    w->desk().team.apply();
    // This desk's word on the same server, later that morning.
    if (RunJournal* store = w->desk().journal.store()) {
        RunStart s;
        s.username = QStringLiteral("admin");
        s.patcher = QStringLiteral("oPS-nord");
        s.started_at = QDateTime(QDate::currentDate(), QTime(10, 30));
        s.week = w->session._week_number();
        s.dry_run = false;
        s.planned = 1;
        const qint64 run = store->open_run(s);
        ServerRecord r = *w->session.servers[1];
        r.status = QStringLiteral("OK");
        r.patch_status = QStringLiteral("UP_TO_DATE");
        r.patch_detail = QStringLiteral("Deja a jour");
        store->record_result(run, r, s.started_at.addSecs(90), 0);
        store->close_run(run, RunEnd::Finished, s.started_at.addSecs(100));
    }
    w->desk().team.wait_sent(30000);

    w->nb->setCurrentWidget(w->tab_servers);
    w->tab_servers->_goto_current_week();
    if (!QTest::qWaitFor([&] { return w->tab_servers->elsewhere->pending() == 0; }, 30000))
        std::fprintf(stderr, "the team's marks did not come\n");
    shot(QStringLiteral("29_servers_patched_elsewhere"));

    w->nb->setCurrentWidget(w->tab_report);
    w->tab_report->report_page_button->click();
    w->tab_report->chooser->clear_week_filter();
    if (!QTest::qWaitFor([&] { return !w->tab_report->chooser->reading_team(); }, 30000))
        std::fprintf(stderr, "the team's runs did not come\n");
    if (auto* chooser = root->findChild<QComboBox*>(QStringLiteral("run_chooser"))) {
        chooser->showPopup();
        shot(QStringLiteral("30_run_chooser_team"));
        chooser->hidePopup();
    }
    w->desk().journal.open_history(first);
    // The team's entries come from a thread of their own: the filled dialog replaces the one
    // that says "chargement…".
    QDialog* history = nullptr;
    const bool filled = QTest::qWaitFor(
        [&] {
            for (QDialog* d : root->findChildren<QDialog*>(QStringLiteral("server_history")))
                if (d->isVisible() &&
                    d->findChild<QWidget*>(QStringLiteral("server_history_table")))
                    history = d;
            return history != nullptr;
        },
        30000);
    if (filled && history) {
        shot(QStringLiteral("31_server_history_team"));
        history->close();
    }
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
    write_settings(home.path(), workbook);
    Database db(default_db_path(), d.admin_seed_password);

    {
        ChangePasswordDialog forced(nullptr, &db, QStringLiteral("admin"), true);
        shot_of(&forced, QStringLiteral("01_forced_change"));
    }

    AccountRow user;
    user.insert(QStringLiteral("username"), QStringLiteral("admin"));
    user.insert(QStringLiteral("role"), QStringLiteral("admin"));
    auto root = std::make_unique<QMainWindow>();
    auto* w = new QuillonV2(root.get(), &db, user, d);
    root->show();
    QTest::qWait(600); // maximised after 100 ms
    w->tab_servers->_load_excel();
    shot(QStringLiteral("02_servers_current_week"));
    w->tab_servers->_prev_week();
    shot(QStringLiteral("03_servers_view_only"));
    w->tab_servers->_goto_current_week();

    w->nb->setCurrentWidget(w->tab_patch);
    w->tab_patch->dryrun_check->setChecked(false);
    w->tab_patch->cyb_pwd_entry->setText(QStringLiteral("secret"));
    w->tab_patch->go_btn->setEnabled(false); // as while a run is going
    shot(QStringLiteral("04_patch_tab_running"));
    w->tab_patch->go_btn->setEnabled(true);

    {
        YumConfirmDialog confirm(root.get(), QStringLiteral("srv01"),
                                 build_yum_command(QStringLiteral("Finance"), QString(), true,
                                                   false, QStringLiteral("srv01")));
        shot_of(&confirm, QStringLiteral("05_yum_confirmation"));
    }
    {
        SettingsDialog settings(root.get(), w->session.settings, w->session.settings);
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
    // The post-patching tab shows the patch tab's dry-run state. The reboot lines are written here
    // with the program's own texts, as a reboot with the box ticked writes them.
    w->nb->setCurrentWidget(w->tab_post);
    w->tab_patch->dryrun_check->setChecked(true);
    w->desk().logs._log_post(QStringLiteral("\n── srv-paie-01 — Reboot ──"),
                             QStringLiteral("warn"));
    w->desk().logs._log_post(QStringLiteral("  ") + notice_held_text(QStringLiteral("reboot")),
                             QStringLiteral("warn"));
    w->desk().logs._log_post(QStringLiteral("  Reboot lance (dans 15s)"), QStringLiteral("ok"));
    shot(QStringLiteral("10_post_dry_run"));
    w->tab_patch->dryrun_check->setChecked(false);
    shot(QStringLiteral("11_post_real"));

    // The one confirmation of a return to the snapshot of the day, as the button asks it: three
    // servers, one of another operator's run, two left out.
    {
        const QDateTime now = QDateTime::currentDateTime();
        RevertPlan plan;
        for (const char* name : {"srv-paie-01", "srv-compta-02", "srv-podman-04"}) {
            RevertChoice c;
            c.server = QString::fromLatin1(name);
            c.snapshot.name =
                tool_snapshot_name(QStringLiteral("jean"), QDateTime(now.date(), QTime(7, 5)));
            c.snapshot.create_time = now.addSecs(-(2 * 3600 + 17 * 60)).toUTC();
            plan.chosen << c;
        }
        plan.chosen[2].other_owner = QStringLiteral("mmartin");
        plan.left_out = {
            {3, QStringLiteral("srv-phy-07"), QStringLiteral("serveur physique")},
            {4, QStringLiteral("srv-web-11"), QStringLiteral("aucun snapshot TEKO_jean du jour")}};
        QMessageBox ask(QMessageBox::Warning, QString::fromUtf8(REVERT_QUESTION_TITLE),
                        revert_question(plan, now), QMessageBox::Yes | QMessageBox::No, root.get());
        ask.button(QMessageBox::Yes)->setText(QStringLiteral("Oui"));
        ask.button(QMessageBox::No)->setText(QStringLiteral("Non"));
        ask.setDefaultButton(QMessageBox::No);
        shot_of(&ask, QStringLiteral("26_revert_confirmation"));
    }
    w->tab_patch->dryrun_check->setChecked(true);

    {
        SettingsDialog settings(root.get(), w->session.settings, w->session.settings, true);
        settings.token_entry->setText(QStringLiteral("token"));
        shot_of(&settings, QStringLiteral("12_settings_token_kept"));
    }

    // The report of a run, its post-patching headings scrolled into view.
    ResultList results;
    for (const char* name : {"srv-paie-01", "srv-compta-02", "srv-podman-04"}) {
        ServerRecord r;
        r.server = QString::fromLatin1(name);
        r.env = QStringLiteral("PROD");
        r.domain = QStringLiteral("Viro Rodav");
        r.accord = QStringLiteral("oui");
        r.status = QStringLiteral("OK");
        r.patch_status = QStringLiteral("PATCHED");
        r.patch_detail = QStringLiteral("openssl: 1.0.2k-26 -> 1.0.2k-27");
        r.reboot_required = true;
        results << r;
    }
    w->session.results = results;
    w->nb->setCurrentWidget(w->tab_report);
    w->tab_report->_generate_report();
    shot(QStringLiteral("13_report"));
    w->tab_report->report_tree->horizontalScrollBar()->setValue(
        w->tab_report->report_tree->horizontalScrollBar()->maximum());
    shot(QStringLiteral("14_report_post_columns"));

    // A server's history, its date and reboot outcome whole.
    if (RunJournal* journal = w->desk().journal.store()) {
        const qint64 run = journal->open_run(RunStart{});
        journal->record_result(run, results.first(), QDateTime(QDate(2026, 12, 15), QTime(20, 41)));
        journal->record_reboot_asked(results.first().server);
        journal->record_reboot_return(results.first().server, true,
                                      QStringLiteral("5.14.0-427.13.1.el9_4.x86_64"));
        w->desk().journal.open_history(results.first().server);
        if (auto* history = root->findChild<QDialog*>(QStringLiteral("server_history"))) {
            shot(QStringLiteral("15_server_history"));
            history->close();
        }
    }

    // A new run after one that reached 4/4: the bar starts from nothing. Each server's
    // confirmation is closed, so nothing is connected to.
    w->nb->setCurrentWidget(w->tab_patch);
    w->tab_servers->_select_all_ok();
    for (const ServerPtr& s : w->session.servers)
        s->snap_done = true;
    w->tab_patch->_update_progress(4, 4); // where the run before left the bar
    shot(QStringLiteral("16_patch_before_go"));
    bool first = true;
    g_modal_hook = [&](QDialog* d) {
        if (first && qobject_cast<YumConfirmDialog*>(d)) {
            first = false;
            shot(QStringLiteral("17_new_run_first_confirmation"));
        }
        // The end of the run: its box over the patch tab, then what comes as it closes (every
        // server was left out: the report's warning, after which its tab comes to the front).
        if (auto* box = qobject_cast<QMessageBox*>(d)) {
            if (box->windowTitle() == QLatin1String("Patch termine"))
                shot(QStringLiteral("33_run_summary_box"));
            else if (box->text().startsWith(QStringLiteral("Aucun résultat")))
                shot(QStringLiteral("34_as_the_summary_box_closes"));
        }
    };
    const auto run_ended = [&] {
        if (!QTest::qWaitFor(
                [&] { return !w->session.running && w->tab_patch->go_btn->isEnabled(); }, 30000))
            std::fprintf(stderr, "the run did not end\n");
        QTest::qWait(1000); // the report and its tab come after the summary
    };
    w->tab_patch->_go_patch();
    run_ended();

    // STOP while the first server waits for its confirmation: the run stops after it.
    w->nb->setCurrentWidget(w->tab_patch);
    bool stopped = false;
    g_modal_hook = [&](QDialog* d) {
        if (!stopped && qobject_cast<YumConfirmDialog*>(d)) {
            stopped = true;
            w->tab_patch->_stop();
        }
        if (auto* box = qobject_cast<QMessageBox*>(d);
            box && box->text().startsWith(QStringLiteral("Arrêté")))
            shot(QStringLiteral("18_stopped_summary"));
    };
    w->tab_patch->_go_patch();
    run_ended();
    g_modal_hook = nullptr;
    w->nb->setCurrentWidget(w->tab_patch);
    shot(QStringLiteral("19_patch_log_after_stop"));

    journal_tour(root.get(), w);
    weeks_tour(root.get(), w);
    team_tour(root.get(), w);
    team_settings_tour(root.get(), w);
    std::fflush(nullptr);
    std::_Exit(0); // as the program: no orderly teardown of the window's workers
}
