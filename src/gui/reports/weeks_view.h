#pragma once
// The "Semaines" page of the report tab: the last weeks of patching as a stacked bar chart, one
// bar per ISO week stacked by how each server ended it, the same numbers as a small table under
// it, the span to show (4, 12, 26 or 52 weeks), and the chart as an image or the table as CSV.
// Hovering a bar tells its numbers; clicking one hands its week to `week_clicked`. The runs
// counted are those the account may see: its own, or everyone's for an administrator.
// UI thread. The chart library stays inside this part: its header names none of its classes.
#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "core/reports/report_exports.h"
#include "core/reports/week_stats.h"

struct Clock;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QStackedBarSeries;
class QTreeWidget;
struct Desk;

class WeeksView : public QFrame {
public:
    // `clock`: the session's, which gives the current week and the exports' time.
    WeeksView(const Clock& clock, const Desk& desk, QWidget* parent = nullptr);
    ~WeeksView() override;

    // Reads the weeks again from the journal and redraws the chart and the table. The team's
    // journal is read away from the UI thread: "chargement…" shows until its answer comes.
    void refresh();
    // A read of the team's database is on its way.
    bool reading_team() const { return team_reads_ > 0; }
    // The span shown, in weeks; one of WEEK_SPANS.
    int span() const;
    void set_span(int weeks);

    // The rows on display, oldest first, the current week last.
    const QList<WeekRow>& rows() const { return rows_; }
    // What hovering the bar of row `index` tells.
    QString bar_text(int index) const;
    // The Monday of the week of row `index` was clicked: what `week_clicked` is given.
    void click_bar(int index);

    // The table as CSV / the chart as a PNG image, written to `folder` under a name of the
    // current time; an earlier file is never replaced.
    ExportOutcome export_csv(const QString& folder) const;
    ExportOutcome export_png(const QString& folder) const;

    // A bar was clicked: the week starting on `monday`, its label ("S10").
    std::function<void(const QDate& monday, const QString& label)> week_clicked;

    QChartView* chart_view = nullptr;
    QStackedBarSeries* series = nullptr;
    QTreeWidget* table = nullptr;
    QComboBox* span_box = nullptr;
    QLabel* hover_line = nullptr;

protected:
    // Read when first shown, and again after the journal's runs changed while hidden.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // `team`: the rows were read from the team's journal, not this desk's alone.
    void show_rows(bool team);
    // This desk's own weeks, with `team_error` as the line when the team's could not be read.
    void show_local(const QString& team_error);
    void hovered(bool on, int index);

    const Clock& clock_;
    const Desk& desk_;
    QChart* chart_ = nullptr;
    QList<WeekRow> rows_;
    QString error_;
    bool stale_ = true;
    int generation_ = 0; // counts the refreshes: an older read's answer is dropped
    int team_reads_ = 0; // reads on their way
};
