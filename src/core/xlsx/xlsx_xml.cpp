#include "core/xlsx/xlsx_xml.h"

#include <QString>

#include "core/xlsx/xml_scanner.h"

std::string malformed_part_reason(std::string_view part, std::string_view detail) {
    return QStringLiteral("Contenu XML invalide dans « %1 » : %2")
        .arg(QString::fromUtf8(part.data(), qsizetype(part.size())),
             QString::fromUtf8(detail.data(), qsizetype(detail.size())))
        .toStdString();
}

void load_xml_text(pugi::xml_document& doc, const std::string& text, std::string_view part) {
    // Document type declarations are refused outright rather than skipped: no part of a workbook
    // has one, and entity definitions are the usual vehicle of XML bombs.
    if (text.find("<!DOCTYPE") != std::string::npos || text.find("<!ENTITY") != std::string::npos)
        throw WorkbookError(malformed_part_reason(part, "déclaration de type de document refusée"));
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw WorkbookError(malformed_part_reason(
            part, QStringLiteral("XML mal formé (octet %1)").arg(result.offset).toStdString()));
    if (!doc.document_element())
        throw WorkbookError(malformed_part_reason(part, "document vide"));
}

void load_part_xml(pugi::xml_document& doc, const PartSource& package, std::string_view part) {
    load_xml_text(doc, package.read_part(part), part);
}

pugi::xml_node xml_child(pugi::xml_node node, std::string_view local) {
    pugi::xml_node found;
    for_each_child(node, local, [&](pugi::xml_node c) {
        if (!found)
            found = c;
    });
    return found;
}

pugi::xml_attribute xml_attr(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (xml_local_name(a.name()) == local)
            return a;
    }
    return {};
}
