// The building blocks of the workbook reader, on inputs too fine-grained for whole workbooks.
#include <gtest/gtest.h>

#include "core/workbook/planning_rules.h"
#include "core/xlsx/cell_values.h"
#include "core/xlsx/xlsx_styles.h"
#include "core/xlsx/xlsx_workbook.h"
#include "core/xlsx/xml_scanner.h"

namespace {

// Calls the reader's small conversions directly and compares what they return with written-out
// answers, with no workbook file involved. Dates, approvals, headers, number formats, numbers and
// serials go in as raw cell or header content, while part paths and XML text exercise the layer
// that finds and walks the parts of a package. Input that cannot be converted comes back as an
// empty optional, an empty string or a fallback word, but broken XML is thrown as XmlError. The
// tests share no state, so each can run alone.
TEST(PlannedDateText, ReadsIsoAndDayFirstDates) {
    struct Case {
        const char* text;
        const char* expected; // nullptr: no date
    };
    // Only the first ten characters count after trimming: "2025-03-04 22:00" is cut to a whole
    // date, but "4/3/2025 22:00" is cut to "4/3/2025 2", which is none. "45720" is refused here
    // although the same number is a valid serial date in SerialDates below.
    const Case cases[] = {
        {"2025-03-04 22:00", "2025-03-04"},
        {"2025-03-04T22:00:00", "2025-03-04"},
        {"04/03/2025", "2025-03-04"},
        {"4/3/2025", "2025-03-04"},
        {"  4/3/2025  ", "2025-03-04"},
        {"2025-3-4", "2025-03-04"},
        {"31/12/2025", "2025-12-31"},
        {"March 4", nullptr},
        {"45720", nullptr},
        {"2025-02-30", nullptr},
        {"30/02/2025", nullptr},
        {"2025-13-01", nullptr},
        {"04/03/25", nullptr},
        {"4/3/2025 22:00", nullptr}, // the first ten characters must form the whole date
        {"04-03-2025", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = planned_date_from_text(QString::fromUtf8(c.text));
        // A missing date becomes an invalid QDate, whose ISO text is empty, so the case fails on
        // the comparison instead of reading an empty optional.
        if (c.expected)
            EXPECT_EQ(d.value_or(QDate()).toString(Qt::ISODate).toStdString(), c.expected);
        else
            EXPECT_FALSE(d.has_value());
    }
}

TEST(Approval, OnlyOuiIsOui) {
    EXPECT_EQ(approval_from_text(QStringLiteral("  OUI ")), QStringLiteral("oui"));
    EXPECT_EQ(approval_from_text(QStringLiteral("oui")), QStringLiteral("oui"));
    // The whole trimmed text must match, so "Oui (partiel)" is not a yes, and empty text gives
    // "non" rather than a third state.
    for (const char* t : {"Oui (partiel)", "x", "1", "", "non", "yes"})
        EXPECT_EQ(approval_from_text(QString::fromUtf8(t)), QStringLiteral("non")) << t;
}

TEST(HeaderColumns, DuplicateKeyKeepsItsFirstPlaceAndRightmostColumn) {
    // Columns 1 and 3 both reduce to the key "date", so five headers give four keys. The key stays
    // at index 0, where it was first seen, but its column moves from 1 to 3.
    const auto keys = header_keys({{1, QStringLiteral("Date")},
                                   {2, QStringLiteral("Date MEP")},
                                   {3, QStringLiteral(" DATE ")},
                                   {4, QStringLiteral("OS")},
                                   {5, QStringLiteral("Serveur")}});
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].key, QStringLiteral("date"));
    EXPECT_EQ(keys[0].column, 3u);
    const FieldColumns columns = resolve_columns(keys);
    EXPECT_EQ(columns[F_DATE], 3u);
    EXPECT_EQ(columns[F_OS], 4u);
    EXPECT_EQ(columns[F_SERVER], 5u);
    // Columns count from 1, which leaves 0 free to mean that the sheet has no such header.
    EXPECT_EQ(columns[F_ACCORD], 0u);
}

TEST(NumberFormats, DateTokensOutsideQuotesAndBrackets) {
    struct Case {
        const char* code;
        NumberFormatKind kind;
    };
    // Letters such as the d in "[Red]" or the s in "jours" are not date tokens, nor is one escaped
    // by a backslash. Brackets matter only when they hold a time unit, as in "[h]" or "[mm]",
    // which makes a duration. In "0;\"d\"dd" the bare dd stands after the semicolon, so it does
    // not make the format a date.
    const Case cases[] = {
        {"General", NumberFormatKind::Plain},
        {"0.00", NumberFormatKind::Plain},
        {"0.00E+00", NumberFormatKind::Plain},
        {"#,##0 \"jours\"", NumberFormatKind::Plain},
        {"\"Semaine \"0", NumberFormatKind::Plain},
        {"[Red]0;[Blue]-0", NumberFormatKind::Plain},
        {"\\d0", NumberFormatKind::Plain},
        {"0;\"d\"dd", NumberFormatKind::Plain},
        {"dd/mm/yyyy", NumberFormatKind::DateTime},
        {"[$-40C]dd/mm/yyyy\\ hh:mm", NumberFormatKind::DateTime},
        {"h:mm AM/PM", NumberFormatKind::DateTime},
        {"yyyy-mm-dd h:mm:ss", NumberFormatKind::DateTime},
        {"[h]:mm:ss", NumberFormatKind::Duration},
        {"[mm]:ss", NumberFormatKind::Duration},
    };
    for (const Case& c : cases)
        EXPECT_EQ(number_format_kind(c.code), c.kind) << c.code;
    // Built-in formats are known by number alone, because a styles part need not spell out their
    // codes.
    EXPECT_EQ(builtin_number_format_kind(14), NumberFormatKind::DateTime);
    EXPECT_EQ(builtin_number_format_kind(22), NumberFormatKind::DateTime);
    EXPECT_EQ(builtin_number_format_kind(46), NumberFormatKind::Duration);
    EXPECT_EQ(builtin_number_format_kind(0), NumberFormatKind::Plain);
    EXPECT_EQ(builtin_number_format_kind(49), NumberFormatKind::Plain);
}

TEST(NumberText, IntegersStayIntegersAndFloatsKeepADecimal) {
    // Text with neither a point nor an exponent is an integer and loses leading zeros and the sign
    // of zero. Anything else stays a float: "45000.0" keeps its ".0", and 123456789012.5 keeps
    // every digit, where the usual six significant digits would give 1.23457e+11. Text that is not
    // a number gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"12", "12"},           {"007", "7"},          {"-0", "0"},
        {"45000.0", "45000.0"}, {"1.5", "1.5"},        {"0.1", "0.1"},
        {"1E16", "1e+16"},      {"1.5e-5", "1.5e-05"}, {"123456789012.5", "123456789012.5"},
        {"0.0001", "0.0001"},   {"abc", ""},           {"1.2.3", ""},
    };
    for (const auto& [raw, text] : cases)
        EXPECT_EQ(number_text(raw), text) << raw;
}

TEST(SerialDates, BothDateSystems) {
    struct Case {
        double serial;
        bool date1904;
        const char* date; // nullptr: a time alone or out of range
    };
    // The 1900 system counts a 29 February 1900 that never existed as serial 60, so 59 is 28
    // February and 61 is 1 March. The 1904 system starts at 0 on 1 January 1904, 1462 days later.
    // 0.999999999 lies under a tenth of a millisecond before midnight and must round up to day 1
    // before it is judged to be a time alone.
    const Case cases[] = {
        {45720, false, "2025-03-04"}, {45720.9166, false, "2025-03-04"},
        {1, false, "1900-01-01"},     {59, false, "1900-02-28"},
        {61, false, "1900-03-01"},    {44000, true, "2024-06-19"},
        {1, true, "1904-01-02"},      {0, true, nullptr},
        {0.5, false, nullptr},        {0.999999999, false, "1900-01-01"},
        {1e12, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const auto dt = serial_to_datetime(c.serial, c.date1904);
        if (!c.date) {
            EXPECT_TRUE(!dt || dt->is_time);
            continue;
        }
        // Stops the test before an empty result is read on the next line.
        ASSERT_TRUE(dt && !dt->is_time);
        EXPECT_EQ(dt->date.toString(Qt::ISODate).toStdString(), c.date);
    }
}

TEST(PartTargets, ResolveAgainstTheOwnerFolder) {
    EXPECT_EQ(resolve_part_target("xl/workbook.xml", "worksheets/sheet1.xml"),
              "xl/worksheets/sheet1.xml");
    EXPECT_EQ(resolve_part_target("xl/workbook.xml", "/xl/worksheets/s.xml"),
              "xl/worksheets/s.xml");
    // Only one folder can be left from "xl/", so the second ".." has no effect and the path stays
    // inside the package.
    EXPECT_EQ(resolve_part_target("xl/workbook.xml", "../../x.xml"), "x.xml");
    EXPECT_EQ(resolve_part_target("", "xl/workbook.xml"), "xl/workbook.xml");
    EXPECT_EQ(relationships_part("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
}

TEST(XmlScanner, WalksElementsAttributesAndText) {
    const std::string doc = "<?xml version=\"1.0\"?><!-- c --><a:root xmlns:a=\"u\">"
                            "<a:c r='B2' t=\"s\">x &amp; &#233;<![CDATA[<y>]]></a:c><e/></a:root>";
    XmlScanner s(doc);
    ASSERT_EQ(s.next(), XmlScanner::Token::Start);
    EXPECT_EQ(s.name(), "root");
    ASSERT_EQ(s.next(), XmlScanner::Token::Start);
    EXPECT_EQ(s.name(), "c");
    EXPECT_EQ(s.attribute("r"), "B2");
    // Starts as true so that the check fails unless the scanner itself writes false for the absent
    // attribute.
    bool found = true;
    s.attribute("s", &found);
    EXPECT_FALSE(found);
    std::string text;
    // Text may arrive in several tokens, so each one is appended. The loop also consumes the token
    // that ends it, the end tag of c, and that is why the next token expected is the start of e.
    while (s.next() == XmlScanner::Token::Text)
        s.append_text(text);
    EXPECT_EQ(text, "x & \xC3\xA9<y>");
    EXPECT_EQ(s.name(), "c");
    ASSERT_EQ(s.next(), XmlScanner::Token::Start);
    EXPECT_EQ(s.name(), "e");
    // A self-closing element gives a Start and then an End, so the first End here belongs to e and
    // the second to root.
    ASSERT_EQ(s.next(), XmlScanner::Token::End);
    ASSERT_EQ(s.next(), XmlScanner::Token::End);
    EXPECT_EQ(s.next(), XmlScanner::Token::Eof);
}

TEST(XmlScanner, RefusesMalformedDocuments) {
    const char* docs[] = {
        "",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "text<a/>",
        "<a x=1/>",
        "<a x=\"1/>",
        "<a x=\"1\"y=\"2\"/>",
        "<a><!-- open </a>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<a><![CDATA[x</a>",
        "<a",
    };
    for (const char* d : docs) {
        // The scanner works token by token, so it has to be run to the end: "<a>" starts well and
        // is wrong only when the text runs out.
        EXPECT_THROW(
            {
                XmlScanner s(d);
                while (s.next() != XmlScanner::Token::Eof) {
                }
            },
            XmlError)
            << d;
    }
    std::string out;
    EXPECT_THROW(xml_unescape("&unknown;", out), XmlError);
    // D800 is half of a surrogate pair and not a character by itself, so it has no UTF-8 form.
    EXPECT_THROW(xml_unescape("&#xD800;", out), XmlError);
    EXPECT_THROW(xml_unescape("& no end", out), XmlError);
}

TEST(XmlScanner, RefusesNestingBeyondItsLimit) {
    std::string doc;
    // Counting from zero with an inclusive bound opens MAX_DEPTH + 1 elements, one inside the
    // other.
    for (std::size_t i = 0; i <= XmlScanner::MAX_DEPTH; ++i)
        doc += "<a>";
    XmlScanner s(doc);
    EXPECT_THROW(
        {
            while (s.next() != XmlScanner::Token::Eof) {
            }
        },
        XmlError);
}

} // namespace
