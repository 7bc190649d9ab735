#include "core/xlsx/sheet_rows.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/xlsx/xlsx_strings.h"

namespace {

constexpr std::uint32_t MAX_COLUMN = 16384; // "XFD"

std::uint32_t parse_row_number(std::string_view s) {
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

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

// Appends a cell read by either way: `column` (0 when its reference gives none), `style` and
// `typed` from its attributes, `text` its <v> or inline string.
void add_cell(SheetRow& row, std::uint32_t column, std::uint32_t style, CellKind typed,
              bool has_value, bool has_inline, std::string_view text) {
    SheetCell cell;
    const std::uint32_t previous = row.cells.empty() ? 0 : row.cells.back().column;
    cell.column = column != 0 ? column : previous + 1;
    cell.style = style;
    if (has_inline)
        cell.kind = CellKind::String;
    else if (!has_value)
        cell.kind = CellKind::Empty;
    else if (typed != CellKind::Number)
        cell.kind = typed;
    else
        cell.kind = text.empty() ? CellKind::Empty : CellKind::Number;
    cell.offset = std::uint32_t(row.text.size());
    cell.length = std::uint32_t(text.size());
    row.text.append(text);
    row.cells.push_back(cell);
}

// What the plain runs of the cells' fast path stop at: the end of the run ('"' or '<'), and what
// the general reader decodes or refuses ('&', '<', and the '_' that may open a "_xHHHH_" escape).
enum : std::uint8_t { QUOTE = 1, LESS = 2, AMPERSAND = 4, UNDERSCORE = 8 };

constexpr std::array<std::uint8_t, 256> make_char_classes() {
    std::array<std::uint8_t, 256> t{};
    t[std::uint8_t('"')] = QUOTE;
    t[std::uint8_t('<')] = LESS;
    t[std::uint8_t('&')] = AMPERSAND;
    t[std::uint8_t('_')] = UNDERSCORE;
    return t;
}
constexpr std::array<std::uint8_t, 256> CHAR_CLASSES = make_char_classes();

// Where the run of plain characters from `p` ends at `stop` (QUOTE or LESS); nullptr when `end`
// comes first or the run holds something the general reader decodes or refuses: '&', '<', and
// with `escapes` the "_xHHHH_" escapes of strings. One table look-up per character: the runs
// are a few bytes long, too short for anything cleverer to pay.
const char* plain_run_end(const char* p, const char* end, std::uint8_t stop, bool escapes) {
    for (; p < end; ++p) {
        const std::uint8_t c = CHAR_CLASSES[static_cast<unsigned char>(*p)];
        if (c == 0)
            continue;
        if (c == stop)
            return p;
        if (c == UNDERSCORE) {
            if (escapes && p + 1 < end && p[1] == 'x')
                return nullptr;
            continue;
        }
        return nullptr; // '&', or '<' inside an attribute value
    }
    return nullptr;
}

// The common forms of the cell's attributes, read straight from the bytes at `p`: each gives
// the closing quote and the value, or nullptr for any other form, which the caller reads the
// general way (with the same result for the forms read here).
// A reference of one to three capital letters and then digits.
const char* plain_reference(const char* p, const char* end, std::uint32_t& column) {
    std::uint32_t col = 0;
    const char* q = p;
    for (; q < end && q - p < 3 && *q >= 'A' && *q <= 'Z'; ++q)
        col = col * 26 + std::uint32_t(*q - 'A' + 1);
    if (q == p || col > MAX_COLUMN || q == end || *q < '0' || *q > '9')
        return nullptr;
    while (q < end && *q >= '0' && *q <= '9')
        ++q;
    if (q == end || *q != '"')
        return nullptr;
    column = col;
    return q;
}

// A style index of one to nine digits.
const char* plain_style(const char* p, const char* end, std::uint32_t& style) {
    std::uint32_t v = 0;
    const char* q = p;
    for (; q < end && q - p < 9 && *q >= '0' && *q <= '9'; ++q)
        v = v * 10 + std::uint32_t(*q - '0');
    if (q == p || q == end || *q != '"')
        return nullptr;
    style = v;
    return q;
}

// Whether the `n` bytes at `a` and `b` are the same, compared a word at a time: the literals of
// the cells' shapes are a few bytes long, shorter than a call to memcmp costs.
template <std::size_t n> bool same_bytes(const char* a, const char* b) {
    if constexpr (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        return x == y && same_bytes<n - 8>(a + 8, b + 8);
    } else if constexpr (n >= 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y && same_bytes<n - 4>(a + 4, b + 4);
    } else if constexpr (n >= 2) {
        std::uint16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y && same_bytes<n - 2>(a + 2, b + 2);
    } else if constexpr (n == 1) {
        return *a == *b;
    } else {
        return true;
    }
}

// Whether the bytes at `p` (with `end` - `p` of them left) begin with `literal`.
template <std::size_t N> bool at(const char* p, const char* end, const char (&literal)[N]) {
    return std::size_t(end - p) >= N - 1 && same_bytes<N - 1>(p, literal);
}

// One of the types that writers use.
const char* plain_type(const char* p, const char* end, CellKind& kind) {
    if (end - p < 2)
        return nullptr;
    if (p[1] == '"') {
        switch (p[0]) {
        case 's':
            kind = CellKind::SharedString;
            return p + 1;
        case 'n':
            kind = CellKind::Number;
            return p + 1;
        case 'b':
            kind = CellKind::Bool;
            return p + 1;
        case 'e':
            kind = CellKind::Error;
            return p + 1;
        case 'd':
            kind = CellKind::IsoDate;
            return p + 1;
        default:
            return nullptr;
        }
    }
    if (at(p, end, "inlineStr\"")) {
        kind = CellKind::String;
        return p + 9;
    }
    if (at(p, end, "str\"")) {
        kind = CellKind::String;
        return p + 3;
    }
    return nullptr;
}

} // namespace

std::uint32_t column_of_reference(std::string_view ref) {
    std::uint32_t col = 0;
    std::size_t i = 0;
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
            row.number = number != 0 ? number : last_row_ + 1;
            last_row_ = row.number;
            row.cells.clear();
            row.text.clear();
            for (;;) {
                if (read_plain_cell(row))
                    continue;
                const Token t = scanner_.next();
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
    // Read now: views into the document do not outlive the next token.
    const std::uint32_t column = column_of_reference(scanner_.attribute("r"));
    const std::uint32_t style = parse_style(scanner_.attribute("s"));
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
    add_cell(row, column, style, typed, has_value, has_inline,
             has_inline ? std::string_view(inline_text) : std::string_view(value_));
}

// Nearly every cell of a sheet has one of three shapes, as spreadsheet programs write them:
//   <c r="B7" s="3" t="s"><v>12</v></c>    <c r="A1" t="inlineStr"><is><t>text</t></is></c>
//   <c r="C2" s="1"/>
// A large sheet holds millions of them, and walking each token by token through the general
// scanner was most of the reader's time; these shapes are recognised here straight from the
// bytes. Anything else (other attributes, spacing, entities, escapes, formulas, rich text, a
// cell cut by the end of the window) returns false untouched and is read the general way, which
// gives the same cell for the shapes handled here.
bool SheetRowReader::read_plain_cell(SheetRow& row) {
    const std::string_view s = scanner_.unread();
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    if (s.size() < 4 || begin[0] != '<' || begin[1] != 'c' ||
        (begin[2] != ' ' && begin[2] != '>' && begin[2] != '/'))
        return false;
    // The three attributes, each read the common way straight into its value (a reference of
    // capital letters and digits, a style of a few digits, a known type), else the general way.
    std::uint32_t column = 0;
    std::uint32_t style = 0;
    CellKind typed = CellKind::Number;
    bool seen[3] = {false, false, false}; // r, s, t
    const char* p = begin + 2;
    while (*p == ' ') {
        ++p;
        if (end - p < 3)
            return false;
        const int k = *p == 'r' ? 0 : *p == 's' ? 1 : *p == 't' ? 2 : -1;
        if (k < 0 || seen[k] || p[1] != '=' || p[2] != '"')
            return false;
        seen[k] = true;
        const char* value = p + 3;
        const char* quote = k == 0   ? plain_reference(value, end, column)
                            : k == 1 ? plain_style(value, end, style)
                                     : plain_type(value, end, typed);
        if (!quote) {
            quote = plain_run_end(value, end, QUOTE, false);
            if (!quote)
                return false;
            const std::string_view raw(value, std::size_t(quote - value));
            if (k == 0)
                column = column_of_reference(raw);
            else if (k == 1)
                style = parse_style(raw);
            else
                typed = kind_of_type(raw);
        }
        p = quote + 1;
        if (p >= end)
            return false;
    }

    bool has_value = false;
    bool has_inline = false;
    std::string_view text;
    if (at(p, end, "/>")) {
        p += 2;
    } else if (at(p, end, "></c>")) {
        p += 5;
    } else if (at(p, end, "><v>")) {
        const char* first = p + 4;
        const char* lt = plain_run_end(first, end, LESS, false);
        if (!lt || !at(lt, end, "</v></c>"))
            return false;
        text = std::string_view(first, std::size_t(lt - first));
        has_value = true;
        p = lt + 8;
    } else if (at(p, end, "><is><t>")) {
        const char* first = p + 8;
        const char* lt = plain_run_end(first, end, LESS, true);
        if (!lt || !at(lt, end, "</t></is></c>"))
            return false;
        text = std::string_view(first, std::size_t(lt - first));
        has_inline = true;
        p = lt + 13;
    } else {
        return false;
    }
    add_cell(row, column, style, typed, has_value, has_inline, text);
    scanner_.step_over(std::size_t(p - begin));
    return true;
}
