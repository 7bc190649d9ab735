#include "core/xlsx/xlsx_workbook.h"

#include <QString>

#include "core/xlsx/xlsx_xml.h"

namespace {

constexpr std::string_view DEFAULT_WORKBOOK_PART = "xl/workbook.xml";

bool type_is(std::string_view type, std::string_view last_segment) {
    // Relationship types differ between transitional and strict documents only in their prefix.
    return type.size() > last_segment.size() &&
           type.substr(type.size() - last_segment.size()) == last_segment &&
           type[type.size() - last_segment.size() - 1] == '/';
}

std::string find_workbook_part(const PartSource& package) {
    if (package.has_part("_rels/.rels")) {
        pugi::xml_document rels;
        load_part_xml(rels, package, "_rels/.rels");
        std::string found;
        for_each_child(rels.document_element(), "Relationship", [&](pugi::xml_node r) {
            if (found.empty() && type_is(xml_attr(r, "Type").value(), "officeDocument"))
                found = resolve_part_target("", xml_attr(r, "Target").value());
        });
        if (!found.empty() && package.has_part(found))
            return found;
    }
    if (package.has_part(DEFAULT_WORKBOOK_PART))
        return std::string(DEFAULT_WORKBOOK_PART);
    throw WorkbookError(
        QStringLiteral("L'archive ne contient pas de classeur Excel").toStdString());
}

bool xml_true(std::string_view v) {
    return v == "1" || v == "true" || v == "on";
}

} // namespace

std::string relationships_part(std::string_view owner_part) {
    const auto slash = owner_part.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view{} : owner_part.substr(0, slash + 1);
    const std::string_view file =
        slash == std::string_view::npos ? owner_part : owner_part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::string resolve_part_target(std::string_view owner_part, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        const auto slash = owner_part.rfind('/');
        if (slash != std::string_view::npos)
            joined = std::string(owner_part.substr(0, slash + 1));
        joined += target;
    }
    // Fold "." and ".." segments; a ".." above the root is dropped.
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string seg = joined.substr(start, end - start);
        if (seg == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty())
            out += '/';
        out += s;
    }
    return out;
}

WorkbookInfo read_workbook_info(const PartSource& package) {
    WorkbookInfo info;
    info.workbook_part = find_workbook_part(package);

    // Relationship id -> target part, plus the workbook-wide parts.
    std::vector<std::pair<std::string, std::string>> targets;
    const std::string rels_part = relationships_part(info.workbook_part);
    if (package.has_part(rels_part)) {
        pugi::xml_document rels;
        load_part_xml(rels, package, rels_part);
        for_each_child(rels.document_element(), "Relationship", [&](pugi::xml_node r) {
            if (std::string_view(xml_attr(r, "TargetMode").value()) == "External")
                return;
            const std::string part =
                resolve_part_target(info.workbook_part, xml_attr(r, "Target").value());
            const std::string_view type = xml_attr(r, "Type").value();
            if (type_is(type, "sharedStrings") && info.shared_strings_part.empty())
                info.shared_strings_part = part;
            else if (type_is(type, "styles") && info.styles_part.empty())
                info.styles_part = part;
            targets.emplace_back(xml_attr(r, "Id").value(), part);
        });
    }

    pugi::xml_document wb;
    load_part_xml(wb, package, info.workbook_part);
    const pugi::xml_node root = wb.document_element();
    info.date1904 = xml_true(xml_attr(xml_child(root, "workbookPr"), "date1904").value());
    for_each_child(xml_child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
        SheetEntry entry;
        entry.name = xml_attr(s, "name").value();
        const std::string_view rid = xml_attr(s, "id").value();
        for (const auto& [id, part] : targets) {
            if (id == rid) {
                entry.part = part;
                break;
            }
        }
        info.sheets.push_back(std::move(entry));
    });
    return info;
}
