/*
 * Streams the rows of a worksheet's XML one at a time, without building a document tree. Each call
 * to next() resumes the scanner where the last one stopped, fills the caller's row through
 * read_cell, and returns false once the sheet data ends. Cell values stay as text in one buffer
 * per row, with each cell holding its kind, offset and length; shared strings are left as their
 * index.
 */
#include "xlsx/sheet_rows.h"

#include <charconv>

#include "xlsx/xlsx_strings.h"

namespace {

constexpr std::uint32_t MAX_COLUMN = 16384; // "XFD"

// The whole text must be digits that fit 32 bits; empty, "12a" or an overflow gives 0, which
// next() treats as no number.
std::uint32_t parse_row_number(std::string_view s) {
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Anything unreadable falls back to style 0, as does a missing attribute.
std::uint32_t parse_style(std::string_view s) {
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// The kind of a cell's value from its "t" attribute; Number for none or an unknown type.
CellKind kind_of_type(std::string_view type) {
    if (type == "s")
        return CellKind::SharedString;
    if (type == "str" || type == "inlineStr")
        return CellKind::String;
    if (type == "b")
        return CellKind::Bool;
    if (type == "e")
        return CellKind::Error;
    if (type == "d")
        return CellKind::IsoDate;
    return CellKind::Number;
}

} // namespace

// Reads the letters as a base-26 number with A as 1: for "AB12", A gives 1, B gives 1 * 26 + 2 =
// 28, and the digit stops the loop. Returns 0 when there is no leading letter, when the letters
// are followed by something other than a digit, or past the last column ("XFE" is 16385).
std::uint32_t column_of_reference(std::string_view ref) {
    std::uint32_t col = 0;
    std::size_t i = 0;
    // Four letters are enough to exceed MAX_COLUMN, so the bound rejects longer runs without
    // letting col overflow.
    for (; i < ref.size() && i < 4; ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + std::uint32_t(c - 'A' + 1);
    }
    if (i == 0 || col > MAX_COLUMN || (i < ref.size() && (ref[i] < '0' || ref[i] > '9')))
        return 0;
    return col;
}

// The row is cleared and refilled, so a caller can reuse one object but must take what it needs
// before the next call.
bool SheetRowReader::next(SheetRow& row) {
    using Token = XmlScanner::Token;
    while (!done_) {
        const Token token = scanner_.next();
        if (token == Token::Eof) {
            done_ = true;
            break;
        }
        if (token == Token::Start) {
            const std::string_view name = scanner_.name();
            if (!in_data_) {
                // Only a direct child of the root counts; its siblings are skipped whole, so
                // nothing inside them can be taken for the data.
                if (scanner_.depth() == 2 && name == "sheetData")
                    in_data_ = true;
                else if (scanner_.depth() == 2)
                    scanner_.skip_element();
                continue;
            }
            if (name != "row") {
                scanner_.skip_element();
                continue;
            }
            const std::uint32_t number = parse_row_number(scanner_.attribute("r"));
            // A row without a usable number follows the previous one: after row 5 it becomes 6.
            row.number = number != 0 ? number : last_row_ + 1;
            last_row_ = row.number;
            row.cells.clear();
            row.text.clear();
            for (;;) {
                const Token t = scanner_.next();
                // Child elements are consumed up to their own end tags, so the first End seen here
                // is the row's.
                if (t == Token::End)
                    break; // </row>
                if (t == Token::Start) {
                    if (scanner_.name() == "c")
                        read_cell(row);
                    else
                        scanner_.skip_element();
                } else if (t == Token::Eof) {
                    throw XmlError("document tronqué");
                }
            }
            return true;
        }
        if (token == Token::End && in_data_ && scanner_.name() == "sheetData") {
            // Nothing after the data (merged cells, page setup...) matters to the reader.
            done_ = true;
        }
    }
    return false;
}

void SheetRowReader::read_cell(SheetRow& row) {
    using Token = XmlScanner::Token;
    SheetCell cell;
    const std::uint32_t previous = row.cells.empty() ? 0 : row.cells.back().column;
    const std::uint32_t column = column_of_reference(scanner_.attribute("r"));
    // A cell without a usable reference sits right after the previous one: after column 3 it gets
    // 4, and the first of a row gets 1.
    cell.column = column != 0 ? column : previous + 1;
    cell.style = parse_style(scanner_.attribute("s"));
    // Read now: views into the document do not outlive the next token.
    const CellKind typed = kind_of_type(scanner_.attribute("t"));

    bool has_value = false;
    bool has_inline = false;
    value_.clear();
    std::string inline_text;
    for (;;) {
        const Token t = scanner_.next();
        if (t == Token::End)
            break; // </c>
        if (t == Token::Eof)
            throw XmlError("document tronqué");
        if (t != Token::Start)
            continue;
        const std::string_view name = scanner_.name();
        if (name == "v") {
            has_value = true;
            // The text may come in several pieces, which are joined.
            for (Token v = scanner_.next(); v != Token::End; v = scanner_.next()) {
                if (v == Token::Text)
                    scanner_.append_text(value_);
                else if (v == Token::Start)
                    scanner_.skip_element();
                else
                    throw XmlError("document tronqué");
            }
        } else if (name == "is") {
            has_inline = true;
            read_string_item(scanner_, inline_text);
        } else {
            scanner_.skip_element(); // formula, extensions
        }
    }

    std::string_view text = value_;
    // Inline text wins over both a value element and the declared type.
    if (has_inline) {
        cell.kind = CellKind::String;
        text = inline_text;
    } else if (!has_value) {
        cell.kind = CellKind::Empty;
    } else if (typed != CellKind::Number) {
        cell.kind = typed;
    } else {
        // An empty value counts as an empty cell only when untyped or numeric; a typed one keeps
        // its kind with length 0.
        cell.kind = value_.empty() ? CellKind::Empty : CellKind::Number;
    }
    // Offsets stay valid when row.text grows and moves, unlike views. Values "12" and "abc" get
    // offsets 0 and 2, lengths 2 and 3.
    cell.offset = std::uint32_t(row.text.size());
    cell.length = std::uint32_t(text.size());
    row.text.append(text);
    row.cells.push_back(cell);
}
