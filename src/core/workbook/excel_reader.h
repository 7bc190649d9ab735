#pragma once
// Reading one sheet of the planning workbook (.xlsx) into server records. Reading never changes
// the workbook.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/workbook/server_record.h"
#include "core/xlsx/xlsx_error.h"

// WorkbookError: the workbook cannot be opened at all, or the sheet asked for is not in it.

struct SheetReadResult {
    // In sheet order; built in place, ready to be the server list.
    ServerList records;
    // Present (all sheet names, workbook order) only when the sheet has no header row in its
    // first five rows; the record list is then empty.
    std::optional<QStringList> sheet_names;
};

// Throws WorkbookError.
SheetReadResult read_excel_servers(const QString& filepath, const QString& sheet_name);

// Sheet names in workbook order, read from an in-memory copy of the file (falling back to the
// file in place). Throws WorkbookError.
QStringList list_sheet_names(const QString& filepath);
