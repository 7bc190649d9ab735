// libFuzzer target for the readers of vCenter answers: the SOAP body and its faults, the property
// collector's objects, a machine's snapshot tree and the xsd:dateTime of creation times. Any
// bytes are parsed as the transport parses an answer; the readers are run on the body's response
// and, so that the fuzzer need not forge an envelope first, on the document's root as well.
// Besides never crashing:
// - a body is either a response or a fault with a text, never both nor neither;
// - the tree's walk holds every snapshot once, and the recent-snapshot answer agrees with it;
// - a creation time that was read is valid, in UTC, and reads back the same once written out.
#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>

#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_tree.h"
#include "core/snapshots/vsphere_xml.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

const QDateTime NOW(QDate(2026, 3, 10), QTime(9, 30), Qt::UTC);

void check_time(const QString& text) {
    const std::optional<QDateTime> t = parse_xsd_datetime(text);
    if (!t)
        return;
    check(t->isValid() && t->timeSpec() == Qt::UTC);
    const int year = t->date().year();
    if (year >= 1 && year <= 9999)
        check(parse_xsd_datetime(t->toString(Qt::ISODateWithMs)) == t);
}

int count(const SnapshotTree& tree) {
    int n = 0;
    for (const SnapshotNode& s : tree)
        n += 1 + count(s.children);
    return n;
}

void read_tree(const pugi::xml_node& info) {
    const SnapshotTree tree = read_snapshot_info(info);
    const QList<SnapshotNode> all = preorder(tree);
    check(all.size() == count(tree));
    for (const QString identifier : {QStringLiteral("ops-nord"), QStringLiteral("jean")}) {
        bool any = false;
        for (const SnapshotNode& s : all) {
            any = any || (is_own_tool_snapshot(s.name, identifier) && is_recent(s, NOW));
            check(snapshot_age_days(s.create_time, NOW) >= 0);
        }
        check(has_recent_snap(tree, identifier, NOW) == any);
    }
}

void read_answer(const pugi::xml_node& node) {
    QString token;
    for (const ObjectContent& o : read_objects(node, &token)) {
        for (const auto& prop : o.props) {
            read_tree(prop.second);
            localized_fault_text(prop.second);
            check_time(child_text(prop.second, "createTime"));
        }
    }
    read_tree(node);
    fault_text(node);
    localized_fault_text(node);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_time(
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size))
        return 0;
    const SoapBody body = read_soap_body(doc);
    check(static_cast<bool>(body.response) != !body.fault.isEmpty());
    if (body.response) {
        const pugi::xml_node returnval = child_named(body.response, "returnval");
        read_answer(returnval);
        moref_of(returnval);
    }
    read_answer(doc.document_element());
    return 0;
}
