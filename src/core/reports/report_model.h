#pragma once
// What the report tab shows, computed from the results of the last patch run: the six counters,
// the table rows with their tags and the fixed-width text report with a tag per line.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/workbook/server_record.h"

struct ReportCounters {
    int total = 0;
    int ok = 0;        // reached and not failed, as in the end-of-run summary
    int patched = 0;   // patch_status "PATCHED"
    int uptodate = 0;  // patch_status "UP_TO_DATE"
    int reboot = 0;    // reboot_required
    int ko = 0;        // not reached, or failed once reached ("KO / Auth")
    int blocked = 0;   // left to the desk that held them
    int elsewhere = 0; // patched by another desk since GO: total = ok + ko + blocked + elsewhere
};
ReportCounters count_report(const ResultList& results);
// What the cards show apart from their six figures: "Bloqués : {n}" and "Déjà patchés : {n}",
// one a line; empty when there is neither.
QString apart_counts_text(const ReportCounters& c);

// The report's KO: a server that could not be reached, or whose update failed once reached.
bool report_ko(const ServerRecord& r);

// One row of the report table: the values in column order, and the row's tag ("ok", "ko",
// "patched", "reboot" or "uptodate").
struct ReportRow {
    QStringList values;
    QString tag;
};
ReportRow report_row(const ServerRecord& r);

// One line of the text report, without its line break, and its tag ("title", "info", "ok", "ko"
// or "warn").
struct ReportLine {
    QString text;
    QString tag;
};
struct ReportHeading {
    int week = 0;
    QDateTime now;
    QString workbook_path; // the servers tab's path field, as typed
    QString patcher;       // the `patcher` setting, empty when not set
    bool dry_run = false;  // the title then ends with " — simulation"
};
QList<ReportLine> report_lines(const ResultList& results, const ReportHeading& heading);

// The record's `status` and `patch_status`, "?" when the run left them empty.
QString status_or_unknown(const ServerRecord& r);
QString patch_status_or_unknown(const ServerRecord& r);
