#pragma once
// The one error of the workbook code: a workbook that cannot be opened, read or edited. what() is
// a short French reason in UTF-8, fit for the "Erreur Excel" box.
#include <stdexcept>

class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
