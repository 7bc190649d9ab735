/*
 * Paints rows by collecting text edits against the original XML and applying them in one pass, so
 * the offsets taken while scanning stay valid throughout. read_layout first walks the whole sheet,
 * because the last used column can come from a later row or from merged ranges after the data.
 * RowPainter then queues changes for existing rows and builds the text of absent ones, asking
 * FillFormats for a filled version of each cell's format. FillFormats gathers new formats as it is
 * asked, so its result() has to be taken after the painting.
 */
#include "core/xlsx/row_painter.h"

#include <QString>
#include <algorithm>
#include <charconv>

#include "core/xlsx/sheet_rows.h"
#include "core/xlsx/text_edits.h"
#include "core/xlsx/xlsx_error.h"
#include "core/xlsx/xlsx_xml.h"
#include "core/xlsx/xml_scanner.h"

namespace {

// The whole text must be a number: "12" gives 12, while "", "12x" and a value too large for 32
// bits give the fallback.
std::uint32_t to_u32(std::string_view s, std::uint32_t fallback) {
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

// The colon is kept so that the result can be put straight before a local name: "x:row" gives
// "x:", "row" gives an empty string.
std::string prefix_of(std::string_view qname) {
    const auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? std::string()
                                           : std::string(qname.substr(0, colon + 1));
}

// Where a new attribute goes in the start tag the scanner has just returned.
std::size_t attribute_insert_at(const XmlScanner& sc) {
    // Steps back over "/>" or ">", so that the attribute lands inside the tag.
    return sc.offset() - (sc.self_closing() ? 2 : 1);
}

struct AttrSpan {
    bool found = false;
    std::size_t at = 0, len = 0;
};

// Kept as an offset and a length in the document, so the value can still be replaced once the
// scanner has moved on.
AttrSpan attr_span(const XmlScanner& sc, std::string_view local) {
    AttrSpan span;
    const std::string_view v = sc.attribute(local, &span.found);
    if (span.found) {
        span.at = sc.offset_of(v);
        span.len = v.size();
    }
    return span;
}

// Sets an attribute of a start tag: its value replaced, or the attribute added.
void set_attribute(TextEdits& edits, const AttrSpan& span, std::size_t insert_at,
                   std::string_view name, const std::string& value) {
    // Values are written without escaping: callers pass only numbers and cell references.
    if (span.found)
        edits.replace(span.at, span.len, value);
    else
        edits.insert(insert_at, " " + std::string(name) + "=\"" + value + "\"");
}

} // namespace

std::string column_letters(std::uint32_t column) {
    std::string out;
    while (column > 0) {
        // Letters run from 1 to 26 with no zero, hence the - 1. For 28, d is 1 ("B") and column
        // becomes 1, which then gives "A" in front: "AB".
        const std::uint32_t d = (column - 1) % 26;
        out.insert(out.begin(), char('A' + d));
        column = (column - 1) / 26;
    }
    return out;
}

// ---- styles ------------------------------------------------------------------------------------

FillFormats::FillFormats(std::string styles_xml, std::string_view part, std::string argb)
    : xml_(std::move(styles_xml)), argb_(std::move(argb)) {
    try {
        XmlScanner sc(xml_);
        Table* table = nullptr;
        using Token = XmlScanner::Token;
        for (Token t = sc.next(); t != Token::Eof; t = sc.next()) {
            if (t == Token::Start && sc.depth() == 2) {
                // Depth 2 is a child of the root, where the two tables sit; their own children are
                // at depth 3.
                table = sc.name() == "fills" ? &fills_ : sc.name() == "cellXfs" ? &xfs_ : nullptr;
                // A repeated table is ignored. A self-closing one has no end tag to insert before,
                // so it is not marked as found and the constructor throws below unless a usable
                // one follows.
                if (!table || table->found || sc.self_closing()) {
                    table = nullptr;
                    sc.skip_element();
                    continue;
                }
                table->found = true;
                if (table == &fills_)
                    prefix_ = prefix_of(sc.qualified_name());
                const AttrSpan count = attr_span(sc, "count");
                table->has_count = count.found;
                table->count_at = count.at;
                table->count_len = count.len;
            } else if (t == Token::Start && sc.depth() == 3 && table) {
                Element e;
                e.begin = sc.token_begin();
                e.attr_at = attribute_insert_at(sc);
                const AttrSpan fill = attr_span(sc, "fillId");
                const AttrSpan apply = attr_span(sc, "applyFill");
                e.has_fill = fill.found;
                e.fill_at = fill.at;
                e.fill_len = fill.len;
                e.has_apply = apply.found;
                e.apply_at = apply.at;
                e.apply_len = apply.len;
                // Moves past the element with all it contains, so offset() is then its end.
                sc.skip_element();
                e.end = sc.offset();
                table->children.push_back(e);
            } else if (t == Token::End && sc.depth() == 1 && table) {
                table->end_tag = sc.token_begin();
                table = nullptr;
            } else if (t == Token::Start && sc.depth() > 3) {
                sc.skip_element();
            }
        }
    } catch (const XmlError& e) {
        throw WorkbookError(malformed_part_reason(part, e.what()));
    }
    if (!fills_.found || !xfs_.found)
        throw WorkbookError(
            QStringLiteral("Feuille de styles « %1 » sans table de remplissages ou de formats")
                .arg(QString::fromUtf8(part.data(), qsizetype(part.size())))
                .toStdString());
    // Position in the table is the index that cells refer to. emplace keeps the first of identical
    // formats, so a later match gives the lowest index.
    for (std::size_t i = 0; i < xfs_.children.size(); ++i) {
        const Element& e = xfs_.children[i];
        xf_by_text_.emplace(xml_.substr(e.begin, e.end - e.begin), std::uint32_t(i));
    }
}

// Used both to write the fill and to recognise it in a part marked earlier, so a change to this
// text stops older fills from being found.
std::string FillFormats::fill_text() const {
    const std::string& p = prefix_;
    return "<" + p + "fill><" + p + "patternFill patternType=\"solid\"><" + p + "fgColor rgb=\"" +
           argb_ + "\"/><" + p + "bgColor rgb=\"" + argb_ + "\"/></" + p + "patternFill></" + p +
           "fill>";
}

std::uint32_t FillFormats::fill_index() {
    if (fill_known_)
        return fill_;
    // A workbook marked before already holds the fill.
    const std::string wanted = fill_text();
    for (std::size_t i = 0; i < fills_.children.size(); ++i) {
        const Element& e = fills_.children[i];
        // The match is byte for byte: the same fill written with other spacing or attribute order
        // is not recognised, and a new one is added.
        if (std::string_view(xml_).substr(e.begin, e.end - e.begin) == wanted) {
            fill_ = std::uint32_t(i);
            fill_known_ = true;
            return fill_;
        }
    }
    // The fill will be appended, so its index is the present number of fills: after fills 0 and 1
    // it is 2. result() does the writing.
    fill_ = std::uint32_t(fills_.children.size());
    fill_added_ = true;
    fill_known_ = true;
    return fill_;
}

std::string FillFormats::derived_xf(std::uint32_t base, std::uint32_t fill) const {
    const std::string id = std::to_string(fill);
    // A cell may name a format the table does not have; it gets a plain one with just the fill.
    if (base >= xfs_.children.size())
        return "<" + prefix_ + "xf numFmtId=\"0\" fontId=\"0\" fillId=\"" + id +
               "\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>";
    const Element& e = xfs_.children[base];
    TextEdits edits;
    // Offsets in the element count from the start of the part, so e.begin is taken off to edit the
    // element's own text. With fill 2, <xf numFmtId="4" fillId="0"/> becomes <xf numFmtId="4"
    // fillId="2" applyFill="1"/>.
    set_attribute(edits, {e.has_fill, e.fill_at - e.begin, e.fill_len}, e.attr_at - e.begin,
                  "fillId", id);
    set_attribute(edits, {e.has_apply, e.apply_at - e.begin, e.apply_len}, e.attr_at - e.begin,
                  "applyFill", "1");
    return edits.apply(std::string_view(xml_).substr(e.begin, e.end - e.begin));
}

// Looks up the base first, then the finished text, so two bases that differ only by their fill
// share one new format, and a base that already has this fill gives an existing index.
std::uint32_t FillFormats::filled(std::uint32_t base) {
    if (const auto it = derived_.find(base); it != derived_.end())
        return it->second;
    std::string text = derived_xf(base, fill_index());
    std::uint32_t index;
    if (const auto it = xf_by_text_.find(text); it != xf_by_text_.end()) {
        index = it->second;
    } else {
        // New formats follow the existing ones: with 10 in the part and 1 already added, the next
        // index is 11.
        index = std::uint32_t(xfs_.children.size() + new_xfs_.size());
        // The map copies the text here, before the next line moves it away.
        xf_by_text_.emplace(text, index);
        new_xfs_.push_back(std::move(text));
    }
    derived_.emplace(base, index);
    return index;
}

// xml_ itself is never edited, so this can be called again after more formats were added.
std::string FillFormats::result() const {
    if (!changed())
        return xml_;
    TextEdits edits;
    if (fill_added_) {
        edits.insert(fills_.end_tag, fill_text());
        if (fills_.has_count)
            edits.replace(fills_.count_at, fills_.count_len,
                          std::to_string(fills_.children.size() + 1));
    }
    if (!new_xfs_.empty()) {
        std::string added;
        for (const std::string& x : new_xfs_)
            added += x;
        // Inserted as one string in the order of new_xfs_, which the indices already given out
        // depend on.
        edits.insert(xfs_.end_tag, added);
        if (xfs_.has_count)
            edits.replace(xfs_.count_at, xfs_.count_len,
                          std::to_string(xfs_.children.size() + new_xfs_.size()));
    }
    return edits.apply(xml_);
}

// ---- sheet -------------------------------------------------------------------------------------

namespace {

// A cell of a row to paint. Its offsets, like those of RowAt and SheetLayout, count from the start
// of the sheet's XML.
struct CellAt {
    std::uint32_t column = 0;
    std::uint32_t style = 0;
    std::size_t begin = 0;
    std::size_t attr_at = 0;
    bool has_r = false; // a reference that could be read
    AttrSpan r;         // the reference attribute as written, readable or not
    AttrSpan s;
};

struct RowAt {
    std::uint32_t number = 0;
    std::size_t begin = 0;
    std::size_t attr_at = 0;
    std::size_t close_at = 0; // offset of "</row>"
    bool has_r = false;       // a number that could be read
    AttrSpan r;               // the number attribute as written, readable or not
    bool self_closing = false;
    bool painted = false;
    std::uint32_t style = 0;
    // Without this flag the row's style is ignored for absent cells, and the column's is used.
    bool custom_format = false;
    AttrSpan spans;
    std::string qname;
    std::vector<CellAt> cells; // painted rows only
};

struct SheetLayout {
    std::vector<RowAt> rows;
    std::vector<std::uint32_t> column_style; // by column, from <cols>
    // The widest column found in the rows and merged ranges; 0 means that there is nothing to
    // paint.
    std::uint32_t last_column = 0;
    bool has_data = false;
    bool data_self_closing = false;
    std::size_t data_begin = 0, data_end = 0; // the self-closing element, or the end tag
    std::string data_qname;
};

void read_cols(XmlScanner& sc, SheetLayout& layout) {
    using Token = XmlScanner::Token;
    for (Token t = sc.next(); t != Token::End; t = sc.next()) {
        if (t != Token::Start)
            continue;
        if (sc.name() == "col") {
            const std::uint32_t min = to_u32(sc.attribute("min"), 0);
            const std::uint32_t max =
                std::min<std::uint32_t>(to_u32(sc.attribute("max"), 0), 16384);
            const std::uint32_t style = to_u32(sc.attribute("style"), 0);
            // A missing or unreadable min or max reads as 0 and is refused here. Style 0 is not
            // stored because it is what blank_style falls back to.
            if (min >= 1 && max >= min && style != 0) {
                // Indexed by column number, with slot 0 unused: min 2 and max 4 need a size of 5.
                if (layout.column_style.size() <= max)
                    layout.column_style.resize(max + 1, 0);
                for (std::uint32_t c = min; c <= max; ++c)
                    layout.column_style[c] = style;
            }
        }
        sc.skip_element();
    }
}

void read_row(XmlScanner& sc, SheetLayout& layout, const std::set<std::uint32_t>& wanted) {
    using Token = XmlScanner::Token;
    RowAt row;
    const std::uint32_t previous = layout.rows.empty() ? 0 : layout.rows.back().number;
    row.r = attr_span(sc, "r");
    const std::uint32_t number = to_u32(sc.attribute("r"), 0);
    // A row without a readable number follows the one before it; the first such row is 1.
    row.number = number != 0 ? number : previous + 1;
    row.has_r = row.r.found && number != 0;
    row.begin = sc.token_begin();
    row.attr_at = attribute_insert_at(sc);
    row.self_closing = sc.self_closing();
    // Cells are recorded for wanted rows alone; the others only contribute to last_column, which
    // keeps the layout small on a large sheet.
    row.painted = wanted.count(row.number) != 0;
    row.style = to_u32(sc.attribute("s"), 0);
    const std::string_view custom = sc.attribute("customFormat");
    row.custom_format = custom == "1" || custom == "true";
    row.spans = attr_span(sc, "spans");
    row.qname = std::string(sc.qualified_name());

    std::uint32_t column = 0;
    for (Token t = sc.next(); t != Token::End; t = sc.next()) {
        if (t != Token::Start)
            continue;
        if (sc.name() != "c") {
            sc.skip_element();
            continue;
        }
        const std::uint32_t c = column_of_reference(sc.attribute("r"));
        // A cell without a readable reference follows the cell before it: after B7 it is in column
        // 3.
        column = c != 0 ? c : column + 1;
        layout.last_column = std::max(layout.last_column, column);
        if (row.painted) {
            CellAt cell;
            cell.column = column;
            cell.begin = sc.token_begin();
            cell.attr_at = attribute_insert_at(sc);
            cell.r = attr_span(sc, "r");
            cell.has_r = cell.r.found && c != 0;
            cell.s = attr_span(sc, "s");
            cell.style = to_u32(sc.attribute("s"), 0);
            row.cells.push_back(cell);
        }
        sc.skip_element();
    }
    row.close_at = sc.token_begin();
    layout.rows.push_back(std::move(row));
}

// Merged ranges count as used up to their last column, as they do in a spreadsheet's used range
// and the sheet's dimension, although their other cells are usually absent from the XML.
void read_merged(XmlScanner& sc, SheetLayout& layout) {
    using Token = XmlScanner::Token;
    for (Token t = sc.next(); t != Token::End; t = sc.next()) {
        if (t != Token::Start)
            continue;
        if (sc.name() == "mergeCell") {
            const std::string_view ref = sc.attribute("ref");
            const std::size_t colon = ref.find(':');
            // "A1:D3" gives the corners "A1" and "D3", so column 4 counts as used. A single
            // reference leaves the second corner empty, which reads as column 0 and changes
            // nothing.
            for (const std::string_view corner :
                 {ref.substr(0, colon),
                  colon == std::string_view::npos ? std::string_view() : ref.substr(colon + 1)})
                layout.last_column = std::max(layout.last_column, column_of_reference(corner));
        }
        sc.skip_element();
    }
}

SheetLayout read_layout(std::string_view xml, const std::set<std::uint32_t>& wanted) {
    using Token = XmlScanner::Token;
    SheetLayout layout;
    XmlScanner sc(xml);
    for (Token t = sc.next(); t != Token::Eof; t = sc.next()) {
        if (t != Token::Start || sc.depth() != 2)
            continue;
        if (sc.name() == "cols") {
            read_cols(sc, layout);
        } else if (sc.name() == "mergeCells" && !sc.self_closing()) {
            read_merged(sc, layout);
        } else if (sc.name() == "sheetData" && !layout.has_data) {
            layout.has_data = true;
            layout.data_qname = std::string(sc.qualified_name());
            if (sc.self_closing()) {
                layout.data_self_closing = true;
                layout.data_begin = sc.token_begin();
                // Takes the end token that the scanner gives for a self-closing element too, so
                // data_begin to data_end covers the whole element.
                sc.next();
                layout.data_end = sc.offset();
                continue;
            }
            for (Token r = sc.next(); r != Token::End; r = sc.next()) {
                if (r != Token::Start)
                    continue;
                if (sc.name() == "row")
                    read_row(sc, layout, wanted);
                else
                    sc.skip_element();
            }
            layout.data_end = sc.token_begin();
        } else {
            sc.skip_element();
        }
    }
    if (!layout.has_data)
        throw XmlError("feuille sans données (sheetData absent)");
    return layout;
}

// Queues edits and changes no text itself. It holds references, so the layout, formats and edits
// must outlive it.
class RowPainter {
public:
    RowPainter(const SheetLayout& layout, FillFormats& formats, TextEdits& edits)
        : layout_(layout), formats_(formats), edits_(edits) {}

    // The format an absent cell shows: the row's when it has one of its own, else the column's,
    // else 0. `row` is null for a row that is being created.
    std::uint32_t blank_style(const RowAt* row, std::uint32_t column) const {
        if (row && row->custom_format)
            return row->style;
        return column < layout_.column_style.size() ? layout_.column_style[column] : 0;
    }

    std::string new_cell(const std::string& prefix, std::uint32_t row, std::uint32_t column,
                         std::uint32_t base) {
        return "<" + prefix + "c r=\"" + column_letters(column) + std::to_string(row) + "\" s=\"" +
               std::to_string(formats_.filled(base)) + "\"/>";
    }

    // Walks columns 1 to last beside the recorded cells. With cells in B and D and last 5, A is
    // inserted before B, C before D, and E goes to the tail.
    void paint_existing(const RowAt& row) {
        const std::string prefix = prefix_of(row.qname);
        const std::uint32_t last = layout_.last_column;
        std::string tail; // cells after the last existing one
        std::size_t next_cell = 0;
        for (std::uint32_t col = 1; col <= last; ++col) {
            while (next_cell < row.cells.size() && row.cells[next_cell].column < col)
                ++next_cell;
            if (next_cell < row.cells.size() && row.cells[next_cell].column == col) {
                const CellAt& cell = row.cells[next_cell];
                // An existing cell without a style counts as format 0, not as the row's or
                // column's format, which apply to absent cells.
                set_attribute(edits_, cell.s, cell.attr_at, "s",
                              std::to_string(formats_.filled(cell.style)));
                // A reference that cannot be read is replaced, never written a second time.
                if (!cell.has_r)
                    set_attribute(edits_, cell.r, cell.attr_at, "r",
                                  column_letters(col) + std::to_string(row.number));
                continue;
            }
            std::string cell = new_cell(prefix, row.number, col, blank_style(&row, col));
            // Several absent cells can go in at the same offset, queued by rising column; the
            // result relies on TextEdits keeping that order.
            if (next_cell < row.cells.size())
                edits_.insert(row.cells[next_cell].begin, std::move(cell));
            else
                tail += cell;
        }
        // The row now reaches from column 1 to last, so the old extent would be wrong; a row
        // without the attribute does not gain one.
        if (row.spans.found)
            edits_.replace(row.spans.at, row.spans.len, "1:" + std::to_string(last));
        // attr_at is the "/" of "/>" here, and those 2 characters are replaced: <row r="3"/>
        // becomes <row r="3">, the new cells, then </row>.
        if (row.self_closing)
            edits_.replace(row.attr_at, 2, ">" + tail + "</" + row.qname + ">");
        else if (!tail.empty())
            edits_.insert(row.close_at, tail);
    }

    std::string new_row(std::uint32_t number) {
        // There is no row to copy a prefix from, so the one of the sheetData element is used.
        const std::string prefix = prefix_of(layout_.data_qname);
        std::string out = "<" + prefix + "row r=\"" + std::to_string(number) + "\">";
        for (std::uint32_t col = 1; col <= layout_.last_column; ++col)
            out += new_cell(prefix, number, col, blank_style(nullptr, col));
        return out + "</" + prefix + "row>";
    }

private:
    const SheetLayout& layout_;
    FillFormats& formats_;
    TextEdits& edits_;
};

} // namespace

std::string paint_sheet_rows(std::string_view sheet_xml, const std::set<std::uint32_t>& rows,
                             FillFormats& formats) {
    const SheetLayout layout = read_layout(sheet_xml, rows);
    if (layout.last_column == 0 || rows.empty())
        return std::string(sheet_xml);

    TextEdits edits;
    RowPainter painter(layout, formats, edits);
    std::set<std::uint32_t> missing = rows;
    for (const RowAt& row : layout.rows) {
        // erase succeeds once per number, so if two rows carry the same number the first alone is
        // painted. What stays in `missing` has no row in the sheet.
        if (row.painted && missing.erase(row.number))
            painter.paint_existing(row);
    }
    if (missing.empty())
        return edits.apply(sheet_xml);

    // New rows go before the first row below them. Rows written without a number take theirs
    // from the row above, so they get it written out first.
    for (const RowAt& row : layout.rows) {
        if (!row.has_r)
            set_attribute(edits, row.r, row.attr_at, "r", std::to_string(row.number));
    }
    std::string at_end;
    // The set is in rising order, so new rows come out sorted. With rows 2 and 9 present and 5, 6
    // and 12 missing, 5 and 6 go before 9 and 12 goes to the end.
    for (const std::uint32_t number : missing) {
        const auto below = std::find_if(layout.rows.begin(), layout.rows.end(),
                                        [&](const RowAt& r) { return r.number > number; });
        if (below != layout.rows.end())
            edits.insert(below->begin, painter.new_row(number));
        else
            at_end += painter.new_row(number);
    }
    // An empty sheetData gets here when merged ranges alone give a used column. It has no rows, so
    // at_end holds all the new ones, and the element is rewritten with a start and an end tag.
    if (layout.data_self_closing)
        edits.replace(layout.data_begin, layout.data_end - layout.data_begin,
                      "<" + layout.data_qname + ">" + at_end + "</" + layout.data_qname + ">");
    else if (!at_end.empty())
        edits.insert(layout.data_end, at_end);
    return edits.apply(sheet_xml);
}
