#pragma once
// A package whose parts are held in memory by name, for reading workbooks that no zip holds.
#include <map>
#include <string>
#include <string_view>

#include "core/xlsx/xlsx_package.h"

class MemoryParts final : public PartSource {
public:
    std::map<std::string, std::string> parts;
    bool has_part(std::string_view name) const override {
        return parts.count(std::string(name)) != 0;
    }
    std::string read_part(std::string_view name) const override {
        const auto it = parts.find(std::string(name));
        if (it == parts.end())
            throw WorkbookError("absent");
        return it->second;
    }
};
