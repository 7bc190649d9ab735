#pragma once
// Text of the workbook: the shared string table and the string items (plain or rich text) that
// both it and inline-string cells are made of.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class XmlScanner;

// Reads a string item whose Start (<si> or <is>) the scanner has just returned, up to and
// including its End, appending its text to `out`: the plain <t>, or the <t> of every rich-text
// run in order. Phonetic guides (<rPh>) are not part of the text. "_xHHHH_" escapes are decoded.
void read_string_item(XmlScanner& scanner, std::string& out);

class SharedStrings {
public:
    std::size_t size() const { return ends_.size(); }
    // The string at `index`, or an empty view when there is no such entry.
    std::string_view at(std::size_t index) const {
        if (index >= ends_.size())
            return {};
        const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }
    void parse(std::string_view xml); // throws XmlError

private:
    std::string text_; // every string, back to back
    std::vector<std::size_t> ends_;
};
