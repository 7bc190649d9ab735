#pragma once
// What the reader needs from a workbook's style tables, flattened per cell format (the "s"
// index of a cell): whether its number format shows a date, a time or an elapsed duration, and
// the ARGB text of its fill's foreground colour.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class NumberFormatKind : std::uint8_t { Plain, DateTime, Duration };

// Kind of a number format code: a date or time token (d, m, y, h, s) outside quoted text,
// escapes and bracketed sections makes it a date; [h], [m] or [s] make it an elapsed duration.
NumberFormatKind number_format_kind(std::string_view code);
// Kind of a built-in number format id (14-22, 27-36, 45-47, 50-58 are dates and times).
NumberFormatKind builtin_number_format_kind(unsigned id);

struct CellFormat {
    NumberFormatKind number = NumberFormatKind::Plain;
    // ARGB text of the fill's pattern foreground colour; empty for no fill, a theme or indexed
    // colour, or a table that could not be followed.
    std::string fill_argb;
};

class CellStyles {
public:
    // Unknown indexes get the default format (General, no fill).
    const CellFormat& format(std::uint32_t index) const {
        return index < formats_.size() ? formats_[index] : default_;
    }
    std::size_t size() const { return formats_.size(); }
    void add(CellFormat format) { formats_.push_back(std::move(format)); }

private:
    std::vector<CellFormat> formats_;
    CellFormat default_;
};

// ARGB texts compared with letter case ignored.
bool argb_equals(std::string_view a, std::string_view b);

// Parses a styles part; throws WorkbookError naming `part` when it is malformed.
CellStyles parse_cell_styles(const std::string& xml, std::string_view part);
