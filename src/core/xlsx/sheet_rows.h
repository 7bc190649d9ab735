#pragma once
// Streams the rows of one worksheet part, cell by cell, without building a tree: a row's cells
// and their texts live in one reused buffer, so reading a large sheet allocates almost nothing
// per cell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/xlsx/xml_scanner.h"

enum class CellKind : std::uint8_t {
    Empty,        // no value (a styled blank cell)
    Number,       // text: the number as written
    SharedString, // text: index into the shared strings
    String,       // text: the string itself (inline string or formula result)
    Bool,         // text: "1" or "0"
    Error,        // text: the error code, such as "#N/A"
    IsoDate,      // text: an ISO 8601 date or date-time
};

struct SheetCell {
    std::uint32_t column = 0; // 1-based
    std::uint32_t style = 0;  // index into the cell formats
    CellKind kind = CellKind::Empty;
    std::uint32_t offset = 0; // of the cell's text in SheetRow::text
    std::uint32_t length = 0;
};

struct SheetRow {
    std::uint32_t number = 0; // 1-based worksheet row number
    std::vector<SheetCell> cells;
    std::string text;
    std::string_view text_of(const SheetCell& c) const {
        return std::string_view(text).substr(c.offset, c.length);
    }
};

class SheetRowReader {
public:
    explicit SheetRowReader(std::string_view xml) : scanner_(xml) {}
    // Reads the sheet piece by piece: a large sheet is never held whole.
    explicit SheetRowReader(PartStream& source, std::size_t window = std::size_t{1} << 20)
        : scanner_(source, window) {}
    // Fills `row` with the next row in document order; false at the end of the sheet's data.
    // Throws XmlError on malformed XML.
    bool next(SheetRow& row);

private:
    void read_cell(SheetRow& row);
    bool read_plain_cell(SheetRow& row);

    XmlScanner scanner_;
    bool in_data_ = false;
    bool done_ = false;
    std::uint32_t last_row_ = 0;
    std::string value_; // scratch for one cell's <v>
};

// 1-based column of a cell reference such as "AB12"; 0 when it has no valid column letters.
std::uint32_t column_of_reference(std::string_view ref);
