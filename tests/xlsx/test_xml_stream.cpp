// The scanner reading a document piece by piece must see exactly what it sees in the whole
// document, wherever the pieces end: inside names, attributes, text, comments or CDATA.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "core/workbook/excel_reader_detail.h"
#include "core/xlsx/sheet_rows.h"
#include "core/xlsx/xml_scanner.h"
#include "support/drip_stream.h"
#include "support/memory_parts.h"

namespace {

// Every token with its name, attributes and decoded text, as one line each.
template <class Scanner> std::vector<std::string> tokens(Scanner& sc) {
    // Drains the scanner up to Eof and returns one string per token, so two scans can be compared
    // with a single EXPECT_EQ. An XmlError thrown by next() passes through to the caller, which
    // the malformed-input test relies on.
    std::vector<std::string> out;
    for (;;) {
        const XmlScanner::Token t = sc.next();
        std::string line;
        switch (t) {
        case XmlScanner::Token::Start:
            // Name and attribute are copied into the line before next() runs again. Asking each
            // start tag for "a" also covers elements that lack it. The depth shows whether nesting
            // is tracked alike across piece boundaries.
            line = "S " + std::string(sc.name()) + " a=" + std::string(sc.attribute("a")) +
                   " depth=" + std::to_string(sc.depth());
            break;
        case XmlScanner::Token::End:
            line = "E " + std::string(sc.name());
            break;
        case XmlScanner::Token::Text:
            line = "T ";
            // The text is appended after the "T " prefix, so append_text must keep what the string
            // already holds. As each Text token gets its own line, a text split in two at a piece
            // boundary would make the lists differ.
            sc.append_text(line);
            break;
        case XmlScanner::Token::Eof:
            out.push_back("EOF");
            return out;
        }
        out.push_back(line);
    }
}

// Starts with a UTF-8 byte order mark, then puts "<" and ">" where they are not markup. The
// 300-character attribute and the 500-character text are longer than the four smallest windows of
// the test below. The CDATA section ends in "]]]>", so its text keeps one "]" and the scanner must
// not drop it while looking for the end mark. The two character references, decimal 233 and
// hexadecimal E9, stand for the same letter.
const std::string DOC =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a comment with < and > inside -->"
    "<x:root xmlns:x=\"urn:x\" a=\"first value\"><x:item a='single &amp; quoted'>text &lt; "
    "escaped</x:item><x:long a=\"" +
    std::string(300, 'v') + "\">" + std::string(500, 't') +
    "</x:long><![CDATA[raw <not a tag> ]]]><x:empty a=\"e\" /><?pi with > inside?>"
    "<x:deep><x:deeper><x:deepest>&#233;t&#xE9;</x:deepest></x:deeper></x:deep></x:root>\n";

TEST(XmlStream, SameTokensWhereverThePiecesEnd) {
    XmlScanner whole(DOC);
    const auto expected = tokens(whole);
    // Windows 16, 17 and 23 move the cuts to different places in the same markup, while 4096 holds
    // all of DOC at once.
    for (std::size_t window : {16u, 17u, 23u, 64u, 4096u}) {
        for (std::size_t drip : {1u, 7u, 1000u}) {
            DripStream stream(DOC, drip);
            XmlScanner pieces(stream, window);
            EXPECT_EQ(tokens(pieces), expected) << "window " << window << " drip " << drip;
        }
    }
}

TEST(XmlStream, MalformedStreamsFailAsWholeDocumentsDo) {
    // In order: a wrong end tag, an attribute value with no closing quote, an unclosed comment, an
    // element still open at the end of the input, an unclosed CDATA section, and a DOCTYPE, which
    // is refused even though XML allows it.
    for (const char* doc : {"<a><b></a>", "<a b=\"x></a>", "<a><!-- open", "<a>text",
                            "<a><![CDATA[x</a>", "<!DOCTYPE a><a/>"}) {
        DripStream stream(doc, 3);
        XmlScanner sc(stream, 16);
        EXPECT_THROW(tokens(sc), XmlError) << doc;
    }
}

TEST(XmlStream, SheetRowsReadPieceByPiece) {
    std::string sheet = "<worksheet><sheetData>";
    // Each row has cells in columns A and C and none in B, so the column must come from the
    // reference and not from counting cells. Row 1 becomes "1 1:3:0:srv1 3:4:3:1" in rows_of.
    for (int r = 1; r <= 200; ++r)
        sheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                 "\" t=\"inlineStr\"><is><t>srv" + std::to_string(r) + "</t></is></c><c r=\"C" +
                 std::to_string(r) + "\" s=\"3\" t=\"b\"><v>1</v></c></row>";
    sheet += "</sheetData></worksheet>";
    // One SheetRow is reused for all rows, so next() has to replace the cells of the previous row.
    // Cell text is obtained through the row, hence each line is built before the row is filled
    // again.
    const auto rows_of = [](SheetRowReader& reader) {
        std::vector<std::string> out;
        SheetRow row;
        while (reader.next(row)) {
            std::string line = std::to_string(row.number);
            for (const SheetCell& c : row.cells)
                line += " " + std::to_string(c.column) + ":" + std::to_string(int(c.kind)) + ":" +
                        std::to_string(c.style) + ":" + std::string(row.text_of(c));
            out.push_back(line);
        }
        return out;
    };
    SheetRowReader whole(sheet);
    const auto expected = rows_of(whole);
    // Guards the comparisons below: without it, two readers that both returned nothing would
    // agree.
    ASSERT_EQ(expected.size(), 200u);
    for (std::size_t window : {16u, 50u, 333u}) {
        DripStream stream(sheet, 5);
        SheetRowReader pieces(stream, window);
        EXPECT_EQ(rows_of(pieces), expected) << "window " << window;
    }
}

// Cells in the shapes the reader takes straight from the bytes, and near shapes that it must
// leave to the general scanner, each followed by a cell without a reference (its column follows
// the previous one): both ways give the same cells, whole or piece by piece.
TEST(XmlStream, PlainAndUnusualCellsReadAlike) {
    struct Case {
        // Placed as the first cell of its row, so a cell whose reference gives no usable column is
        // expected in column 1.
        const char* cell;
        const char* expected; // column:kind:style:text
    };
    // The column comes from the letters: ZZ is 26 * 26 + 26 = 702, "b6" gives 2, and "C" and "H5A"
    // still give 3 and 8. XFD, 16384, is the last column accepted; XFE falls back to the position
    // in the row. A style that is not a number, or is 4294967296, one more than 32 bits hold,
    // reads as 0. An unknown type such as "x" or "sx" reads as kind 1, like a cell with no type. A
    // cell without a value has kind 0, even with t="n".
    const Case cases[] = {
        {R"(<c r="B5" s="3" t="s"><v>12</v></c>)", "2:2:3:12"},
        {R"(<c r="C5" t="inlineStr"><is><t>srv a</t></is></c>)", "3:3:0:srv a"},
        {R"(<c r="D5" s="1"/>)", "4:0:1:"},
        {R"(<c r="E5"></c>)", "5:0:0:"},
        {R"(<c r="F5" t="n"><v></v></c>)", "6:0:0:"},
        {R"(<c><v>7</v></c>)", "1:1:0:7"},
        {R"(<c r="G5" t="e"><v>#N/A</v></c>)", "7:5:0:#N/A"},
        {R"(<c r="H5" t="inlineStr"><is><t>a>b</t></is></c>)", "8:3:0:a>b"},
        {R"(<c r="ZZ5" s="x"><v>1</v></c>)", "702:1:0:1"},
        // Attribute values in the forms read straight from the bytes, and their near forms.
        {R"(<c r="XFD5" s="123456789" t="s"><v>3</v></c>)", "16384:2:123456789:3"},
        {R"(<c r="b6" s="007" t="s"><v>3</v></c>)", "2:2:7:3"},
        {R"(<c r="C" t="n"><v>5</v></c>)", "3:1:0:5"},
        {R"(<c r="XFE5"><v>1</v></c>)", "1:1:0:1"},
        {R"(<c r="H5A"><v>1</v></c>)", "8:1:0:1"},
        {R"(<c r="D5" s="4294967296"><v>1</v></c>)", "4:1:0:1"},
        {R"(<c r="F5" t="x"><v>1</v></c>)", "6:1:0:1"},
        {R"(<c r="G5" t="sx"><v>1</v></c>)", "7:1:0:1"},
        {R"(<c r="I6" t="str"><v>w</v></c>)", "9:3:0:w"},
        // The general way: entities, escapes, spacing, quotes, prefixes, other attributes,
        // formulas, rich text, CDATA.
        {R"(<c r="I5" t="inlineStr"><is><t>a &amp; b</t></is></c>)", "9:3:0:a & b"},
        {R"(<c r="J5" t="inlineStr"><is><t>tab_x0009_end</t></is></c>)", "10:3:0:tab\tend"},
        {R"(<c r="K5"  s="2"><v>1</v></c>)", "11:1:2:1"},
        {R"(<c r='L5' t='str'><v>x</v></c>)", "12:3:0:x"},
        {R"(<x:c r="M5"><x:v>1</x:v></x:c>)", "13:1:0:1"},
        {R"(<c r="N5" cm="1"><v>2</v></c>)", "14:1:0:2"},
        {R"(<c r="O5" t="str"><f>A1</f><v>4</v></c>)", "15:3:0:4"},
        {R"(<c r="P5" t="inlineStr"><is><r><t>ri</t></r><r><t>ch</t></r></is></c>)", "16:3:0:rich"},
        {R"(<c r="Q5" t="inlineStr"><is><t xml:space="preserve"> q </t></is></c>)", "17:3:0: q "},
        {R"(<c r="R5" t="str"><v><![CDATA[<x>]]></v></c>)", "18:3:0:<x>"},
        {R"(<c r="S5" t="d"><v>2025-03-04</v></c>)", "19:6:0:2025-03-04"},
    };
    const auto rows_of = [](SheetRowReader& reader) {
        std::vector<std::string> out;
        SheetRow row;
        while (reader.next(row)) {
            std::string line;
            for (const SheetCell& c : row.cells)
                line += std::to_string(c.column) + ":" + std::to_string(int(c.kind)) + ":" +
                        std::to_string(c.style) + ":" + std::string(row.text_of(c)) + "|";
            out.push_back(line);
        }
        return out;
    };
    for (const Case& c : cases) {
        // The row has no number, and the added cell has no reference, so its column shows where
        // the reader believes the tested cell was.
        const std::string sheet = std::string("<worksheet xmlns:x=\"urn:x\"><sheetData><row>") +
                                  c.cell + R"(<c t="b"><v>1</v></c></row></sheetData></worksheet>)";
        std::string expected = c.expected;
        // stoi stops at the first colon, so "702:1:0:1" yields 702 and the full line becomes
        // "702:1:0:1|703:4:0:1|". Every expected text must therefore begin with its column. After
        // XFD the added cell is expected in column 16385, past the limit that applies to
        // references.
        expected = expected + "|" + std::to_string(std::stoi(expected) + 1) + ":4:0:1|";
        SheetRowReader whole(sheet);
        EXPECT_EQ(rows_of(whole), std::vector<std::string>{expected}) << c.cell;
        // A window of 16 is shorter than most of these cells, so they span several pieces; 4096
        // takes in the whole sheet.
        for (std::size_t window : {16u, 40u, 4096u}) {
            DripStream stream(sheet, 3);
            SheetRowReader pieces(stream, window);
            EXPECT_EQ(rows_of(pieces), std::vector<std::string>{expected})
                << c.cell << " window " << window;
        }
    }
}

TEST(XmlStream, BrokenCellsFailWhicheverWayTheyAreRead) {
    // In order: one end tag too many, an end tag with the wrong name, a cell still open when the
    // row ends, an unclosed "is" element, and an unknown entity.
    for (const char* cell :
         {R"(<c r="A1"><v>1</v></c></c>)", R"(<c r="A1"><v>1</v></x>)", R"(<c r="A1"><v>1</v>)",
          R"(<c r="A1" t="inlineStr"><is><t>x</t></c>)", R"(<c r="A1"><v>&bogus;</v></c>)"}) {
        const std::string sheet = std::string("<worksheet><sheetData><row r=\"1\">") + cell +
                                  "</row></sheetData></worksheet>";
        SheetRow row;
        SheetRowReader whole(sheet);
        // The loop reads to the end because the test does not fix which call to next() must throw.
        // If none does, the loop finishes and the expectation fails.
        EXPECT_THROW(while (whole.next(row)){}, XmlError) << cell;
        DripStream stream(sheet, 3);
        SheetRowReader pieces(stream, 16);
        EXPECT_THROW(while (pieces.next(row)){}, XmlError) << cell;
    }
}

} // namespace

// The reader on a sheet held in memory.
namespace {

// A workbook of one sheet, "S10", with the given XML.
MemoryParts workbook_of(std::string sheet_xml) {
    // The three parts form a chain: the sheet's r:id must equal the Relationship Id, and Target is
    // relative to "xl/", which gives the key of the sheet part. There is no shared strings part,
    // so the sheets passed in carry their texts inline.
    MemoryParts p;
    p.parts["xl/workbook.xml"] =
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S10\" r:id=\"rId1\"/></sheets></workbook>";
    p.parts["xl/_rels/workbook.xml.rels"] =
        "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/></Relationships>";
    p.parts["xl/worksheets/sheet1.xml"] = std::move(sheet_xml);
    return p;
}

TEST(ReaderOrder, RowsWrittenOutOfOrderComeOutInSheetOrder) {
    // Fills columns A and B only, leaving the third heading's column empty. The text goes into the
    // XML unescaped, so it must not contain "&" or "<".
    const auto row = [](int r, const char* server) {
        return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>" + server + "</t></is></c><c r=\"B" + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>linux</t></is></c></row>";
    };
    const MemoryParts p = workbook_of(
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Serveur</t></is></c>"
        "<c r=\"B1\" t=\"inlineStr\"><is><t>OS</t></is></c><c r=\"C1\" "
        "t=\"inlineStr\"><is><t>Accord"
        "</t></is></c></row>" +
        row(4, "srv04") + row(2, "srv02") + row(3, "srv03") + row(3, "srv03bis") +
        "</sheetData></worksheet>");
    const auto records = read_servers_from_package(p, QStringLiteral("S10")).records;
    QStringList order;
    for (const ServerPtr& r : records)
        order << QStringLiteral("%1@%2").arg(r->server).arg(r->excel_row);
    // Row 3 is written twice: both records are kept, in the order they were written, so sorting by
    // row number must be stable. The heading row gives no record.
    EXPECT_EQ(order, QStringList({QStringLiteral("srv02@2"), QStringLiteral("srv03@3"),
                                  QStringLiteral("srv03bis@3"), QStringLiteral("srv04@4")}));
}

// Texts that repeat are turned into text once per column and kept, up to a bound: a column of
// more distinct texts than are kept, and a column where every text differs, still read right on
// every row, past the point where the reader stops looking the second one up.
TEST(ReaderOrder, RepeatedAndDistinctTextsReadAlikeOnEveryRow) {
    constexpr int ROWS = 3000;
    // The text is not escaped here either, so callers pass plain text only.
    const auto cell = [](const char* col, int r, const std::string& text) {
        return std::string("<c r=\"") + col + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
               text + "</t></is></c>";
    };
    std::string sheet = "<worksheet><sheetData><row r=\"1\">" + cell("A", 1, "Serveur") +
                        cell("B", 1, "OS") + cell("C", 1, "Application") + "</row>";
    // Since 300 is even, r and r + 300 are both odd or both even, so a given application number
    // always comes with the same trailing space: rows 2 and 302 both hold "appli 2". The column
    // thus has exactly 300 distinct raw texts, while the server column has a new one on every row.
    for (int r = 2; r < ROWS + 2; ++r) {
        // 300 applications cycle: more than the reader keeps.
        sheet += "<row r=\"" + std::to_string(r) + "\">" + cell("A", r, "srv" + std::to_string(r)) +
                 cell("B", r, r % 3 ? " Linux " : "AIX") +
                 cell("C", r, "appli " + std::to_string(r % 300) + (r % 2 ? " " : "")) + "</row>";
    }
    sheet += "</sheetData></worksheet>";
    const MemoryParts p = workbook_of(sheet);
    const auto records = read_servers_from_package(p, QStringLiteral("S10")).records;
    int expected = 0;
    for (int r = 2; r < ROWS + 2; ++r) {
        // Rows divisible by 3 hold "AIX" and are expected to give no record.
        if (r % 3 == 0)
            continue;
        // Stops the test before the index below could run past the end of the records.
        ASSERT_LT(expected, records.size());
        // The index advances only for rows that give a record, so it falls behind r: rows 2, 4 and
        // 5 are records 0, 1 and 2.
        const ServerRecord& rec = *records[expected++];
        ASSERT_EQ(rec.excel_row, r);
        ASSERT_EQ(rec.server, QStringLiteral("srv%1").arg(r));
        // The cell holds " Linux " with spaces on both sides; the record must have them trimmed,
        // on repeated texts as on the first.
        ASSERT_EQ(rec.os, QStringLiteral("Linux"));
        ASSERT_EQ(rec.app, QStringLiteral("appli %1").arg(r % 300)) << r;
    }
    // Catches surplus records after the last one checked. Of the 3000 rows, 1000 are divisible by
    // 3, which leaves 2000.
    EXPECT_EQ(records.size(), expected);
}

} // namespace
