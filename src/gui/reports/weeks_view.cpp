// The weeks page of the report tab. The figures come from reports/week_stats; this file only
// shows them, as a stacked bar chart of the chart library and a table, and writes the exports.
#include "gui/reports/weeks_view.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QPixmap>
#include <QShowEvent>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <optional>

#include "core/base/clock.h"
#include "core/journal/run_journal.h"
#include "core/team/team_journal.h"
#include "core/team/team_read_later.h"
#include "core/team/team_week_source.h"
#include "gui/desk/desk.h"
#include "gui/journal/journal_desk.h"
#include "gui/journal/week_timeline.h"
#include "gui/team/team_desk.h"
#include "gui/widgets/fit_columns.h"
#include "gui/widgets/style.h"

namespace {

// Must be one of WEEK_SPANS: findData would otherwise give -1, leaving the box without a choice
// and span() at 0.
constexpr int DEFAULT_SPAN = 12;
constexpr int CHART_MIN_HEIGHT = 240;
constexpr int TABLE_ROWS_HIGH = 5;
constexpr int TABLE_ROW_PX = 20;
// Beyond this many bars the week labels stand upright.
constexpr int FLAT_LABELS_MAX = 26;
const char HOVER_HINT[] =
    "Survoler une barre pour ses chiffres ; cliquer dessus pour lister les runs de sa semaine.";

QString day_text(const QDate& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// The category of a week on the chart's axis; the current week in brackets.
QString category(const WeekRow& row, bool current) {
    // Used for both the axis and the table, so that a week bears the same name in each: "S10", or
    // "[S10]" while it is the current one.
    return current ? QStringLiteral("[%1]").arg(week_label(row)) : week_label(row);
}

} // namespace

// The widgets are built before the signals are connected, as a refresh writes to the chart, the
// line and the table.
WeeksView::WeeksView(const Clock& clock, const Desk& desk, QWidget* parent)
    : QFrame(parent), clock_(clock), desk_(desk) {
    setObjectName(QStringLiteral("weeks_view"));
    build();
    // While the page is hidden, changes only mark it stale: ten changes cost one refresh, made by
    // showEvent.
    const auto changed = [this] {
        if (isVisible())
            refresh();
        else
            stale_ = true;
    };
    connect(&desk_.journal, &JournalDesk::runs_changed, this, changed);
    connect(&desk_.journal, &JournalDesk::run_opened, this, changed);
    connect(&desk_.team, &TeamDesk::parts_changed, this, changed);
}

// Catches up on what changed while the page was hidden; without a change, the figures on display
// are kept.
void WeeksView::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The headings whole in the window's own fonts, known once it is styled.
    fit_columns(table);
    if (stale_)
        refresh();
}

WeeksView::~WeeksView() = default;

// Lays out the span box, the chart, the hover line and the table from top to bottom. It reads no
// figures: show_rows fills in the categories, bars and rows later.
void WeeksView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->addWidget(make_label(QStringLiteral("PATCHING PAR SEMAINE"), ACCENT, 10, true));
    top->addStretch(1);
    top->addWidget(make_label(QStringLiteral("Afficher :"), FG, 9));
    span_box = new QComboBox;
    span_box->setObjectName(QStringLiteral("weeks_span"));
    span_box->setFont(ui_font(9));
    for (int weeks : WEEK_SPANS)
        span_box->addItem(QStringLiteral("%1 semaines").arg(weeks), weeks);
    // Chosen before the connection below: a refresh at this point would reach a chart and a table
    // not yet created.
    span_box->setCurrentIndex(span_box->findData(DEFAULT_SPAN));
    top->addWidget(span_box);
    column->addLayout(top);
    connect(span_box, &QComboBox::currentIndexChanged, this, [this] { refresh(); });

    chart_ = new QChart;
    chart_->setBackgroundBrush(QColor(QLatin1String(BG)));
    chart_->setBackgroundPen(QPen(QColor(QLatin1String(BTN))));
    chart_->setBackgroundRoundness(0);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->legend()->setLabelColor(QColor(QLatin1String(FG)));
    chart_->legend()->setFont(ui_font(9));
    // The title says what the chart shows, on screen and in its image.
    chart_->setTitleBrush(QColor(QLatin1String(FG)));
    chart_->setTitleFont(ui_font(10, true));

    series = new QStackedBarSeries;
    series->setBarWidth(0.7);
    // One bar set per outcome, in the order of WEEK_OUTCOMES. show_rows finds a set by the
    // outcome's enum value, so that order and the enum's must stay the same.
    for (WeekOutcome o : WEEK_OUTCOMES) {
        auto* set = new QBarSet(week_outcome_caption(o));
        const QColor colour(QLatin1String(week_outcome_colour(o)));
        set->setColor(colour);
        set->setBorderColor(colour.darker(130));
        series->append(set);
    }
    // The chart takes ownership of the series, as it does of the axes below; the view then owns
    // the chart.
    chart_->addSeries(series);
    // The index given by the chart is the bar's place, which is also the week's place in rows_;
    // which outcome was hit does not matter.
    connect(series, &QStackedBarSeries::hovered, this,
            [this](bool on, int index, QBarSet*) { hovered(on, index); });
    connect(series, &QStackedBarSeries::clicked, this,
            [this](int index, QBarSet*) { click_bar(index); });

    auto* x = new QBarCategoryAxis;
    auto* y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTitleText(QStringLiteral("Serveurs"));
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(x), static_cast<QAbstractAxis*>(y)}) {
        axis->setLabelsColor(QColor(QLatin1String(FG)));
        axis->setLabelsFont(ui_font(8));
        axis->setLinePenColor(QColor(QLatin1String(MUTED)));
        axis->setGridLineColor(QColor(QLatin1String(BTN)));
        axis->setTitleBrush(QColor(QLatin1String(FG)));
        axis->setTitleFont(ui_font(9));
    }
    x->setGridLineVisible(false);
    // Both axes must belong to the chart before the series is attached to them, or the bars would
    // not follow their ranges.
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);

    chart_view = new QChartView(chart_);
    chart_view->setObjectName(QStringLiteral("weeks_chart"));
    chart_view->setRenderHint(QPainter::Antialiasing);
    chart_view->setMinimumHeight(CHART_MIN_HEIGHT);
    chart_view->setStyleSheet(
        QStringLiteral("QGraphicsView { background: %1; border: none; }").arg(QLatin1String(BG)));
    column->addWidget(chart_view, 3);

    hover_line = make_label(QString::fromUtf8(HOVER_HINT), MUTED, 9);
    hover_line->setObjectName(QStringLiteral("weeks_hover_line"));
    // Lets the operator select the figures with the mouse and copy them.
    hover_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(hover_line);

    table = new QTreeWidget;
    table->setObjectName(QStringLiteral("weeks_table"));
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    table->setUniformRowHeights(true);
    table->setFont(ui_font(9));
    // Three fixed columns, one per outcome, then the total. show_rows builds its cells in this
    // order and colours from column 3 on, so a column added in front must be counted there too.
    QStringList headings{QStringLiteral("Semaine"), QStringLiteral("Du"), QStringLiteral("Au")};
    for (WeekOutcome o : WEEK_OUTCOMES)
        headings << week_outcome_caption(o);
    headings << QStringLiteral("Total");
    table->setHeaderLabels(headings);
    table->header()->setStretchLastSection(false);
    for (int c = 0; c < headings.size(); ++c) {
        // Starting widths, narrower for the week and the total; fit_columns adjusts them next and
        // again at each showing.
        table->setColumnWidth(c, c == 0 || c == headings.size() - 1 ? 80 : 110);
        table->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
    fit_columns(table);
    // Room for five rows of 20 pixels, 100 in all, plus the header.
    table->setMinimumHeight(TABLE_ROWS_HIGH * TABLE_ROW_PX + table->header()->sizeHint().height());
    column->addWidget(table, 2);
}

// Taken from the item's data, not from its caption.
int WeeksView::span() const {
    return span_box->currentData().toInt();
}

// A count the box does not offer is ignored and the present span stays.
void WeeksView::set_span(int weeks) {
    const int index = span_box->findData(weeks);
    if (index >= 0)
        span_box->setCurrentIndex(index); // refreshes when it changes
}

// Draws this desk's weeks at once, or asks for the team's and returns: the earlier bars and rows
// stay in place until the answer comes.
void WeeksView::refresh() {
    stale_ = false;
    // With a team journal set, every desk's runs the account may see, read away from the UI
    // thread; this desk's alone when the team's database cannot be read, with a line saying so.
    const std::shared_ptr<TeamJournal> team = desk_.team.on() ? desk_.team.reader() : nullptr;
    // Raised on the local path too, so that a team answer asked for earlier cannot overwrite the
    // local weeks.
    const int generation = ++generation_;
    if (!team) {
        show_local(QString());
        return;
    }
    hover_line->setText(QStringLiteral("chargement…"));
    hover_line->setStyleSheet(label_style_sheet(MUTED, 9));
    // Owner, time and span are read here, on the UI thread, and copied into the job, which then
    // does not touch the clock, the desk or the span box.
    const std::optional<QString> owner = desk_.journal.visible_owner_();
    const QDateTime now = clock_.report_now();
    const int weeks = span();
    ++team_reads_;
    read_team_later<QList<WeekRow>>(
        this,
        [team, owner, now, weeks] {
            TeamWeekSource source(team);
            // The clock given to the statistics returns the moment of the request, however long
            // the read takes.
            return WeekStats(source, owner, [now] { return now; }).rows(weeks);
        },
        [this, generation](std::optional<QList<WeekRow>> rows, const QString& error) {
            // Every answer counts down, dropped or not, to match the increment made with its
            // request.
            --team_reads_;
            if (generation != generation_)
                return; // a later refresh is on its way
            if (!rows) {
                show_local(QStringLiteral("Journal d'équipe illisible, semaines de ce poste "
                                          "seulement : %1")
                               .arg(error));
                return;
            }
            rows_ = std::move(*rows);
            error_.clear();
            show_rows(true);
        });
}

// Draws the weeks of this desk's journal, with the reason the team's are not there, if any. The
// rows are cleared first, so a journal that cannot be read leaves an empty chart and its error,
// not older figures.
void WeeksView::show_local(const QString& team_error) {
    rows_.clear();
    error_.clear();
    const auto now = [this] { return clock_.report_now(); };
    RunJournal* store = desk_.journal.store();
    if (!store) {
        error_ = desk_.journal.open_error();
    } else {
        try {
            JournalWeekSource source(*store);
            const WeekStats stats(source, desk_.journal.visible_owner_(), now);
            rows_ = stats.rows(span());
            // Set once the rows are there. If the local read throws instead, its own error is
            // shown and not the team's.
            error_ = team_error;
        } catch (const JournalError& e) {
            error_ = QString::fromUtf8(e.what());
        }
    }
    show_rows(false);
}

// Puts rows_ and error_ into the title, chart, line and table. The last row is taken to be the
// current week; the flag affects the title alone.
void WeeksView::show_rows(bool team) {
    chart_->setTitle(weeks_chart_title(rows_, team));
    const int n = static_cast<int>(rows_.size());
    QStringList categories;
    int highest = 0;
    for (int i = 0; i < n; ++i) {
        categories << category(rows_[i], i == n - 1);
        highest = std::max(highest, rows_[i].total());
    }
    const QList<QBarSet*> sets = series->barSets();
    for (WeekOutcome o : WEEK_OUTCOMES) {
        QBarSet* set = sets.at(static_cast<int>(o));
        QList<qreal> values;
        values.reserve(n);
        for (const WeekRow& row : rows_)
            values << row.count(o);
        // The sets are emptied and filled again, not replaced, which keeps their colours, legend
        // entries and connections.
        set->remove(0, set->count());
        set->append(values);
    }
    // The cast relies on build, which adds one axis along the bottom, of categories, and one on
    // the left, of values.
    auto* x = static_cast<QBarCategoryAxis*>(chart_->axes(Qt::Horizontal).value(0));
    x->setCategories(categories);
    // 26 weeks still have flat labels; 27 turn them upright.
    x->setLabelsAngle(n > FLAT_LABELS_MAX ? -90 : 0);
    auto* y = static_cast<QValueAxis*>(chart_->axes(Qt::Vertical).value(0));
    // At least 4, so that weeks without a server do not give an axis from 0 to 0, and low counts
    // do not put ticks on fractions the whole-number labels would show alike.
    y->setRange(0, std::max(highest, 4));
    y->applyNiceNumbers();

    // An error may come with rows: when the team's database fails, this desk's weeks are drawn
    // under the message.
    if (!error_.isEmpty()) {
        hover_line->setText(error_);
        hover_line->setStyleSheet(label_style_sheet(RED, 9));
    } else {
        hover_line->setText(QString::fromUtf8(HOVER_HINT));
        hover_line->setStyleSheet(label_style_sheet(MUTED, 9));
    }

    table->clear();
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < n; ++i) {
        const WeekRow& row = rows_[i];
        QStringList values{category(row, i == n - 1), day_text(row.monday),
                           day_text(row.monday.addDays(6))};
        for (WeekOutcome o : WEEK_OUTCOMES)
            values << QString::number(row.count(o));
        values << QString::number(row.total());
        auto* item = new QTreeWidgetItem(values);
        for (int c = 0; c < item->columnCount(); ++c)
            item->setTextAlignment(c, Qt::AlignCenter);
        // Only counts above zero take the outcome's colour. The outcome of enum value 0 stands in
        // column 3, after the week and its two dates.
        for (WeekOutcome o : WEEK_OUTCOMES)
            if (row.count(o) > 0)
                item->setForeground(3 + static_cast<int>(o),
                                    QColor(QLatin1String(week_outcome_colour(o))));
        if (i == n - 1) {
            QFont bold = table->font();
            bold.setBold(true);
            for (int c = 0; c < item->columnCount(); ++c)
                item->setFont(c, bold);
        }
        items << item;
    }
    table->addTopLevelItems(items);
    // last() must not be called on an empty list, which is what an unreadable journal gives.
    if (!items.isEmpty())
        table->scrollToItem(items.last());
}

// For a current week S10 of 2026 the text begins "S10 2026 (du 02/03/2026 au 08/03/2026), en cours
// : ", then come the counts by outcome and the total. An index outside rows_ gives an empty text.
QString WeeksView::bar_text(int index) const {
    if (index < 0 || index >= rows_.size())
        return QString();
    const WeekRow& row = rows_[index];
    QStringList parts;
    for (WeekOutcome o : WEEK_OUTCOMES)
        parts << QStringLiteral("%1 %2").arg(week_outcome_caption(o)).arg(row.count(o));
    QString head = QStringLiteral("%1 %2 (du %3 au %4)")
                       .arg(week_label(row))
                       .arg(row.year)
                       .arg(day_text(row.monday), day_text(row.monday.addDays(6)));
    if (index == rows_.size() - 1)
        head += QStringLiteral(", en cours");
    return QStringLiteral("%1 : %2 ; total %3")
        .arg(head, parts.join(QStringLiteral(", ")))
        .arg(row.total());
}

void WeeksView::hovered(bool on, int index) {
    if (!on) {
        // Goes back to what show_rows had put there, the error first. The style is not touched by
        // hovering, so an error is still red afterwards.
        hover_line->setText(error_.isEmpty() ? QString::fromUtf8(HOVER_HINT) : error_);
        QToolTip::hideText();
        return;
    }
    const QString text = bar_text(index);
    hover_line->setText(text);
    // The tooltip breaks the line at " : ", which puts the week above its figures.
    QToolTip::showText(QCursor::pos(), text.split(QStringLiteral(" : ")).join(QLatin1Char('\n')),
                       chart_view);
}

// Does nothing while no one has set week_clicked. The Monday and label it passes are what
// RunChooser::filter_week takes.
void WeeksView::click_bar(int index) {
    if (index < 0 || index >= rows_.size() || !week_clicked)
        return;
    week_clicked(rows_[index].monday, week_label(rows_[index]));
}

// Writes the rows on display without reading the journal again; the span and the present time go
// into the file's name.
ExportOutcome WeeksView::export_csv(const QString& folder) const {
    return write_export(folder, weeks_csv_file_name(span(), clock_.report_now()), weeks_csv(rows_));
}

// Takes the chart view as it is drawn, title and legend included, so the image has the view's
// present size. It is encoded in memory first: if that fails, the outcome carries the folder and
// an error, and write_export is not called.
ExportOutcome WeeksView::export_png(const QString& folder) const {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!chart_view->grab().save(&buffer, "PNG")) {
        ExportOutcome out;
        out.path = folder;
        out.error = QStringLiteral("l'image du graphique n'a pas pu être faite");
        return out;
    }
    return write_export(folder, weeks_png_file_name(span(), clock_.report_now()), data);
}
