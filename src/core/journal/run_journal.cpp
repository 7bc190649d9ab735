#include "core/journal/run_journal.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <algorithm>
#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/accounts/sqlite_values.h"

namespace {

constexpr int BUSY_WAIT_MS = 5000;
// What programs before the offset wrote: local wall-clock time.
constexpr const char* LOCAL_TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";

// The tables as this program makes them on a store that has none.
constexpr const char* TABLES[] = {
    R"(CREATE TABLE IF NOT EXISTS journal_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL,
    patcher TEXT,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    outcome TEXT,
    week INTEGER NOT NULL DEFAULT 0,
    sheet TEXT,
    workbook TEXT,
    dry_run INTEGER NOT NULL DEFAULT 1,
    preset TEXT,
    packages TEXT,
    planned INTEGER NOT NULL DEFAULT 0
))",
    R"(CREATE TABLE IF NOT EXISTS journal_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL REFERENCES journal_runs(id),
    recorded_at TEXT NOT NULL,
    server TEXT NOT NULL,
    os TEXT, env TEXT, domain TEXT, app TEXT, accord TEXT,
    status TEXT, patch_status TEXT, patch_detail TEXT,
    reboot_required INTEGER NOT NULL DEFAULT 0,
    snap_done INTEGER NOT NULL DEFAULT 0,
    is_physical INTEGER NOT NULL DEFAULT 0,
    duration TEXT,
    position INTEGER,
    verified_ok INTEGER,
    reboot_asked INTEGER NOT NULL DEFAULT 0,
    reboot_back INTEGER,
    kernel TEXT,
    marked INTEGER NOT NULL DEFAULT 0,
    finished INTEGER NOT NULL DEFAULT 1,
    excel_file TEXT,
    excel_sheet TEXT,
    excel_row INTEGER,
    restored_at TEXT,
    restored_ok INTEGER
))",
    // Changes waiting for the team's journal, in the order they were made.
    R"(CREATE TABLE IF NOT EXISTS journal_outbox (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    run_id INTEGER NOT NULL,
    result_id INTEGER
))",
    R"(CREATE TABLE IF NOT EXISTS journal_desk (
    store_id TEXT NOT NULL
))",
    // The store's generations in the team's journal: a store brought back from a backup numbers
    // its rows again from where the backup stood; from `first_run` and `first_result` on, its
    // rows are new ones, sent beside the team's rows of the same ids, never over them.
    R"(CREATE TABLE IF NOT EXISTS journal_generations (
    generation INTEGER PRIMARY KEY,
    first_run INTEGER NOT NULL,
    first_result INTEGER NOT NULL
))",
    // Rows the team's journal refused, kept on this desk alone until they change again.
    R"(CREATE TABLE IF NOT EXISTS journal_kept_local (
    run_id INTEGER NOT NULL,
    result_id INTEGER NOT NULL DEFAULT 0,
    revision INTEGER NOT NULL,
    PRIMARY KEY (run_id, result_id)
))",
};

constexpr const char* INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS journal_results_by_run ON journal_results(run_id)",
    "CREATE INDEX IF NOT EXISTS journal_results_by_server ON journal_results(server, id)",
    "CREATE INDEX IF NOT EXISTS journal_runs_by_user ON journal_runs(username, id)",
    "CREATE INDEX IF NOT EXISTS journal_outbox_by_row ON journal_outbox(result_id, run_id)",
};

// The columns added since the first layout, with the layout that brought each. Every one has a
// default (or none at all), so that the rows and the writes of older programs stay valid; a
// row that was a result before the `finished` column is one after it.
struct AddedColumn {
    int layout;
    const char* table;
    const char* name;
    const char* definition;
};
constexpr AddedColumn ADDED_COLUMNS[] = {
    {2, "journal_results", "position", "INTEGER"},
    {3, "journal_results", "finished", "INTEGER NOT NULL DEFAULT 1"},
    {3, "journal_results", "excel_file", "TEXT"},
    {3, "journal_results", "excel_sheet", "TEXT"},
    {3, "journal_results", "excel_row", "INTEGER"},
    {5, "journal_results", "restored_at", "TEXT"},
    {5, "journal_results", "restored_ok", "INTEGER"},
    // Counts a row's changes, so that the team's copy can be told current or not.
    {6, "journal_runs", "revision", "INTEGER NOT NULL DEFAULT 0"},
    {6, "journal_results", "revision", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr const char* RUN_COLUMNS =
    "SELECT r.*, "
    "(SELECT count(*) FROM journal_results x WHERE x.run_id = r.id AND x.finished = 1) "
    "AS recorded, "
    "(SELECT group_concat(server, char(10)) FROM (SELECT u.server FROM journal_results u "
    "WHERE u.run_id = r.id AND u.finished = 0 ORDER BY u.position, u.id)) AS unfinished "
    "FROM journal_runs r ";

// 2026-10-25T02:30:00+02:00: the wall-clock time and its offset from UTC.
QString time_text(const QDateTime& t) {
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime time_from_text(const QString& text) {
    if (text.contains(QLatin1Char('T')))
        return QDateTime::fromString(text, Qt::ISODate).toLocalTime();
    const QDateTime local = QDateTime::fromString(text, QLatin1String(LOCAL_TIME_FORMAT));
    if (local.isValid())
        return local;
    // A wall-clock time the clocks skipped in spring (02:30 when they went from 02:00 to 03:00):
    // it was written by a clock not yet moved, so it reads with the offset of the day before.
    const QDate day = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!day.isValid() || !time.isValid())
        return local;
    const QDateTime utc(day, time, Qt::UTC);
    const QDateTime day_before(day.addDays(-1), time);
    if (!day_before.isValid())
        return local;
    return utc.addSecs(-day_before.offsetFromUtc()).toLocalTime();
}

QDateTime time_of(const QVariant& v) {
    return time_from_text(v.toString());
}

QString text(const QVariantMap& row, const char* column) {
    return row.value(QLatin1String(column)).toString();
}

bool flag(const QVariantMap& row, const char* column) {
    return row.value(QLatin1String(column)).toLongLong() != 0;
}

QString end_text(RunEnd end) {
    return end == RunEnd::Stopped ? QStringLiteral("stopped") : QStringLiteral("finished");
}

RunInfo run_of(const QVariantMap& row) {
    RunInfo r;
    r.id = row.value(QStringLiteral("id")).toLongLong();
    r.start.username = text(row, "username");
    r.start.patcher = text(row, "patcher");
    r.start.started_at = time_of(row.value(QStringLiteral("started_at")));
    r.start.week = row.value(QStringLiteral("week")).toInt();
    r.start.sheet = text(row, "sheet");
    r.start.workbook = text(row, "workbook");
    r.start.dry_run = flag(row, "dry_run");
    r.start.preset = text(row, "preset");
    r.start.packages = text(row, "packages");
    r.start.planned = row.value(QStringLiteral("planned")).toInt();
    r.recorded = row.value(QStringLiteral("recorded")).toInt();
    const QString unfinished = text(row, "unfinished");
    if (!unfinished.isEmpty())
        r.unfinished = unfinished.split(QLatin1Char('\n'));
    const QString outcome = text(row, "outcome");
    if (!outcome.isEmpty()) {
        r.ended_at = time_of(row.value(QStringLiteral("ended_at")));
        r.end = outcome == QLatin1String("stopped") ? RunEnd::Stopped : RunEnd::Finished;
    }
    return r;
}

// The columns an entry is read from, in this order (see entry_at).
constexpr const char* ENTRY_SELECT =
    "SELECT x.id, x.run_id, r.username, x.recorded_at, x.server, x.os, x.env, x.domain, x.app, "
    "x.accord, x.status, x.patch_status, x.patch_detail, x.reboot_required, x.snap_done, "
    "x.is_physical, x.duration, x.verified_ok, x.reboot_asked, x.reboot_back, x.kernel, x.marked, "
    "x.finished, x.excel_file, x.excel_sheet, x.excel_row, x.position, r.patcher, "
    "x.restored_at, x.restored_ok "
    "FROM journal_results x JOIN journal_runs r ON r.id = x.run_id ";

QString column_text(sqlite3_stmt* st, int c) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                             sqlite3_column_bytes(st, c));
}

std::optional<bool> column_flag(sqlite3_stmt* st, int c) {
    if (sqlite3_column_type(st, c) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st, c) != 0;
}

// Read by position: a report of hundreds of entries is read at once, and a map per row would
// cost more than the query.
JournalEntry entry_at(sqlite3_stmt* st) {
    JournalEntry e;
    e.id = sqlite3_column_int64(st, 0);
    e.run_id = sqlite3_column_int64(st, 1);
    e.username = column_text(st, 2);
    e.recorded_at = time_from_text(column_text(st, 3));
    ServerRecord& r = e.record;
    r.server = column_text(st, 4);
    r.os = column_text(st, 5);
    r.env = column_text(st, 6);
    r.domain = column_text(st, 7);
    r.app = column_text(st, 8);
    r.accord = column_text(st, 9);
    r.status = column_text(st, 10);
    r.patch_status = column_text(st, 11);
    r.patch_detail = column_text(st, 12);
    r.reboot_required = sqlite3_column_int64(st, 13) != 0;
    r.snap_done = sqlite3_column_int64(st, 14) != 0;
    r.is_physical = sqlite3_column_int64(st, 15) != 0;
    if (sqlite3_column_type(st, 16) != SQLITE_NULL)
        r.duration = column_text(st, 16);
    e.post.verified_ok = column_flag(st, 17);
    e.post.reboot_asked = sqlite3_column_int64(st, 18) != 0;
    e.post.back = column_flag(st, 19);
    e.post.kernel = column_text(st, 20);
    e.post.marked = sqlite3_column_int64(st, 21) != 0;
    e.finished = sqlite3_column_int64(st, 22) != 0;
    r.excel_file = column_text(st, 23);
    r.excel_sheet = column_text(st, 24);
    r.excel_row = sqlite3_column_int(st, 25);
    e.position = sqlite3_column_type(st, 26) == SQLITE_NULL ? -1 : sqlite3_column_int(st, 26);
    e.patcher = column_text(st, 27);
    if (sqlite3_column_type(st, 28) != SQLITE_NULL)
        e.post.restored_at = time_from_text(column_text(st, 28));
    e.post.restored_ok = column_flag(st, 29);
    return e;
}

QVariant optional_text(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant();
}

// The values of a record's columns, in the order of RECORD_COLUMNS.
constexpr const char* RECORD_COLUMNS =
    "server, os, env, domain, app, accord, status, patch_status, patch_detail, reboot_required, "
    "snap_done, is_physical, duration, excel_file, excel_sheet, excel_row";
constexpr const char* RECORD_ASSIGNMENTS =
    "server = ?, os = ?, env = ?, domain = ?, app = ?, accord = ?, status = ?, "
    "patch_status = ?, patch_detail = ?, reboot_required = ?, snap_done = ?, is_physical = ?, "
    "duration = ?, excel_file = ?, excel_sheet = ?, excel_row = ?";

constexpr int RECORD_COLUMN_COUNT = 16;

QByteArray placeholders(int n) {
    QByteArrayList marks(n, "?");
    return marks.join(", ");
}

} // namespace

int generation_of(const QList<Generation>& generations, qint64 id, bool result) {
    int g = 0;
    for (const Generation& each : generations)
        if ((result ? each.first_result : each.first_run) <= id)
            g = std::max(g, each.number);
    return g;
}

QVariantList record_values(const ServerRecord& r) {
    return {r.server,
            r.os,
            r.env,
            r.domain,
            r.app,
            r.accord,
            r.status,
            r.patch_status,
            r.patch_detail,
            r.reboot_required,
            r.snap_done,
            r.is_physical,
            optional_text(r.duration),
            r.excel_file,
            r.excel_sheet,
            r.excel_row > 0 ? QVariant(r.excel_row) : QVariant()};
}

namespace {

QVariant position_value(int position) {
    return position >= 0 ? QVariant(position) : QVariant();
}

} // namespace

RunJournal::RunJournal(const QString& path) : path_(path) {
    if (!QFileInfo(path_).isFile())
        throw JournalError(QStringLiteral("Journal : base introuvable %1")
                               .arg(QDir::toNativeSeparators(path_))
                               .toStdString());
    // File names reach SQLite as UTF-8 on every platform.
    const QByteArray file = path_.toUtf8();
    if (sqlite3_open_v2(file.constData(), &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString why = conn_ ? QString::fromUtf8(sqlite3_errmsg(conn_)) : QString();
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
        throw JournalError(QStringLiteral("Journal : impossible d'ouvrir %1 (%2)")
                               .arg(QDir::toNativeSeparators(path_), why)
                               .toStdString());
    }
    sqlite3_busy_timeout(conn_, BUSY_WAIT_MS);
    try {
        std::lock_guard lock(lock_);
        // Write-ahead log: a commit costs one flush to disk instead of three, and readers (the
        // report of another program) never hold a writer up. The mode stays with the file; a
        // program without the journal opens it all the same. Where the file system cannot
        // share the log's index, SQLite keeps its rollback journal and nothing else changes.
        try {
            exec_unlocked("PRAGMA journal_mode = WAL", {});
        } catch (const JournalError&) {
            // Another program held the file for longer than the wait: the rollback journal
            // serves as well, only slower; a later start switches.
        }
        // Every result on disk before the next server starts, power cut included.
        exec_unlocked("PRAGMA synchronous = FULL", {});
        open_schema();
    } catch (...) {
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
        throw;
    }
}

namespace {

int layout_of(const QList<QVariantMap>& rows) {
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("user_version")).toInt();
}

} // namespace

// Called with the lock held. The layout is read again inside the write transaction: another
// program may have brought the store up to date (or further) while this one waited.
void RunJournal::open_schema() {
    const auto newer = [this](int layout) {
        read_only_text_ =
            QStringLiteral("⚠ Journal en lecture seule : %1 a été mis à jour par une version "
                           "plus récente du programme (schéma %2, celui-ci connaît le %3). Les "
                           "runs passés s'affichent ; les nouveaux ne sont pas enregistrés.")
                .arg(QDir::toNativeSeparators(path_))
                .arg(layout)
                .arg(SCHEMA_VERSION);
    };
    const int seen = layout_of(exec_unlocked("PRAGMA user_version", {}));
    if (seen == SCHEMA_VERSION)
        return;
    if (seen > SCHEMA_VERSION)
        return newer(seen);
    exec_unlocked("BEGIN IMMEDIATE", {});
    const int layout = layout_of(exec_unlocked("PRAGMA user_version", {}));
    if (layout > SCHEMA_VERSION) {
        exec_unlocked("ROLLBACK", {});
        return newer(layout);
    }
    for (const char* sql : TABLES)
        exec_unlocked(sql, {});
    // A store without the version (layout 0) may hold any earlier layout: its columns decide.
    for (const AddedColumn& c : ADDED_COLUMNS) {
        if (c.layout <= layout)
            continue;
        bool present = false;
        const QByteArray info = QByteArray("PRAGMA table_info(") + c.table + ")";
        for (const QVariantMap& column : exec_unlocked(info.constData(), {}))
            present =
                present || column.value(QStringLiteral("name")).toString() == QLatin1String(c.name);
        if (present)
            continue;
        const QByteArray add =
            QByteArray("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.definition;
        exec_unlocked(add.constData(), {});
    }
    for (const char* sql : INDEXES)
        exec_unlocked(sql, {});
    exec_unlocked("INSERT INTO journal_desk (store_id) SELECT ? "
                  "WHERE NOT EXISTS (SELECT 1 FROM journal_desk)",
                  {QUuid::createUuid().toString(QUuid::WithoutBraces)});
    const QByteArray version = "PRAGMA user_version = " + QByteArray::number(SCHEMA_VERSION);
    exec_unlocked(version.constData(), {});
    exec_unlocked("COMMIT", {});
}

void RunJournal::refuse_if_read_only() const {
    if (read_only())
        throw JournalError(read_only_text_.toStdString());
}

RunJournal::~RunJournal() {
    if (conn_)
        sqlite3_close_v2(conn_);
}

void RunJournal::fail(const char* what) {
    const QString why = QString::fromUtf8(sqlite3_errmsg(conn_));
    // Nothing half-written stays behind a failed write.
    if (!sqlite3_get_autocommit(conn_))
        sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw JournalError(QStringLiteral("Journal %1 (%2) : %3")
                           .arg(QDir::toNativeSeparators(path_), QLatin1String(what), why)
                           .toStdString());
}

QList<QVariantMap> RunJournal::exec_unlocked(const char* sql, const QVariantList& params) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn_, sql, -1, &st, nullptr) != SQLITE_OK)
        fail("prepare");
    sqlite_bind_all(st, params);
    QList<QVariantMap> rows;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            rows << sqlite_read_row(st);
            continue;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail("step");
        return rows;
    }
}

QList<QVariantMap> RunJournal::exec(const char* sql, const QVariantList& params) {
    std::lock_guard lock(lock_);
    return exec_unlocked(sql, params);
}

// The statement returns the (result_id, run_id) of each row it changed; each is noted for the
// team.
int RunJournal::write(const char* sql, const QVariantList& params) {
    refuse_if_read_only();
    int changed = 0;
    {
        std::lock_guard lock(lock_);
        // Immediate: the write lock is taken (or waited for) up front, so the commit cannot meet
        // another program's lock half-way.
        exec_unlocked("BEGIN IMMEDIATE", {});
        const QList<QVariantMap> rows = exec_unlocked(sql, params);
        changed = sqlite3_changes(conn_);
        for (const QVariantMap& row : rows)
            note_change(row.value(QStringLiteral("run_id")).toLongLong(),
                        row.value(QStringLiteral("result_id")).toLongLong());
        exec_unlocked("COMMIT", {});
    }
    if (changed > 0)
        tell_listener();
    return changed;
}

void RunJournal::note_change(qint64 run_id, qint64 result_id) {
    if (!forwarding_)
        return;
    exec_unlocked("INSERT INTO journal_outbox (run_id, result_id) VALUES (?, ?)",
                  {run_id, result_id > 0 ? QVariant(result_id) : QVariant()});
}

void RunJournal::tell_listener() {
    if (!forwarding_)
        return;
    std::lock_guard lock(listener_lock_);
    if (listener_)
        listener_();
}

void RunJournal::set_change_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_lock_);
    listener_ = std::move(listener);
}

qint64 RunJournal::open_run(const RunStart& s) {
    refuse_if_read_only();
    std::unique_lock lock(lock_);
    exec_unlocked("BEGIN IMMEDIATE", {});
    exec_unlocked("INSERT INTO journal_runs (username, patcher, started_at, week, sheet, workbook, "
                  "dry_run, preset, packages, planned) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {s.username, s.patcher, time_text(s.started_at), s.week, s.sheet, s.workbook,
                   s.dry_run, s.preset, s.packages, s.planned});
    const qint64 id = sqlite3_last_insert_rowid(conn_);
    note_change(id, 0);
    exec_unlocked("COMMIT", {});
    lock.unlock();
    tell_listener();
    return id;
}

void RunJournal::server_started(qint64 run_id, const ServerRecord& r, const QDateTime& at,
                                int position) {
    const QByteArray sql =
        QByteArray("INSERT INTO journal_results (run_id, recorded_at, position, finished, ") +
        RECORD_COLUMNS + ") VALUES (?, ?, ?, 0, " + placeholders(RECORD_COLUMN_COUNT) +
        ") RETURNING id AS result_id, run_id";
    write(sql.constData(),
          QVariantList{run_id, time_text(at), position_value(position)} + record_values(r));
}

void RunJournal::record_result(qint64 run_id, const ServerRecord& r, const QDateTime& at,
                               int position) {
    refuse_if_read_only();
    const QVariantList values = record_values(r);
    std::unique_lock lock(lock_);
    exec_unlocked("BEGIN IMMEDIATE", {});
    QList<QVariantMap> replaced;
    if (position >= 0) {
        const QByteArray update =
            QByteArray("UPDATE journal_results SET recorded_at = ?, finished = 1, "
                       "revision = revision + 1, ") +
            RECORD_ASSIGNMENTS + " WHERE run_id = ? AND position = ? AND finished = 0 RETURNING id";
        replaced = exec_unlocked(update.constData(), QVariantList{time_text(at)} + values +
                                                         QVariantList{run_id, position});
    }
    if (replaced.isEmpty()) {
        const QByteArray insert =
            QByteArray("INSERT INTO journal_results (run_id, recorded_at, position, ") +
            RECORD_COLUMNS + ") VALUES (?, ?, ?, " + placeholders(RECORD_COLUMN_COUNT) + ")";
        exec_unlocked(insert.constData(),
                      QVariantList{run_id, time_text(at), position_value(position)} + values);
        note_change(run_id, sqlite3_last_insert_rowid(conn_));
    }
    for (const QVariantMap& row : replaced)
        note_change(run_id, row.value(QStringLiteral("id")).toLongLong());
    exec_unlocked("COMMIT", {});
    lock.unlock();
    tell_listener();
}

void RunJournal::close_run(qint64 run_id, RunEnd end, const QDateTime& at) {
    write("UPDATE journal_runs SET ended_at = ?, outcome = ?, revision = revision + 1 WHERE id = ? "
          "RETURNING id AS run_id, 0 AS result_id",
          {time_text(at), end_text(end), run_id});
}

bool RunJournal::join_latest(const char* set_clause_sql, const QVariantList& values,
                             const QString& server, qint64 in_run) {
    // The entry of `in_run` when that run was real and holds the server, else the latest entry
    // of a real run.
    const QByteArray sql =
        QByteArray("UPDATE journal_results SET revision = revision + 1, ") + set_clause_sql +
        " WHERE id = coalesce("
        "(SELECT max(x.id) FROM journal_results x JOIN journal_runs r ON r.id = x.run_id "
        "WHERE x.server = ? AND x.run_id = ? AND r.dry_run = 0), "
        "(SELECT max(x.id) FROM journal_results x JOIN journal_runs r ON r.id = x.run_id "
        "WHERE x.server = ? AND r.dry_run = 0)) RETURNING id AS result_id, run_id";
    QVariantList params = values;
    params << server << in_run << server;
    return write(sql.constData(), params) > 0;
}

bool RunJournal::record_verification(const QString& server, bool ok, qint64 in_run) {
    return join_latest("verified_ok = ?", {ok}, server, in_run);
}

bool RunJournal::record_reboot_asked(const QString& server, qint64 in_run) {
    // A new reboot starts a new wait: an earlier return no longer tells anything.
    return join_latest("reboot_asked = 1, reboot_back = NULL, kernel = NULL", {}, server, in_run);
}

bool RunJournal::record_reboot_return(const QString& server, bool back, const QString& kernel,
                                      qint64 in_run) {
    return join_latest("reboot_back = ?, kernel = ?", {back, kernel}, server, in_run);
}

bool RunJournal::record_marked(const QString& server, qint64 in_run) {
    return join_latest("marked = 1", {}, server, in_run);
}

bool RunJournal::record_restored(const QString& server, bool ok, const QDateTime& at,
                                 qint64 in_run) {
    return join_latest("restored_at = ?, restored_ok = ?", {time_text(at), ok}, server, in_run);
}

QList<RunInfo> RunJournal::runs(const std::optional<QString>& username) {
    const QList<QVariantMap> rows =
        username
            ? exec(
                  (QByteArray(RUN_COLUMNS) + "WHERE r.username = ? ORDER BY r.id DESC").constData(),
                  {*username})
            : exec((QByteArray(RUN_COLUMNS) + "ORDER BY r.id DESC").constData());
    QList<RunInfo> out;
    out.reserve(rows.size());
    for (const QVariantMap& row : rows)
        out << run_of(row);
    return out;
}

std::optional<RunInfo> RunJournal::run(qint64 run_id) {
    const auto rows = exec((QByteArray(RUN_COLUMNS) + "WHERE r.id = ?").constData(), {run_id});
    if (rows.isEmpty())
        return std::nullopt;
    return run_of(rows.first());
}

std::optional<RunInfo> RunJournal::last_run_of(const QString& username) {
    const auto rows = exec(
        (QByteArray(RUN_COLUMNS) + "WHERE r.username = ? ORDER BY r.id DESC LIMIT 1").constData(),
        {username});
    if (rows.isEmpty())
        return std::nullopt;
    return run_of(rows.first());
}

QList<JournalEntry> RunJournal::read_entries(const QByteArray& where, const QVariantList& params) {
    const QByteArray sql = QByteArray(ENTRY_SELECT) + where;
    std::lock_guard lock(lock_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn_, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        fail("prepare");
    sqlite_bind_all(st, params);
    QList<JournalEntry> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out << entry_at(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        fail("step");
    return out;
}

QList<JournalEntry> RunJournal::entries(qint64 run_id) {
    return read_entries("WHERE x.run_id = ? ORDER BY x.position, x.id", {run_id});
}

QList<JournalEntry> RunJournal::server_history(const QString& server,
                                               const std::optional<QString>& username) {
    if (username)
        return read_entries("WHERE x.server = ? AND r.username = ? ORDER BY x.id DESC",
                            {server, *username});
    return read_entries("WHERE x.server = ? ORDER BY x.id DESC", {server});
}

QString RunJournal::store_id() {
    const auto rows = exec("SELECT store_id FROM journal_desk LIMIT 1");
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("store_id")).toString();
}

OutboxBatch RunJournal::outbox(int limit) {
    OutboxBatch batch;
    for (const QVariantMap& row :
         exec("SELECT seq, run_id, result_id FROM journal_outbox ORDER BY seq LIMIT ?", {limit}))
        batch.items << OutboxItem{row.value(QStringLiteral("seq")).toLongLong(),
                                  row.value(QStringLiteral("run_id")).toLongLong(),
                                  row.value(QStringLiteral("result_id")).toLongLong()};
    if (batch.items.isEmpty())
        return batch;
    // The rows as they are now: a row changed again since goes in its latest state, and again
    // (the same) with its later change.
    const qint64 last = batch.last_seq();
    const QByteArray runs_sql = QByteArray(RUN_COLUMNS) +
                                "WHERE r.id IN (SELECT run_id FROM journal_outbox WHERE seq <= ?)";
    for (const QVariantMap& row : exec(runs_sql.constData(), {last})) {
        const RunInfo r = run_of(row);
        batch.runs.insert(r.id, r);
    }
    for (const JournalEntry& e : read_entries(
             "WHERE x.id IN (SELECT result_id FROM journal_outbox WHERE seq <= ?)", {last}))
        batch.entries.insert(e.id, e);
    for (const QVariantMap& row : exec("SELECT id, revision FROM journal_runs WHERE id IN "
                                       "(SELECT run_id FROM journal_outbox WHERE seq <= ?)",
                                       {last}))
        batch.run_revisions.insert(row.value(QStringLiteral("id")).toLongLong(),
                                   row.value(QStringLiteral("revision")).toLongLong());
    for (const QVariantMap& row : exec("SELECT id, revision FROM journal_results WHERE id IN "
                                       "(SELECT result_id FROM journal_outbox WHERE seq <= ?)",
                                       {last}))
        batch.result_revisions.insert(row.value(QStringLiteral("id")).toLongLong(),
                                      row.value(QStringLiteral("revision")).toLongLong());
    return batch;
}

RunJournal::StoreRows RunJournal::store_rows() {
    StoreRows out;
    for (const QVariantMap& row :
         exec("SELECT r.id, r.revision, r.username, r.started_at, k.revision = r.revision AS kept "
              "FROM journal_runs r LEFT JOIN journal_kept_local k ON k.run_id = r.id AND "
              "k.result_id = 0 ORDER BY r.id")) {
        StoreRow r;
        r.id = row.value(QStringLiteral("id")).toLongLong();
        r.run_id = r.id;
        r.revision = row.value(QStringLiteral("revision")).toLongLong();
        r.kept_local = flag(row, "kept");
        r.username = text(row, "username");
        r.started_at = time_of(row.value(QStringLiteral("started_at")));
        out.runs << r;
    }
    for (const QVariantMap& row :
         exec("SELECT x.id, x.run_id, x.revision, x.server, x.position, "
              "k.revision = x.revision AS kept FROM journal_results x LEFT JOIN "
              "journal_kept_local k ON k.run_id = x.run_id AND k.result_id = x.id ORDER BY x.id")) {
        StoreRow r;
        r.id = row.value(QStringLiteral("id")).toLongLong();
        r.run_id = row.value(QStringLiteral("run_id")).toLongLong();
        r.revision = row.value(QStringLiteral("revision")).toLongLong();
        r.kept_local = flag(row, "kept");
        r.server = text(row, "server");
        const QVariant position = row.value(QStringLiteral("position"));
        r.position = position.isNull() ? -1 : position.toInt();
        out.results << r;
    }
    return out;
}

QList<Generation> RunJournal::generations() {
    QList<Generation> out;
    for (const QVariantMap& row : exec("SELECT generation, first_run, first_result FROM "
                                       "journal_generations ORDER BY generation"))
        out << Generation{row.value(QStringLiteral("generation")).toInt(),
                          row.value(QStringLiteral("first_run")).toLongLong(),
                          row.value(QStringLiteral("first_result")).toLongLong()};
    return out;
}

void RunJournal::start_generation(const Generation& g) {
    refuse_if_read_only();
    exec("INSERT INTO journal_generations (generation, first_run, first_result) VALUES (?, ?, ?)",
         {g.number, g.first_run, g.first_result});
}

int RunJournal::note_changes(const QList<OutboxItem>& items) {
    refuse_if_read_only();
    int noted = 0;
    {
        std::lock_guard lock(lock_);
        exec_unlocked("BEGIN IMMEDIATE", {});
        try {
            // A row already waiting goes out as it is when sent: noting it twice would only
            // send it twice and count it twice.
            for (const OutboxItem& item : items) {
                const QVariant result = item.result_id > 0 ? QVariant(item.result_id) : QVariant();
                exec_unlocked("INSERT INTO journal_outbox (run_id, result_id) SELECT ?, ? "
                              "WHERE NOT EXISTS (SELECT 1 FROM journal_outbox WHERE "
                              "result_id IS ? AND run_id = ?)",
                              {item.run_id, result, result, item.run_id});
                noted += sqlite3_changes(conn_);
            }
            exec_unlocked("COMMIT", {});
        } catch (...) {
            exec_unlocked("ROLLBACK", {});
            throw;
        }
    }
    if (noted > 0)
        tell_listener();
    return noted;
}

bool RunJournal::keep_local(qint64 run_id, qint64 result_id) {
    refuse_if_read_only();
    const char* revision = result_id > 0 ? "(SELECT revision FROM journal_results WHERE id = ?)"
                                         : "(SELECT revision FROM journal_runs WHERE id = ?)";
    const QByteArray sql =
        QByteArray("INSERT INTO journal_kept_local (run_id, result_id, revision) SELECT ?, ?, ") +
        revision +
        " AS v WHERE v IS NOT NULL ON CONFLICT (run_id, result_id) DO UPDATE SET revision = "
        "excluded.revision WHERE revision <> excluded.revision";
    std::lock_guard lock(lock_);
    exec_unlocked(sql.constData(), {run_id, result_id, result_id > 0 ? result_id : run_id});
    return sqlite3_changes(conn_) > 0;
}

void RunJournal::drop_outbox(qint64 seq) {
    std::lock_guard lock(lock_);
    exec_unlocked("DELETE FROM journal_outbox WHERE seq <= ?", {seq});
}

int RunJournal::outbox_size() {
    // Rows, not changes: a row changed three times while the team was away is one row to send.
    const auto rows =
        exec("SELECT count(*) AS n FROM (SELECT DISTINCT run_id, result_id FROM journal_outbox)");
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toInt();
}

namespace {

// The entries of real runs written from Monday `from` to the day before Monday `to`. The first
// ten characters of a time are the writer's local date in both the old and the current forms,
// so that comparing the texts with a date compares dates.
QByteArray week_filter(const std::optional<QString>& username,
                       const std::optional<QString>& server) {
    QByteArray where = "WHERE r.dry_run = 0 AND x.recorded_at >= ? AND x.recorded_at < ? ";
    if (username)
        where += "AND r.username = ? ";
    if (server)
        where += "AND lower(x.server) = lower(?) ";
    return where;
}

constexpr const char* WEEK_ENTRY_SELECT =
    "SELECT x.id, x.server, x.recorded_at, x.run_id, x.finished, x.status, x.patch_status "
    "FROM journal_results x JOIN journal_runs r ON r.id = x.run_id ";

QString day_text(const QDate& d) {
    return d.toString(Qt::ISODate);
}

// The digits of `text` from `at`, -1 when one is not a digit.
int digits(const char* text, int at, int count) {
    int v = 0;
    for (int i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// A journal time read for ordering: the date on the writer's clock, and seconds on one scale
// for every time that carries its offset (UTC); a time of the older form, without one, counts
// as if written in UTC. Read by hand: the weeks view reads tens of thousands of them.
struct EntryTime {
    QDate date;
    qint64 seconds = 0;
};
std::optional<EntryTime> entry_time(const char* text, int size) {
    if (size < 19)
        return std::nullopt;
    EntryTime t;
    t.date = QDate(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
    const int h = digits(text, 11, 2), m = digits(text, 14, 2), sec = digits(text, 17, 2);
    if (!t.date.isValid() || h < 0 || m < 0 || sec < 0)
        return std::nullopt;
    t.seconds = t.date.toJulianDay() * 86400 + h * 3600 + m * 60 + sec;
    if (size >= 25 && (text[19] == '+' || text[19] == '-')) {
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if (oh < 0 || om < 0)
            return std::nullopt;
        const int offset = oh * 3600 + om * 60;
        t.seconds -= text[19] == '+' ? offset : -offset;
    }
    return t;
}

// The texts that come back row after row (server names, statuses), each made once and shared.
class SharedTexts {
public:
    // The number of the text of a column, added when new.
    int number(sqlite3_stmt* st, int c) {
        const std::string_view bytes(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
        const auto found = numbers_.find(bytes);
        if (found != numbers_.end())
            return found->second;
        const int n = static_cast<int>(texts_.size());
        numbers_.emplace(std::string(bytes), n);
        texts_ << QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        return n;
    }
    const QString& text(int number) const { return texts_[number]; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> numbers_;
    QList<QString> texts_;
};

} // namespace

// The rows are few enough to read whole (one per server and run); keeping the latest of each
// server and week here costs far less than SQLite's sorting them by week and server would.
QList<WeekEntry> RunJournal::last_entries_by_week(const QDate& from, const QDate& to,
                                                  const std::optional<QString>& username,
                                                  const std::optional<QString>& server) {
    const QByteArray sql = QByteArray(WEEK_ENTRY_SELECT) + week_filter(username, server);
    QVariantList params{day_text(from), day_text(to)};
    if (username)
        params << *username;
    if (server)
        params << *server;
    QList<WeekEntry> out;
    struct When {
        qint64 seconds;
        qint64 id;
    };
    std::vector<When> when;                      // of each entry of `out`
    std::unordered_map<qint64, qsizetype> place; // week (Julian day) and server: place in `out`
    SharedTexts texts;
    // A server is one whatever the letter case its name was written in: each name's text number
    // gives the number of its lower-cased form.
    std::vector<int> server_of;
    QHash<QString, int> servers;
    std::lock_guard lock(lock_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn_, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        fail("prepare");
    sqlite_bind_all(st, params);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto time = entry_time(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                                     sqlite3_column_bytes(st, 2));
        if (!time)
            continue; // not a time this program writes: no week to count it in
        const QDate monday = time->date.addDays(1 - time->date.dayOfWeek());
        const When w{time->seconds, sqlite3_column_int64(st, 0)};
        const int name = texts.number(st, 1);
        if (static_cast<std::size_t>(name) >= server_of.size())
            server_of.resize(static_cast<std::size_t>(name) + 1, -1);
        int& server_number = server_of[static_cast<std::size_t>(name)];
        if (server_number < 0) {
            const QString folded = texts.text(name).toLower();
            auto found = servers.constFind(folded);
            if (found == servers.constEnd())
                found = servers.insert(folded, static_cast<int>(servers.size()));
            server_number = found.value();
        }
        const auto [at, added] =
            place.try_emplace((monday.toJulianDay() << 24) | server_number, out.size());
        if (added) {
            out.append(WeekEntry{});
            when.push_back(w);
        } else {
            const When& seen = when[at->second];
            if (w.seconds < seen.seconds || (w.seconds == seen.seconds && w.id < seen.id))
                continue;
            when[at->second] = w;
        }
        WeekEntry& e = out[at->second];
        e.week = monday;
        e.server = texts.text(name);
        e.run_id = sqlite3_column_int64(st, 3);
        e.finished = sqlite3_column_int64(st, 4) != 0;
        e.status = texts.text(texts.number(st, 5));
        e.patch_status = texts.text(texts.number(st, 6));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        fail("step");
    return out;
}

QList<RunInfo> RunJournal::runs_between(const QDate& from, const QDate& to,
                                        const std::optional<QString>& username) {
    QByteArray sql = QByteArray(RUN_COLUMNS) +
                     "WHERE r.dry_run = 0 AND ((r.started_at >= ? AND r.started_at < ?) OR "
                     "EXISTS (SELECT 1 FROM journal_results y WHERE y.run_id = r.id AND "
                     "y.recorded_at >= ? AND y.recorded_at < ?)) ";
    QVariantList params{day_text(from), day_text(to), day_text(from), day_text(to)};
    if (username) {
        sql += "AND r.username = ? ";
        params << *username;
    }
    sql += "ORDER BY r.id DESC";
    QList<RunInfo> out;
    for (const QVariantMap& row : exec(sql.constData(), params))
        out << run_of(row);
    return out;
}
