#pragma once
// The workbook and sheet the operator has chosen in the servers tab, as other parts of the desk
// read them (marking paints into them, reports name them).
#include <QString>

class WorkbookSelection {
public:
    // The path in the workbook field, trimmed.
    virtual QString excel_path() const = 0;
    // The sheet name exactly as listed: a sheet name may begin or end with a blank.
    virtual QString current_sheet() const = 0;
    // The workbook field as typed, for the heading of reports.
    virtual QString excel_path_text() const = 0;

protected:
    ~WorkbookSelection() = default;
};
