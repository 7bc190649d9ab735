// libFuzzer target for the workbook reader. An input that starts like a zip archive is read as a
// whole package; any other input is split at NUL bytes into the texts of a sheet, a shared-string
// table, a style sheet and (optionally) a workbook part, placed in a fixed package. The second
// form lets the fuzzer reach the XML readers without first having to forge a valid zip.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/workbook/excel_reader_detail.h"
#include "support/memory_parts.h"

namespace {

const char* const WORKBOOK =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S10\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char* const RELS =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>";

void read_package(const uint8_t* data, size_t size) {
    PackageLimits limits;
    limits.max_part_size = std::size_t{8} << 20;
    limits.ratio_check_from = std::size_t{1} << 20;
    const auto package = XlsxPackage::open_buffer(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), limits);
    const QStringList names = sheet_names_of_package(*package);
    for (const QString& name : names)
        read_servers_from_package(*package, name);
}

void read_parts(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string segments[4];
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= input.size(); ++i) {
        const std::size_t end =
            i == 3 ? input.size() : std::min(input.find('\0', start), input.size());
        segments[i] = input.substr(start, end - start);
        start = end + 1;
    }
    MemoryParts p;
    p.parts["xl/workbook.xml"] = segments[3].empty() ? WORKBOOK : segments[3];
    p.parts["xl/_rels/workbook.xml.rels"] = RELS;
    p.parts["xl/worksheets/sheet1.xml"] = segments[0];
    if (!segments[1].empty())
        p.parts["xl/sharedStrings.xml"] = segments[1];
    if (!segments[2].empty())
        p.parts["xl/styles.xml"] = segments[2];
    read_servers_from_package(p, QStringLiteral("S10"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        if (size >= 2 && data[0] == 'P' && data[1] == 'K')
            read_package(data, size);
        else
            read_parts(data, size);
    } catch (const WorkbookError&) {
        // Refusing bad input is the expected outcome; anything else escapes and is reported.
    }
    return 0;
}
