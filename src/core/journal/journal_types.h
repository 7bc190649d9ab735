#pragma once
// What the run journal keeps: one row per patch run and one entry per server result, to which
// the later post-patching outcomes of that server are joined.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/workbook/server_record.h"

// Written when GO starts a run.
struct RunStart {
    QString username;
    QString patcher; // the `patcher` setting, which the text report names
    QDateTime started_at;
    int week = 0;
    QString sheet;
    QString workbook;
    bool dry_run = true;
    QString preset;   // the preset label chosen on the patch tab
    QString packages; // the packages field, trimmed (empty: whole-system update)
    int planned = 0;  // servers selected for the run
    // The desk the run was made on; empty in a desk's own journal, set in the team's.
    QString workstation;
};

// How a run ended. A run without an end was cut short: the program was closed or killed.
enum class RunEnd { Finished, Stopped, Interrupted };

struct RunInfo {
    qint64 id = 0;
    RunStart start;
    std::optional<QDateTime> ended_at;
    RunEnd end = RunEnd::Interrupted;
    int recorded = 0; // server results written
    // Servers the run started and never gave a result for, in plan order. For a run that is
    // over (or cut short), the ones to look at by hand.
    QStringList unfinished;
};

// What happened to a server after its patch run. Absent values: not done (yet).
struct PostOutcomes {
    std::optional<bool> verified_ok;
    bool reboot_asked = false;
    std::optional<bool> back; // came back from the reboot
    QString kernel;           // the kernel it came back with
    bool marked = false;      // its row was painted green in the workbook
    // Taken back to its snapshot of the day: when the revert task ended (local time), and
    // whether the server answered again afterwards.
    std::optional<QDateTime> restored_at;
    std::optional<bool> restored_ok;

    bool operator==(const PostOutcomes&) const = default;
};

struct JournalEntry {
    qint64 id = 0;
    qint64 run_id = 0;
    QString username;      // who ran the run
    QDateTime recorded_at; // the result's time; the start's while unfinished
    // False: the server was started and its result never came. Its record then holds what the
    // run knew before starting it.
    bool finished = true;
    ServerRecord record; // as the results list had it
    PostOutcomes post;
    int position = -1;   // the server's place in the run's plan; -1 when unknown
    QString patcher;     // the run's
    QString workstation; // the run's desk, in the team's journal; empty in a desk's own
};

// A server's last entry of an ISO week, of a real run: what the weeks view counts. An entry
// belongs to the week of the date it was written on, by the clock of the program that wrote it.
struct WeekEntry {
    QDate week; // the Monday of the week
    QString server;
    qint64 run_id = 0;
    bool finished = true;
    QString status;
    QString patch_status;

    bool operator==(const WeekEntry&) const = default;
};
