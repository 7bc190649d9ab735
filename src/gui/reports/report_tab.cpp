// The report tab: six counters, one table row per server of the last run and a short
// fixed-width text report, and the buttons that export them. The figures, rows and lines come
// from core/reports; this file only shows and exports them.
#include <QBrush>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/clock.h"
#include "core/base/settings.h"
#include "core/journal/journal_texts.h"
#include "core/reports/report_exports.h"
#include "core/reports/report_model.h"
#include "core/workbook/workbook_selection.h"
#include "gui/desk/desk.h"
#include "gui/journal/journal_desk.h"
#include "gui/reports/report_tab.h"
#include "gui/reports/run_chooser.h"
#include "gui/reports/weeks_view.h"
#include "gui/widgets/export_outcome.h"
#include "gui/widgets/fit_columns.h"
#include "gui/widgets/style.h"

namespace {

constexpr char TEXT_BG[] = "#11111b";
constexpr int TABLE_ROWS_HIGH = 14;
constexpr int TABLE_ROW_PX = 22;
constexpr int TEXT_LINES_HIGH = 6;

// `key` ties three places together: make_card() puts it in the frame's object name, build() files
// the value label under it in `report_cards`, and _generate_report() finds the label by it. A key
// renamed here alone leaves its card at the dash.
struct Card {
    const char* key;
    const char* caption;
    const char* bg;
    const char* fg;
};
const Card CARDS[] = {
    {"total", "Total traités", "#313244", FG},      {"ok", "Connexion OK", "#1a4a2e", GREEN},
    {"patched", "Patchés", "#1a4a2e", GREEN},       {"uptodate", "Déjà à jour", "#2a2a3e", ACCENT},
    {"reboot", "Reboot requis", "#4a3000", YELLOW}, {"ko", "KO / Auth", "#4a1a1a", RED},
};

struct Column {
    const char* heading;
    int width;
    bool centred;
};
// Cells are filled by position, so the values of report_row() must come in this order. `centred`
// applies to the heading and to the rows alike.
const Column COLUMNS[] = {
    {"Serveur", 200, false}, {"Env", 80, true},      {"Domaine", 100, true},
    {"Accord", 70, true},    {"Snapshot", 80, true}, {"Connexion", 90, true},
    {"Patch", 100, true},    {"Reboot", 70, true},   {"Detail packages", 280, false},
};
constexpr int COLUMN_COUNT = static_cast<int>(std::size(COLUMNS));
// Nine entries make COLUMN_COUNT 9 and this index 8; the columns about what came after the run
// start at 9. The detail has to stay last in COLUMNS, or this index names another column.
constexpr int DETAIL_COLUMN = COLUMN_COUNT - 1;
// After the run's own columns, on screen only: what happened to each server after its run.
constexpr int POST_COLUMN_WIDTH = 90;

struct RowColours {
    const char* fg;
    const char* bg; // null: the table's own background
};
// Only "patched" and "reboot" rows have a background of their own. A tag not named here falls
// through to the plain green of "ok", so a new tag that means trouble needs its own branch.
RowColours row_colours(const QString& tag) {
    if (tag == QLatin1String("ko"))
        return {RED, nullptr};
    if (tag == QLatin1String("patched"))
        return {GREEN, "#1a2e1a"};
    if (tag == QLatin1String("reboot"))
        return {YELLOW, "#2e2a00"};
    if (tag == QLatin1String("uptodate"))
        return {ACCENT, nullptr};
    return {GREEN, nullptr}; // "ok"
}

// Starts from the accent colour and lets a known tag replace it, so a line with an unknown tag is
// still written, in accent at 8 points.
QTextCharFormat line_format(const QString& tag) {
    QTextCharFormat f;
    f.setFontFamilies({font_family()});
    const char* colour = ACCENT;
    if (tag == QLatin1String("title"))
        colour = CMD_FG;
    else if (tag == QLatin1String("ok"))
        colour = GREEN;
    else if (tag == QLatin1String("ko"))
        colour = RED;
    else if (tag == QLatin1String("warn"))
        colour = YELLOW;
    const bool title = tag == QLatin1String("title");
    f.setForeground(QColor(QLatin1String(colour)));
    f.setFontPointSize(title ? 9 : 8);
    f.setFontWeight(title ? QFont::Bold : QFont::Normal);
    return f;
}

// `apart`, when given, receives a line under the caption for what the card's figure leaves out;
// hidden until there is something to say.
QWidget* make_card(const Card& card, QLabel** value, QLabel** apart = nullptr) {
    // Made without a parent: the card goes into a layout in build(), and the widget that layout
    // ends up on takes ownership.
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("report_card_%1").arg(QLatin1String(card.key)));
    // The selector names this one frame. A bare "QFrame" rule would also reach the labels inside,
    // as QLabel derives from QFrame.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; }")
                             .arg(frame->objectName(), QLatin1String(card.bg)));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    *value = make_label(QStringLiteral("—"), card.fg, 24, true, card.bg);
    (*value)->setAlignment(Qt::AlignCenter);
    auto* caption = make_label(QString::fromUtf8(card.caption), card.fg, 9, false, card.bg);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(*value);
    column->addWidget(caption);
    if (apart) {
        *apart = make_label(QString(), card.fg, 9, true, card.bg);
        (*apart)->setObjectName(QStringLiteral("report_apart"));
        (*apart)->setAlignment(Qt::AlignCenter);
        (*apart)->hide();
        column->addWidget(*apart);
    }
    return frame;
}

} // namespace

// Makes no widgets; build() does. show_weeks() and weeks_shown() test `pages` for that reason.
ReportTab::ReportTab(const Pieces& pieces, const Desk& desk, WorkbookSelection& workbook,
                     QWidget* parent)
    : QFrame(parent), settings_(pieces.settings), results_(pieces.results), clock_(pieces.clock),
      current_user_(pieces.current_user), running_(pieces.running), desk_(desk),
      workbook_(workbook) {
    setObjectName(QStringLiteral("tab_frame"));
}

ReportTab::~ReportTab() = default;

// Builds from top to bottom: header with its buttons, the run chooser's controls, then the two
// stacked pages. The button handlers use `chooser`, `pages` and `weeks`, which are created further
// down; this works because a handler runs only on a click, after build() has returned.
void ReportTab::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("report_header"));
    header->setStyleSheet(
        QStringLiteral("QFrame#report_header { background: %1; }").arg(QLatin1String(BTN)));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(10, 6, 10, 6);
    header_row->addWidget(make_label(QStringLiteral("RAPPORT DE PATCHING"), ACCENT, 11, true, BTN));
    header_row->addSpacing(16);
    report_page_button = make_button(QStringLiteral("Rapport"), BG2, FG, 10);
    report_page_button->setObjectName(QStringLiteral("report_page_button"));
    weeks_page_button = make_button(QStringLiteral("Semaines"), BG2, FG, 10);
    weeks_page_button->setObjectName(QStringLiteral("weeks_page_button"));
    header_row->addWidget(report_page_button);
    header_row->addSpacing(4);
    header_row->addWidget(weeks_page_button);
    connect(report_page_button, &QPushButton::clicked, this, [this] { show_weeks(false); });
    connect(weeks_page_button, &QPushButton::clicked, this, [this] { show_weeks(true); });
    header_row->addStretch(1);
    auto* generate = make_button(QStringLiteral("Generer"), CONFIRM_BTN, BUTTON_TEXT, 10, true);
    auto* csv = make_button(QStringLiteral("CSV"), BG2, FG, 10);
    auto* wiki = make_button(QStringLiteral("DokuWiki"), BG2, FG, 10);
    png_button = make_button(QStringLiteral("PNG"), BG2, FG, 10);
    png_button->setObjectName(QStringLiteral("weeks_png_button"));
    // Goes back to the report page first, so that the new report is not drawn behind the weeks.
    connect(generate, &QPushButton::clicked, this, [this] {
        show_weeks(false);
        _generate_report();
    });
    connect(csv, &QPushButton::clicked, this, [this] { _export_csv(); });
    connect(wiki, &QPushButton::clicked, this, [this] { _export_dokuwiki(); });
    connect(png_button, &QPushButton::clicked, this, [this] { _export_png(); });
    for (QPushButton* b : {generate, csv, wiki, png_button}) {
        header_row->addSpacing(6);
        header_row->addWidget(b);
    }
    outer->addWidget(header);
    chooser =
        std::make_unique<RunChooser>(desk_.journal, current_user_, running_, clock_, &desk_.team);
    // Choosing a run redraws the whole report; _generate_report() asks the chooser again for the
    // run, so nothing has to be passed along here.
    connect(chooser.get(), &RunChooser::run_shown, this, [this] {
        show_weeks(false);
        _generate_report();
    });
    // An interrupted run only brings the tab forward, and the report is not generated anew.
    // `show_me` may be unset, hence the test.
    connect(chooser.get(), &RunChooser::interrupted_run_shown, this, [this] {
        if (show_me)
            show_me();
    });
    chooser->add_report_controls(outer);

    pages = new QStackedWidget;
    pages->setObjectName(QStringLiteral("report_pages"));
    auto* report_page = new QWidget;
    report_page->setObjectName(QStringLiteral("report_page"));
    auto* report_column = new QVBoxLayout(report_page);
    report_column->setContentsMargins(0, 0, 0, 0);
    report_column->setSpacing(6);
    pages->addWidget(report_page);
    weeks = new WeeksView(clock_, desk_);
    // A click on a week hands its Monday and label to the chooser, which narrows its runs to that
    // week.
    weeks->week_clicked = [this](const QDate& monday, const QString& label) {
        chooser->filter_week(monday, label);
    };
    // Added second, so the weeks are page 1 and the report page 0; show_weeks() switches by these
    // numbers.
    pages->addWidget(weeks);
    outer->addWidget(pages, 1);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(6);
    // Each value label is kept under its card's key so that later reports can change the figure
    // without rebuilding the card. Only the "ko" card gets the extra line, whose label is kept in
    // `report_apart`.
    for (const Card& card : CARDS) {
        QLabel* value = nullptr;
        // The blocked servers are told beside the failures, not among them.
        const bool ko = qstrcmp(card.key, "ko") == 0;
        cards->addWidget(make_card(card, &value, ko ? &report_apart : nullptr), 1);
        report_cards.insert(QLatin1String(card.key), value);
    }
    report_column->addLayout(cards);

    report_column->addWidget(make_label(QStringLiteral("DETAIL PAR SERVEUR"), ACCENT, 10, true));
    report_tree = new QTreeWidget;
    report_tree->setObjectName(QStringLiteral("report_tree"));
    // The number of extra columns is taken from the headings, not written here, so a heading added
    // there widens the table. Values must then follow in the same order, as post_column_values()
    // is laid out by position too.
    const QStringList post_headings = post_column_headings();
    report_tree->setColumnCount(COLUMN_COUNT + static_cast<int>(post_headings.size()));
    report_tree->setRootIsDecorated(false);
    report_tree->setItemsExpandable(false);
    report_tree->setUniformRowHeights(true);
    report_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    report_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    report_tree->header()->setStretchLastSection(false);
    report_tree->header()->setSectionsMovable(false);
    report_tree->setFont(ui_font(9));
    auto* heading = new QTreeWidgetItem;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        heading->setText(c, QString::fromUtf8(COLUMNS[c].heading));
        heading->setTextAlignment(c, COLUMNS[c].centred ? Qt::AlignCenter
                                                        : Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (int c = 0; c < post_headings.size(); ++c) {
        heading->setText(COLUMN_COUNT + c, post_headings.at(c));
        heading->setTextAlignment(COLUMN_COUNT + c, Qt::AlignCenter);
    }
    // The header item goes in complete, with its texts and alignments for both groups of columns,
    // before the widths are set and fit_columns() measures the headings.
    report_tree->setHeaderItem(heading);
    for (int c = 0; c < COLUMN_COUNT; ++c)
        report_tree->setColumnWidth(c, COLUMNS[c].width);
    for (int c = 0; c < post_headings.size(); ++c)
        report_tree->setColumnWidth(COLUMN_COUNT + c, POST_COLUMN_WIDTH);
    report_column->addWidget(report_tree, 1);
    // The widths above, or more where a heading would be cut ("Verification", "Reboot lance").
    fit_columns(report_tree);
    // The viewport is watched rather than the table, because its width is what the columns share:
    // it also changes when the vertical scroll bar appears while the table keeps its size.
    report_tree->viewport()->installEventFilter(this);
    // Room for 14 rows of 22 pixels, 308 in all, plus the header.
    report_tree->setMinimumHeight(TABLE_ROWS_HIGH * TABLE_ROW_PX +
                                  report_tree->header()->sizeHint().height());

    report_column->addWidget(make_label(QStringLiteral("LOG BRUT"), MUTED, 10));
    report_text = new QTextEdit;
    report_text->setObjectName(QStringLiteral("report_text"));
    report_text->setReadOnly(true);
    report_text->setLineWrapMode(QTextEdit::NoWrap);
    report_text->setFont(ui_font(8));
    report_text->setStyleSheet(
        QStringLiteral("QTextEdit { background: %1; color: %2; border: none; }")
            .arg(QLatin1String(TEXT_BG), QLatin1String(FG)));
    // Six text lines plus the frame on both sides and a small margin. The height is fixed, so the
    // table takes the remaining space and a longer text scrolls.
    report_text->setFixedHeight(QFontMetrics(report_text->font()).lineSpacing() * TEXT_LINES_HIGH +
                                2 * report_text->frameWidth() + 8);
    report_column->addWidget(report_text);
    // Comes last: it touches the stack, the PNG button and both page buttons, which must all exist
    // by now.
    show_weeks(false);
}

// Switches the page, the PNG button and the look of the two page buttons together, so they cannot
// disagree. "PNG" is visible on the weeks' page only, as it draws that page. Before build() the
// call does nothing.
void ReportTab::show_weeks(bool on) {
    if (!pages)
        return;
    pages->setCurrentIndex(on ? 1 : 0);
    png_button->setVisible(on);
    // The page on display stands out.
    report_page_button->setStyleSheet(button_style_sheet(on ? BG2 : ACCENT, on ? FG : BG, 10, !on));
    weeks_page_button->setStyleSheet(button_style_sheet(on ? ACCENT : BG2, on ? BG : FG, 10, on));
}

bool ReportTab::weeks_shown() const {
    return pages && pages->currentWidget() == weeks;
}

// Describes the session's own run first and lets the chooser put a past run in its place. The
// report, the exports and the refresh of the last columns all get their run here, so they agree on
// what is on display.
ShownRun ReportTab::shown_report_run() const {
    ShownRun session{results_, clock_.week_number(), workbook_.excel_path_text(),
                     settings_.text(QStringLiteral("patcher"))};
    return chooser ? chooser->shown_run(std::move(session)) : session;
}

// Fills the cards, the table and the text from one ShownRun taken at the start, so the three
// cannot show different runs. With no results it warns and returns before touching a widget, which
// leaves the earlier report on screen.
void ReportTab::_generate_report() {
    const ShownRun shown = shown_report_run();
    const ResultList& results = shown.results;
    if (results.isEmpty()) {
        QMessageBox::warning(desk_.window, QStringLiteral("Attention"),
                             QStringLiteral("Aucun résultat de patch disponible."));
        return;
    }
    const QDateTime now = clock_.report_now();
    const int week = shown.week;

    const ReportCounters c = count_report(results);
    const std::pair<const char*, int> figures[] = {{"total", c.total},     {"ok", c.ok},
                                                   {"patched", c.patched}, {"uptodate", c.uptodate},
                                                   {"reboot", c.reboot},   {"ko", c.ko}};
    // A figure whose key has no card is passed over: value() then returns null. With 12 servers
    // treated, "total" finds its label and shows 12.
    for (const auto& [key, n] : figures)
        if (QLabel* card = report_cards.value(QLatin1String(key)))
            card->setText(QString::number(n));
    // The line disappears again when a later report has nothing to set apart.
    if (report_apart) {
        report_apart->setText(apart_counts_text(c));
        report_apart->setVisible(!report_apart->text().isEmpty());
    }

    if (report_tree) {
        report_tree->clear();
        QList<QTreeWidgetItem*> items;
        // One entry per result, in the same order, since the loop below reads both lists at index
        // i. Without a chooser the list holds as many default entries, so at(i) stays in range.
        const QList<PostOutcomes> outcomes =
            chooser ? chooser->shown_outcomes(results) : QList<PostOutcomes>(results.size());
        for (int i = 0; i < results.size(); ++i) {
            const ReportRow row = report_row(results.at(i));
            // The run's values fill columns 0 to 8 and the later outcomes follow from 9.
            // refresh_post_columns() overwrites cells by that same offset.
            auto* item = new QTreeWidgetItem(row.values + post_column_values(outcomes.at(i)));
            // The column shows the detail's beginning; its tooltip the whole of it.
            item->setToolTip(DETAIL_COLUMN, results.at(i).patch_detail);
            item->setData(0, Qt::UserRole, row.tag);
            const RowColours colours = row_colours(row.tag);
            for (int col = 0; col < item->columnCount(); ++col) {
                // The order of the test matters: columns from COLUMN_COUNT on have no entry in
                // COLUMNS, and the first half keeps them from being looked up there.
                const bool centred = col >= COLUMN_COUNT || COLUMNS[col].centred;
                item->setTextAlignment(col, centred ? Qt::AlignCenter
                                                    : Qt::AlignLeft | Qt::AlignVCenter);
                item->setForeground(col, QBrush(QColor(QLatin1String(colours.fg))));
                if (colours.bg)
                    item->setBackground(col, QBrush(QColor(QLatin1String(colours.bg))));
            }
            items << item;
        }
        report_tree->addTopLevelItems(items);
        // Only now, with the rows in the table, can the longest detail be measured.
        fit_detail_column();
    }

    if (report_text) {
        report_text->setReadOnly(false);
        report_text->clear();
        QTextCursor cursor(report_text->document());
        // One edit: the document lays itself out once, not after every line.
        cursor.beginEditBlock();
        const ReportHeading heading{week, now, shown.workbook, shown.patcher, shown.dry_run};
        for (const ReportLine& line : report_lines(results, heading))
            cursor.insertText(line.text + QLatin1Char('\n'), line_format(line.tag));
        cursor.endEditBlock();
        report_text->setReadOnly(true);
    }
}

// Resizing is only observed: the event is always passed on to the base class, so the viewport
// still handles it.
bool ReportTab::eventFilter(QObject* watched, QEvent* event) {
    if (report_tree && watched == report_tree->viewport() && event->type() == QEvent::Resize)
        fit_detail_column();
    return QFrame::eventFilter(watched, event);
}

// "Detail packages" takes the width the other columns leave free, and never less than its
// longest text needs: with free width to the right nothing is cut, and on a narrow screen the
// table scrolls sideways rather than cut a detail.
void ReportTab::fit_detail_column() {
    QTreeWidget* t = report_tree;
    int others = 0;
    for (int c = 0; c < t->columnCount(); ++c)
        if (c != DETAIL_COLUMN && !t->isColumnHidden(c))
            others += t->columnWidth(c);
    // Largest of three: the column's own 280, the longest text, and the free space. If the other
    // columns take 1000 and the longest text 350, a viewport of 1500 gives 500; one of 1200 leaves
    // 200, so the column gets 350 and the table scrolls by 150. The cast is needed because
    // QTreeView makes sizeHintForColumn() protected, while the base class has it public.
    const int width =
        std::max({COLUMNS[DETAIL_COLUMN].width,
                  static_cast<const QAbstractItemView*>(t)->sizeHintForColumn(DETAIL_COLUMN),
                  t->viewport()->width() - others});
    // A new width can bring or remove the horizontal scroll bar, which resizes the viewport and
    // leads back here through eventFilter(). Setting only a changed width ends that round.
    if (t->columnWidth(DETAIL_COLUMN) != width)
        t->setColumnWidth(DETAIL_COLUMN, width);
}

void ReportTab::_show_run_report() {
    // At once: a tab switch that came a moment after the summary box closed would take the
    // operator's next click.
    show_weeks(false);
    // The report is filled before the tab comes forward. With no results the warning box appears
    // first, and the tab is still shown once it is closed.
    _generate_report();
    if (show_me)
        show_me();
}

// Updates only the columns after the run's own, in the rows already there, so the operator keeps
// selection and scroll position. It does nothing before a first report or when the chooser's
// reload returns false.
void ReportTab::refresh_post_columns() {
    QTreeWidget* table = report_tree;
    if (!table || table->topLevelItemCount() == 0 || !chooser)
        return;
    if (!chooser->reload_past_entries()) // outcomes may have come since
        return;
    const ResultList shown = shown_report_run().results;
    // Rows and outcomes are paired by position, so their numbers must match before anything is
    // written.
    if (shown.size() != table->topLevelItemCount())
        return; // the table shows an earlier report; the next one brings its own columns
    const QList<PostOutcomes> outcomes = chooser->shown_outcomes(shown);
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QStringList values = post_column_values(outcomes.at(i));
        // Value c belongs in column 9 + c; the run's own cells, row colours and tooltips stay as
        // they are.
        for (int c = 0; c < values.size(); ++c)
            table->topLevelItem(i)->setText(COLUMN_COUNT + c, values.at(c));
    }
}

// ---- the "CSV", "DokuWiki" and "PNG" buttons: the files are written by core/reports; here the
// folder, the names and the time are picked, and the operator is told how it went ----

namespace {

void tell_outcome(QWidget* parent, const QString& title, const ExportOutcome& out) {
    tell_export_outcome(parent, title, out.path, out.error, out.kept);
}

// True means the caller must stop: the list was empty and the operator has been told. An empty run
// therefore never reaches write_export().
bool refuse_empty(QWidget* parent, const ResultList& results) {
    if (!results.isEmpty())
        return false;
    QMessageBox::warning(parent, QStringLiteral("Attention"), QStringLiteral("Aucun résultat."));
    return true;
}

} // namespace

// "CSV" and "DokuWiki" export the run on display in the report tab: the last run unless a past
// one was chosen. On the weeks' page, "CSV" exports its table instead.
void ReportTab::_export_csv() {
    // Has to come before the check for results: the weeks' table does not depend on the run on
    // display and can be exported when that run is empty.
    if (weeks_shown()) {
        tell_outcome(desk_.window, QStringLiteral("Export CSV"),
                     weeks->export_csv(export_folder(QDir::homePath())));
        return;
    }
    const ShownRun shown = shown_report_run();
    if (refuse_empty(desk_.window, shown.results))
        return;
    // The dry-run flag goes into the name as well as the week and the time.
    const QString name = csv_file_name(shown.week, clock_.report_now(), shown.dry_run);
    tell_outcome(desk_.window, QStringLiteral("Export CSV"),
                 write_export(export_folder(QDir::homePath()), name, results_csv(shown.results)));
}

void ReportTab::_export_dokuwiki() {
    const ShownRun shown = shown_report_run();
    if (refuse_empty(desk_.window, shown.results))
        return;
    // The clock is read once, so the file name and the page inside carry the same time.
    const QDateTime now = clock_.report_now();
    tell_outcome(desk_.window, QStringLiteral("Export DokuWiki"),
                 write_export(export_folder(QDir::homePath()), wiki_file_name(shown.week, now),
                              wiki_page(shown.results, shown.week, now, shown.dry_run)));
}

void ReportTab::_export_png() {
    if (!weeks)
        return;
    tell_outcome(desk_.window, QStringLiteral("Export PNG"),
                 weeks->export_png(export_folder(QDir::homePath())));
}
