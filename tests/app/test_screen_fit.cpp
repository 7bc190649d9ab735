// Every dialog, and the tables of the main window, on the screen the test runs on: ctest runs
// this program once on a 1920 x 1080 screen and once on a 1366 x 768 one (configurations of the
// offscreen platform). Nothing the operator reads or presses may be cut: no text narrower than
// it needs, no heading or date narrower than its text, no button outside its window or under the
// edge of a scrolling area.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/journal/run_journal.h"
#include "core/patching/yum_command.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/password_dialog.h"
#include "gui/journal/journal_desk.h"
#include "gui/patching/yum_confirm_dialog.h"
#include "gui/settings/settings_dialog.h"
#include "gui/settings/settings_form.h"
#include "reports/report_test_entries.h"
#include "support/desk_parts.h"
#include "support/modal_driver.h"
#include "support/temp_home.h"

namespace {

QScreen* screen() {
    return QGuiApplication::primaryScreen();
}

// The viewport of the scroll area `w` is, if it is one.
bool is_viewport(const QWidget* w) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
}

QRect rect_in(const QWidget* w, const QWidget* top) {
    return {w->mapTo(top, QPoint(0, 0)), w->size()};
}

// The texts of `top` that are cut: a label or button smaller than its text needs, or lying
// outside one of the widgets it is drawn in. A scrolling area may hide a text below its edge (the
// operator scrolls to it), not beside it; a button of a dialog must be wholly in view.
QStringList cut_texts(QWidget* top, bool buttons_in_view) {
    QStringList out;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top))
            continue;
        QString text;
        QSize need(0, 0);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        if (const auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
            need = l->wordWrap() ? QSize(0, l->heightForWidth(l->width())) : l->minimumSizeHint();
        } else if (button) {
            text = button->text();
            need = button->minimumSizeHint();
        }
        if (text.isEmpty())
            continue;
        const QString name = QStringLiteral("\"%1\"").arg(text.left(40));
        if (w->width() < need.width() || w->height() < need.height())
            out << QStringLiteral("%1 is %2x%3, needs %4x%5")
                       .arg(name)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(need.width())
                       .arg(need.height());
        const QRect r = rect_in(w, top);
        bool scrolled = false; // inside a scrolling area: what lies below its edge is scrolled to
        for (QWidget* p = w->parentWidget(); p; p = p == top ? nullptr : p->parentWidget()) {
            const QRect pr = rect_in(p, top);
            scrolled = scrolled || is_viewport(p);
            const bool inside =
                scrolled ? r.left() >= pr.left() && r.right() <= pr.right() : pr.contains(r);
            if (!inside) {
                out << QStringLiteral("%1 at (%2,%3 %4x%5) lies outside %6 (%7,%8 %9x%10)")
                           .arg(name)
                           .arg(r.x())
                           .arg(r.y())
                           .arg(r.width())
                           .arg(r.height())
                           .arg(p->metaObject()->className())
                           .arg(pr.x())
                           .arg(pr.y())
                           .arg(pr.width())
                           .arg(pr.height());
                break;
            }
        }
        if (qobject_cast<QPushButton*>(w) && buttons_in_view &&
            w->visibleRegion() != QRegion(w->rect()))
            out << QStringLiteral("%1 is not wholly in view (%2 of %3 px shown)")
                       .arg(name)
                       .arg(w->visibleRegion().boundingRect().height())
                       .arg(w->height());
    }
    return out;
}

// Headings narrower than their text.
QStringList cut_headings(QTreeView* view) {
    QStringList out;
    const QHeaderView* h = view->header();
    for (int c = 0; c < h->count(); ++c) {
        if (h->isSectionHidden(c))
            continue;
        if (h->sectionSize(c) < h->sectionSizeHint(c))
            out << QStringLiteral("heading \"%1\" is %2 px wide, needs %3")
                       .arg(view->model()->headerData(c, Qt::Horizontal).toString())
                       .arg(h->sectionSize(c))
                       .arg(h->sectionSizeHint(c));
    }
    return out;
}

// Cells of `column` narrower than their text.
QStringList cut_cells(QTreeView* view, int column) {
    // Public in QAbstractItemView, where QTreeView overrides it.
    const int need = static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column);
    if (view->columnWidth(column) >= need)
        return {};
    return {QStringLiteral("column \"%1\" is %2 px wide, its cells need %3")
                .arg(view->model()->headerData(column, Qt::Horizontal).toString())
                .arg(view->columnWidth(column))
                .arg(need)};
}

// A window that lies beyond the screen's work area.
QStringList off_screen(QWidget* window) {
    const QRect area = screen()->availableGeometry();
    if (area.contains(window->frameGeometry()))
        return {};
    return {QStringLiteral("%1 (%2,%3 %4x%5) leaves the work area %6x%7")
                .arg(window->windowTitle())
                .arg(window->frameGeometry().x())
                .arg(window->frameGeometry().y())
                .arg(window->frameGeometry().width())
                .arg(window->frameGeometry().height())
                .arg(area.width())
                .arg(area.height())};
}

std::string joined(const QStringList& faults) {
    return faults.join(QStringLiteral("\n")).toStdString();
}

// The main window of an administrator, maximised on the screen.
class Window {
public:
    Window() {
        db = std::make_unique<Database>(default_db_path(), test_deployment().admin_seed_password);
        AccountRow user;
        user.insert(QStringLiteral("username"), QStringLiteral("admin"));
        user.insert(QStringLiteral("role"), QStringLiteral("admin"));
        root = std::make_unique<QMainWindow>();
        app = new QuillonV2(root.get(), db.get(), user, test_deployment());
        root->showMaximized();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        QTest::qWait(200); // the placement after start
    }
    TempHome home;
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    QuillonV2* app = nullptr;
};

// Shows `dialog`, waits for it to be laid out, and gives what is cut in it.
QStringList faults_of(QDialog* dialog) {
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::qWait(50);
    return off_screen(dialog) + cut_texts(dialog, true);
}

} // namespace

TEST(Screen, IsOneOfTheOperatorsScreens) {
    const QSize size = screen()->geometry().size();
    EXPECT_TRUE(size == QSize(1920, 1080) || size == QSize(1366, 768))
        << size.width() << "x" << size.height()
        << ": run through ctest, which gives the offscreen platform the screen";
}

TEST(Dialogs, SettingsButtonsAndEveryFieldInView) {
    Window w;
    SettingsDialog dialog(w.root.get(), w.app->session.settings, w.app->session.settings);
    EXPECT_EQ(dialog.height(), settings_dialog_height(screen()->geometry().height()));
    const QStringList faults = faults_of(&dialog);
    EXPECT_EQ(faults, QStringList()) << joined(faults);
    EXPECT_EQ(dialog.save_button->visibleRegion(), QRegion(dialog.save_button->rect()));
    EXPECT_EQ(dialog.cancel_button->visibleRegion(), QRegion(dialog.cancel_button->rect()));
}

// "(non stocke)" beside the token and the team journal's password says it lives for this run
// only: not so once it is kept.
TEST(Dialogs, SettingsSaysTheTokenIsKeptWhenItIs) {
    Window w;
    for (bool kept : {false, true}) {
        SettingsDialog dialog(w.root.get(), w.app->session.settings, w.app->session.settings, kept,
                              kept);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        const auto not_stored = [&] {
            QStringList beside; // the field each visible "(non stocke)" follows
            for (QLabel* l : dialog.findChildren<QLabel*>())
                if (l->text() == "(non stocke)" && l->isVisibleTo(&dialog))
                    beside << (l->geometry().center().y() ==
                                       dialog.token_entry->geometry().center().y()
                                   ? "token"
                               : l->geometry().center().y() ==
                                       dialog.team_password_entry->geometry().center().y()
                                   ? "team"
                                   : "vCenter");
            return beside;
        };
        EXPECT_EQ(not_stored(),
                  kept ? QStringList{"vCenter"} : QStringList({"vCenter", "token", "team"}));
        dialog.keep_token_check->setChecked(!kept);
        EXPECT_EQ(not_stored(),
                  kept ? QStringList({"vCenter", "token"}) : QStringList({"vCenter", "team"}));
        dialog.keep_team_password_check->setChecked(!kept);
        EXPECT_EQ(not_stored(),
                  kept ? QStringList({"vCenter", "token", "team"}) : QStringList{"vCenter"});
    }
}

TEST(Dialogs, LoginPasswordChangeAboutAndPromptsWhole) {
    Window w;
    {
        LoginDialog login(w.root.get(), w.db.get());
        const QStringList faults = faults_of(&login);
        EXPECT_EQ(faults, QStringList()) << joined(faults);
    }
    for (bool forced : {true, false}) {
        ChangePasswordDialog change(w.root.get(), w.db.get(), QStringLiteral("admin"), forced);
        const QStringList faults = faults_of(&change);
        EXPECT_EQ(faults, QStringList()) << joined(faults);
    }
    {
        YumConfirmDialog confirm(w.root.get(), QStringLiteral("srv-a-very-long-server-name-0123"),
                                 build_yum_command(QStringLiteral("Finance"), QString(), true,
                                                   false, QStringLiteral("srv01")));
        const QStringList faults = faults_of(&confirm);
        EXPECT_EQ(faults, QStringList()) << joined(faults);
    }
    // Both are answered from inside their own event loop; "seen" says they were looked at.
    QStringList about;
    when_shown<QDialog>([&](QDialog* d) {
        QTest::qWait(50);
        about = off_screen(d) + cut_texts(d, true) << QStringLiteral("seen");
        d->close();
    });
    w.app->_show_about();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !about.isEmpty(); }));
    EXPECT_EQ(about, QStringList{"seen"}) << joined(about);

    QStringList prompt;
    when_shown<QDialog>([&](QDialog* d) {
        QTest::qWait(50);
        prompt = off_screen(d) + cut_texts(d, true) << QStringLiteral("seen");
        d->reject();
    });
    w.app->desk().credentials._prompt_password(
        QStringLiteral("CyberArk PSMP"),
        QStringLiteral("Mot de passe CyberArk (CYB_OPERATEUR_LONG) :"));
    EXPECT_EQ(prompt, QStringList{"seen"}) << joined(prompt);
}

// A server's history shows its dates, its reboot outcomes and its headings whole.
TEST(Dialogs, ServerHistoryDatesAndHeadingsWhole) {
    Window w;
    RunJournal* journal = w.app->desk().journal.store();
    ASSERT_TRUE(journal);
    ServerRecord rec = entry("srv01", "OK", "PATCHED", "openssl: 1.0.2k -> 3.0.7", true);
    const qint64 run = journal->open_run(RunStart{});
    journal->record_result(run, rec, QDateTime(QDate(2026, 12, 15), QTime(20, 41)));
    journal->record_reboot_asked(rec.server);
    journal->record_reboot_return(rec.server, true, QStringLiteral("5.14.0-427.13.1.el9_4.x86_64"));

    w.app->desk().journal.open_history(rec.server);
    auto* dialog = w.root->findChild<QDialog*>(QStringLiteral("server_history"));
    ASSERT_TRUE(dialog);
    auto* table = dialog->findChild<QTreeWidget*>(QStringLiteral("server_history_table"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->topLevelItemCount(), 1);
    EXPECT_EQ(table->topLevelItem(0)->text(0), "15/12/2026 20:41");
    QStringList faults = faults_of(dialog) + cut_headings(table);
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->headerItem()->text(c) != QLatin1String("Detail"))
            faults += cut_cells(table, c);
    EXPECT_EQ(faults, QStringList()) << joined(faults);
    // Every column in view, without scrolling across.
    const int columns = table->header()->length();
    EXPECT_LE(columns, table->viewport()->width());
    dialog->close();
}

// The headings of every table of the main window, the report's post-patching ones included.
TEST(Tabs, EveryHeadingWhole) {
    Window w;
    QStringList faults;
    for (QWidget* tab :
         std::initializer_list<QWidget*>{w.app->tab_servers, w.app->tab_patch, w.app->tab_post,
                                         w.app->tab_report, w.app->tab_audit, w.app->tab_users}) {
        w.app->nb->setCurrentWidget(tab);
        QTest::qWait(20);
        for (QTreeView* view : tab->findChildren<QTreeView*>())
            faults += cut_headings(view);
    }
    EXPECT_EQ(faults, QStringList()) << joined(faults);
}

// The report tab's weeks page: its buttons, span, chart and table whole, the chart tall enough
// to read.
TEST(Tabs, WeeksPageWhole) {
    Window w;
    w.app->nb->setCurrentWidget(w.app->tab_report);
    auto* weeks = w.app->tab_report->findChild<QPushButton*>(QStringLiteral("weeks_page_button"));
    ASSERT_TRUE(weeks);
    weeks->click();
    QTest::qWait(50);
    auto* chart = w.root->findChild<QWidget*>(QStringLiteral("weeks_chart"));
    auto* table = w.root->findChild<QTreeWidget*>(QStringLiteral("weeks_table"));
    ASSERT_TRUE(chart && table);
    ASSERT_TRUE(chart->isVisible());
    QStringList faults = cut_texts(w.root.get(), false) + cut_headings(table);
    EXPECT_EQ(faults, QStringList()) << joined(faults);
    EXPECT_GE(chart->height(), 240);
    EXPECT_GE(table->viewport()->height(), 80);
    EXPECT_LE(table->header()->length(), table->viewport()->width());
}
