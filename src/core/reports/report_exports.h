#pragma once
// The two exports of the last run's results: a CSV table and a DokuWiki page, their folder and
// file names, and a write that leaves either the whole file or nothing.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "core/workbook/server_record.h"

// Documents/patch_reports under the given home directory.
QString export_folder(const QString& home);
// "patch_S{week}_{yyyyMMdd_HHmmss}.csv" and "patch_wiki_S{week}_{yyyyMMdd}.txt". A dry run's
// table is told apart by its name ("…_simulation.csv"): its columns are those of a real run.
QString csv_file_name(int week, const QDateTime& now, bool dry_run = false);
QString wiki_file_name(int week, const QDateTime& now);

// UTF-8 without byte-order mark, comma-separated, every row ended by CR LF.
QByteArray results_csv(const ResultList& results);

// UTF-8 without byte-order mark, every line ended by CR LF. A dry run's page says so in its
// heading (" — simulation").
QByteArray wiki_page(const ResultList& results, int week, const QDateTime& now,
                     bool dry_run = false);
// A cell's value as written in the page: each line break (CR, LF or CR LF) as one space, and kept
// out of the wiki markup when a "|", "^" or "%%" in it would split, retype or swallow cells.
QString wiki_cell(const QString& value);

struct ExportOutcome {
    QString path;  // the file's full path
    QString error; // empty when the file was written whole
    // The name asked for when a file of that name was already there: it is left as it was, and
    // `path` names the file written instead.
    QString kept;
    bool ok() const { return error.isEmpty(); }
};
// Creates `folder` (and missing parents) and writes `data` to a new file there: `name`, or when
// that is taken "{stem}_2.{ext}", "{stem}_3.{ext}" and so on; an earlier export is never
// replaced. The name is claimed before the data is written through a temporary file renamed
// over it, so two exports at once cannot take the same name and a failure leaves no file.
ExportOutcome write_export(const QString& folder, const QString& name, const QByteArray& data);
// The n-th name tried for `name`: itself for 1, "{stem}_{n}.{ext}" after.
QString numbered_export_name(const QString& name, int n);
