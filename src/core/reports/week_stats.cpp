/*
 * Sorts journal entries into outcomes per calendar week and renders the result as rows, a server's
 * timeline, CSV, titles and file names. WeekStats reads through a WeekSource, which
 * JournalWeekSource answers from the run journal, and asks for spans that start on a Monday and
 * end on a later one. week_outcome reduces an entry to one outcome, whose numeric value then picks
 * the counter in its week's row. The clock is a function passed in and read again at each query
 * that needs the current week, so a long-lived object follows the calendar.
 */
#include "core/reports/week_stats.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "core/base/csv_field.h"
#include "core/journal/run_journal.h"
#include "core/reports/report_model.h"

QList<WeekEntry> JournalWeekSource::last_entries_by_week(const QDate& from, const QDate& to,
                                                         const std::optional<QString>& owner,
                                                         const std::optional<QString>& server) {
    return journal_.last_entries_by_week(from, to, owner, server);
}

QList<RunInfo> JournalWeekSource::runs_between(const QDate& from, const QDate& to,
                                               const std::optional<QString>& owner) {
    return journal_.runs_between(from, to, owner);
}

WeekOutcome week_outcome(const WeekEntry& entry) {
    // An unfinished entry still holds the record as it was before the run: its status says
    // nothing of this run.
    if (!entry.finished)
        return WeekOutcome::NotDone;
    // Only these two fields are filled, the others keep their defaults, so that report_ko can
    // judge the entry by the same rule as the report.
    ServerRecord r;
    r.status = entry.status;
    r.patch_status = entry.patch_status;
    // Among failures, an OK status means that the server was reached and its update failed; any
    // other status is counted as unreachable.
    if (report_ko(r))
        return r.status == QLatin1String(STATUS_OK) ? WeekOutcome::Ko : WeekOutcome::Unreachable;
    if (r.patch_status == QLatin1String("PATCHED"))
        return WeekOutcome::Patched;
    // Takes whatever is left: a finished entry that did not fail counts as up to date unless its
    // patch_status is exactly "PATCHED".
    return WeekOutcome::UpToDate;
}

QString week_outcome_key(WeekOutcome outcome) {
    switch (outcome) {
    case WeekOutcome::Patched:
        return QStringLiteral("patched");
    case WeekOutcome::UpToDate:
        return QStringLiteral("uptodate");
    case WeekOutcome::Ko:
        return QStringLiteral("ko");
    case WeekOutcome::Unreachable:
        return QStringLiteral("unreachable");
    case WeekOutcome::NotDone:
        break;
    }
    // NotDone gets its key here, as would a value outside the enumeration. The switch has no
    // default label, so a compiler can warn when a new outcome is not handled.
    return QStringLiteral("notdone");
}

// These texts are also the column headings of weeks_csv, so changing one changes the exported
// file.
QString week_outcome_caption(WeekOutcome outcome) {
    switch (outcome) {
    case WeekOutcome::Patched:
        return QStringLiteral("Patchés");
    case WeekOutcome::UpToDate:
        return QStringLiteral("Déjà à jour");
    case WeekOutcome::Ko:
        return QStringLiteral("KO");
    case WeekOutcome::Unreachable:
        return QStringLiteral("Injoignables");
    case WeekOutcome::NotDone:
        break;
    }
    return QStringLiteral("Non terminés");
}

// Sums the whole array, unfinished entries included.
int WeekRow::total() const {
    return std::accumulate(counts.begin(), counts.end(), 0);
}

// Neither padded nor dated: week 3 gives "S3", and callers add the year where it matters.
QString week_label(const WeekRow& row) {
    return QStringLiteral("S%1").arg(row.week);
}

// Qt numbers the days from 1 for Monday to 7 for Sunday: a Wednesday goes back 2 days, a Sunday 6,
// and a Monday stays. An invalid date stays invalid.
QDate monday_of(const QDate& day) {
    return day.addDays(1 - day.dayOfWeek());
}

WeekStats::WeekStats(WeekSource& source, std::optional<QString> owner,
                     std::function<QDateTime()> now)
    : source_(source), owner_(std::move(owner)), now_(std::move(now)) {}

// Callers read this once and derive both ends of their span from it, so a change of week during a
// query cannot pull the ends apart.
QDate WeekStats::current_monday() const {
    return monday_of(now_().date());
}

QList<WeekRow> WeekStats::rows(int weeks) const {
    if (weeks < 1)
        throw std::invalid_argument("WeekStats::rows: at least one week");
    const QDate last = current_monday();
    // The current week is one of those asked for: 4 weeks go back 21 days, not 28.
    const QDate first = last.addDays(-7 * (weeks - 1));
    QList<WeekRow> out;
    out.reserve(weeks);
    // Rows are made before any entry is read, so a week without runs still appears, with its
    // counts as WeekRow initialises them.
    for (int i = 0; i < weeks; ++i) {
        WeekRow row;
        row.monday = first.addDays(7 * i);
        // The year is that of the ISO week, not of the Monday: 30 December 2024 gives week 1 of
        // 2025.
        row.week = row.monday.weekNumber(&row.year);
        out << row;
    }
    for (const WeekEntry& e :
         source_.last_entries_by_week(first, last.addDays(7), owner_, std::nullopt)) {
        // Rows are seven days apart, so an entry dated 21 days after the first Monday belongs to
        // row 3.
        const qint64 i = first.daysTo(e.week) / 7;
        if (i < 0 || i >= weeks)
            continue; // not a Monday of the span: a source that does not keep to it
        // The outcome serves as the index, so the enumerators must stay within the size of the
        // counts array.
        ++out[i].counts[static_cast<std::size_t>(week_outcome(e))];
    }
    return out;
}

// Any day of the week will do: a Sunday gives the same span as the Monday before it.
QList<RunInfo> WeekStats::runs_of_week(const QDate& day) const {
    const QDate monday = monday_of(day);
    return source_.runs_between(monday, monday.addDays(7), owner_);
}

// Unlike rows(), this adds nothing for a week without an entry; first_monday tells where the span
// starts, so gaps can be placed.
Timeline WeekStats::server_timeline(const QString& server) const {
    Timeline t;
    const QDate last = current_monday();
    t.first_monday = last.addDays(-7 * (TIMELINE_WEEKS - 1));
    for (const WeekEntry& e :
         source_.last_entries_by_week(t.first_monday, last.addDays(7), owner_, server)) {
        WeekMark m;
        m.monday = e.week;
        m.week = e.week.weekNumber();
        m.outcome = week_outcome(e);
        t.marks << m;
    }
    // The order of the source is not relied on: marks leave here oldest first.
    std::sort(t.marks.begin(), t.marks.end(),
              [](const WeekMark& a, const WeekMark& b) { return a.monday < b.monday; });
    return t;
}

QByteArray weeks_csv(const QList<WeekRow>& rows) {
    const QChar comma = QLatin1Char(',');
    QStringList header{QStringLiteral("Semaine"), QStringLiteral("Année"), QStringLiteral("Du"),
                       QStringLiteral("Au")};
    for (WeekOutcome o : WEEK_OUTCOMES)
        header << week_outcome_caption(o);
    header << QStringLiteral("Total");
    QString text = csv_line(header, comma);
    const QString day = QStringLiteral("dd/MM/yyyy");
    for (const WeekRow& row : rows) {
        // The last day is the Sunday, 6 days on. The row of Monday 30/12/2024 reads S1, 2025,
        // 30/12/2024, 05/01/2025. Fields must keep the order of the header, and both loops walk
        // WEEK_OUTCOMES for that reason.
        QStringList fields{week_label(row), QString::number(row.year), row.monday.toString(day),
                           row.monday.addDays(6).toString(day)};
        for (WeekOutcome o : WEEK_OUTCOMES)
            fields << QString::number(row.count(o));
        fields << QString::number(row.total());
        text += csv_line(fields, comma);
    }
    return text.toUtf8();
}

QString weeks_csv_file_name(int weeks, const QDateTime& now) {
    return QStringLiteral("patch_semaines_%1_%2.csv")
        .arg(weeks)
        .arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString weeks_chart_title(const QList<WeekRow>& rows, bool team) {
    const QString source = team ? QStringLiteral("journal d'équipe") : QStringLiteral("ce poste");
    const QString head = QStringLiteral("Patching par semaine");
    if (rows.isEmpty())
        return QStringLiteral("%1 — %2").arg(head, source);
    // Expects the oldest week first, as rows() returns them. The year is written once when both
    // ends share it: "S3 à S10 2025", but "S50 2024 à S5 2025" across two years, and "S10 2025"
    // for a single week.
    const WeekRow& first = rows.first();
    const WeekRow& last = rows.last();
    QString weeks;
    if (rows.size() == 1)
        weeks = QStringLiteral("%1 %2").arg(week_label(last)).arg(last.year);
    else if (first.year == last.year)
        weeks =
            QStringLiteral("%1 à %2 %3").arg(week_label(first), week_label(last)).arg(last.year);
    else
        weeks = QStringLiteral("%1 %2 à %3 %4")
                    .arg(week_label(first))
                    .arg(first.year)
                    .arg(week_label(last))
                    .arg(last.year);
    return QStringLiteral("%1 — %2 — %3").arg(head, weeks, source);
}

// Same pattern as the CSV name but for the extension: 8 weeks on 3 March 2025 at 14:05:09 give
// patch_semaines_8_20250303_140509.png.
QString weeks_png_file_name(int weeks, const QDateTime& now) {
    return QStringLiteral("patch_semaines_%1_%2.png")
        .arg(weeks)
        .arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}
