#pragma once
// Painting the rows of patched servers green in the planning workbook, and writing the workbook
// back. The workbook is edited as a package in a private folder: only the sheet's part and the
// styles part change, every other entry keeps its bytes.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct RowToMark {
    QString server; // the name the row must still hold in its server cell
    int excel_row = 0;
};

struct PaintOutcome {
    // Rows painted, one per row asked for (a row asked for twice counts twice).
    int marked = 0;
    // Rows not painted because their server cell no longer holds the server's name (rows moved
    // or edited since the sheet was read), in the order asked.
    QList<RowToMark> skipped;
};

// Paints, in the named sheet of the package file at `path`, every cell from column 1 to the
// sheet's last used column of each row whose server cell still holds its server's name; the file
// is rewritten in place. Throws WorkbookError.
PaintOutcome paint_patched_rows(const QString& path, const QString& sheet,
                                const QList<RowToMark>& rows);

struct MarkResult {
    PaintOutcome paint;
    // Set when the workbook refused the write (locked or read-only): the painted copy is there.
    QString backup_path;
};

// The whole marking of one workbook: a private copy is painted, then written beside the workbook
// and renamed over it. When the workbook refuses the write (locked, read-only, or open in another
// program) or cannot be replaced, the painted copy goes to patched_backup_path beside it instead.
// Nothing is written when no row was painted. Throws WorkbookError on any other failure; the
// workbook is then left as it was.
MarkResult mark_workbook_rows(const QString& filepath, const QString& sheet,
                              const QList<RowToMark>& rows, const QDateTime& now);

// The files another program leaves beside a workbook it has open: LibreOffice's
// ".~lock.{name}#" and Excel's "~${name}". Neither locks the file on every system, so a write
// would go through and be lost when that program saves its own copy.
QStringList owner_file_names(const QString& filepath);
// True when one of those files is there.
bool open_elsewhere(const QString& filepath);

// The workbook's path with its extension, in any letter case, replaced by "_patched_", the date
// and time as YYYYmmdd_HHMM, and ".xlsx" (plan.XLSX -> plan_patched_20250304_1432.xlsx). A name
// without that extension keeps its own after the stamp.
QString patched_backup_path(const QString& filepath, const QDateTime& now);

// The details of the marking's audit record: the rows marked in the workbook, or, when the
// workbook was locked, the dated copy that was written instead and what it holds.
QString mark_audit_text(int marked, const QString& sheet, const QString& backup_path);

// Folder-name template of the marker's temporary copies, under the system temporary folder.
inline constexpr const char* MARK_TEMP_PREFIX = "quillon-marquage-";

// ---- choosing what to mark -----------------------------------------------------------------

#include "core/workbook/server_record.h"

// The selected records whose patch_status is "PATCHED"; when there is none, the entries of the
// last run's results whose patch_status is "PATCHED". Copies, in list order.
QList<ServerRecord> patched_candidates(const ServerList& servers, const ResultList& results);
// The records that are selected and approved, for a marking chosen by hand.
QList<ServerRecord> selected_approved(const ServerList& servers);
// The question asked before marking: the count and the first ten names.
QString mark_question_text(const QList<ServerRecord>& candidates);

// The servers of the rows that were painted: those asked for, less the skipped ones (a row asked
// for twice and skipped once still counts once painted).
QStringList painted_servers(const QList<RowToMark>& asked, const QList<RowToMark>& skipped);

// The rows of one workbook sheet to paint, in candidate order.
struct MarkTarget {
    QString path;
    QString sheet;
    QList<RowToMark> rows;
};

// The candidates grouped by the workbook (path trimmed) and sheet they were read from, in order
// of first appearance; a record that does not know them (not read from a workbook) goes to
// `shown_path` and `shown_sheet`, what the servers tab shows.
QList<MarkTarget> mark_targets(const QList<ServerRecord>& candidates, const QString& shown_path,
                               const QString& shown_sheet);
