// The servers tab driven on a real main window, offscreen, over workbooks written by openpyxl.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/quillon_v2.h"
#include "core/accounts/database.h"
#include "core/base/settings.h"
#include "core/workbook/server_filter.h"
#include "gui/desk/servers_tree_model.h"
#include "support/desk_parts.h"
#include "support/temp_home.h"
#include "support/vcenter_prompt.h"

namespace {

// Wednesday 12 February 2025, in ISO week 7.
const QDate TODAY(2025, 2, 12);

// With the bare name, QProcess looks the interpreter up on PATH.
QString python3() {
    // The Debian interpreter carries python3-openpyxl; another python3 first on PATH may not.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// The fixture workbooks, written once for the whole suite.
class Fixtures {
public:
    // The function-local static is built on the first call, so the generator script runs once
    // however many tests ask for a workbook. A failed run is remembered too: later calls return
    // the same object with ok() false and don't start the script again. The temporary directory
    // lives until the program exits, when its destructor removes it.
    static const Fixtures& get() {
        static Fixtures f;
        return f;
    }
    // Only joins the name to the directory. It doesn't check that the script wrote such a file.
    QString path(const QString& name) const { return dir_.filePath(name); }
    bool ok() const { return ok_; }
    QString error() const { return error_; }

private:
    // The members are initialised before this body runs, so dir_ already exists when its path is
    // handed to the script.
    Fixtures() {
        QProcess p;
        p.start(python3(),
                {test_source_dir() + QStringLiteral("/tests/workbook/make_tab_fixtures.py"),
                 dir_.path()});
        // The order of the tests matters: exitStatus() and exitCode() describe the process only
        // once it has finished, and && stops at the first failure. An interpreter that can't be
        // started, a run longer than 120 seconds, a crash and a non-zero exit code all end as ok_
        // = false.
        ok_ = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
              p.exitCode() == 0;
        // Kept even on success. SetUp prints it when ok_ is false, which is how a Python traceback
        // reaches the test output.
        error_ = QString::fromLocal8Bit(p.readAllStandardError());
    }
    QTemporaryDir dir_;
    bool ok_ = false;
    QString error_;
};

// Answers the next modal dialog (message box or file dialog) from inside its own event loop.
class ModalCatcher {
public:
    // Starts a poll that lasts as long as the object. The timer fires only while an event loop
    // runs, which is the case inside a dialog's exec(), so a test can create the catcher, make a
    // blocking call and find the dialog answered when the call returns. The lambda captures this,
    // and the connection ends with timer_, which is a member.
    explicit ModalCatcher(std::function<void(QWidget*)> answer = {}) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Message boxes are handled first and don't go to answer_. Title and text are copied
            // before the box is closed, because the caller can't reach the box once its own call
            // has returned.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                title = box->windowTitle();
                text = box->text();
                ++count;
                // Ends the box's event loop, so the blocked call under test goes on. The box is
                // then no longer the active modal widget, and the next tick doesn't count it a
                // second time.
                box->done(QMessageBox::Ok);
            } else if (answer_) {
                // Without an answer function, a modal that isn't a message box is neither counted
                // nor closed, and the call that opened it stays blocked. With one, the count goes
                // up on each tick that still finds the dialog open, so the function has to close
                // it.
                ++count;
                answer_(modal);
            }
        });
        timer_.start(10);
    }
    QString title;
    QString text;
    int count = 0;

private:
    // Declared before answer_, so it is destroyed after it. No tick can come in between, since
    // destruction doesn't run an event loop.
    QTimer timer_;
    std::function<void(QWidget*)> answer_;
};

// GoogleTest builds a new fixture object for each test, so home directory, database and window are
// not shared between tests. Only the workbooks in Fixtures are. The usual order in a test is
// open_window(), then load(), then clicks or direct calls on the tab, then checks through the read
// helpers below.
class ServersTab : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a broken generator run
        // is reported with its error text rather than as a series of missing workbooks.
        ASSERT_TRUE(Fixtures::get().ok()) << Fixtures::get().error().toStdString();
        db = std::make_unique<Database>(home.file(QStringLiteral(".quillon.db")),
                                        test_deployment().admin_seed_password);
    }

    // Builds the main window for `username` with `role`, working in week 7 on 12/02/2025.
    void open_window(const QString& username, const QString& role) {
        // Can be called again within one test: the new main window replaces the one held by root,
        // while the database stays the same. Pointers taken from the earlier app must not be used
        // afterwards.
        AccountRow user;
        user.insert(QStringLiteral("username"), username);
        user.insert(QStringLiteral("role"), role);
        root = std::make_unique<QMainWindow>();
        app = new QuillonV2(root.get(), db.get(), user, test_deployment());
        // Week and day are fixed here, before a workbook is loaded, so the choice of sheet and the
        // filter on today's rows give the same result whenever the suite runs.
        app->session.clock.week = [] { return 7; };
        app->session.clock.today = [] { return TODAY; };
        root->show();
        // Let the window's own placement (maximised on the small offscreen screen) happen,
        // then give it a workstation's size, wide enough for every column and the area beside.
        QTest::qWait(200);
        root->setWindowState(Qt::WindowNoState);
        root->resize(1600, 900);
        // The clicks and geometry checks need the servers tab to be the page on display, since
        // they work with real viewport positions.
        if (app->nb && app->tab_servers)
            app->nb->setCurrentWidget(app->tab_servers);
        QApplication::processEvents();
    }

    // Loads through the path field, as a user would. The catcher has two uses: it keeps an
    // unexpected message box from blocking the test forever, and it turns that box into a failure
    // that quotes its title and text. ASSERT leaves only this helper, so the calling test still
    // runs on after a failure.
    void load(const QString& fixture) {
        app->tab_servers->excel_path_entry->setText(Fixtures::get().path(fixture));
        ModalCatcher catcher;
        app->tab_servers->_load_excel();
        ASSERT_EQ(catcher.count, 0)
            << catcher.title.toStdString() << ": " << catcher.text.toStdString();
    }

    ServersTreeModel* model() const { return app->tab_servers->tree_rows; }
    int shown() const { return model()->rowCount(); }
    // Display texts of one column from top to bottom, so a comparison with a list checks the row
    // order as well as the content.
    QStringList column(int c) const {
        QStringList out;
        for (int i = 0; i < shown(); ++i)
            out.append(model()->index(i, c).data().toString());
        return out;
    }
    // The ids are kept under a role of their own on column 0. They differ from the server names
    // where a name occurs twice.
    QStringList row_ids() const {
        QStringList out;
        for (int i = 0; i < shown(); ++i)
            out.append(model()->index(i, 0).data(ServersTreeModel::ROW_ID_ROLE).toString());
        return out;
    }
    // Rows are found by id, not by position, so the tests hold after a filter has moved them. An
    // unknown id gives a negative row, which callers have to allow for: click_row() checks the
    // index and record_of() checks the row.
    QModelIndex cell(const QString& id, int c = 0) const {
        return model()->index(model()->row_of_id(id), c);
    }
    QString text(const QString& id, int c) const { return cell(id, c).data().toString(); }
    // Ten is the column count that StartsEmptyInCurrentWeekMode checks on the model.
    QStringList values(const QString& id) const {
        QStringList out;
        for (int c = 0; c < 10; ++c)
            out.append(text(id, c));
        return out;
    }
    QString tag(const QString& id) const {
        return cell(id).data(ServersTreeModel::ROW_TAG_ROLE).toString();
    }

    // Sends a real mouse click to the viewport, so the view's own hit testing is part of what is
    // tested. Column 2, the default, holds the server name.
    void click_row(const QString& id, int column = 2) {
        const QModelIndex index = cell(id, column);
        ASSERT_TRUE(index.isValid()) << id.toStdString();
        // Has to come before visualRect(), whose result is in viewport coordinates and changes
        // with the scroll position.
        app->tab_servers->tree->scrollTo(index);
        const QRect r = app->tab_servers->tree->visualRect(index);
        // Five pixels right of the column's left edge, which falls inside the column whatever its
        // width. The height comes from the middle of the row.
        const int x = app->tab_servers->tree->header()->sectionViewportPosition(column) + 5;
        QTest::mouseClick(app->tab_servers->tree->viewport(), Qt::LeftButton, {},
                          QPoint(x, r.center().y()));
    }
    // Gives the record behind a displayed row, or null when no row has that id. A record hidden by
    // a filter can't be reached this way.
    ServerPtr record_of(const QString& id) const {
        const int row = model()->row_of_id(id);
        return row < 0 ? nullptr : model()->at(row).record;
    }
    QString counter() const { return app->tab_servers->sel_count_label->text(); }
    QString week_label() const { return app->tab_servers->week_mode_label->text(); }
    QString first_server() const {
        return shown() ? model()->index(0, 2).data().toString() : QString();
    }
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the signal is emitted by hand after the index is set. Without it, code connected to
    // activated would not run.
    void choose_sheet(const QString& name) {
        const int index = app->tab_servers->sheet_combo->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        app->tab_servers->sheet_combo->setCurrentIndex(index);
        emit app->tab_servers->sheet_combo->activated(index);
    }

    // Members are destroyed in reverse order, so the home directory goes last, after the window
    // and the database whose file lies in it.
    TempHome home;
    // No vCenter answers here: the snapshot check a load schedules must not stop a slow run on
    // its prompt, inside a box a test is driving.
    VcenterPromptCloser vcenter_prompt_closer;
    std::unique_ptr<Database> db;
    std::unique_ptr<QMainWindow> root;
    // A plain pointer that the fixture never deletes. It is valid only while the window in root is
    // the one it was built with.
    QuillonV2* app = nullptr;
};

// ---- weeks ------------------------------------------------------------------------------------

TEST_F(ServersTab, StartsEmptyInCurrentWeekMode) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    // The mode is already "current week" before a sheet has been read, although the label stays
    // empty until then.
    EXPECT_TRUE(app->session.is_current_week);
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(model()->columnCount(), 10);
    EXPECT_EQ(model()->headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Statut"));
    EXPECT_TRUE(counter().isEmpty());
    EXPECT_TRUE(week_label().isEmpty());
    EXPECT_FALSE(app->tab_servers->btn_snap->isEnabled());
    EXPECT_EQ(app->tab_servers->btn_prereq->text(), QStringLiteral("Verifier prerequis"));
}

// A sheet counts as the current week when its name contains the week number. With week 7, S07 and
// S17 both qualify and S06 does not. Loading takes the first match, which is S07 here because the
// sheets ascend.
TEST_F(ServersTab, WeekSevenAmongS05ToS17) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S07"));
    EXPECT_TRUE(app->session.is_current_week);
    EXPECT_EQ(week_label(), QStringLiteral("✅ SEMAINE COURANTE — Patch autorisé"));

    app->tab_servers->_prev_week();
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S06"));
    EXPECT_FALSE(app->session.is_current_week);
    EXPECT_EQ(week_label(), QStringLiteral("👁 VUE SEULE (S06) — Patch désactivé"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S06"));

    choose_sheet(QStringLiteral("S17")); // contains 7
    EXPECT_TRUE(app->session.is_current_week);
    EXPECT_EQ(week_label(), QStringLiteral("✅ SEMAINE COURANTE — Patch autorisé"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S17"));

    // Moving past either end stays on the same sheet and does not wrap round. S17 and S05 are the
    // two ends.
    app->tab_servers->_next_week(); // already on the last sheet
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S17"));
    choose_sheet(QStringLiteral("S05"));
    app->tab_servers->_prev_week(); // already on the first sheet
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S05"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S05"));
}

// The two ways of finding the week differ. Loading stops at the first name that contains 7, and
// going down from S52 that is S47. _goto_current_week() wants the exact name and so reaches S07.
TEST_F(ServersTab, DescendingSheetsLoadFirstContainingThenExactWeek) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks_desc.xlsx"));
    EXPECT_EQ(app->tab_servers->sheet_combo->count(), 52);
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S47"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S47"));
    app->tab_servers->_goto_current_week();
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S07"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S07"));
}

TEST_F(ServersTab, SemaineSheetsAndASheetWithoutHeader) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_semaine.xlsx"));
    // The match by content doesn't depend on the "S" prefix: "Semaine 7" contains 7 and is picked
    // on load.
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("Semaine 7"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-Semaine7"));

    app->tab_servers->_prev_week();
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("Semaine 6"));
    app->tab_servers->_goto_current_week(); // neither S7 nor S07 is listed
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("Semaine 6"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-Semaine6"));

    // A sheet without a header is a successful read with no records, so the previous sheet's
    // servers are cleared. This differs from a sheet that can't be read, which leaves the old ones
    // in place. The name contains no 7, hence the view-only label.
    choose_sheet(QStringLiteral("Vide"));
    EXPECT_EQ(shown(), 0);
    EXPECT_TRUE(app->session.servers.isEmpty());
    EXPECT_EQ(counter(), QStringLiteral("0 serveurs affichés — 0 sélectionnés"));
    EXPECT_EQ(week_label(), QStringLiteral("👁 VUE SEULE (Vide) — Patch désactivé"));
}

TEST_F(ServersTab, SheetNamesWithBlanksLoadAsTheyStand) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_spaced.xlsx"));
    // The trailing blank must survive in the combo box, because a trimmed name would no longer
    // match the sheet in the workbook.
    EXPECT_EQ(app->tab_servers->sheet_combo->currentText(), QStringLiteral("S07 "));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S07"));
    ModalCatcher catcher;
    app->tab_servers->_prev_week();
    EXPECT_EQ(catcher.count, 0);
    EXPECT_EQ(app->tab_servers->sheet_combo->currentText(), QStringLiteral(" S06"));
    EXPECT_EQ(first_server(), QStringLiteral("srv-S06"));
    // The blank before S06 shows up in the label too, which uses the name unchanged.
    EXPECT_EQ(week_label(), QStringLiteral("👁 VUE SEULE ( S06) — Patch désactivé"));
}

// ---- roles and filters ------------------------------------------------------------------------

TEST_F(ServersTab, OperatorSeesOnlyOwnRowsWithoutOperatorFilter) {
    // The rows of this operator are spelled differently in the workbook, for instance "jdupont" on
    // srv01, so the match with the login must ignore case.
    open_window(QStringLiteral("JDupont"), QStringLiteral("operator"));
    EXPECT_EQ(app->tab_servers->patcher_combo, nullptr);
    load(QStringLiteral("tab_weeks.xlsx"));
    EXPECT_EQ(column(2), QStringList({"srv01", "srv02", "srv03", "srv01"}));
    // The role narrows only what the tree shows. The session still holds all 12 records of the
    // sheet, so code that walks session.servers also meets rows the operator can't see.
    EXPECT_EQ(app->session.servers.size(), 12);
    EXPECT_EQ(counter(), QStringLiteral("4 serveurs affichés — 0 sélectionnés"));
}

TEST_F(ServersTab, OtherRolesBehaveAsOperator) {
    // The second pass replaces the window on the same database.
    for (const QString& role : {QStringLiteral("viewer"), QStringLiteral("chef")}) {
        open_window(QStringLiteral("paul"), role);
        EXPECT_EQ(app->tab_servers->patcher_combo, nullptr);
        load(QStringLiteral("tab_weeks.xlsx"));
        // Three rows for the login "paul". The admin's filter on Paul also lists srv06 and srv11,
        // which have no operator; for these roles such rows stay hidden.
        EXPECT_EQ(column(2), QStringList({"srv05", "srv08", "srv10"})) << role.toStdString();
    }
}

TEST_F(ServersTab, AdminOperatorFilterStartsOnPatcherSetting) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    // Set before the load, because the load fills the operator box and picks its starting entry
    // from this setting.
    app->session.settings.set(QStringLiteral("patcher"), QStringLiteral("Jean"));
    load(QStringLiteral("tab_weeks.xlsx"));
    ASSERT_NE(app->tab_servers->patcher_combo, nullptr);
    QStringList ops;
    for (int i = 0; i < app->tab_servers->patcher_combo->count(); ++i)
        ops.append(app->tab_servers->patcher_combo->itemText(i));
    // Spellings that differ only in case stay separate entries. After "Tous" the order is by
    // character code: "JDupont" precedes "Jean" since D sorts before e, and "jdupont" comes last
    // because lower case follows upper case.
    EXPECT_EQ(ops, QStringList({"Tous", "JDupont", "Jean", "Paul", "jdupont"}));
    EXPECT_EQ(app->tab_servers->patcher_combo->currentText(), QStringLiteral("Jean"));
    // Jean's rows and the rows without an operator.
    EXPECT_EQ(column(2), QStringList({"srv04", "srv06", "srv07", "srv09", "srv11"}));

    // Choosing an operator filters at once.
    const int paul = app->tab_servers->patcher_combo->findText(QStringLiteral("Paul"));
    // Needs both steps, as in choose_sheet(): the index change alone doesn't emit activated.
    app->tab_servers->patcher_combo->setCurrentIndex(paul);
    emit app->tab_servers->patcher_combo->activated(paul);
    // srv06 and srv11 appear under Jean and under Paul alike, as rows without an operator pass
    // whichever operator is chosen. srv05, srv08 and srv10 are Paul's own.
    EXPECT_EQ(column(2), QStringList({"srv05", "srv06", "srv08", "srv10", "srv11"}));
}

TEST_F(ServersTab, AdminPatcherSettingNotListedStartsOnAll) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    // A name that isn't among the sheet's operators must not leave the tree empty: the box falls
    // back to "Tous" and all 12 rows show.
    app->session.settings.set(QStringLiteral("patcher"), QStringLiteral("Inconnu"));
    load(QStringLiteral("tab_weeks.xlsx"));
    EXPECT_EQ(app->tab_servers->patcher_combo->currentText(), QStringLiteral("Tous"));
    EXPECT_EQ(shown(), 12);
}

TEST_F(ServersTab, FiltersWaitForRechercher) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    EXPECT_EQ(shown(), 12);

    // Changing the check box and the environment box only prepares the filter. The tree is rebuilt
    // by _apply_filters().
    app->tab_servers->today_only_check->setChecked(true);
    app->tab_servers->env_combo->setCurrentIndex(
        app->tab_servers->env_combo->findText(QStringLiteral("PROD")));
    EXPECT_EQ(shown(), 12); // nothing yet
    app->tab_servers->_apply_filters();
    // PROD rows planned today or without a date.
    EXPECT_EQ(column(2), QStringList({"srv01", "srv03", "srv01", "srv07", "srv09", "srv11"}));

    app->tab_servers->env_combo->setCurrentIndex(0);
    app->tab_servers->_apply_filters();
    // Only the rows planned for another day are gone.
    EXPECT_FALSE(column(2).contains(QStringLiteral("srv02")));
    EXPECT_FALSE(column(2).contains(QStringLiteral("srv05")));
    // 12 rows less srv02 and srv05. Rows without a date pass the filter on today.
    EXPECT_EQ(shown(), 10);

    // A new sheet resets the value filters but keeps the check box.
    app->tab_servers->domain_combo->setCurrentIndex(
        app->tab_servers->domain_combo->findText(QStringLiteral("RH")));
    // Reads the sheet again. If the choice of RH had survived, the box would not read "Tous"; the
    // count of 10 shows that the check box is still applied after the reload.
    app->tab_servers->_load_sheet();
    EXPECT_EQ(app->tab_servers->domain_combo->currentText(), QStringLiteral("Tous"));
    EXPECT_TRUE(app->tab_servers->today_only_check->isChecked());
    EXPECT_EQ(shown(), 10);
}

// ---- tree rows and selection ------------------------------------------------------------------

TEST_F(ServersTab, RowsIdsTagsAndValues) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    // The first row of a server takes the plain name as its id, and a repeat gets a numbered
    // suffix. The fourth row is srv01 again, so it becomes srv01_#2.
    EXPECT_EQ(row_ids().mid(0, 5), QStringList({"srv01", "srv02", "srv03", "srv01_#2", "srv04"}));
    // The id is also stored on the record itself, so record and row can be matched in both
    // directions.
    EXPECT_EQ(app->session.servers[3]->_iid, std::optional<QString>(QStringLiteral("srv01_#2")));
    EXPECT_EQ(tag(QStringLiteral("srv01")), QStringLiteral("normal"));
    EXPECT_EQ(tag(QStringLiteral("srv03")), QStringLiteral("no_accord"));
    EXPECT_EQ(tag(QStringLiteral("srv07")), QStringLiteral("already_patched"));
    EXPECT_EQ(cell(QStringLiteral("srv07"), 2).data(Qt::BackgroundRole).value<QBrush>().color(),
              QColor("#40a02b"));
    // Column 0 has three states: "✓" selected, "✗" not selected, and "—" for a row without
    // approval, which can't be selected.
    EXPECT_EQ(text(QStringLiteral("srv03"), 0), QStringLiteral("—"));
    EXPECT_EQ(text(QStringLiteral("srv03"), 1), QStringLiteral("❌ NON"));
    EXPECT_EQ(values(QStringLiteral("srv01")),
              QStringList({"✗", "✅ OUI", "srv01", "jdupont", "PROD", "Viro Rodav", "Paie",
                           "12/02/2025", "—", "—"}));
    EXPECT_EQ(text(QStringLiteral("srv07"), 9), QStringLiteral("✅ DÉJÀ PATCHÉ"));
    EXPECT_EQ(counter(), QStringLiteral("12 serveurs affichés — 0 sélectionnés"));
}

TEST_F(ServersTab, ClickingTogglesAndCountsThenRebuildCounts) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    // The three clicks land in different columns, since a click anywhere on the row toggles it.
    click_row(QStringLiteral("srv01"));
    click_row(QStringLiteral("srv04"), 5);
    click_row(QStringLiteral("srv05"), 9);
    // The counter has two forms. A click or a bulk selection writes only the number selected,
    // while a rebuild of the tree writes the number of rows shown as well.
    EXPECT_EQ(counter(), QStringLiteral("— 3 sélectionnés"));
    EXPECT_EQ(text(QStringLiteral("srv04"), 0), QStringLiteral("✓"));
    EXPECT_EQ(tag(QStringLiteral("srv04")), QStringLiteral("selected"));

    // The rebuild must carry the selection over. It lives in the records, not in the view, so the
    // three rows are still ticked.
    app->tab_servers->_apply_filters(); // "Rechercher"
    EXPECT_EQ(counter(), QStringLiteral("12 serveurs affichés — 3 sélectionnés"));
    click_row(QStringLiteral("srv06"));
    EXPECT_EQ(counter(), QStringLiteral("— 4 sélectionnés"));
    click_row(QStringLiteral("srv06"));
    EXPECT_EQ(counter(), QStringLiteral("— 3 sélectionnés"));
    EXPECT_EQ(text(QStringLiteral("srv06"), 0), QStringLiteral("✗"));
}

TEST_F(ServersTab, CounterAfterClickCountsHiddenSelections) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    click_row(QStringLiteral("srv05")); // Paul
    app->tab_servers->patcher_combo->setCurrentIndex(
        app->tab_servers->patcher_combo->findText(QStringLiteral("Jean")));
    app->tab_servers->_apply_filters();
    // After a rebuild the counter covers displayed rows only. srv05 is still selected but hidden
    // by the filter, so it reads 0.
    EXPECT_EQ(counter(), QStringLiteral("5 serveurs affichés — 0 sélectionnés"));
    click_row(QStringLiteral("srv04"));
    // After a click the count covers the whole session: the hidden srv05 and the srv04 just
    // clicked make 2.
    EXPECT_EQ(counter(), QStringLiteral("— 2 sélectionnés"));
}

TEST_F(ServersTab, DuplicateRowsSelectSeparately) {
    open_window(QStringLiteral("jdupont"), QStringLiteral("operator"));
    load(QStringLiteral("tab_weeks.xlsx"));
    EXPECT_EQ(row_ids(), QStringList({"srv01", "srv02", "srv03", "srv01_#2"}));
    click_row(QStringLiteral("srv01_#2"));
    // Both records carry the server name srv01. A toggle that looked the record up by name would
    // hit the first one, so the click has to go through the row id.
    EXPECT_FALSE(app->session.servers[0]->selected);
    EXPECT_TRUE(app->session.servers[3]->selected);
    EXPECT_EQ(text(QStringLiteral("srv01"), 0), QStringLiteral("✗"));
    EXPECT_EQ(text(QStringLiteral("srv01_#2"), 0), QStringLiteral("✓"));
    // One selected server takes the singular. Zero takes the plural, as BulkSelection shows.
    EXPECT_EQ(counter(), QStringLiteral("— 1 sélectionné"));
}

TEST_F(ServersTab, NumberedIdsSkipARealServersName) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_ids.xlsx"));
    ASSERT_EQ(app->session.servers.size(), 3);
    // The third server is really named "srv01_#2". The second srv01 would normally get that id, so
    // it is numbered on to "_#3". The names further down the sheet must therefore be known before
    // a suffix is given, otherwise two rows would share an id and a click could reach the wrong
    // record.
    EXPECT_EQ(row_ids(), QStringList({"srv01", "srv01_#3", "srv01_#2"}));
    click_row(QStringLiteral("srv01_#2"));
    EXPECT_EQ(record_of(QStringLiteral("srv01_#2")), app->session.servers[2]);
    EXPECT_TRUE(app->session.servers[2]->selected);
    EXPECT_FALSE(app->session.servers[1]->selected);
    click_row(QStringLiteral("srv01_#3"));
    EXPECT_TRUE(app->session.servers[1]->selected);
    EXPECT_EQ(column(0), QStringList({"✗", "✓", "✓"}));
}

TEST_F(ServersTab, ClicksThatChangeNothing) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    const QString before = counter();
    click_row(QStringLiteral("srv03")); // not approved
    EXPECT_FALSE(record_of(QStringLiteral("srv03"))->selected);
    EXPECT_EQ(text(QStringLiteral("srv03"), 0), QStringLiteral("—"));
    EXPECT_EQ(tag(QStringLiteral("srv03")), QStringLiteral("no_accord"));

    // A heading, the empty area right of the last column, and the empty area under the rows.
    QHeaderView* header = app->tab_servers->tree->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
    // Left edge of the last column plus its width, then 20 pixels into the empty area.
    const int right = header->sectionViewportPosition(9) + header->sectionSize(9) + 20;
    // Guards the click below: if the columns filled the viewport, the point would lie outside it
    // and the test would prove nothing. The 1600-pixel window leaves the room.
    ASSERT_LT(right, app->tab_servers->tree->viewport()->width());
    const QRect first = app->tab_servers->tree->visualRect(cell(QStringLiteral("srv01")));
    QTest::mouseClick(app->tab_servers->tree->viewport(), Qt::LeftButton, {},
                      QPoint(right, first.center().y()));
    // Three pixels above the bottom edge, below the last of the 12 rows.
    QTest::mouseClick(app->tab_servers->tree->viewport(), Qt::LeftButton, {},
                      QPoint(50, app->tab_servers->tree->viewport()->height() - 3));

    // Checks the records and not just the tree, so a selection that went unpainted would still be
    // found.
    for (const ServerPtr& s : app->session.servers)
        EXPECT_FALSE(s->selected) << s->server.toStdString();
    EXPECT_EQ(counter(), before);
}

TEST_F(ServersTab, BulkSelection) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    app->session.settings.set(QStringLiteral("patcher"), QStringLiteral("Jean"));
    load(QStringLiteral("tab_weeks.xlsx"));
    // Jean's view: srv04, srv06, srv07 (already patched), srv09, srv11; all approved.
    app->tab_servers->_select_all_ok();
    EXPECT_EQ(counter(), QStringLiteral("— 5 sélectionnés"));
    // _get_server() finds a record by server name even when no row shows it. srv05 is approved but
    // outside Jean's view, so the bulk selection must pass it by.
    EXPECT_FALSE(app->tab_servers->_get_server(QStringLiteral("srv05"))->selected); // hidden
    // A refreshed row keeps its green; a plain one takes the selection look.
    EXPECT_EQ(tag(QStringLiteral("srv07")), QStringLiteral("already_patched"));
    EXPECT_EQ(tag(QStringLiteral("srv04")), QStringLiteral("selected"));

    // Takes srv06 out, leaving 4 of 5 selected. Inverting the five displayed rows then turns those
    // 4 off and srv06 on, so 1 remains.
    click_row(QStringLiteral("srv06"));
    app->tab_servers->_invert();
    EXPECT_EQ(counter(), QStringLiteral("— 1 sélectionné"));
    EXPECT_TRUE(app->tab_servers->_get_server(QStringLiteral("srv06"))->selected);

    app->tab_servers->_select_none();
    EXPECT_EQ(counter(), QStringLiteral("— 0 sélectionnés"));
    for (const ServerPtr& s : app->session.servers)
        EXPECT_FALSE(s->selected);
    EXPECT_EQ(tag(QStringLiteral("srv07")), QStringLiteral("already_patched"));
    // The green look and the tick are independent: srv07 keeps its tag through selecting and
    // clearing, while column 0 follows the record.
    EXPECT_EQ(text(QStringLiteral("srv07"), 0), QStringLiteral("✗"));
}

// A bulk selection announces its rows to the view once, whatever their number.
TEST_F(ServersTab, BulkSelectionRepaintsOnce) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    // The spy records the arguments of each dataChanged signal: entry 0 is the top-left index of
    // the changed range, entry 1 the bottom-right.
    QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);
    const std::function<void()> bulks[] = {[this] { app->tab_servers->_select_all_ok(); },
                                           [this] { app->tab_servers->_invert(); },
                                           [this] { app->tab_servers->_select_none(); }};
    for (const auto& bulk : bulks) {
        // Drops the signals of the previous pass, so the count below belongs to this one
        // operation.
        changes.clear();
        bulk();
        // ASSERT, not EXPECT, because the next lines read changes[0], which doesn't exist when the
        // list is empty.
        ASSERT_EQ(changes.size(), 1);
        EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
        // The one range runs from the first row to the last, including rows whose state didn't
        // change, such as the unapproved srv03.
        EXPECT_EQ(changes[0][1].toModelIndex().row(), shown() - 1);
    }
    changes.clear();
    click_row(QStringLiteral("srv04"));
    ASSERT_EQ(changes.size(), 1);
    // A click announces just its own row, starting at column 0, where the tick is drawn.
    EXPECT_EQ(changes[0][0].toModelIndex(), cell(QStringLiteral("srv04")));
}

// A refresh of single rows (a selection, the snapshot check that follows a load) keeps the looks
// that say something about the server: the green of an already patched row above all.
TEST_F(ServersTab, RowRefreshKeepsEveryLookTheRowHad) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    // Nothing is selected yet, but the call still refreshes rows. The checks below would fail if a
    // refresh reset the look to normal.
    app->tab_servers->_select_none();
    EXPECT_EQ(text(QStringLiteral("srv03"), 0), QStringLiteral("—"));
    EXPECT_EQ(tag(QStringLiteral("srv03")), QStringLiteral("no_accord"));
    EXPECT_EQ(tag(QStringLiteral("srv07")), QStringLiteral("already_patched"));

    // What the snapshot check does to a row it marks.
    const ServerPtr patched = record_of(QStringLiteral("srv07"));
    patched->snap_done = true;
    app->desk().rows._refresh_tree_item(patched);
    EXPECT_EQ(tag(QStringLiteral("srv07")), QStringLiteral("already_patched"));
    // Column 8 shows the snapshot state. It changes while the tag stays, so the text is refreshed
    // even where the look is kept.
    EXPECT_EQ(text(QStringLiteral("srv07"), 8), QStringLiteral("✅ OK"));

    // The selection look still follows the record on plain rows.
    click_row(QStringLiteral("srv04"));
    EXPECT_EQ(tag(QStringLiteral("srv04")), QStringLiteral("selected"));
    click_row(QStringLiteral("srv04"));
    EXPECT_EQ(tag(QStringLiteral("srv04")), QStringLiteral("normal"));
}

TEST_F(ServersTab, HiddenDuplicateIsNeitherSelectedNorDrawnOverItsTwin) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    const ServerPtr first = app->session.servers[0];  // srv01, planned today
    const ServerPtr second = app->session.servers[3]; // srv01 again, no date
    ASSERT_EQ(first->_iid, std::optional<QString>(QStringLiteral("srv01")));
    // Hide the first one: it moves to another day and only today's rows are wanted. The second
    // one now owns the row id "srv01".
    first->date_patch = TODAY.addDays(3);
    app->tab_servers->today_only_check->setChecked(true);
    // The rebuild gives ids to displayed rows only. Records left out lose theirs, which is why
    // first->_iid is empty below and second moves from "srv01_#2" to "srv01".
    app->tab_servers->_apply_filters();
    ASSERT_EQ(record_of(QStringLiteral("srv01")), second);
    EXPECT_FALSE(first->_iid.has_value());
    EXPECT_EQ(app->tab_servers->_get_server_by_iid(QStringLiteral("srv01")), second);

    click_row(QStringLiteral("srv01"));
    EXPECT_TRUE(second->selected);
    EXPECT_FALSE(first->selected);

    app->tab_servers->_select_none();
    // Both records are approved and share a name, but only the displayed one may be selected.
    // Selecting by name would take the hidden twin along.
    app->tab_servers->_select_all_ok();
    EXPECT_FALSE(first->selected);
    EXPECT_TRUE(second->selected);

    // Redrawing the hidden twin leaves the displayed row alone.
    first->status = QStringLiteral("IGNORE");
    app->desk().rows._refresh_tree_item(first);
    // The refresh must go by the record's row id, which the hidden twin no longer has. Looking its
    // name up as an id would find "srv01" and write IGNORE on the other record's row.
    EXPECT_EQ(text(QStringLiteral("srv01"), 9), QStringLiteral("—"));
}

// ---- loading and errors -----------------------------------------------------------------------

TEST_F(ServersTab, MissingFileAndEmptyPath) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    for (const QString& path : {home.file(QStringLiteral("absent.xlsx")), QString()}) {
        // The blanks around the path must be trimmed, as the message below quotes it without them.
        // For the empty path the field holds only blanks, and the message ends after its line
        // break.
        app->tab_servers->excel_path_entry->setText(QStringLiteral("  %1  ").arg(path));
        ModalCatcher catcher;
        app->tab_servers->_load_excel();
        EXPECT_EQ(catcher.count, 1);
        EXPECT_EQ(catcher.title, QStringLiteral("Erreur"));
        EXPECT_EQ(catcher.text, QStringLiteral("Fichier introuvable :\n%1").arg(path));
    }
    EXPECT_EQ(app->tab_servers->sheet_combo->count(), 0);
    // A path that doesn't exist is refused before the load is written to the log.
    for (const QVariantMap& log : db->get_logs())
        EXPECT_NE(log.value(QStringLiteral("action")).toString(), QStringLiteral("LOAD_EXCEL"));
}

TEST_F(ServersTab, NotAWorkbookShowsExcelErrorAfterAudit) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    const int before = shown();

    const QString bad = home.file(QStringLiteral("planning.xlsx"));
    // The file exists but holds plain text, so it passes the check for a missing file and fails
    // only when the workbook is read.
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ceci n'est pas un classeur");
    f.close();
    app->tab_servers->excel_path_entry->setText(bad);
    ModalCatcher catcher;
    app->tab_servers->_load_excel();
    EXPECT_EQ(catcher.count, 1);
    EXPECT_EQ(catcher.title, QStringLiteral("Erreur Excel"));
    EXPECT_FALSE(catcher.text.isEmpty());
    // The failed read leaves the rows of the earlier workbook on display.
    EXPECT_EQ(shown(), before);

    int audited = 0;
    for (const QVariantMap& log : db->get_logs())
        if (log.value(QStringLiteral("action")).toString() == QStringLiteral("LOAD_EXCEL")) {
            ++audited;
            EXPECT_TRUE(log.value(QStringLiteral("details")).toString().endsWith(".xlsx"));
        }
    // One entry for the good workbook and one for the bad: the log is written before the reading
    // starts, so a load that fails there is recorded too.
    EXPECT_EQ(audited, 2);
}

// A sheet that cannot be read leaves the displayed sheet's records, tree and labels, and the
// combo box names that sheet again: marking acts on the sheet it names.
TEST_F(ServersTab, FailedSheetChangeKeepsAndNamesTheDisplayedSheet) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_broken.xlsx")); // its S06 cannot be read
    ASSERT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S07"));
    const ServerList displayed = app->session.servers;
    // Run after both kinds of failure, with the step's name added to the messages. It captures
    // displayed, the records as they were before the first attempt.
    const auto unchanged = [&](const char* how) {
        EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S07")) << how;
        EXPECT_EQ(app->session.servers, displayed) << how;
        EXPECT_TRUE(app->session.is_current_week) << how;
        EXPECT_EQ(week_label(), QStringLiteral("✅ SEMAINE COURANTE — Patch autorisé")) << how;
        EXPECT_EQ(shown(), 12) << how;
    };
    {
        // The scope ends this catcher before the next is created. With two alive at once, either
        // timer might take the box and the other's count would stay at 0.
        ModalCatcher catcher;
        app->tab_servers->_prev_week();
        choose_sheet(QStringLiteral("S06"));
        // A failed change of sheet is silent, unlike a failed load with "Charger", which shows a
        // box.
        EXPECT_EQ(catcher.count, 0);
    }
    unchanged("sheet change");

    // "Charger" on the same workbook, now in week 6: the error box, and the combo box back on
    // the sheet on display.
    app->session.clock.week = [] { return 6; };
    ModalCatcher catcher;
    app->tab_servers->_load_excel();
    EXPECT_EQ(catcher.count, 1);
    EXPECT_EQ(catcher.title, QStringLiteral("Erreur Excel"));
    EXPECT_EQ(app->tab_servers->sheet_combo->count(), 4);
    unchanged("Charger");
}

TEST_F(ServersTab, VanishedWorkbookKeepsWhatWasShown) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    // A copy, because the test deletes the file and the fixture workbook is shared by the whole
    // suite.
    const QString copy = home.file(QStringLiteral("copie.xlsx"));
    ASSERT_TRUE(QFile::copy(Fixtures::get().path(QStringLiteral("tab_weeks.xlsx")), copy));
    app->tab_servers->excel_path_entry->setText(copy);
    {
        ModalCatcher catcher;
        app->tab_servers->_load_excel();
        ASSERT_EQ(catcher.count, 0);
    }
    ASSERT_TRUE(QFile::remove(copy));
    ModalCatcher catcher;
    // A change of sheet reads the workbook from disk again, so it fails here. As with an
    // unreadable sheet, no box appears and the sheet on display stays.
    app->tab_servers->_prev_week();
    EXPECT_EQ(catcher.count, 0);
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S07"));
    EXPECT_TRUE(app->session.is_current_week);
    EXPECT_EQ(shown(), 12);
    EXPECT_EQ(app->session.servers.size(), 12);
}

TEST_F(ServersTab, BrowseStoresThePathAndLoads) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    const QString chosen = Fixtures::get().path(QStringLiteral("tab_weeks.xlsx"));
    // Called from the catcher's timer inside the file dialog's event loop. It accepts the dialog,
    // which lets _browse_excel() go on to the load.
    ModalCatcher catcher([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->selectFile(chosen);
            // accept() is protected in QFileDialog but public in QDialog, so the call goes through
            // the base class. It is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    app->tab_servers->_browse_excel();
    EXPECT_EQ(app->tab_servers->excel_path_entry->text(), chosen);
    // load_settings() builds the settings afresh, which shows that the path was stored and isn't
    // just held by the running session.
    EXPECT_EQ(load_settings(test_deployment()).text(QStringLiteral("excel_file")), chosen);
    EXPECT_EQ(app->tab_servers->current_sheet(), QStringLiteral("S07"));
    EXPECT_EQ(shown(), 12);
}

// A path typed in the field and loaded with "Charger" is the workbook of the next start, as one
// chosen with "Parcourir"; a path that does not load is not kept.
TEST_F(ServersTab, LoadedPathIsRememberedHoweverItWasChosen) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    const QString typed = Fixtures::get().path(QStringLiteral("tab_weeks.xlsx"));
    // The blanks are there to show that the trimmed path is stored, not the text of the field.
    app->tab_servers->excel_path_entry->setText(QStringLiteral("  ") + typed + QStringLiteral(" "));
    {
        ModalCatcher catcher;
        app->tab_servers->_load_excel();
        ASSERT_EQ(catcher.count, 0) << catcher.text.toStdString();
    }
    EXPECT_EQ(shown(), 12);
    EXPECT_EQ(app->session.settings.text(QStringLiteral("excel_file")), typed);
    EXPECT_EQ(load_settings(test_deployment()).text(QStringLiteral("excel_file")), typed);

    app->tab_servers->excel_path_entry->setText(home.file(QStringLiteral("absent.xlsx")));
    {
        // As elsewhere in these tests, each catcher has its own scope, so its title and count
        // belong to a single load.
        ModalCatcher catcher;
        app->tab_servers->_load_excel();
        EXPECT_EQ(catcher.title, QStringLiteral("Erreur"));
    }
    EXPECT_EQ(load_settings(test_deployment()).text(QStringLiteral("excel_file")), typed);

    const QString broken = home.file(QStringLiteral("broken.xlsx"));
    {
        // The scope closes the file, which also flushes it, before the load opens it.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a workbook");
    }
    app->tab_servers->excel_path_entry->setText(broken);
    {
        ModalCatcher catcher;
        app->tab_servers->_load_excel();
        EXPECT_EQ(catcher.title, QStringLiteral("Erreur Excel"));
    }
    // This file exists, so a path stored on that ground alone would have replaced the good one. It
    // may be stored only after the workbook has been read.
    EXPECT_EQ(load_settings(test_deployment()).text(QStringLiteral("excel_file")), typed);
}

TEST_F(ServersTab, GoButtonFollowsTheWeek) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    if (!app->tab_patch
             ->go_btn) // the patch tab is not part of every build: stand in with a plain button
        app->tab_patch->go_btn = new QPushButton(QStringLiteral("🚀  GO  PATCH"), app->tab_patch);
    load(QStringLiteral("tab_weeks.xlsx"));
    EXPECT_EQ(app->tab_patch->go_btn->text(), QStringLiteral("🚀  GO  PATCH"));
    EXPECT_TRUE(app->tab_patch->go_btn->styleSheet().contains(QStringLiteral("#d20f39")));
    app->tab_servers->_prev_week();
    EXPECT_EQ(app->tab_patch->go_btn->text(),
              QStringLiteral("👁  VUE SEULE — Patch désactivé"));
    EXPECT_TRUE(app->tab_patch->go_btn->styleSheet().contains(QStringLiteral("#45475a")));
    // The view-only week changes the button's text and colour but doesn't disable it, so code
    // behind the button can't rely on it being greyed out.
    EXPECT_TRUE(app->tab_patch->go_btn->isEnabled());
    app->tab_servers->_goto_current_week();
    EXPECT_EQ(app->tab_patch->go_btn->text(), QStringLiteral("🚀  GO  PATCH"));
}

TEST_F(ServersTab, GotoPatchBringsThePatchTabToTheFront) {
    open_window(QStringLiteral("operator1"), QStringLiteral("operator"));
    QTest::mouseClick(app->tab_servers->btn_goto_patch, Qt::LeftButton);
    EXPECT_EQ(app->nb->currentWidget(), app->tab_patch);
}

// Every cell and heading shows its whole text: the widest application of the sheet, a row
// already patched, and each status a run writes.
TEST_F(ServersTab, ColumnsAreAsWideAsTheirTexts) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_wide.xlsx"));
    ASSERT_EQ(shown(), 2);
    // Makes sure the sheet has the long "already patched" text, without which the width checks
    // would say little.
    ASSERT_EQ(column(STATUS_COLUMN).value(1), QStringLiteral("✅ DÉJÀ PATCHÉ"));
    QTreeView* tree = app->tab_servers->tree;
    const auto check_all = [&](const char* when) {
        SCOPED_TRACE(when);
        QStyleOptionViewItem option;
        option.initFrom(tree);
        // initFrom() fills in the general style data but not the view item's font, which the
        // delegate measures the text with.
        option.font = tree->font();
        for (int c = 0; c < TREE_COLUMN_COUNT; ++c) {
            // Headings are measured by the header and cells by the delegate below, so both have to
            // fit.
            EXPECT_LE(tree->header()->sectionSizeHint(c), tree->columnWidth(c)) << c;
            for (int r = 0; r < shown(); ++r) {
                const QModelIndex index = model()->index(r, c);
                EXPECT_LE(tree->itemDelegate()->sizeHint(option, index).width(),
                          tree->columnWidth(c))
                    << index.data().toString().toStdString();
            }
        }
    };
    check_all("as read");
    for (const char* status : {"IGNORE", "AUTH_KO", "OK", "—"}) {
        // Writes straight to the model, without a rebuild, so the columns must hold the text at
        // once and not only after the next refresh.
        model()->set_status(0, QString::fromUtf8(status));
        check_all(status);
    }
}

// A rebuild after the tree's font changed fits the columns to the texts as they are drawn now,
// as a fresh load of the sheet does, not as they were measured before the change.
TEST_F(ServersTab, ColumnsFollowTheTreesFont) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_wide.xlsx"));
    ASSERT_EQ(shown(), 2);
    QTreeView* tree = app->tab_servers->tree;
    const auto widths = [tree] {
        QList<int> out;
        for (int c = 0; c < TREE_COLUMN_COUNT; ++c)
            out.append(tree->columnWidth(c));
        return out;
    };
    // Widths under the starting font, the reference for both sizes below.
    const QList<int> as_loaded = widths();
    // One size larger and one smaller, so the columns have to shrink as well as grow.
    for (const char* size : {"18pt", "6pt"}) {
        SCOPED_TRACE(size);
        tree->setStyleSheet(
            QStringLiteral("QTreeView { font-size: %1; }").arg(QLatin1String(size)));
        app->tab_servers->_apply_filters();
        const QList<int> rebuilt = widths();
        // Would fail if the rebuild kept the old widths.
        EXPECT_NE(rebuilt, as_loaded);
        load(QStringLiteral("tab_wide.xlsx"));
        // The same sheet under the same font must give the same widths, whether the tree was
        // rebuilt by the filter or filled by a new load.
        EXPECT_EQ(rebuilt, widths());
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.font = tree->font();
        for (int c = 0; c < TREE_COLUMN_COUNT; ++c)
            for (int r = 0; r < shown(); ++r) {
                const QModelIndex index = model()->index(r, c);
                EXPECT_LE(tree->itemDelegate()->sizeHint(option, index).width(),
                          tree->columnWidth(c))
                    << index.data().toString().toStdString();
            }
    }
}

// The week-mode label shows whole on the screens the operators use, and the window fits them:
// 1366 x 768, 1920 x 1080 at 150 % (1280 x 720), and 1366 x 768 at 150 % (910 x 512), where the
// tab scrolls rather than cutting.
TEST_F(ServersTab, WeekModeLabelWholeOnSmallScreens) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    app->tab_servers->_prev_week();
    QLabel* label = app->tab_servers->week_mode_label;
    ASSERT_EQ(label->text(), QStringLiteral("👁 VUE SEULE (S06) — Patch désactivé"));
    for (const QSize size : {QSize(1366, 768), QSize(1280, 720), QSize(910, 512)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        root->resize(size);
        // Delivers the pending layout requests first, so the sizes read below are those after the
        // resize.
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        // A window can't be made smaller than its minimum size, so a difference here means that
        // the content asks for more room than the screen has.
        EXPECT_EQ(root->size(), size) << "the window does not fit the screen";
        EXPECT_LE(label->sizeHint().width(), label->width());
        // Compares the drawn text with the area inside the label's margins. The check above uses
        // the label's outer width.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
        if (size.width() >= 1280) { // in sight without scrolling
            // Maps the label to window coordinates, so a label that is wide enough but pushed
            // outside the window is also noticed. At 910 pixels it may be scrolled out of sight,
            // hence the condition.
            const QRect in_window(label->mapTo(root.get(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(root->rect().contains(in_window));
        }
    }
}

TEST_F(ServersTab, Screenshot) {
    open_window(QStringLiteral("admin"), QStringLiteral("admin"));
    load(QStringLiteral("tab_weeks.xlsx"));
    click_row(QStringLiteral("srv01"));
    click_row(QStringLiteral("srv04"));
    QApplication::sendPostedEvents(); // let the layouts take the new label texts
    QApplication::processEvents();
    // Renders the tab into an image, which needs no visible screen. The test checks that the
    // picture exists and can be saved, not what it shows.
    const QImage shot = app->tab_servers->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(test_binary_dir() + QStringLiteral("/servers_tab.png")));
}

} // namespace
