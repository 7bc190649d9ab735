/*
 * Turns rows of the tables team_runs and team_results into the journal's run, entry and week
 * values. Each public read either completes one of the two shared SELECT texts with its own
 * conditions or sends a statement of its own, and all of them go through with_connection. That
 * function holds the mutex for the whole query, opens the connection and prepares the schema when
 * there is none alive, and tries once more when the server proves unreachable. The column order of
 * the SELECT texts and the indexes used by run_at and entry_at form one contract. Times cross as
 * milliseconds since the epoch, so the time zone of the database session plays no part.
 */
#include "core/team/team_journal.h"

#include "core/team/team_schema.h"

namespace {

// run_at reads these columns by position, 0 to 15, so a column added or moved here has to be
// followed there. The two subqueries count the finished results and list, one server per line,
// those not finished. The text stops after the FROM clause so that callers can append their WHERE
// and ORDER BY.
constexpr const char* RUN_SELECT = R"(
SELECT r.id, r.username, r.patcher, r.workstation, (extract(epoch FROM r.started_at) * 1000)::int8,
    (extract(epoch FROM r.ended_at) * 1000)::int8, r.outcome, r.week, r.sheet, r.workbook,
    r.dry_run, r.preset, r.packages, r.planned,
    (SELECT count(*) FROM team_results x WHERE x.run_id = r.id AND x.finished),
    (SELECT string_agg(u.server, E'\n' ORDER BY u.position NULLS FIRST, u.id)
     FROM team_results u WHERE u.run_id = r.id AND NOT u.finished)
FROM team_runs r )";

// Columns 0 to 30, read by position in entry_at. The inner join supplies the run's username,
// patcher and workstation, which the result rows are not asked for.
constexpr const char* ENTRY_SELECT = R"(
SELECT x.id, x.run_id, r.username, (extract(epoch FROM x.recorded_at) * 1000)::int8, x.server,
    x.os, x.env, x.domain, x.app, x.accord, x.status, x.patch_status, x.patch_detail,
    x.reboot_required, x.snap_done, x.is_physical, x.duration, x.verified_ok, x.reboot_asked,
    x.reboot_back, x.kernel, x.marked, x.finished, x.excel_file, x.excel_sheet, x.excel_row,
    x.position, r.patcher, r.workstation, (extract(epoch FROM x.restored_at) * 1000)::int8,
    x.restored_ok
FROM team_results x JOIN team_runs r ON r.id = x.run_id )";

RunInfo run_at(const TeamRows& t, int i) {
    RunInfo r;
    r.id = t.number(i, 0);
    r.start.username = t.text(i, 1);
    r.start.patcher = t.text(i, 2);
    r.start.workstation = t.text(i, 3);
    r.start.started_at = t.time(i, 4);
    // The outcome decides whether the run has ended: while it is NULL, the end time is not read
    // and both members keep their defaults. An outcome other than 'stopped' reads as Finished.
    if (!t.is_null(i, 6)) {
        r.ended_at = t.time(i, 5);
        r.end = t.text(i, 6) == QLatin1String("stopped") ? RunEnd::Stopped : RunEnd::Finished;
    }
    r.start.week = int(t.number(i, 7));
    r.start.sheet = t.text(i, 8);
    r.start.workbook = t.text(i, 9);
    r.start.dry_run = t.flag(i, 10);
    r.start.preset = t.text(i, 11);
    r.start.packages = t.text(i, 12);
    r.start.planned = int(t.number(i, 13));
    r.recorded = int(t.number(i, 14));
    // string_agg over no row gives NULL, so a run with nothing unfinished keeps an empty list.
    // Splitting an empty text instead would give a list holding one empty name.
    if (!t.is_null(i, 15))
        r.unfinished = t.text(i, 15).split(QLatin1Char('\n'));
    return r;
}

// Keeps NULL apart from false. TeamRows::flag alone would merge them, since libpq hands back an
// empty string for NULL and that is not 't'.
std::optional<bool> optional_flag(const TeamRows& t, int i, int c) {
    if (t.is_null(i, c))
        return std::nullopt;
    return t.flag(i, c);
}

JournalEntry entry_at(const TeamRows& t, int i) {
    JournalEntry e;
    e.id = t.number(i, 0);
    e.run_id = t.number(i, 1);
    e.username = t.text(i, 2);
    e.recorded_at = t.time(i, 3);
    ServerRecord& r = e.record;
    r.server = t.text(i, 4);
    r.os = t.text(i, 5);
    r.env = t.text(i, 6);
    r.domain = t.text(i, 7);
    r.app = t.text(i, 8);
    r.accord = t.text(i, 9);
    r.status = t.text(i, 10);
    r.patch_status = t.text(i, 11);
    r.patch_detail = t.text(i, 12);
    r.reboot_required = t.flag(i, 13);
    r.snap_done = t.flag(i, 14);
    r.is_physical = t.flag(i, 15);
    if (!t.is_null(i, 16))
        r.duration = t.text(i, 16);
    e.post.verified_ok = optional_flag(t, i, 17);
    e.post.reboot_asked = t.flag(i, 18);
    e.post.back = optional_flag(t, i, 19);
    e.post.kernel = t.text(i, 20);
    e.post.marked = t.flag(i, 21);
    e.finished = t.flag(i, 22);
    r.excel_file = t.text(i, 23);
    r.excel_sheet = t.text(i, 24);
    // A missing sheet row becomes 0 and a missing position becomes -1, so that a stored position 0
    // stays distinct from no position.
    r.excel_row = t.is_null(i, 25) ? 0 : int(t.number(i, 25));
    e.position = t.is_null(i, 26) ? -1 : int(t.number(i, 26));
    e.patcher = t.text(i, 27);
    e.workstation = t.text(i, 28);
    if (!t.is_null(i, 29))
        e.post.restored_at = t.time(i, 29);
    e.post.restored_ok = optional_flag(t, i, 30);
    return e;
}

} // namespace

// The account name stands in when the run has no patcher name, as in "Patché par ops à 14:05".
// Both values go through one arg() call, so a "%2" inside a name is not taken for the second
// placeholder.
QString patched_elsewhere_text(const PatchedElsewhere& p) {
    return QStringLiteral("Patché par %1 à %2")
        .arg(p.patcher.isEmpty() ? p.username : p.patcher, p.at.toString(QStringLiteral("HH:mm")));
}

TeamJournal::TeamJournal(TeamTarget target) : target_(std::move(target)) {}
TeamJournal::~TeamJournal() = default;

// Calls from several threads take turns on the one connection, from the check that it is alive to
// the return of the query. The mutex is not recursive, so a query must not call back into a public
// read of this class.
template <typename F>
auto TeamJournal::with_connection(F query) -> decltype(query(std::declval<TeamConnection&>())) {
    std::lock_guard lock(lock_);
    for (int attempt = 0;; ++attempt) {
        if (!conn_ || !conn_->alive()) {
            conn_.reset();
            TeamFailure why;
            auto c = TeamConnection::open(target_, &why);
            if (!c)
                throw TeamError(why);
            // Done before the connection is stored: when it throws, conn_ stays empty and the next
            // call starts over. A failure to open or prepare happens outside the try block, so it
            // is not tried again here.
            prepare_team_schema(*c);
            conn_ = std::move(c);
        }
        try {
            return query(*conn_);
        } catch (const TeamError& e) {
            // Any TeamError drops the connection, so the next call begins with a fresh session.
            // Only an Unreachable on attempt 0 goes round again; on attempt 1 it reaches the
            // caller. The query can thus run twice, which suits the reads of this class: each pass
            // builds its own list.
            conn_.reset();
            if (attempt > 0 || e.failure.problem != TeamProblem::Unreachable)
                throw;
        }
    }
}

// `where` is pasted into the statement as it stands, so callers write only fixed text and
// placeholders there and pass values through `params`.
QList<RunInfo> TeamJournal::read_runs(const QByteArray& where, const QVariantList& params) {
    const QByteArray sql = QByteArray(RUN_SELECT) + where;
    return with_connection([&](TeamConnection& c) {
        const TeamRows rows = c.exec(sql.constData(), params);
        QList<RunInfo> out;
        out.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i)
            out << run_at(rows, i);
        return out;
    });
}

QList<JournalEntry> TeamJournal::read_entries(const QByteArray& where, const QVariantList& params) {
    const QByteArray sql = QByteArray(ENTRY_SELECT) + where;
    return with_connection([&](TeamConnection& c) {
        const TeamRows rows = c.exec(sql.constData(), params);
        QList<JournalEntry> out;
        out.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i)
            out << entry_at(rows, i);
        return out;
    });
}

QList<RunInfo> TeamJournal::runs(const std::optional<QString>& username) {
    // The id settles the order of runs started at the same instant, so that two reads list them
    // alike.
    if (username)
        return read_runs("WHERE r.username = $1 ORDER BY r.started_at DESC, r.id DESC",
                         {*username});
    return read_runs("ORDER BY r.started_at DESC, r.id DESC", {});
}

std::optional<RunInfo> TeamJournal::run(qint64 run_id) {
    const QList<RunInfo> rows = read_runs("WHERE r.id = $1", {run_id});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

std::optional<RunInfo> TeamJournal::last_run_of(const QString& username) {
    const QList<RunInfo> rows = read_runs(
        "WHERE r.username = $1 ORDER BY r.started_at DESC, r.id DESC LIMIT 1", {username});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

QList<JournalEntry> TeamJournal::entries(qint64 run_id) {
    // Entries without a position come first, then the run's own order. RUN_SELECT sorts its
    // unfinished servers the same way.
    return read_entries("WHERE x.run_id = $1 ORDER BY x.position NULLS FIRST, x.id", {run_id});
}

QList<JournalEntry> TeamJournal::server_history(const QString& server,
                                                const std::optional<QString>& username) {
    // Only the letter case is folded, on both sides: `SRV01` finds `srv01`, but a name written
    // with its DNS suffix has a history of its own.
    if (username)
        return read_entries("WHERE lower(x.server) = lower($1) AND r.username = $2 "
                            "ORDER BY x.recorded_at DESC, x.id DESC",
                            {server, *username});
    return read_entries("WHERE lower(x.server) = lower($1) ORDER BY x.recorded_at DESC, x.id DESC",
                        {server});
}

QList<PatchedElsewhere> TeamJournal::patched_elsewhere(const QString& own_store_id,
                                                       const QDateTime& from,
                                                       const QDateTime& until) {
    return with_connection([&](TeamConnection& c) {
        // DISTINCT ON keeps the first row of each lower-cased name, and the descending time makes
        // that the latest one; PostgreSQL wants the same expression at the head of the ORDER BY.
        // The float8 casts keep the milliseconds, which a whole-number division by 1000 would
        // drop. An invalid `from` or `until` is bound as NULL, no comparison holds, and the list
        // is empty.
        const TeamRows rows = c.exec(
            R"(SELECT DISTINCT ON (lower(x.server)) x.server, r.patcher, r.username, r.workstation,
    (extract(epoch FROM x.recorded_at) * 1000)::int8
FROM team_results x JOIN team_runs r ON r.id = x.run_id
WHERE x.store_id <> $1 AND NOT r.dry_run AND x.finished AND x.status = 'OK'
    AND x.patch_status = 'PATCHED'
    AND x.recorded_at >= to_timestamp($2::float8 / 1000)
    AND x.recorded_at < to_timestamp($3::float8 / 1000)
ORDER BY lower(x.server), x.recorded_at DESC)",
            {own_store_id, team_time(from), team_time(until)});
        QList<PatchedElsewhere> out;
        for (int i = 0; i < rows.size(); ++i)
            out << PatchedElsewhere{rows.text(i, 0), rows.text(i, 1), rows.text(i, 2),
                                    rows.text(i, 3), rows.time(i, 4)};
        return out;
    });
}

// ---- the team views --------------------------------------------------------------------------

namespace {

// A day's first instant on this desk's clock, as the team's journal takes times.
QVariant day_start(const QDate& day) {
    // startOfDay gives the first instant that exists on that day, which is not 00:00 where a clock
    // change skips midnight.
    return team_time(day.startOfDay());
}

} // namespace

QList<RunInfo> TeamJournal::other_desks_runs(const QString& own_store_id,
                                             const std::optional<QString>& username) {
    if (username)
        return read_runs("WHERE r.store_id <> $1 AND r.username = $2 "
                         "ORDER BY r.started_at DESC, r.id DESC",
                         {own_store_id, *username});
    return read_runs("WHERE r.store_id <> $1 ORDER BY r.started_at DESC, r.id DESC",
                     {own_store_id});
}

QList<RunInfo> TeamJournal::runs_between(const QDate& from, const QDate& to,
                                         const std::optional<QString>& username,
                                         const QString& except_store) {
    QByteArray where =
        "WHERE NOT r.dry_run AND ((r.started_at >= to_timestamp($1::float8 / 1000) AND "
        "r.started_at < to_timestamp($2::float8 / 1000)) OR EXISTS (SELECT 1 FROM team_results y "
        "WHERE y.run_id = r.id AND y.recorded_at >= to_timestamp($1::float8 / 1000) AND "
        "y.recorded_at < to_timestamp($2::float8 / 1000))) ";
    // $1 and $2 are bound once and used in both branches of the condition. The EXISTS branch
    // brings in a run started on Sunday at 23:50 that wrote an entry on Monday at 00:10, and lists
    // it once however many entries match.
    QVariantList params{day_start(from), day_start(to)};
    if (username) {
        // The placeholder's number is the size of the list after the append: the username is $3,
        // and the store is $4 after it or $3 without it.
        params << *username;
        where += "AND r.username = $" + QByteArray::number(params.size()) + ' ';
    }
    if (!except_store.isEmpty()) {
        params << except_store;
        where += "AND r.store_id <> $" + QByteArray::number(params.size()) + ' ';
    }
    where += "ORDER BY r.started_at DESC, r.id DESC";
    return read_runs(where, params);
}

QList<WeekEntry> TeamJournal::last_entries_by_week(const QDate& from, const QDate& to,
                                                   const std::optional<QString>& username,
                                                   const std::optional<QString>& server) {
    // The weeks' first instants on this desk's clock (a week may be an hour short or long):
    // width_bucket puts each entry in its week, so that the database keeps only the last entry
    // of each server and week. A server is one whatever the letter case of its name.
    QStringList bounds;
    // `to` itself is the last bound, so two weeks give three bounds. From 6 to 20 January 2025
    // they are the 6th, 13th and 20th, in the ascending order width_bucket needs.
    for (QDate monday = from; monday <= to; monday = monday.addDays(7))
        bounds << day_start(monday).toString();
    QByteArray sql = R"(
SELECT DISTINCT ON (week, lower(x.server))
    width_bucket((extract(epoch FROM x.recorded_at) * 1000)::float8, $1::float8[]) AS week,
    x.server, x.run_id, x.finished, x.status, x.patch_status
FROM team_results x JOIN team_runs r ON r.id = x.run_id
WHERE NOT r.dry_run AND x.recorded_at >= to_timestamp($2::float8 / 1000)
    AND x.recorded_at < to_timestamp($3::float8 / 1000) )";
    // The bounds travel as one parameter in PostgreSQL's text form of an array, on a UTC desk
    // `{1736121600000,1736726400000,1737331200000}` for those three days.
    QVariantList params{QLatin1Char('{') + bounds.join(QLatin1Char(',')) + QLatin1Char('}'),
                        day_start(from), day_start(to)};
    if (username) {
        params << *username;
        sql += "AND r.username = $" + QByteArray::number(params.size()) + ' ';
    }
    if (server) {
        params << *server;
        sql += "AND lower(x.server) = lower($" + QByteArray::number(params.size()) + ") ";
    }
    // The order has to begin with the DISTINCT ON expressions. After them the latest entry comes
    // first, and the higher id wins between two of the same time.
    sql += "ORDER BY week, lower(x.server), x.recorded_at DESC, x.id DESC";
    return with_connection([&](TeamConnection& c) {
        const TeamRows rows = c.exec(sql.constData(), params);
        QList<WeekEntry> out;
        out.reserve(rows.size());
        for (int i = 0; i < rows.size(); ++i) {
            WeekEntry e;
            // Buckets count from 1: an entry of 15 January in the example lies in bucket 2, so its
            // week is the 6th plus 7 days, the 13th. The time filter leaves out rows before the
            // first bound, which would give bucket 0.
            e.week = from.addDays(7 * (rows.number(i, 0) - 1));
            e.server = rows.text(i, 1);
            e.run_id = rows.number(i, 2);
            e.finished = rows.flag(i, 3);
            e.status = rows.text(i, 4);
            e.patch_status = rows.text(i, 5);
            out << e;
        }
        return out;
    });
}
