#pragma once
// The XML side of the vSphere Web Services API: building request envelopes with escaped text,
// reading answers (body, faults, managed object references, property sets) and the xsd:dateTime
// of snapshot creation times. No network here.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <pugixml.hpp>

// A managed object reference: its type ("VirtualMachine") and its id ("vm-42").
struct MoRef {
    QString type;
    QString value;
    bool empty() const { return value.isEmpty(); }
    bool operator==(const MoRef& o) const { return type == o.type && value == o.value; }
};

// Text escaped for an XML element or attribute value.
QString xml_escape(const QString& text);

// `<tag type="T">id</tag>`.
QString moref_xml(const char* tag, const MoRef& ref);

// The whole SOAP envelope of one call: `<method xmlns="urn:vim25">` with `_this` then `args`
// (already XML).
QByteArray soap_envelope(const QString& method, const MoRef& this_ref, const QString& args);

// Name of an element without its namespace prefix.
QString local_name(const pugi::xml_node& node);
// First child element with that local name (any prefix), or an empty node.
pugi::xml_node child_named(const pugi::xml_node& node, const char* name);
QString child_text(const pugi::xml_node& node, const char* name);
// A reference held by an element: its "type" attribute and its text.
MoRef moref_of(const pugi::xml_node& node);

// What an answer's body holds: the method's response element, or the fault's short text.
struct SoapBody {
    pugi::xml_node response; // `<xxxResponse>` when there is no fault
    QString fault;           // non-empty for a fault
};
// Reads the SOAP body of a parsed answer. An answer that is not a SOAP envelope gives a fault
// text that says so.
SoapBody read_soap_body(const pugi::xml_document& doc);

// The short text of a fault element (`<faultstring>`, else the name of the fault's type).
QString fault_text(const pugi::xml_node& fault);
// The text of a LocalizedMethodFault (a task's `info.error`): its message, else its type.
QString localized_fault_text(const pugi::xml_node& error);

// One object of a property collector answer: the reference and its properties by name.
struct ObjectContent {
    MoRef obj;
    QList<QPair<QString, pugi::xml_node>> props; // name -> <val>
    QStringList missing;                         // paths that could not be read
    pugi::xml_node prop(const QString& name) const;
};
// The `objects` and `token` of a RetrieveResult element.
QList<ObjectContent> read_objects(const pugi::xml_node& retrieve_result, QString* token);

// An xsd:dateTime in UTC: "2026-12-15T05:37:00Z", with optional fractions of a second and an
// optional offset; a time without a zone is taken as UTC. Absent when it cannot be read.
std::optional<QDateTime> parse_xsd_datetime(const QString& text);
