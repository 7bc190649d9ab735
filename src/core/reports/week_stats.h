#pragma once
// The patching trend week after week, from the run journal: for each of the last ISO weeks, how
// many servers ended the week patched, already up to date, KO, unreachable, or not done, by the
// last entry each server had that week; the runs of one week; a server's own weeks; the table as
// CSV. Only real runs count: a dry run patches nothing.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

#include "core/journal/journal_types.h"

class RunJournal;

// Where the weeks come from: the local journal, or a team database giving the same rows.
class WeekSource {
public:
    virtual ~WeekSource() = default;
    // The last entry of each server (of `server` alone when given) in each week from Monday
    // `from` to the week before Monday `to`, of the runs of `owner` (everyone's when absent);
    // in any order.
    virtual QList<WeekEntry> last_entries_by_week(const QDate& from, const QDate& to,
                                                  const std::optional<QString>& owner,
                                                  const std::optional<QString>& server) = 0;
    // The runs of `owner` started in those weeks or holding an entry written in them, newest
    // first.
    virtual QList<RunInfo> runs_between(const QDate& from, const QDate& to,
                                        const std::optional<QString>& owner) = 0;
};

// The local journal as a source; its reads throw JournalError.
class JournalWeekSource : public WeekSource {
public:
    explicit JournalWeekSource(RunJournal& journal) : journal_(journal) {}
    QList<WeekEntry> last_entries_by_week(const QDate& from, const QDate& to,
                                          const std::optional<QString>& owner,
                                          const std::optional<QString>& server) override;
    QList<RunInfo> runs_between(const QDate& from, const QDate& to,
                                const std::optional<QString>& owner) override;

private:
    RunJournal& journal_;
};

// How a server ended a week, in the order the bars stack.
enum class WeekOutcome { Patched, UpToDate, Ko, Unreachable, NotDone };
inline constexpr int WEEK_OUTCOME_COUNT = 5;
inline constexpr std::array<WeekOutcome, WEEK_OUTCOME_COUNT> WEEK_OUTCOMES{
    WeekOutcome::Patched, WeekOutcome::UpToDate, WeekOutcome::Ko, WeekOutcome::Unreachable,
    WeekOutcome::NotDone};

// A server started and never finished is not done; then the report's KO, split between a server
// that could not be reached and an update that failed on one that was; then patched; any other
// server reached had nothing to install.
WeekOutcome week_outcome(const WeekEntry& entry);
// The colour class the widgets paint an outcome with: "patched", "uptodate", "ko", "unreachable"
// or "notdone".
QString week_outcome_key(WeekOutcome outcome);
// Its French caption: "Patchés", "Déjà à jour", "KO", "Injoignables", "Non terminés".
QString week_outcome_caption(WeekOutcome outcome);

// The spans the view offers, in weeks.
inline constexpr std::array<int, 4> WEEK_SPANS{4, 12, 26, 52};
// The span of a server's timeline.
inline constexpr int TIMELINE_WEEKS = 26;

struct WeekRow {
    QDate monday;
    int week = 0; // ISO week number
    int year = 0; // the ISO year the week belongs to
    std::array<int, WEEK_OUTCOME_COUNT> counts{};

    int count(WeekOutcome o) const { return counts[static_cast<std::size_t>(o)]; }
    int total() const;
};
// "S14".
QString week_label(const WeekRow& row);

// One week a server was in a run: the outcome of its last entry that week.
struct WeekMark {
    QDate monday;
    int week = 0;
    WeekOutcome outcome = WeekOutcome::Patched;
};
struct Timeline {
    QDate first_monday; // the oldest week of the span
    int weeks = TIMELINE_WEEKS;
    QList<WeekMark> marks; // oldest first; the weeks the server was in no run have none
};

class WeekStats {
public:
    // `owner`: the user whose runs count (an operator's own), or everyone's when absent (an
    // administrator); see visible_owner(). `now` tells the current week.
    WeekStats(WeekSource& source, std::optional<QString> owner, std::function<QDateTime()> now);

    // One row per week, oldest first, the last one being the current week; `weeks` >= 1.
    QList<WeekRow> rows(int weeks) const;
    // The runs of the week holding `day`, newest first.
    QList<RunInfo> runs_of_week(const QDate& day) const;
    // The server's last TIMELINE_WEEKS weeks.
    Timeline server_timeline(const QString& server) const;

private:
    QDate current_monday() const;

    WeekSource& source_;
    std::optional<QString> owner_;
    std::function<QDateTime()> now_;
};

// The Monday of the ISO week holding `day`.
QDate monday_of(const QDate& day);

// The week table: "Semaine", "Année", "Du", "Au", the five outcome captions and "Total"; the
// same CSV as the report's export (UTF-8, commas, CR LF).
QByteArray weeks_csv(const QList<WeekRow>& rows);
// "patch_semaines_{weeks}_{yyyyMMdd_HHmmss}.csv".
QString weeks_csv_file_name(int weeks, const QDateTime& now);
// The chart as an image: "patch_semaines_{weeks}_{yyyyMMdd_HHmmss}.png".
QString weeks_png_file_name(int weeks, const QDateTime& now);
// The chart's title, which its image carries: the weeks from first to last with their year(s),
// and where the runs were read ("journal d'équipe" with `team`, "ce poste" otherwise):
// "Patching par semaine — S52 2025 à S11 2026 — journal d'équipe".
QString weeks_chart_title(const QList<WeekRow>& rows, bool team);
