// The scanner reading a document piece by piece must see exactly what it sees in the whole
// document, wherever the pieces end: inside names, attributes, text, comments or CDATA.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "xlsx/sheet_rows.h"
#include "xlsx/xml_scanner.h"

namespace {

// Hands out a few bytes per call, so that pieces end everywhere.
class DripStream final : public PartStream {
public:
    DripStream(std::string data, std::size_t drip) : data_(std::move(data)), drip_(drip) {}
    std::size_t read(char* out, std::size_t capacity) override {
        const std::size_t n = std::min({capacity, drip_, data_.size() - pos_});
        data_.copy(out, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t drip_;
    std::size_t pos_ = 0;
};

// Every token with its name, attributes and decoded text, as one line each.
template <class Scanner> std::vector<std::string> tokens(Scanner& sc) {
    std::vector<std::string> out;
    for (;;) {
        const XmlScanner::Token t = sc.next();
        std::string line;
        switch (t) {
        case XmlScanner::Token::Start:
            line = "S " + std::string(sc.name()) + " a=" + std::string(sc.attribute("a")) +
                   " depth=" + std::to_string(sc.depth());
            break;
        case XmlScanner::Token::End:
            line = "E " + std::string(sc.name());
            break;
        case XmlScanner::Token::Text:
            line = "T ";
            sc.append_text(line);
            break;
        case XmlScanner::Token::Eof:
            out.push_back("EOF");
            return out;
        }
        out.push_back(line);
    }
}

const std::string DOC =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a comment with < and > inside -->"
    "<x:root xmlns:x=\"urn:x\" a=\"first value\"><x:item a='single &amp; quoted'>text &lt; "
    "escaped</x:item><x:long a=\"" + std::string(300, 'v') + "\">" + std::string(500, 't') +
    "</x:long><![CDATA[raw <not a tag> ]]]><x:empty a=\"e\" /><?pi with > inside?>"
    "<x:deep><x:deeper><x:deepest>&#233;t&#xE9;</x:deepest></x:deeper></x:deep></x:root>\n";

TEST(XmlStream, SameTokensWhereverThePiecesEnd) {
    XmlScanner whole(DOC);
    const auto expected = tokens(whole);
    for (std::size_t window : {16u, 17u, 23u, 64u, 4096u}) {
        for (std::size_t drip : {1u, 7u, 1000u}) {
            DripStream stream(DOC, drip);
            XmlScanner pieces(stream, window);
            EXPECT_EQ(tokens(pieces), expected) << "window " << window << " drip " << drip;
        }
    }
}

TEST(XmlStream, MalformedStreamsFailAsWholeDocumentsDo) {
    for (const char* doc : {"<a><b></a>", "<a b=\"x></a>", "<a><!-- open", "<a>text",
                            "<a><![CDATA[x</a>", "<!DOCTYPE a><a/>"}) {
        DripStream stream(doc, 3);
        XmlScanner sc(stream, 16);
        EXPECT_THROW(tokens(sc), XmlError) << doc;
    }
}

TEST(XmlStream, SheetRowsReadPieceByPiece) {
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 1; r <= 200; ++r)
        sheet += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                 "\" t=\"inlineStr\"><is><t>srv" + std::to_string(r) + "</t></is></c><c r=\"C" +
                 std::to_string(r) + "\" s=\"3\" t=\"b\"><v>1</v></c></row>";
    sheet += "</sheetData></worksheet>";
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
    ASSERT_EQ(expected.size(), 200u);
    for (std::size_t window : {16u, 50u, 333u}) {
        DripStream stream(sheet, 5);
        SheetRowReader pieces(stream, window);
        EXPECT_EQ(rows_of(pieces), expected) << "window " << window;
    }
}

} // namespace
