#pragma once
// pugixml helpers for the small parts of a package (relationships, workbook, styles). Element
// and attribute names are matched by local name: writers differ in the prefixes they use.
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "core/xlsx/xlsx_package.h"

// Parses a part; throws WorkbookError naming the part when it is missing or malformed.
void load_part_xml(pugi::xml_document& doc, const PartSource& package, std::string_view part);
// Parses text that came from a part; throws WorkbookError naming the part when malformed.
void load_xml_text(pugi::xml_document& doc, const std::string& text, std::string_view part);

// First child element with the local name, or an empty node.
pugi::xml_node xml_child(pugi::xml_node node, std::string_view local);
// Attribute with the local name, or an empty attribute.
pugi::xml_attribute xml_attr(pugi::xml_node node, std::string_view local);

// Visits each child element with the local name, in document order.
template <class F> void for_each_child(pugi::xml_node node, std::string_view local, F&& f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        std::string_view n = c.name();
        const auto colon = n.rfind(':');
        if (colon != std::string_view::npos)
            n.remove_prefix(colon + 1);
        if (n == local)
            f(c);
    }
}

// Error text for malformed XML in a part.
std::string malformed_part_reason(std::string_view part, std::string_view detail);
