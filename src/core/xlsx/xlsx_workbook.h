#pragma once
// The workbook part of a package: its sheets in workbook order with the part that holds each,
// the date system, and where the shared strings and styles live. Reading it touches only the
// small relationship and workbook parts, never a worksheet.
#include <string>
#include <string_view>
#include <vector>

#include "core/xlsx/xlsx_package.h"

struct SheetEntry {
    std::string name; // UTF-8, as written in the workbook
    std::string part; // package part name, empty when the workbook does not say where it is
};

struct WorkbookInfo {
    std::string workbook_part;
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    std::string shared_strings_part; // empty when the workbook has none
    std::string styles_part;         // empty when the workbook has none
};

// Throws WorkbookError when the package holds no workbook or its parts are malformed.
WorkbookInfo read_workbook_info(const PartSource& package);

// Resolves a relationship target against the folder of the part that owns it ("xl/workbook.xml"
// + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; "/xl/x.xml" is absolute).
std::string resolve_part_target(std::string_view owner_part, std::string_view target);

// Name of the relationships part of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string relationships_part(std::string_view owner_part);
