/*
 * Turns string items into plain UTF-8 text and packs the shared ones into a single buffer.
 * SharedStrings::parse finds each item and passes its buffer to read_string_item, which appends
 * the text and then decodes the escapes in the part it added. The end offset noted afterwards is
 * what at() later uses to cut the string out.
 */
#include "core/xlsx/xlsx_strings.h"

#include "core/xlsx/xml_scanner.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Spreadsheet programs store characters that XML cannot carry (control characters, a carriage
// return) as "_xHHHH_"; "_x005F_" escapes a literal underscore.
void decode_escapes(std::string& s, std::size_t from) {
    if (s.find("_x", from) == std::string::npos)
        return;
    std::string out;
    std::size_t i = from;
    while (i < s.size()) {
        // An escape takes exactly seven characters: "a_x000D_b" becomes a, carriage return, b. In
        // "_x005F_x000D_" the first seven give "_" and the scan resumes after them, so the rest
        // stays literal and the result is "_x000D_".
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int cp = 0;
            bool ok = true;
            for (std::size_t k = i + 2; k < i + 6; ++k) {
                const int h = hex_value(s[k]);
                ok = ok && h >= 0;
                cp = cp * 16 + (h < 0 ? 0 : h);
            }
            // Surrogate codes have no UTF-8 form, so such an escape stays as written. Four hex
            // digits end at 0xFFFF, so three bytes are enough.
            if (ok && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                if (cp < 0x80) {
                    out.push_back(char(cp));
                } else if (cp < 0x800) {
                    out.push_back(char(0xC0 | (cp >> 6)));
                    out.push_back(char(0x80 | (cp & 0x3F)));
                } else {
                    out.push_back(char(0xE0 | (cp >> 12)));
                    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                    out.push_back(char(0x80 | (cp & 0x3F)));
                }
                i += 7;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    s.resize(from);
    s += out;
}

} // namespace

void read_string_item(XmlScanner& scanner, std::string& out) {
    const std::size_t start = out.size();
    const std::size_t item_depth = scanner.depth();
    bool in_t = false;
    for (;;) {
        const XmlScanner::Token token = scanner.next();
        if (token == XmlScanner::Token::Start) {
            const std::string_view name = scanner.name();
            if (name == "rPh" || name == "phoneticPr") {
                scanner.skip_element();
            } else if (name == "t") {
                in_t = true;
            }
        } else if (token == XmlScanner::Token::End) {
            // The depth has already dropped when an End is returned: for an <si> at depth 2, </t>
            // leaves 2 and </si> leaves 1, which ends the item.
            if (scanner.depth() < item_depth)
                break;
            if (scanner.name() == "t")
                in_t = false;
        } else if (token == XmlScanner::Token::Text) {
            if (in_t)
                scanner.append_text(out);
        } else {
            throw XmlError("document tronqué");
        }
    }
    // Starts at this item's own text; decoding earlier strings again would turn a literal
    // "_x000D_" into a carriage return.
    decode_escapes(out, start);
}

void SharedStrings::parse(std::string_view xml) {
    XmlScanner scanner(xml);
    text_.clear();
    ends_.clear();
    text_.reserve(xml.size() / 3);
    for (;;) {
        const XmlScanner::Token token = scanner.next();
        if (token == XmlScanner::Token::Eof)
            break;
        if (token == XmlScanner::Token::Start && scanner.depth() == 2 && scanner.name() == "si") {
            read_string_item(scanner, text_);
            // Pushed for empty items too, so that positions keep matching the indexes in cells:
            // "ab", "", "c" give 2, 2, 3.
            ends_.push_back(text_.size());
        }
    }
}
