/*
 * Holds the decisions behind the servers list, without touching any widget: which sheet belongs to
 * a week, which records pass the filters, and what each row shows. The usual path goes from a full
 * list through filter_servers to a shorter list sharing the same records, then to row ids, cell
 * texts, tags and colours. Column numbers tie several functions together, so the column table, the
 * cell texts and the field lookup must change in step. Approval is tested through is_approved, so
 * marks, tags and counters agree on it.
 */
#include "core/workbook/server_filter.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "core/base/count_text.h"

namespace {

// Palette values the row tags use.
const QString PAL_FG = QStringLiteral("#cdd6f4");
const QString PAL_GREEN = QStringLiteral("#a6e3a1");
const QString PAL_RED = QStringLiteral("#f38ba8");

QStringList sorted_distinct(const QSet<QString>& values) {
    QStringList out(values.begin(), values.end());
    // Character-code order, as the operator sees it in other tools' exports.
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    return out;
}

// DD/MM/YYYY. Written by hand: the tree formats the dates of the rows it paints, and a
// formatted QDate::toString costs several times more than the rest of a row.
QString day_text(const QDate& date) {
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    // Years without exactly four digits, and invalid dates, for which getDate gives zeros, go to
    // Qt because the fixed layout below has no room for them.
    if (y < 1000 || y > 9999)
        return date.toString(QStringLiteral("dd/MM/yyyy"));
    // The string starts uninitialised, so exactly ten characters must be written: 2 + 1 + 2 + 1 +
    // 2 + 2.
    QString out(10, Qt::Uninitialized);
    QChar* p = out.data();
    const auto two = [&p](int v) {
        *p++ = QLatin1Char(char('0' + v / 10));
        *p++ = QLatin1Char(char('0' + v % 10));
    };
    two(d);
    *p++ = QLatin1Char('/');
    two(m);
    *p++ = QLatin1Char('/');
    // The year is written as two pairs, 2025 as 20 and 25, since `two` handles values from 0 to 99
    // only.
    two(y / 100);
    two(y % 100);
    return out;
}

} // namespace

// ---- weeks and sheets ------------------------------------------------------------------------

bool sheet_matches_week(const QString& sheet, int week) {
    // A plain search for the week's digits anywhere in the name, whatever stands around them.
    // current_week_sheet is the strict counterpart.
    return sheet.contains(QString::number(week));
}

QString choose_week_sheet(const QStringList& names, int week) {
    // The first match in workbook order wins. Without a match the first sheet is still returned,
    // so a result is no proof that the sheet belongs to the week; it is empty only when there are
    // no names.
    for (const QString& name : names)
        if (sheet_matches_week(name, week))
            return name;
    return names.isEmpty() ? QString() : names.first();
}

std::optional<QString> current_week_sheet(const QStringList& names, int week) {
    // Week 7 is tried as "S7" and then "S07"; from week 10 on both spellings are the same. The
    // whole name must match, letter case included.
    const QString plain = QStringLiteral("S%1").arg(week);
    const QString padded = QStringLiteral("S%1").arg(week, 2, 10, QLatin1Char('0'));
    for (const QString& candidate : {plain, padded})
        if (names.contains(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<int> neighbour_sheet_index(const QStringList& names, const QString& current,
                                         int step) {
    if (names.isEmpty())
        return std::nullopt;
    // indexOf gives -1 for an unknown sheet, which is raised to 0: such a sheet is treated as the
    // first, so a step of 1 leads to index 1 and a step of -1 to nothing. There is no wrapping at
    // either end.
    const int pos = std::max(0, static_cast<int>(names.indexOf(current)));
    const int target = pos + step;
    if (target < 0 || target >= names.size())
        return std::nullopt;
    return target;
}

QString week_mode_text(bool is_current_week, const QString& sheet) {
    if (is_current_week)
        return QStringLiteral("✅ SEMAINE COURANTE — Patch autorisé");
    return QStringLiteral("👁 VUE SEULE (%1) — Patch désactivé").arg(sheet);
}

QString go_button_text(bool is_current_week) {
    return is_current_week ? QStringLiteral("🚀  GO  PATCH")
                           : QStringLiteral("👁  VUE SEULE — Patch désactivé");
}

// ---- filters ---------------------------------------------------------------------------------

bool is_admin_role(const QString& role) {
    return role == QStringLiteral("admin");
}

bool passes_filters(const ServerRecord& r, const FilterCriteria& c) {
    const QString patcher = r.patcher.trimmed();
    // Everyone but an administrator sees only the rows assigned to them.
    if (!c.is_admin && patcher.toLower() != c.user_lower)
        return false;
    // Rows without a patcher pass whatever patcher is chosen, so unassigned work stays visible to
    // whoever got past the check above. Both sides are trimmed and compared without regard to
    // letter case.
    if (c.patcher != FILTER_ALL && !patcher.isEmpty() &&
        patcher.compare(c.patcher.trimmed(), Qt::CaseInsensitive) != 0)
        return false;
    // Environment, domain and application are compared as they stand, untrimmed, which fits
    // filter_choices offering them exactly as the records hold them.
    if (c.env != FILTER_ALL && c.env != r.env)
        return false;
    if (c.domain != FILTER_ALL && c.domain != r.domain)
        return false;
    if (c.app != FILTER_ALL && c.app != r.app)
        return false;
    // A row without a planned date is kept even when only today's rows are wanted.
    if (c.today_only && r.date_patch && *r.date_patch != c.today)
        return false;
    return true;
}

// The kept list holds the same pointers, not copies: selecting a record through it also changes
// the record in the full list. Order is preserved.
ServerList filter_servers(const ServerList& servers, const FilterCriteria& criteria) {
    ServerList kept;
    for (const ServerPtr& s : servers)
        if (passes_filters(*s, criteria))
            kept.append(s);
    return kept;
}

FilterChoices filter_choices(const ServerList& servers) {
    QSet<QString> envs, domains, apps, patchers;
    for (const ServerPtr& s : servers) {
        if (!s->env.isEmpty())
            envs.insert(s->env);
        if (!s->domain.isEmpty())
            domains.insert(s->domain);
        if (!s->app.isEmpty())
            apps.insert(s->app);
        // Trimmed before insertion, so "Ana" and "Ana " give one choice; names differing in letter
        // case remain separate.
        const QString p = s->patcher.trimmed();
        if (!p.isEmpty())
            patchers.insert(p);
    }
    return {sorted_distinct(envs), sorted_distinct(domains), sorted_distinct(apps),
            sorted_distinct(patchers)};
}

QString initial_patcher_filter(bool is_admin, const QString& patcher_setting,
                               const QStringList& patchers) {
    const QString wanted = patcher_setting.trimmed();
    // The setting is honoured only if it is among the offered patchers, with the same letter case.
    // Others get no preset because passes_filters already limits them to their own rows.
    if (is_admin && !wanted.isEmpty() && patchers.contains(wanted))
        return wanted;
    return FILTER_ALL;
}

// ---- tree rows ---------------------------------------------------------------------------------

const std::array<TreeColumn, TREE_COLUMN_COUNT>& tree_columns() {
    // The position in this table is the column number used by record_cell_text, record_cell_field
    // and tree_column_fixed_texts; moving an entry means renumbering their cases.
    static const std::array<TreeColumn, TREE_COLUMN_COUNT> columns{{
        {"sel", QStringLiteral("✓"), 30, true},
        {"accord", QStringLiteral("Accord"), 70, true},
        {"serveur", QStringLiteral("Serveur"), 180, false},
        {"intervenant", QStringLiteral("Intervenant"), 90, false},
        {"env", QStringLiteral("Env"), 80, false},
        {"domaine", QStringLiteral("Domaine"), 120, false},
        {"app", QStringLiteral("Application"), 150, false},
        {"date_patch", QStringLiteral("Date patch"), 90, false},
        {"snap", QStringLiteral("Snapshot"), 80, true},
        {"statut", QStringLiteral("Statut"), 100, true},
    }};
    return columns;
}

// Ids line up with `shown`, and the map leads back from id to row. For the names A, A, "A_#2", the
// first pass gives A to row 0 and "A_#2" to row 2; the second finds "A_#2" taken and gives row 1
// "A_#3". Numbering in a single pass would have taken an id that a real server name needs.
QStringList assign_row_ids(const ServerList& shown, QHash<QString, int>* rows_by_id) {
    QHash<QString, int> local;
    QHash<QString, int>& rows = rows_by_id ? *rows_by_id : local;
    // Whatever the caller's map held before is dropped.
    rows.clear();
    rows.reserve(shown.size());
    QStringList ids;
    ids.reserve(shown.size());
    // Every displayed name keeps its own id for its first row...
    QList<int> later;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString& name = shown[i]->server;
        // Comparing sizes around operator[] tells a new name from a repeated one with a single
        // lookup.
        const qsizetype before = rows.size();
        int& row = rows[name];
        if (rows.size() > before) {
            row = static_cast<int>(i);
            ids.append(name);
        } else {
            // An empty placeholder keeps the positions aligned, so the second pass can fill in
            // `ids[i]`.
            ids.append(QString());
            later.append(static_cast<int>(i));
        }
    }
    // ... and the later rows of a name, in display order, take the numbered ids that no row
    // holds yet.
    QHash<QString, int> rows_of_name;
    for (const int i : later) {
        const QString& name = shown[i]->server;
        int& n = rows_of_name[name];
        // The counter starts at 0 for a name, so its first repeat gets number 2 and the next one
        // 3. The loop below advances the same stored counter, so later repeats do not retry
        // numbers already found taken.
        n = std::max(n + 1, 2);
        QString id = QStringLiteral("%1_#%2").arg(name).arg(n);
        while (rows.contains(id))
            id = QStringLiteral("%1_#%2").arg(name).arg(++n);
        rows.insert(id, i);
        ids[i] = id;
    }
    return ids;
}

bool is_approved(const ServerRecord& r) {
    return r.accord == QStringLiteral("oui");
}

QString selection_mark(const ServerRecord& r) {
    // Approval comes first: an unapproved row shows the dash even if its record is selected.
    if (!is_approved(r))
        return QStringLiteral("—");
    return r.selected ? QStringLiteral("✓") : QStringLiteral("✗");
}

QString row_tag(const ServerRecord& r) {
    // The order sets the priority: a row already patched keeps that tag whether or not it is
    // approved or selected.
    if (r.already_patched)
        return QStringLiteral("already_patched");
    if (!is_approved(r))
        return QStringLiteral("no_accord");
    return r.selected ? QStringLiteral("selected") : QStringLiteral("normal");
}

QString refreshed_row_tag(const QString& shown_tag, const ServerRecord& r) {
    // These tags survive a refresh, including "ok" and "ko", which row_tag never returns and which
    // would be lost if the tag were recomputed from the record. Only the selection state is
    // refreshed.
    static const QStringList lasting{QStringLiteral("already_patched"), QStringLiteral("no_accord"),
                                     QStringLiteral("ok"), QStringLiteral("ko")};
    if (lasting.contains(shown_tag))
        return shown_tag;
    return r.selected ? QStringLiteral("selected") : QStringLiteral("normal");
}

namespace {
// Shared by record_cell_text and tree_column_fixed_texts, so that the listed texts cannot drift
// from those shown in the cells.
const QString OUI = QStringLiteral("✅ OUI");
const QString NON = QStringLiteral("❌ NON");
const QString NONE = QStringLiteral("—");
const QString SNAP_OK = QStringLiteral("✅ OK");
const QString SNAP_PHY = QStringLiteral("🖥 PHY");
} // namespace

QStringList tree_column_fixed_texts(int column) {
    switch (column) {
    case 0:
        return {QStringLiteral("✓"), QStringLiteral("✗"), NONE};
    case 1:
        return {OUI, NON};
    case 7:
        // The zeros are a pattern with the shape of day_text's result, not a date that a cell
        // would show.
        return {QStringLiteral("00/00/0000"), NONE};
    case SNAP_COLUMN:
        return {SNAP_OK, SNAP_PHY, NONE};
    case STATUS_COLUMN:
        return {QString::fromUtf8(STATUS_NONE),      QString::fromUtf8(STATUS_ALREADY_PATCHED),
                QString::fromLatin1(STATUS_IGNORED), QString::fromLatin1(STATUS_AUTH_KO),
                QString::fromLatin1(STATUS_OK),      QString::fromLatin1(STATUS_BLOCKED)};
    default:
        return {};
    }
}

// Column 0 falls to the default and gives an empty text, because its mark is not worked out here;
// row_values receives it from the caller.
QString record_cell_text(const ServerRecord& r, int column) {
    switch (column) {
    case 1:
        return is_approved(r) ? OUI : NON;
    case 2:
        return r.server;
    case 3:
        return r.patcher;
    case 4:
        return r.env;
    case 5:
        return r.domain;
    case 6:
        return r.app;
    case 7:
        return r.date_patch ? day_text(*r.date_patch) : NONE;
    case SNAP_COLUMN:
        // A finished snapshot takes precedence over the physical-machine mark.
        return r.snap_done ? SNAP_OK : r.is_physical ? SNAP_PHY : NONE;
    case STATUS_COLUMN:
        return r.status;
    default:
        return QString();
    }
}

// Gives the member itself rather than its text, for the columns where record_cell_text returns a
// name field unchanged. Columns 2 to 6 must match that function's cases; the others, status
// included, give null, which callers have to test.
RecordText record_cell_field(int column) {
    switch (column) {
    case 2:
        return &ServerRecord::server;
    case 3:
        return &ServerRecord::patcher;
    case 4:
        return &ServerRecord::env;
    case 5:
        return &ServerRecord::domain;
    case 6:
        return &ServerRecord::app;
    default:
        return nullptr;
    }
}

RowValues row_values(const ServerRecord& r, const QString& mark) {
    RowValues values;
    values[0] = mark;
    for (int c = 1; c < TREE_COLUMN_COUNT; ++c)
        values[static_cast<size_t>(c)] = record_cell_text(r, c);
    return values;
}

TagColours tag_colours(const QString& tag) {
    if (tag == QStringLiteral("already_patched"))
        return {QStringLiteral("#1e1e2e"), QStringLiteral("#40a02b")};
    if (tag == QStringLiteral("no_accord"))
        return {QStringLiteral("#585b70"), QStringLiteral("#1e1e2e")};
    if (tag == QStringLiteral("selected"))
        return {PAL_FG, QStringLiteral("#313244")};
    if (tag == QStringLiteral("ok"))
        return {PAL_GREEN, QString()};
    if (tag == QStringLiteral("ko"))
        return {PAL_RED, QString()};
    // "normal" has no branch of its own and ends here, together with any unknown tag.
    return {PAL_FG, QString()};
}

// ---- counters --------------------------------------------------------------------------------

int count_selected_approved(const ServerList& servers) {
    return static_cast<int>(std::count_if(servers.begin(), servers.end(), [](const ServerPtr& s) {
        // Both conditions are needed, since a record can be selected without being approved;
        // count_selected below counts those as well.
        return s->selected && is_approved(*s);
    }));
}

int count_selected(const ServerList& servers) {
    return static_cast<int>(std::count_if(servers.begin(), servers.end(),
                                          [](const ServerPtr& s) { return s->selected; }));
}

QString shown_counter_text(int shown, int selected) {
    return count_text(shown, QStringLiteral("serveur affiché"),
                      QStringLiteral("serveurs affichés")) +
           QLatin1Char(' ') + selected_counter_text(selected);
}

QString selected_counter_text(int selected) {
    return QStringLiteral("— ") +
           count_text(selected, QStringLiteral("sélectionné"), QStringLiteral("sélectionnés"));
}

// ---- follow-up work --------------------------------------------------------------------------

bool wants_snapshot_check(const ServerList& servers) {
    // Physical machines and unapproved records do not count, and neither does selection. The
    // answer is false for an empty list.
    return std::any_of(servers.begin(), servers.end(),
                       [](const ServerPtr& s) { return is_approved(*s) && !s->is_physical; });
}
