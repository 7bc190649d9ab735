#pragma once
// The reader's steps below the opening attempts, for tests and the fuzzer.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "core/workbook/excel_reader.h"
#include "core/xlsx/xlsx_package.h"
#include "core/xlsx/xlsx_workbook.h"

// Where records were read from, written into each record; empty for a package that is not a
// workbook file.
struct RecordOrigin {
    QString file;
    QString sheet;
};

// Reads the named sheet of an opened package. Throws WorkbookError.
SheetReadResult read_servers_from_package(const PartSource& package, const QString& sheet_name,
                                          const RecordOrigin& origin = {});

// The trimmed text of the server cell of each of `rows` in the sheet's XML, the header and its
// columns found as the reader finds them. Rows before the header, or absent from the sheet, have
// no entry; all rows lack one when the sheet has no header or no server column. The header row
// itself is never a data row. Throws WorkbookError.
std::map<std::uint32_t, QString>
server_cells_of_rows(const PartSource& package, const WorkbookInfo& info, const QString& sheet_name,
                     std::string_view sheet_xml, const std::set<std::uint32_t>& rows);

// Sheet names in workbook order. Throws WorkbookError.
QStringList sheet_names_of_package(const PartSource& package);

// Folder-name template of the reader's temporary copies, under the system temporary folder.
inline constexpr const char* READER_TEMP_PREFIX = "quillon-lecture-";
