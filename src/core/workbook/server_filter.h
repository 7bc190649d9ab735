#pragma once
// Decisions behind the servers tab, kept free of widgets: which sheet is the week's, which
// records a user may see, the ids and looks of tree rows, and the texts of the counters.
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/workbook/server_record.h"

inline const QString FILTER_ALL = QStringLiteral("Tous");

// ---- weeks and sheets ------------------------------------------------------------------------

// A sheet belongs to week `week` when the week's digits occur anywhere in its name: in week 7,
// "S07", "S7", "S17" and "Semaine 27" all do.
bool sheet_matches_week(const QString& sheet, int week);

// The first name, in workbook order, that belongs to the week; else the first name; else "".
QString choose_week_sheet(const QStringList& names, int week);

// "S{n}" then "S{nn}": the first of them that is exactly one of `names`, or nothing.
std::optional<QString> current_week_sheet(const QStringList& names, int week);

// Position reached by "◀" (step -1) or "▶" (step +1) from the combo box value `current`, or
// nothing when there is nowhere to go. A value that is not listed counts as the first position.
std::optional<int> neighbour_sheet_index(const QStringList& names, const QString& current,
                                         int step);

QString week_mode_text(bool is_current_week, const QString& sheet);
QString go_button_text(bool is_current_week);

// ---- filters ---------------------------------------------------------------------------------

struct FilterCriteria {
    QString env = FILTER_ALL;
    QString domain = FILTER_ALL;
    QString app = FILTER_ALL;
    QString patcher = FILTER_ALL; // the administrator's operator filter
    bool today_only = false;
    QDate today;
    bool is_admin = false;
    QString user_lower; // the logged-in user's name, lower-cased
};

bool is_admin_role(const QString& role);

// Whether `record` stays in the tree under `criteria`.
bool passes_filters(const ServerRecord& record, const FilterCriteria& criteria);

// The records that stay, in list order.
ServerList filter_servers(const ServerList& servers, const FilterCriteria& criteria);

// Values offered by the four filter combo boxes: distinct, non-empty, in character-code order.
struct FilterChoices {
    QStringList envs;
    QStringList domains;
    QStringList apps;
    QStringList patchers; // trimmed
};
FilterChoices filter_choices(const ServerList& servers);

// Where an administrator's operator filter starts: the `patcher` setting when it names one of
// the listed operators, else "Tous". Other roles always get "Tous".
QString initial_patcher_filter(bool is_admin, const QString& patcher_setting,
                               const QStringList& patchers);

// ---- tree rows ---------------------------------------------------------------------------------

inline constexpr int TREE_COLUMN_COUNT = 10;
inline constexpr int SERVER_COLUMN = 2;
inline constexpr int SNAP_COLUMN = 8;
inline constexpr int STATUS_COLUMN = 9;

struct TreeColumn {
    const char* id;
    QString heading;
    int width;
    bool centred;
};
const std::array<TreeColumn, TREE_COLUMN_COUNT>& tree_columns();
// Every text a column can show, for the columns whose texts do not come from the sheet
// (selection mark, approval, date, snapshot, status); empty for the others. A date stands as
// "00/00/0000".
QStringList tree_column_fixed_texts(int column);

// Row ids for records displayed in this order: the server name for the first of a name, then
// "{name}_#2", "{name}_#3", ... An id that is already taken (a server may really be named
// "srv01_#2") is skipped for the next free number, so that no two rows share an id. When
// `rows_by_id` is given it receives each id with its position.
QStringList assign_row_ids(const ServerList& shown, QHash<QString, int>* rows_by_id = nullptr);

bool is_approved(const ServerRecord& record);

// Selection mark of a row ("—" for records that are not approved, which cannot be selected).
QString selection_mark(const ServerRecord& record);

// Tag of a row as a rebuild gives it.
QString row_tag(const ServerRecord& record);
// Tag of a row redrawn on its own: a look that says something about the server (already
// patched, not approved, the outcome of a patch run) stays; only the selection look follows the
// record.
QString refreshed_row_tag(const QString& shown_tag, const ServerRecord& record);

// The text of column `column` (1 to 9) as drawn from the record; the first column, the
// selection mark, depends on how the row was drawn.
QString record_cell_text(const ServerRecord& record, int column);

// The field of the record that column `column` shows as it stands (server, operator,
// environment, domain, application), or null for a column whose text is made from the record.
using RecordText = QString ServerRecord::*;
RecordText record_cell_field(int column);

// The ten column values; `mark` fills the first.
using RowValues = std::array<QString, TREE_COLUMN_COUNT>;
RowValues row_values(const ServerRecord& record, const QString& mark);

struct TagColours {
    QString foreground; // empty: the tree's default
    QString background; // empty: the tree's default
};
// Colours of the six row tags; an unknown tag looks like "normal".
TagColours tag_colours(const QString& tag);

// ---- counters --------------------------------------------------------------------------------

// Records that are approved and selected.
int count_selected_approved(const ServerList& servers);
// Records that are selected, approval not looked at.
int count_selected(const ServerList& servers);

QString shown_counter_text(int shown, int selected);
QString selected_counter_text(int selected);

// ---- follow-up work --------------------------------------------------------------------------

// Whether a loaded list calls for the snapshot check: some approved record not flagged physical.
bool wants_snapshot_check(const ServerList& servers);
