#pragma once
// The rules that turn a planning sheet's cells into server records: which row is the header,
// which column serves each field, how approval and planned dates are read.
#include <QDate>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

enum PlanningField : int { F_SERVER, F_OS, F_ENV, F_DOMAIN, F_APP, F_ACCORD, F_DATE, F_PATCHER };
inline constexpr int PLANNING_FIELD_COUNT = 8;

// Header rows are looked for among the first rows of the sheet; a header has at least this many
// cells with a value.
inline constexpr std::uint32_t HEADER_SEARCH_ROWS = 5;
inline constexpr int HEADER_MIN_VALUES = 3;

struct HeaderKey {
    QString key; // trimmed, lower-cased header text
    std::uint32_t column = 0;
};

// Header keys of a row from its non-empty cells (column, text). Keys keep the order of their
// first appearance from left to right; a repeated key points to its rightmost column.
std::vector<HeaderKey> header_keys(std::vector<std::pair<std::uint32_t, QString>> cells);

// Column (1-based) serving each field, 0 when no header matches. For each field its synonyms
// are tried in order, each against every key in order; the first key containing it wins.
using FieldColumns = std::array<std::uint32_t, PLANNING_FIELD_COUNT>;
FieldColumns resolve_columns(const std::vector<HeaderKey>& keys);

// "oui" exactly when the trimmed, lower-cased text is "oui"; "non" for anything else.
QString approval_from_text(const QString& text);

// A planned date written as text: its first ten characters as YYYY-MM-DD, failing that as
// D/M/YYYY (one or two digits for day and month). Absent when neither matches.
std::optional<QDate> planned_date_from_text(const QString& text);
