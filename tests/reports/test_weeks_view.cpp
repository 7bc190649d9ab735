// The weeks page of the report tab on a desk of its own, offscreen, over a journal of fourteen
// weeks: the chart's bars and the table for an operator and for an administrator, a bar hovered
// and clicked (the chooser lists that week's runs), the chart as PNG and the table as CSV; and
// the timeline of the server history dialog.
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>

#include "core/journal/run_journal.h"
#include "core/reports/week_stats.h"
#include "gui/journal/journal_desk.h"
#include "gui/reports/run_chooser.h"
#include "gui/reports/weeks_view.h"
#include "gui/widgets/style.h"
#include "patching/patch_fixture.h"
#include "reports/report_test_entries.h"
#include "support/desk_fixture.h"

namespace {

QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

ServerRecord result(const char* server, const char* status, const char* patch) {
    return entry(QString::fromLatin1(server), QString::fromLatin1(status),
                 QString::fromLatin1(patch), QString());
}
ServerRecord patched(const char* server) {
    return result(server, "OK", "PATCHED");
}
ServerRecord up_to_date(const char* server) {
    return result(server, "OK", "UP_TO_DATE");
}
ServerRecord update_failed(const char* server) {
    return result(server, "OK", "KO");
}
ServerRecord unreachable(const char* server) {
    return result(server, "AUTH_KO", "KO");
}

// Runs of jean and paul over fourteen ISO weeks, from week 50 of 2025 to week 11 of 2026, the
// current week (the clock says Thursday 12 March 2026, noon).
struct WeeksJournal {
    explicit WeeksJournal(RunJournal& j) : journal(j) {
        // Week 50: jean. Week 51: paul.
        r1 = run("jean", "2025-12-09 10:00",
                 {patched("srv-a"), up_to_date("srv-b"), unreachable("srv-c")});
        r2 = run("paul", "2025-12-16 10:00", {patched("srv-a"), update_failed("srv-d")});
        // Week 1, ending on the Monday of week 2.
        r3 = open("jean", "2026-01-04 23:30");
        journal.record_result(r3, patched("srv-a"), at("2026-01-04 23:40"), 0);
        journal.record_result(r3, patched("srv-b"), at("2026-01-05 00:05"), 1);
        journal.close_run(r3, RunEnd::Finished, at("2026-01-05 00:06"));
        // Week 6: interrupted, two servers started and never finished.
        r5 = open("jean", "2026-02-03 14:00");
        journal.record_result(r5, patched("srv-a"), at("2026-02-03 14:05"), 0);
        journal.server_started(r5, patched("srv-b"), at("2026-02-03 14:06"), 1);
        journal.server_started(r5, patched("srv-c"), at("2026-02-03 14:06"), 2);
        // Week 8: paul stops his run after two servers.
        r6 = open("paul", "2026-02-17 09:00");
        journal.record_result(r6, patched("srv-e"), at("2026-02-17 09:05"));
        journal.record_result(r6, up_to_date("srv-d"), at("2026-02-17 09:06"));
        journal.close_run(r6, RunEnd::Stopped, at("2026-02-17 09:07"));
        // Week 10: srv-a fails then is patched (by paul), srv-c patched then unreachable.
        r7 = run("jean", "2026-03-02 10:00",
                 {update_failed("srv-a"), patched("srv-b"), patched("srv-c")});
        r8 = run("jean", "2026-03-04 16:00", {unreachable("srv-c")});
        r9 = run("paul", "2026-03-05 10:00", {patched("srv-a"), up_to_date("srv-b")});
        // Week 11: paul's run, then jean's, still going.
        r10 = run("paul", "2026-03-10 09:00",
                  {up_to_date("srv-a"), up_to_date("srv-b"), patched("srv-c"), unreachable("srv-d"),
                   update_failed("srv-e")});
        r11 = open("jean", "2026-03-12 08:00");
        journal.server_started(r11, patched("srv-d"), at("2026-03-12 08:01"), 0);
    }

    qint64 open(const char* user, const char* when) {
        RunStart s;
        s.username = QString::fromLatin1(user);
        s.started_at = at(when);
        s.dry_run = false;
        s.planned = 5;
        return journal.open_run(s);
    }

    qint64 run(const char* user, const char* when, const ResultList& results) {
        const qint64 id = open(user, when);
        QDateTime t = at(when);
        for (int i = 0; i < results.size(); ++i) {
            t = t.addSecs(60);
            journal.record_result(id, results[i], t, i);
        }
        journal.close_run(id, RunEnd::Finished, t.addSecs(60));
        return id;
    }

    RunJournal& journal;
    qint64 r1 = 0, r2 = 0, r3 = 0, r5 = 0, r6 = 0, r7 = 0, r8 = 0, r9 = 0, r10 = 0, r11 = 0;
};

// The report tab of `username` (an administrator or an operator) over that journal, its window
// shown so that the chart lays itself out; every message box is answered "OK" and kept.
struct WeeksDesk {
    WeeksDesk(const char* role, const char* username)
        : fx(QString::fromLatin1(role), QString::fromLatin1(username)) {
        fx.session.clock.now = [] { return at("2026-03-12 12:00"); };
        runs = std::make_unique<WeeksJournal>(*fx.desk.journal.store());
        tab = fx.make<ReportTab>();
        fx.window.resize(1366, 768);
        fx.window.show();
        tab->weeks_page_button->click();
        drain_events();
    }

    WeeksView& view() const { return *tab->weeks; }

    // The values of the outcome's bars, oldest week first.
    QList<int> bars(WeekOutcome o) const {
        QList<int> out;
        const QBarSet* set = view().series->barSets().at(static_cast<int>(o));
        for (int i = 0; i < set->count(); ++i)
            out << static_cast<int>(set->at(i));
        return out;
    }

    QStringList chooser_items() const {
        auto* box = tab->findChild<QComboBox*>(QStringLiteral("run_chooser"));
        QStringList out;
        for (int i = 0; box && i < box->count(); ++i)
            out << QString::number(box->itemData(i).toLongLong());
        return out;
    }

    QString folder() const { return fx.home.file(QStringLiteral("Documents/patch_reports")); }

    DeskFixture fx;
    std::unique_ptr<WeeksJournal> runs;
    ReportTab* tab = nullptr;
    QStringList boxes;
    ModalDriver driver{[this](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
            click_box(box, QMessageBox::Ok);
            return;
        }
        w->close();
    }};
};

// How far apart two colours are for the eye (WCAG 2 contrast ratio, 1 to 21; 4.5 reads well).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

using O = WeekOutcome;
using Bars = QList<int>;

struct ChartCase {
    const char* role;
    const char* user;
    // Twelve weeks, S52 of 2025 to S11 of 2026, one list per outcome.
    Bars patched, uptodate, ko, unreachable, notdone;
};

TEST(WeeksView, BarsHoldEachServersLastOutcomeOfTheWeekForWhoeverMaySeeTheRuns) {
    const ChartCase cases[] = {
        {"admin",
         "admin",
         {0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
        {"operator",
         "jean",
         {0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
        {"operator",
         "paul",
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const ChartCase& c : cases) {
        SCOPED_TRACE(c.user);
        WeeksDesk d(c.role, c.user);
        ASSERT_TRUE(d.tab->weeks_shown());
        EXPECT_EQ(d.view().span(), 12);
        EXPECT_EQ(d.bars(O::Patched), c.patched);
        EXPECT_EQ(d.bars(O::UpToDate), c.uptodate);
        EXPECT_EQ(d.bars(O::Ko), c.ko);
        EXPECT_EQ(d.bars(O::Unreachable), c.unreachable);
        EXPECT_EQ(d.bars(O::NotDone), c.notdone);

        // The sets are named and coloured as the outcomes; the current week is marked.
        const QList<QBarSet*> sets = d.view().series->barSets();
        ASSERT_EQ(sets.size(), WEEK_OUTCOME_COUNT);
        EXPECT_EQ(sets[2]->label(), QStringLiteral("KO"));
        EXPECT_EQ(sets[0]->color(), QColor(QLatin1String(GREEN)));
        auto* x = qobject_cast<QBarCategoryAxis*>(
            d.view().chart_view->chart()->axes(Qt::Horizontal).value(0));
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->count(), 12);
        EXPECT_EQ(x->at(0), QStringLiteral("S52"));
        EXPECT_EQ(x->at(10), QStringLiteral("S10"));
        EXPECT_EQ(x->at(11), QStringLiteral("[S11]"));

        // The table under the chart holds the same numbers, a row per bar.
        QTreeWidget* table = d.view().table;
        ASSERT_EQ(table->topLevelItemCount(), 12);
        for (int i = 0; i < 12; ++i) {
            const QTreeWidgetItem* row = table->topLevelItem(i);
            EXPECT_EQ(row->text(0), x->at(i));
            int total = 0;
            for (O o : WEEK_OUTCOMES) {
                const int n = d.bars(o).at(i);
                total += n;
                EXPECT_EQ(row->text(3 + static_cast<int>(o)), QString::number(n)) << i;
            }
            EXPECT_EQ(row->text(8), QString::number(total));
        }
    }
}

TEST(WeeksView, TheSpanShowsAsManyWeeksEndingWithTheCurrentOne) {
    WeeksDesk d("admin", "admin");
    const struct {
        int weeks;
        const char* first;
    } spans[] = {{4, "S8"}, {26, "S38"}, {52, "S12"}};
    for (const auto& s : spans) {
        d.view().set_span(s.weeks);
        auto* x = qobject_cast<QBarCategoryAxis*>(
            d.view().chart_view->chart()->axes(Qt::Horizontal).value(0));
        ASSERT_EQ(x->count(), s.weeks);
        EXPECT_EQ(x->at(0), QString::fromLatin1(s.first));
        EXPECT_EQ(d.view().table->topLevelItemCount(), s.weeks);
    }
    // Over 26 weeks the two oldest weeks of the journal come in: S50 and S51 of 2025.
    d.view().set_span(26);
    const int w50 = 26 - 14;
    EXPECT_EQ((Bars{d.bars(O::Patched)[w50], d.bars(O::UpToDate)[w50], d.bars(O::Ko)[w50],
                    d.bars(O::Unreachable)[w50], d.bars(O::NotDone)[w50]}),
              (Bars{1, 1, 0, 1, 0}));
    EXPECT_EQ(
        (Bars{d.bars(O::Patched)[w50 + 1], d.bars(O::UpToDate)[w50 + 1], d.bars(O::Ko)[w50 + 1],
              d.bars(O::Unreachable)[w50 + 1], d.bars(O::NotDone)[w50 + 1]}),
        (Bars{1, 0, 1, 0, 0}));
}

// Where the middle of a week's bar is, in the chart view's viewport.
QPoint bar_centre(WeeksView& v, int index, int height) {
    QChart* chart = v.chart_view->chart();
    const QPointF scene =
        chart->mapToScene(chart->mapToPosition(QPointF(index, height / 2.0), v.series));
    return v.chart_view->mapFromScene(scene);
}

TEST(WeeksView, HoveringABarTellsItsNumbersAndClickingItListsItsWeeksRunsInTheChooser) {
    const struct {
        const char* role;
        const char* user;
        QString hover;
        int runs_of_week10; // listed once the bar is clicked
    } cases[] = {
        {"admin", "admin",
         QStringLiteral("S10 2026 (du 02/03/2026 au 08/03/2026) : Patchés 1, Déjà à jour 1, KO 0, "
                        "Injoignables 1, Non terminés 0 ; total 3"),
         3},
        {"operator", "jean",
         QStringLiteral("S10 2026 (du 02/03/2026 au 08/03/2026) : Patchés 1, Déjà à jour 0, KO 1, "
                        "Injoignables 1, Non terminés 0 ; total 3"),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        WeeksDesk d(c.role, c.user);
        const int all_runs = static_cast<int>(d.chooser_items().size());
        const QPoint centre = bar_centre(d.view(), 10, 3);
        QWidget* viewport = d.view().chart_view->viewport();
        QTest::mouseMove(viewport, centre);
        drain_events();
        EXPECT_EQ(d.view().hover_line->text(), c.hover);

        QTest::mouseClick(viewport, Qt::LeftButton, {}, centre);
        drain_events();
        ASSERT_TRUE(d.tab->chooser->week_filter().has_value());
        EXPECT_EQ(*d.tab->chooser->week_filter(), QDate(2026, 3, 2));
        QStringList expected;
        if (c.runs_of_week10 == 3)
            expected = {QString::number(d.runs->r9), QString::number(d.runs->r8),
                        QString::number(d.runs->r7)};
        else
            expected = {QString::number(d.runs->r8), QString::number(d.runs->r7)};
        EXPECT_EQ(d.chooser_items(), expected);
        auto* line = d.tab->findChild<QLabel*>(QStringLiteral("week_filter_line"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_TRUE(line->text().startsWith(QStringLiteral("Runs de la semaine S10")))
            << line->text().toStdString();

        // Back to every run.
        d.tab->findChild<QPushButton*>(QStringLiteral("week_filter_clear"))->click();
        EXPECT_FALSE(d.tab->chooser->week_filter().has_value());
        EXPECT_EQ(d.chooser_items().size(), all_runs);
        EXPECT_FALSE(line->isVisible());
    }
}

TEST(WeeksView, PngExportsTheChartAtItsSizeAndCsvTheTable) {
    WeeksDesk d("admin", "admin");
    d.tab->png_button->click();
    drain_events();
    const QString png = d.folder() + QStringLiteral("/patch_semaines_12_20260312_120000.png");
    ASSERT_TRUE(QFile::exists(png)) << d.boxes.join(QLatin1Char('\n')).toStdString();
    QImage image(png);
    ASSERT_FALSE(image.isNull());
    const qreal ratio = d.view().chart_view->devicePixelRatioF();
    EXPECT_EQ(image.size(), d.view().chart_view->size() * ratio);
    EXPECT_GT(d.view().chart_view->width(), 400);
    // The picture tells what it shows: the weeks, their years and the journal read.
    QChart* chart = d.view().chart_view->chart();
    EXPECT_EQ(chart->title(),
              QStringLiteral("Patching par semaine — S52 2025 à S11 2026 — ce poste"));
    EXPECT_GE(contrast(chart->titleBrush().color(), QColor(QLatin1String(BG))), 4.5);
    // The Y axis title reads on the dark background as well as the labels do.
    const QAbstractAxis* y = chart->axes(Qt::Vertical).value(0);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->titleText(), QStringLiteral("Serveurs"));
    EXPECT_GE(contrast(y->titleBrush().color(), QColor(QLatin1String(BG))), 4.5)
        << y->titleBrush().color().name().toStdString();
    // Not a blank picture: the chart's bars are in it, in the patched colour.
    bool green = false;
    for (int y = 0; y < image.height() && !green; y += 2)
        for (int x = 0; x < image.width() && !green; x += 2)
            green = image.pixelColor(x, y) == QColor(QLatin1String(GREEN));
    EXPECT_TRUE(green);

    // "CSV" on the weeks' page: the table, not the run's results.
    for (QPushButton* b : d.tab->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("CSV"))
            b->click();
    drain_events();
    QFile csv(d.folder() + QStringLiteral("/patch_semaines_12_20260312_120000.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << d.boxes.join(QLatin1Char('\n')).toStdString();
    const QList<QByteArray> lines = csv.readAll().split('\n');
    ASSERT_EQ(lines.size(), 1 + 12 + 1); // heading, twelve weeks, the empty rest after CR LF
    EXPECT_EQ(lines[0], QByteArray("Semaine,Année,Du,Au,Patchés,Déjà à jour,KO,Injoignables,"
                                   "Non terminés,Total\r"));
    EXPECT_EQ(lines[1], QByteArray("S52,2025,22/12/2025,28/12/2025,0,0,0,0,0,0\r"));
    EXPECT_EQ(lines[11], QByteArray("S10,2026,02/03/2026,08/03/2026,1,1,0,1,0,3\r"));
    EXPECT_EQ(lines[12], QByteArray("S11,2026,09/03/2026,15/03/2026,1,2,1,0,1,5\r"));
    EXPECT_EQ(d.boxes.size(), 2);
}

struct TimelineCase {
    const char* role;
    const char* user;
    // Marked weeks: Monday and outcome key.
    QList<QPair<QDate, QString>> marks;
};

TEST(WeeksView, HistoryDialogShowsTheServersWeeksOnOneLine) {
    const TimelineCase cases[] = {
        {"admin",
         "admin",
         {{QDate(2025, 12, 8), QStringLiteral("unreachable")},
          {QDate(2026, 2, 2), QStringLiteral("notdone")},
          {QDate(2026, 3, 2), QStringLiteral("unreachable")},
          {QDate(2026, 3, 9), QStringLiteral("patched")}}},
        {"operator",
         "jean",
         {{QDate(2025, 12, 8), QStringLiteral("unreachable")},
          {QDate(2026, 2, 2), QStringLiteral("notdone")},
          {QDate(2026, 3, 2), QStringLiteral("unreachable")}}},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.user);
        WeeksDesk d(c.role, c.user);
        d.fx.desk.journal.open_history(QStringLiteral("srv-c"));
        drain_events();
        auto* dlg = d.fx.window.findChild<QDialog*>(QStringLiteral("server_history"));
        ASSERT_NE(dlg, nullptr);
        auto* line = dlg->findChild<QFrame*>(QStringLiteral("server_timeline"));
        ASSERT_NE(line, nullptr);
        const QList<QLabel*> cells = line->findChildren<QLabel*>(QStringLiteral("timeline_week"));
        ASSERT_EQ(cells.size(), TIMELINE_WEEKS);
        EXPECT_EQ(cells.first()->property("monday").toDate(), QDate(2025, 9, 15));
        EXPECT_EQ(cells.last()->property("monday").toDate(), QDate(2026, 3, 9));
        QList<QPair<QDate, QString>> marks;
        for (QLabel* cell : cells)
            if (!cell->property("outcome").toString().isEmpty())
                marks << qMakePair(cell->property("monday").toDate(),
                                   cell->property("outcome").toString());
        EXPECT_EQ(marks, c.marks);
        // The line stands above the entries.
        auto* table = dlg->findChild<QTreeWidget*>(QStringLiteral("server_history_table"));
        ASSERT_NE(table, nullptr);
        EXPECT_LT(line->mapTo(dlg, QPoint(0, 0)).y(), table->mapTo(dlg, QPoint(0, 0)).y());
        dlg->close();
        drain_events();
    }
}

} // namespace
