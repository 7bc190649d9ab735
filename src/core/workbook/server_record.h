#pragma once
// One qualifying row of the planning sheet plus its run state. A plain value: copying it copies
// every field. The main window keeps the list as shared pointers so that a worker can keep the
// records it was handed; every field change happens on the UI thread.
#include <QDate>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

inline constexpr const char* EXCEL_GREEN = "FF00B050";

// The values of `status` (UTF-8), as the server tree shows them: a record's first status, the
// status of a row already green in the sheet, and the four a patch run gives.
inline constexpr char STATUS_NONE[] = "—";
inline constexpr char STATUS_ALREADY_PATCHED[] = "✅ DÉJÀ PATCHÉ";
inline constexpr char STATUS_IGNORED[] = "IGNORE";
inline constexpr char STATUS_AUTH_KO[] = "AUTH_KO";
inline constexpr char STATUS_OK[] = "OK";
// Another desk of the team was patching the server at that moment: this run left it alone.
inline constexpr char STATUS_BLOCKED[] = "BLOQUE";
// The `status` of a server the run journal saw started and never finished: the program was cut
// short during it.
inline constexpr char STATUS_INTERRUPTED[] = "INTERROMPU";

struct ServerRecord {
    QString server;
    QString os;
    QString env;
    QString domain;
    QString app;
    QString accord = QStringLiteral("non"); // exactly "oui" or "non"
    std::optional<QDate> date_patch;
    QString patcher;
    bool selected = false;
    bool snap_done = false;
    bool is_physical = false;
    QString status = QString::fromUtf8(STATUS_NONE);
    QString patch_status = QStringLiteral("—");
    QString patch_detail;
    bool reboot_required = false;
    bool already_patched = false;
    int excel_row = 0;
    // Where the row was read: the workbook file and the sheet. Marking paints there, whatever the
    // servers tab shows by then. Empty for a record that was not read from a workbook.
    QString excel_file;
    QString excel_sheet;
    // Absent until the Part of the program that owns them writes them.
    std::optional<QString> _iid;
    std::optional<QString> prereq_status;
    std::optional<QString> duration;
};

// Every member moves by a plain memory copy, so a growing list of records moves them in bulk.
Q_DECLARE_TYPEINFO(ServerRecord, Q_RELOCATABLE_TYPE);

using ServerPtr = std::shared_ptr<ServerRecord>;
using ServerList = QList<ServerPtr>;
// Independent copies produced by the last patch run, in run order.
using ResultList = QList<ServerRecord>;

// ISO 8601 week number of today's local date (1..53).
int current_week_number();
