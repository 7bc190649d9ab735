// Painting rows by editing the sheet and styles texts: exactly what changes, and that nothing else
// does.
#include <gtest/gtest.h>

#include "core/xlsx/row_painter.h"
#include "core/xlsx/xlsx_error.h"
#include "core/xlsx/xml_scanner.h"

namespace {

// Compares whole output texts of the two steps that colour rows. FillFormats takes the styles text
// and a colour, and for a format index returns the index of a copy that has the fill, appending
// that copy when it is needed. paint_sheet_rows takes the sheet text and row numbers, asks the
// same FillFormats object for those indexes and writes them into the cells. New indexes are handed
// out in the order of the requests, so the expected numbers depend on which format is asked for
// first.
const std::string NS = "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// Prefixed elements, a format with an alignment child, a count on each table.
std::string styles() {
    // The three formats cover the ways a fill can be given: format 0 has a plain fillId, format 1
    // has a fillId switched off by applyFill="0", and format 2 has none. The dxfs table holds a
    // fill too, which must not be counted with those of the fills table.
    return "<?xml version=\"1.0\"?>\n<x:styleSheet " + NS +
           "><x:fonts count=\"1\"><x:font/></x:fonts>"
           "<x:fills count=\"2\"><x:fill><x:patternFill patternType=\"none\"/></x:fill>"
           "<x:fill><x:patternFill patternType=\"gray125\"/></x:fill></x:fills>"
           "<x:cellXfs count=\"3\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\"/>"
           "<x:xf numFmtId=\"14\" fontId=\"0\" fillId=\"1\" applyFill=\"0\" borderId=\"2\">"
           "<x:alignment horizontal=\"center\"/></x:xf>"
           "<x:xf numFmtId=\"3\"/></x:cellXfs>"
           "<x:dxfs count=\"1\"><x:dxf><x:fill><x:patternFill/></x:fill></x:dxf></x:dxfs>"
           "</x:styleSheet>";
}

// The colour is written as both foreground and background. The x: prefix is part of the
// expectation, since added elements must use the prefix of the document around them.
const std::string GREEN_FILL = "<x:fill><x:patternFill patternType=\"solid\"><x:fgColor "
                               "rgb=\"FF00B050\"/><x:bgColor rgb=\"FF00B050\"/></x:patternFill>"
                               "</x:fill>";

TEST(FillFormats, DerivesFormatsThatDifferOnlyByTheFill) {
    FillFormats formats(styles(), "xl/styles.xml", "FF00B050");
    // Reading the styles alone adds nothing; the fill and the formats are added on request.
    EXPECT_FALSE(formats.changed());
    // The table holds formats 0 to 2, so the first copy gets 3 and the next gets 4, whatever the
    // index of their source.
    EXPECT_EQ(formats.filled(1), 3u);
    EXPECT_EQ(formats.filled(0), 4u);
    EXPECT_EQ(formats.filled(1), 3u); // made once
    EXPECT_EQ(formats.filled(2), 5u);
    EXPECT_EQ(formats.filled(40), 6u); // an index the table lacks: the default format
    // The new fill is number 2, after fills 0 and 1, and cellXfs grows from 3 to 7 for four
    // copies. Attributes already there are changed in place, as applyFill in the copy of format 1,
    // and absent ones are added at the end, as in the copy of format 2. Child elements such as the
    // alignment are carried over.
    const std::string expected =
        "<?xml version=\"1.0\"?>\n<x:styleSheet " + NS +
        "><x:fonts count=\"1\"><x:font/></x:fonts>"
        "<x:fills count=\"3\"><x:fill><x:patternFill patternType=\"none\"/></x:fill>"
        "<x:fill><x:patternFill patternType=\"gray125\"/></x:fill>" +
        GREEN_FILL +
        "</x:fills>"
        "<x:cellXfs count=\"7\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\"/>"
        "<x:xf numFmtId=\"14\" fontId=\"0\" fillId=\"1\" applyFill=\"0\" borderId=\"2\">"
        "<x:alignment horizontal=\"center\"/></x:xf>"
        "<x:xf numFmtId=\"3\"/>"
        "<x:xf numFmtId=\"14\" fontId=\"0\" fillId=\"2\" applyFill=\"1\" borderId=\"2\">"
        "<x:alignment horizontal=\"center\"/></x:xf>"
        "<x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" applyFill=\"1\"/>"
        "<x:xf numFmtId=\"3\" fillId=\"2\" applyFill=\"1\"/>"
        "<x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>"
        "</x:cellXfs>"
        "<x:dxfs count=\"1\"><x:dxf><x:fill><x:patternFill/></x:fill></x:dxf></x:dxfs>"
        "</x:styleSheet>";
    EXPECT_EQ(formats.result(), expected);
}

TEST(FillFormats, MarkingAgainReusesTheFillAndFormats) {
    FillFormats first(styles(), "s", "FF00B050");
    const std::uint32_t painted = first.filled(1);
    const std::string once = first.result();

    // A new object knows nothing of the first one's requests, so it has to recognise the fill and
    // the derived formats from the text alone.
    FillFormats again(once, "s", "FF00B050");
    EXPECT_EQ(again.filled(1), painted);
    // Format 3 already has this fill and is its own answer. Otherwise each further marking would
    // add another copy to the table.
    EXPECT_EQ(again.filled(painted), painted); // a painted cell painted again keeps its format
    EXPECT_FALSE(again.changed());
    EXPECT_EQ(again.result(), once);
}

TEST(FillFormats, RefusesStylesItCannotExtend) {
    const char* cases[] = {
        "<styleSheet><cellXfs count=\"1\"><xf/></cellXfs></styleSheet>",        // no fills
        "<styleSheet><fills count=\"1\"><fill/></fills></styleSheet>",          // no formats
        "<styleSheet><fills count=\"1\"><fill/></fills><cellXfs></styleSheet>", // malformed
    };
    // The constructor itself throws, so unsuitable styles are found before any sheet is edited.
    for (const char* xml : cases)
        EXPECT_THROW(FillFormats(xml, "xl/styles.xml", "FF00B050"), WorkbookError) << xml;
}

// Three-column sheet: row 2 has a gap and a formula, row 3 is written without cell references,
// row 4 is self-closing, row 6 is below a missing row 5; column C has a style of its own.
const std::string SHEET =
    "<worksheet><cols><col min=\"3\" max=\"3\" style=\"2\"/></cols><sheetData>"
    "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" "
    "s=\"1\"><v>3</v></c></row>"
    "<row r=\"2\" spans=\"1:2\"><c r=\"B2\" s=\"1\"><f>SUM(C1:C1)</f><v>3</v></c></row>"
    "<row r=\"3\"><c t=\"s\"><v>1</v></c><c><v>2</v></c></row>"
    "<row r=\"4\" s=\"1\" customFormat=\"1\"/>"
    "<row r=\"6\"><c r=\"A6\"/></row>"
    "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>";

// A cell that exists keeps its own format as the base, or format 0 if it names none. A cell that
// is added takes the row's format, then the column's, then 0: C4 gets 3 from its row although
// column C would give 5, while C5, in a row that did not exist, gets 5. The last column is that of
// the whole sheet, so row 2 is filled up to C and its spans go from "1:2" to "1:3".
TEST(PaintSheetRows, EveryCellUpToTheLastColumnGetsItsFilledFormat) {
    struct Case {
        std::uint32_t row;
        std::string changed_from, changed_to;
    };
    // Formats in `styles()`: 0 -> 4, 1 -> 3, 2 -> 5.
    const Case cases[] = {
        {1, "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" s=\"1\">",
         "<c r=\"A1\" t=\"s\" s=\"4\"><v>0</v></c><c r=\"B1\" s=\"4\"/><c r=\"C1\" s=\"3\">"},
        {2, "<row r=\"2\" spans=\"1:2\"><c r=\"B2\" s=\"1\"><f>SUM(C1:C1)</f><v>3</v></c></row>",
         "<row r=\"2\" spans=\"1:3\"><c r=\"A2\" s=\"4\"/><c r=\"B2\" s=\"3\"><f>SUM(C1:C1)</f>"
         "<v>3</v></c><c r=\"C2\" s=\"5\"/></row>"},
        {3, "<row r=\"3\"><c t=\"s\"><v>1</v></c><c><v>2</v></c></row>",
         "<row r=\"3\"><c t=\"s\" s=\"4\" r=\"A3\"><v>1</v></c><c s=\"4\" r=\"B3\"><v>2</v></c>"
         "<c r=\"C3\" s=\"5\"/></row>"},
        {4, "<row r=\"4\" s=\"1\" customFormat=\"1\"/>",
         "<row r=\"4\" s=\"1\" customFormat=\"1\"><c r=\"A4\" s=\"3\"/><c r=\"B4\" s=\"3\"/>"
         "<c r=\"C4\" s=\"3\"/></row>"},
        {5, "<row r=\"6\">",
         "<row r=\"5\"><c r=\"A5\" s=\"4\"/><c r=\"B5\" s=\"4\"/><c r=\"C5\" s=\"5\"/></row>"
         "<row r=\"6\">"},
        {9, "</sheetData>",
         "<row r=\"9\"><c r=\"A9\" s=\"4\"/><c r=\"B9\" s=\"4\"/><c r=\"C9\" s=\"5\"/></row>"
         "</sheetData>"},
    };
    for (const Case& c : cases) {
        FillFormats formats(styles(), "s", "FF00B050");
        // Asking in this order fixes the numbers for every case. Without it, painting row 3 would
        // ask for format 0 first and give it 3 instead of 4.
        formats.filled(1);
        formats.filled(0);
        formats.filled(2);
        std::string expected = SHEET;
        const auto at = expected.find(c.changed_from);
        // A piece that is not in SHEET would make replace throw, so the test stops here first.
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, c.changed_from.size(), c.changed_to);
        EXPECT_EQ(paint_sheet_rows(SHEET, {c.row}, formats), expected) << "row " << c.row;
    }
}

TEST(PaintSheetRows, NumbersRowsWrittenWithoutOneBeforeAddingARow) {
    const std::string sheet = "<worksheet><sheetData><row><c><v>1</v></c></row>"
                              "<row><c><v>2</v></c></row></sheetData></worksheet>";
    FillFormats formats(styles(), "s", "FF00B050");
    // Rows without a number count on from the row before, here 1 and 2. They get those numbers in
    // writing once row 5 is added, while their cells stay as they were. The sheet uses only column
    // A, so the new row has one cell.
    EXPECT_EQ(paint_sheet_rows(sheet, {5}, formats),
              "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row>"
              "<row r=\"2\"><c><v>2</v></c></row><row r=\"5\"><c r=\"A5\" s=\"3\"/></row>"
              "</sheetData></worksheet>");
}

TEST(PaintSheetRows, AnUnreadableReferenceIsReplacedNotWrittenTwice) {
    // References other programs may write: beyond the last column, only digits, empty.
    const std::pair<std::string, std::string> cases[] = {
        {"<c r=\"XFE7\"><v>1</v></c>", "<c r=\"A7\" s=\"3\"><v>1</v></c>"},
        {"<c r=\"a7\"><v>1</v></c>", "<c r=\"a7\" s=\"3\"><v>1</v></c>"}, // readable: kept
        {"<c r=\"7\" s=\"0\"><v>1</v></c>", "<c r=\"A7\" s=\"3\"><v>1</v></c>"},
        {"<c r=\"\"/>", "<c r=\"A7\" s=\"3\"/>"},
    };
    for (const auto& [cell, painted] : cases) {
        // A new object for each case makes the first derived format 3 every time.
        FillFormats formats(styles(), "s", "FF00B050");
        const std::string sheet =
            "<worksheet><sheetData><row r=\"7\">" + cell + "</row></sheetData></worksheet>";
        EXPECT_EQ(paint_sheet_rows(sheet, {7}, formats), "<worksheet><sheetData><row r=\"7\">" +
                                                             painted +
                                                             "</row></sheetData></worksheet>")
            << cell;
    }
    // A row number that cannot be read is replaced as well when rows are added.
    FillFormats formats(styles(), "s", "FF00B050");
    // The row takes number 1 from its position, and row 3 is then added after it. Its cell is not
    // painted, so it gets neither a reference nor a format.
    EXPECT_EQ(paint_sheet_rows("<worksheet><sheetData><row r=\"x\"><c><v>1</v></c></row>"
                               "</sheetData></worksheet>",
                               {3}, formats),
              "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row><row r=\"3\">"
              "<c r=\"A3\" s=\"3\"/></row></sheetData></worksheet>");
}

TEST(PaintSheetRows, MergedRangesCountAsUsedColumns) {
    // The range's other cells are not written, as openpyxl does.
    const std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"
                              "<c r=\"B1\"><v>2</v></c></row></sheetData>"
                              "<mergeCells count=\"2\"><mergeCell ref=\"B2:D3\"/>"
                              "<mergeCell ref=\"A5\"/></mergeCells></worksheet>";
    FillFormats formats(styles(), "s", "FF00B050");
    // The cells end at B, but the range B2:D3 makes D the last column, even for row 1, which lies
    // outside the range. Since mergeCells comes after sheetData, the width is known only once the
    // text beyond the rows has been read. A reference without a colon, such as "A5", is accepted
    // as a single cell.
    EXPECT_EQ(paint_sheet_rows(sheet, {1}, formats),
              "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"3\"><v>1</v></c>"
              "<c r=\"B1\" s=\"3\"><v>2</v></c><c r=\"C1\" s=\"3\"/><c r=\"D1\" s=\"3\"/>"
              "</row></sheetData><mergeCells count=\"2\"><mergeCell ref=\"B2:D3\"/>"
              "<mergeCell ref=\"A5\"/></mergeCells></worksheet>");
}

TEST(PaintSheetRows, MalformedSheetIsAnXmlError) {
    FillFormats formats(styles(), "s", "FF00B050");
    EXPECT_THROW(paint_sheet_rows("<worksheet><sheetData><row r=\"1\"><c r=\"A1\">", {1}, formats),
                 XmlError);
    // This sheet is well-formed XML, but it has no sheetData to hold a row, and that is reported
    // as the same error.
    EXPECT_THROW(paint_sheet_rows("<worksheet/>", {1}, formats), XmlError);
}

TEST(ColumnLetters, SpreadsheetColumnNames) {
    // The letters count in base 26 without a zero, so Z is followed by AA. 702 is 26 * 26 + 26,
    // the last two-letter name, and 16384 is 24 * 676 + 6 * 26 + 4, which gives X, F and D.
    EXPECT_EQ(column_letters(1), "A");
    EXPECT_EQ(column_letters(26), "Z");
    EXPECT_EQ(column_letters(27), "AA");
    EXPECT_EQ(column_letters(702), "ZZ");
    EXPECT_EQ(column_letters(703), "AAA");
    EXPECT_EQ(column_letters(16384), "XFD");
}

} // namespace
