/*
 * Recognises the columns of a planning sheet from their header texts and interprets the approval
 * and date texts found below them. Header cells are first reduced to distinct lower-case keys in
 * column order, and those keys are then matched against a table of French and English synonyms to
 * give one column per field. Dates are parsed by hand in two layouts, trying every split into one
 * or two digits and accepting only a match that uses the whole text. Nothing here throws on odd
 * input: an unknown header gives column 0, an unreadable date gives no value, and an unclear
 * approval counts as refused.
 */
#include "core/workbook/planning_rules.h"

#include <algorithm>
#include <initializer_list>

namespace {

using Synonyms = std::initializer_list<const char*>;

// Entries follow the order of PlanningField, since resolve_columns uses the field number as index;
// a new field needs its entry at the same position. Within an entry, the order is the priority.
// Synonyms must be in lower case, because the keys are and the search respects case.
const std::array<Synonyms, PLANNING_FIELD_COUNT>& field_synonyms() {
    static const std::array<Synonyms, PLANNING_FIELD_COUNT> table = {{
        {"asset name", "nom du serveur", "serveur", "hostname", "server", "nom"},
        {"os", "système", "systeme"},
        {"environnement", "environment", "env"},
        {"domaine", "domain"},
        {"nom complet", "application", "nom_complet"},
        {"accord"},
        {"date du patch", "date patch", "date heure", "date_heure", "date patching", "date"},
        {"intervenant", "patcheur", "technicien"},
    }};
    return table;
}

// Only ASCII digits count. QChar::isDigit also accepts digits of other scripts, for which the
// subtraction of '0' in digits_at would give wrong values.
bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads `count` digits exactly at `pos`; -1 when they are not all digits.
int digits_at(const QString& s, qsizetype pos, qsizetype count) {
    if (pos + count > s.size())
        return -1;
    int v = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        if (!is_digit(s.at(i)))
            return -1;
        v = v * 10 + (s.at(i).unicode() - '0');
    }
    return v;
}

// A month: 1-12 as "1".."9", "01".."12". A day: 1-31 as "1".."9", "01".."31" or " 1".." 9".
// Every way of splitting is tried, since the whole text must match.
std::vector<std::pair<int, qsizetype>> number_candidates(const QString& s, qsizetype pos, int max,
                                                         bool allow_space) {
    // Each pair is a value and the position just after it. At "12-" with a maximum of 12, the
    // result is (1, +1) and (12, +2); at "45" with a maximum of 31 only (4, +1) remains; "05"
    // gives only (5, +2), as a lone 0 is refused. The caller finds the right split by checking
    // what follows.
    std::vector<std::pair<int, qsizetype>> out;
    const int one = digits_at(s, pos, 1);
    if (one >= 1)
        out.emplace_back(one, pos + 1);
    const int two = digits_at(s, pos, 2);
    if (two >= 1 && two <= max)
        out.emplace_back(two, pos + 2);
    if (allow_space && pos < s.size() && s.at(pos) == QLatin1Char(' ')) {
        const int spaced = digits_at(s, pos + 1, 1);
        if (spaced >= 1)
            out.emplace_back(spaced, pos + 2);
    }
    return out;
}

std::optional<QDate> parse_ymd(const QString& s) {
    const int year = digits_at(s, 0, 4);
    if (year < 0 || s.size() < 5 || s.at(4) != QLatin1Char('-'))
        return std::nullopt;
    // For "2025-12-25", month 1 is dropped because a 2 follows it, not a dash; month 12 fits. Day
    // 2 then stops before the end, and day 25 completes the match.
    for (const auto& [month, after_month] : number_candidates(s, 5, 12, false)) {
        if (after_month >= s.size() || s.at(after_month) != QLatin1Char('-'))
            continue;
        for (const auto& [day, end] : number_candidates(s, after_month + 1, 31, true)) {
            if (end == s.size()) {
                const QDate d(year, month, day);
                // Once the whole text fits the layout the answer is final: 2025-02-30 is rejected
                // by the calendar check and no other split is tried.
                return d.isValid() && year >= 1 ? std::optional<QDate>(d) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::optional<QDate> parse_dmy(const QString& s) {
    for (const auto& [day, after_day] : number_candidates(s, 0, 31, true)) {
        if (after_day >= s.size() || s.at(after_day) != QLatin1Char('/'))
            continue;
        for (const auto& [month, after_month] : number_candidates(s, after_day + 1, 12, false)) {
            if (after_month >= s.size() || s.at(after_month) != QLatin1Char('/'))
                continue;
            const int year = digits_at(s, after_month + 1, 4);
            // The year takes exactly four digits and must end the text. In "4/3/2025" the month
            // ends at position 3, and 3 + 5 equals the length of 8.
            if (year >= 0 && after_month + 5 == s.size()) {
                const QDate d(year, month, day);
                return d.isValid() && year >= 1 ? std::optional<QDate>(d) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<HeaderKey> header_keys(std::vector<std::pair<std::uint32_t, QString>> cells) {
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HeaderKey> keys;
    for (const auto& [column, text] : cells) {
        const QString key = text.trimmed().toLower();
        const auto it = std::find_if(keys.begin(), keys.end(),
                                     [&](const HeaderKey& k) { return k.key == key; });
        // Only the column is updated, so the key keeps its early place. "Date" in column 1, "OS"
        // in 2 and "date " in 4 give date -> 4, then os -> 2.
        if (it != keys.end())
            it->column = column;
        else
            keys.push_back({key, column});
    }
    return keys;
}

FieldColumns resolve_columns(const std::vector<HeaderKey>& keys) {
    FieldColumns columns{};
    for (int field = 0; field < PLANNING_FIELD_COUNT; ++field) {
        // Synonym priority beats position in the sheet: with "nom" in column 1 and "serveur" in
        // column 2, the server field gets column 2. Fields are resolved independently, so one
        // column can serve two of them, as "nom complet" does for server and application when no
        // better server header exists.
        for (const char* synonym : field_synonyms()[std::size_t(field)]) {
            const QString needle = QString::fromUtf8(synonym);
            const auto it = std::find_if(keys.begin(), keys.end(), [&](const HeaderKey& k) {
                return k.key.contains(needle);
            });
            if (it != keys.end()) {
                columns[std::size_t(field)] = it->column;
                break;
            }
        }
    }
    return columns;
}

QString approval_from_text(const QString& text) {
    // Extra words are not tolerated: " OUI " is approved, while "oui sauf lundi" and an empty cell
    // are not.
    return text.trimmed().toLower() == QLatin1String("oui") ? QStringLiteral("oui")
                                                            : QStringLiteral("non");
}

std::optional<QDate> planned_date_from_text(const QString& text) {
    // Ten characters are the length of a fully padded date, so a time after it falls away:
    // "2025-03-04 14:30" is read as 2025-03-04. The separators differ, so no text can match both
    // layouts.
    const QString cut = text.trimmed().left(10);
    if (auto d = parse_ymd(cut))
        return d;
    return parse_dmy(cut);
}
