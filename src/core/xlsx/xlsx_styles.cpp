/*
 * Reduces the style sheet to what a cell needs: whether its number is plain, a date or a duration,
 * and its fill colour. parse_cell_styles first collects the custom number formats and the fills,
 * then resolves each cell format against both, so those two passes must come before the last.
 * Custom format codes are classified by scanning their text, built-in ones by their id.
 */
#include "core/xlsx/xlsx_styles.h"

#include <charconv>
#include <unordered_map>

#include "core/xlsx/xlsx_xml.h"

namespace {

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The whole text must be a number in range: "12" gives 12, while "12a", "-1" and an empty text
// give the fallback.
unsigned to_unsigned(std::string_view s, unsigned fallback) {
    unsigned v = fallback;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

} // namespace

// Used only for ids the workbook does not define itself. Ids outside the listed ranges, such as
// 164, count as plain.
NumberFormatKind builtin_number_format_kind(unsigned id) {
    if (id == 46)
        return NumberFormatKind::Duration;
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
        (id >= 50 && id <= 58))
        return NumberFormatKind::DateTime;
    return NumberFormatKind::Plain;
}

NumberFormatKind number_format_kind(std::string_view code) {
    // Only the first section (positive numbers) decides, as in spreadsheet programs.
    bool date = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';')
            break;
        if (c == '"') {
            const auto close = code.find('"', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i; // escaped literal, padding width or fill character
        } else if (c == '[') {
            const auto close = code.find(']', i + 1);
            if (close == std::string_view::npos)
                break;
            const std::string_view inner = code.substr(i + 1, close - i - 1);
            // Brackets holding only h, m or s mean elapsed time, so "[h]:mm" is a duration at
            // once, whatever came before. Others, such as "[Red]", are skipped whole; otherwise
            // the d in "Red" would make a number look like a date.
            bool elapsed = !inner.empty();
            for (char k : inner) {
                const char lower = char(k | 0x20);
                if (lower != 'h' && lower != 'm' && lower != 's')
                    elapsed = false;
            }
            if (elapsed)
                return NumberFormatKind::Duration;
            i = close;
        } else {
            // Setting bit 0x20 lowers an ASCII letter. Quoted and escaped text never gets here, so
            // 0" days" stays plain.
            const char lower = char(c | 0x20);
            if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's')
                date = true;
        }
    }
    return date ? NumberFormatKind::DateTime : NumberFormatKind::Plain;
}

CellStyles parse_cell_styles(const std::string& xml, std::string_view part) {
    pugi::xml_document doc;
    load_xml_text(doc, xml, part);
    const pugi::xml_node root = doc.document_element();

    std::unordered_map<unsigned, NumberFormatKind> custom;
    for_each_child(xml_child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
        // ~0u marks an id that is missing or unreadable; such an entry is dropped.
        const unsigned id = to_unsigned(xml_attr(f, "numFmtId").value(), ~0u);
        if (id != ~0u)
            custom[id] = number_format_kind(xml_attr(f, "formatCode").value());
    });

    std::vector<std::string> fill_argb;
    for_each_child(xml_child(root, "fills"), "fill", [&](pugi::xml_node f) {
        // Only an explicit ARGB counts; theme and indexed colours have no ARGB text.
        std::string argb =
            xml_attr(xml_child(xml_child(f, "patternFill"), "fgColor"), "rgb").value();
        if (argb.size() == 6)
            argb = "00" + argb; // a bare RGB has no alpha
        // A fill without a colour is stored as well, because fillId is a position in this list.
        fill_argb.push_back(std::move(argb));
    });

    CellStyles styles;
    for_each_child(xml_child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        CellFormat format;
        const unsigned num_id = to_unsigned(xml_attr(xf, "numFmtId").value(), 0);
        const auto it = custom.find(num_id);
        // The workbook's own definition wins over the built-in meaning of the same id.
        format.number = it != custom.end() ? it->second : builtin_number_format_kind(num_id);
        const unsigned fill_id = to_unsigned(xml_attr(xf, "fillId").value(), 0);
        if (fill_id < fill_argb.size())
            format.fill_argb = fill_argb[fill_id];
        // Added in document order, for every xf, since cells refer to formats by index.
        styles.add(std::move(format));
    });
    return styles;
}

// Ignores the case of the hex digits only: "ff00AA11" equals "FF00aa11", but a six-digit colour
// never equals an eight-digit one.
bool argb_equals(std::string_view a, std::string_view b) {
    return ieq(a, b);
}
