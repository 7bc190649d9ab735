#pragma once
// Decisions of the patch run that need no widget: which records a run takes, the questions asked
// before it starts, the progress text, the tree tag of a record and the end-of-run summary.
#include <QString>
#include <QStringList>

#include "core/workbook/server_record.h"

// Records with `selected` set and `accord` "oui", in list order.
ServerList patch_selection(const ServerList& servers);
// Records of a selection with neither a snapshot nor a physical machine.
ServerList lacking_snapshot(const ServerList& selection);

QString week_refused_text();
// The question about records without snapshot: counts them all, names the first 8.
QString missing_snapshot_question(const ServerList& lacking);
QString real_patch_question(qsizetype n);

// Progress bar value (0..100) and label "{done}/{total} ({pct}%)".
int progress_percent(int done, int total);
QString progress_text(int done, int total);

// Tag of a record's tree row after a run step: "ok", "ko" or "normal". A server whose update
// failed ("KO") is shown as failed although it went through every step; one left to another
// desk ("BLOQUE") as failed too: it was not patched.
QString tree_tag_for(const ServerRecord& s);
// The status column's text: the record's `status`, "—" when it has none.
QString tree_status_text(const ServerRecord& s);

// How a result counts at the end of a run and in the report: reached and not failed; not
// reached, or failed once reached ("KO/Auth"); left to the desk that held it ("BLOQUE"), which is
// neither done nor failed here; patched by another desk since this run's GO ("DEJA_PATCHE").
enum class ResultKind { Ok, Ko, Blocked, Elsewhere };
ResultKind result_kind(const ServerRecord& r);

struct PatchSummary {
    int total = 0;
    int ok = 0;
    int patched = 0;
    int reboot = 0;
    int ko = 0;
    int blocked = 0;
    int elsewhere = 0; // patched by another desk during the run: neither OK nor KO
    // stopped_text() of a run that STOP ended early; empty for a run that went to its end.
    QString stopped;
    // "Patch termine !", or the stop line, then the counts; the blocked ones on a line of
    // their own, when there are any.
    QString text() const;
    // Empty when no server needs a reboot.
    QString reboot_text() const;
};
PatchSummary summarize_results(const ResultList& results);
// "Arrêté après {handled} serveurs sur {total}": a run that STOP ended after `handled` of its
// `total` servers had been through (ended or skipped).
QString stopped_text(int handled, int total);
// A result counted as OK (`ResultKind::Ok`): the server was reached and its update did not fail.
bool result_ok(const ServerRecord& r);

// The per-server header line of the log.
QString server_header(int i, int total, const QString& server);

// The question asked when the window is closed during a run, `servers` being those at work (a
// server waiting for its confirmation is not).
QString quit_during_run_question(int servers);
// What the window says while it waits for the servers in flight before closing.
QString closing_after_text(const QStringList& in_flight);
