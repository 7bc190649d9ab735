#pragma once
// The reader's steps below the opening attempts, for tests and the fuzzer.
#include <QString>
#include <QStringList>

#include "workbook/excel_reader.h"
#include "xlsx/xlsx_package.h"

// Reads the named sheet of an opened package. Throws WorkbookError.
SheetReadResult read_servers_from_package(const PartSource& package, const QString& sheet_name);

// Sheet names in workbook order. Throws WorkbookError.
QStringList sheet_names_of_package(const PartSource& package);

// Folder-name template of the reader's temporary copies, under the system temporary folder.
inline constexpr const char* READER_TEMP_PREFIX = "quillon-lecture-";
