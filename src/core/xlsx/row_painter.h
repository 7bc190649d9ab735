#pragma once
// Painting whole rows of a worksheet with one solid fill, by editing the text of the sheet and
// styles parts where they must change: a painted cell gets a cell format that is its own with
// only the fill replaced (number format, font, border, alignment stay), one fill is added to the
// styles, and every other byte of both parts stays as it was. Formulas, comments, merged ranges
// and conditional formats are never touched.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The cell formats of a styles part, and formats derived from them that differ only by one
// solid fill.
class FillFormats {
public:
    // `argb` is the colour of the fill, for both its foreground and background ("FF00B050").
    // Throws WorkbookError naming `part` when the part is malformed or has no fill or cell format
    // table to add to.
    FillFormats(std::string styles_xml, std::string_view part, std::string argb);

    // Index of the cell format that is `base` with the fill; made on first use, or an existing
    // format when the part already holds the same one (a workbook marked before).
    std::uint32_t filled(std::uint32_t base);
    // True when formats or the fill were added.
    bool changed() const { return fill_added_ || !new_xfs_.empty(); }
    // The styles part with what was added.
    std::string result() const;

private:
    struct Element {
        std::size_t begin = 0, end = 0; // the whole element
        // Its start tag: where a new attribute goes, and the values of fillId and applyFill.
        std::size_t attr_at = 0;
        std::size_t fill_at = 0, fill_len = 0;
        bool has_fill = false;
        std::size_t apply_at = 0, apply_len = 0;
        bool has_apply = false;
    };
    struct Table {
        bool found = false;
        std::size_t end_tag = 0; // offset of its end tag, where new children go
        std::size_t count_at = 0, count_len = 0;
        bool has_count = false;
        std::vector<Element> children;
    };
    std::uint32_t fill_index();
    std::string derived_xf(std::uint32_t base, std::uint32_t fill) const;
    std::string fill_text() const;

    std::string xml_;
    std::string argb_;
    std::string prefix_; // namespace prefix of the style elements, with its colon
    Table fills_;
    Table xfs_;
    bool fill_added_ = false;
    std::uint32_t fill_ = 0;
    bool fill_known_ = false;
    std::map<std::uint32_t, std::uint32_t> derived_;
    std::unordered_map<std::string, std::uint32_t> xf_by_text_;
    std::vector<std::string> new_xfs_;
};

// The sheet's XML with every cell of each of `rows`, from column 1 to the sheet's last used
// column, in the format `formats.filled(its current format)`. Cells that do not exist are
// created (their current format is the row's or the column's); so are missing rows. Rows with
// no cell anywhere in the sheet stay as they are. Throws XmlError on malformed XML.
std::string paint_sheet_rows(std::string_view sheet_xml, const std::set<std::uint32_t>& rows,
                             FillFormats& formats);

// "A", "B", ... "XFD" for columns 1 to 16384.
std::string column_letters(std::uint32_t column);
