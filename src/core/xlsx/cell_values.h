#pragma once
// What a cell holds, seen the way the planning rules need it: as text, as a calendar date when it
// is a date cell, or as a boolean. Number cells are dates when their number format says so, in
// the workbook's date system.
#include <QDate>
#include <QString>
#include <optional>

#include "core/xlsx/sheet_rows.h"
#include "core/xlsx/xlsx_strings.h"
#include "core/xlsx/xlsx_styles.h"

class CellValues {
public:
    CellValues(const SharedStrings& strings, const CellStyles& styles, bool date1904)
        : strings_(strings), styles_(styles), date1904_(date1904) {}

    // The value as text, not trimmed: strings as they are, booleans "True"/"False", numbers in
    // their shortest form ("12", "1.5", "45000.0"), dates "YYYY-MM-DD HH:MM:SS", times
    // "HH:MM:SS". Empty for an empty cell.
    QString text(const SheetRow& row, const SheetCell& cell) const;
    // True when the cell holds something other than blank text.
    bool has_value(const SheetRow& row, const SheetCell& cell) const;
    // The calendar date of a date or date-time cell; absent for anything else, including a
    // time of day alone and dates written as text.
    std::optional<QDate> date(const SheetRow& row, const SheetCell& cell) const;
    // The value of a boolean cell; absent for any other cell.
    std::optional<bool> boolean(const SheetRow& row, const SheetCell& cell) const;
    // ARGB text of the fill of the cell's format; empty when it has none.
    const std::string& fill_argb(const SheetCell& cell) const {
        return styles_.format(cell.style).fill_argb;
    }

private:
    std::string_view string_of(const SheetRow& row, const SheetCell& cell) const;

    const SharedStrings& strings_;
    const CellStyles& styles_;
    bool date1904_;
};

// Python-style text of a number written in a cell: integers as integers, other numbers in their
// shortest round-trip form with at least one decimal ("45000.0", "1.5", "1e+16"). Empty when
// the text is not a number.
std::string number_text(std::string_view raw);

// A serial day number in a date system, as date and milliseconds into the day. `is_time` is set
// when the value is a time of day alone (0 <= serial < 1). Absent when the date is out of range.
struct SerialDateTime {
    QDate date;
    qint64 msecs = 0;
    bool is_time = false;
};
std::optional<SerialDateTime> serial_to_datetime(double serial, bool date1904);
