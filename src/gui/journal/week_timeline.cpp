/*
 * Builds a row of small coloured squares, one per week from the timeline's first Monday onwards,
 * between a caption and the name of the last week. Marks are first indexed by Monday, then each
 * week looks itself up to get its colour, tooltip and properties. An error text cuts the row short
 * after the caption.
 */
#include "gui/journal/week_timeline.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>

#include "gui/widgets/style.h"

namespace {

constexpr int CELL_PX = 18;
constexpr int CELL_GAP = 3;

} // namespace

const char* week_outcome_colour(WeekOutcome outcome) {
    switch (outcome) {
    case WeekOutcome::Patched:
        return GREEN;
    case WeekOutcome::UpToDate:
        return ACCENT;
    case WeekOutcome::Ko:
        return RED;
    case WeekOutcome::Unreachable:
        return ORANGE;
    case WeekOutcome::NotDone:
        break;
    }
    // NotDone leaves the switch to land here, as would a value outside the enum.
    return MUTED;
}

QFrame* make_week_timeline(const Timeline& timeline, const QString& error) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("server_timeline"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(CELL_GAP);
    row->addWidget(
        make_label(QStringLiteral("%1 dernières semaines :").arg(timeline.weeks), MUTED, 9));
    // The message takes the stretch itself, so this early return needs no trailing stretch.
    if (!error.isEmpty()) {
        row->addWidget(make_label(error, RED, 9), 1);
        return frame;
    }
    // Keyed by exact date: a mark not dated on one of the row's Mondays colours nothing, and a
    // second mark for the same Monday replaces the first.
    QHash<QDate, WeekOutcome> marks;
    for (const WeekMark& m : timeline.marks)
        marks.insert(m.monday, m.outcome);
    const QString day = QStringLiteral("dd/MM/yyyy");
    for (int i = 0; i < timeline.weeks; ++i) {
        const QDate monday = timeline.first_monday.addDays(7 * i);
        WeekRow week;
        // The ISO year can differ from the date's own: Monday 30/12/2024 is in week 1 of 2025.
        week.week = monday.weekNumber(&week.year);
        const QString name =
            QStringLiteral("%1 (du %2 au %3)")
                .arg(week_label(week), monday.toString(day), monday.addDays(6).toString(day));
        auto* cell = new QLabel;
        cell->setObjectName(QStringLiteral("timeline_week"));
        cell->setFixedSize(CELL_PX, CELL_PX);
        cell->setProperty("monday", monday);
        const auto found = marks.constFind(monday);
        const bool marked = found != marks.constEnd();
        cell->setProperty("outcome", marked ? week_outcome_key(*found) : QString());
        cell->setToolTip(marked ? QStringLiteral("%1 : %2").arg(name, week_outcome_caption(*found))
                                : QStringLiteral("%1 : dans aucun run").arg(name));
        cell->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; }")
                                .arg(QLatin1String(marked ? week_outcome_colour(*found) : BG2),
                                     QLatin1String(BTN)));
        row->addWidget(cell);
    }
    WeekRow last;
    // With 12 weeks, the last Monday is 77 days after the first.
    last.week = timeline.first_monday.addDays(7 * (timeline.weeks - 1)).weekNumber(&last.year);
    row->addSpacing(6);
    row->addWidget(make_label(QStringLiteral("← %1 (en cours)").arg(week_label(last)), MUTED, 9));
    row->addStretch(1);
    return frame;
}
