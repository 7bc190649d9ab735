// libFuzzer target for the row painter. The input is split at NUL bytes into the text of a sheet,
// the text of a style sheet and, optionally, the rows to paint (numbers separated by anything
// else; rows 1 to 10 and 1000 when absent). Painting may refuse what it cannot read, but a sheet
// and a style sheet that are well-formed XML must stay so: every element parses and no element
// carries the same attribute twice, which the parser itself would let through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <set>
#include <string>

#include "core/xlsx/row_painter.h"
#include "core/xlsx/xlsx_error.h"
#include "core/xlsx/xml_scanner.h"

namespace {

bool attributes_unique(pugi::xml_node node) {
    for (pugi::xml_node n = node; n; n = n.next_sibling()) {
        std::set<std::string> names;
        for (pugi::xml_attribute a : n.attributes()) {
            if (!names.insert(a.name()).second)
                return false;
        }
        if (!attributes_unique(n.first_child()))
            return false;
    }
    return true;
}

bool well_formed(const std::string& text) {
    pugi::xml_document doc;
    return doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8) &&
           attributes_unique(doc.first_child());
}

std::set<std::uint32_t> rows_of(const std::string& text) {
    std::set<std::uint32_t> rows;
    std::uint32_t n = 0;
    bool digits = false;
    for (char c : text + ' ') {
        if (c >= '0' && c <= '9' && n < 2000000) {
            n = n * 10 + std::uint32_t(c - '0');
            digits = true;
        } else if (digits) {
            rows.insert(n);
            n = 0;
            digits = false;
        }
    }
    if (rows.empty())
        rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1000};
    return rows;
}

[[noreturn]] void report(const char* what, const std::string& text) {
    fprintf(stderr, "%s:\n%s\n", what, text.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string segments[3];
    std::size_t start = 0;
    for (int i = 0; i < 3 && start <= input.size(); ++i) {
        const std::size_t end =
            i == 2 ? input.size() : std::min(input.find('\0', start), input.size());
        segments[i] = input.substr(start, end - start);
        start = end + 1;
    }
    const std::string& sheet = segments[0];
    const std::string& styles = segments[1];
    std::string painted, restyled;
    try {
        FillFormats formats(styles, "xl/styles.xml", "FF00B050");
        painted = paint_sheet_rows(sheet, rows_of(segments[2]), formats);
        restyled = formats.result();
    } catch (const WorkbookError&) {
        return 0; // refused: the workbook is left alone
    } catch (const XmlError&) {
        return 0;
    }
    if (well_formed(sheet) && !well_formed(painted))
        report("a well-formed sheet is no longer so after painting", painted);
    if (well_formed(styles) && !well_formed(restyled))
        report("a well-formed style sheet is no longer so after painting", restyled);
    return 0;
}
