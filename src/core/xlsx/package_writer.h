#pragma once
// Rewriting some parts of an .xlsx package file in place. Every other entry is copied as it is
// stored: the same compressed bytes, compression method, time stamp and order.
#include <QString>
#include <string>
#include <utility>
#include <vector>

// Throws WorkbookError with a French reason when the package cannot be opened or written, or a
// part is not in it.
void replace_package_parts(const QString& path,
                           const std::vector<std::pair<std::string, std::string>>& parts);
