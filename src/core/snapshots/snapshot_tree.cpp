/*
 * Turns the XML of a machine's snapshot property into nested nodes and answers questions about
 * them by walking that nesting. Reading keeps the parent-child shape, and the flat list and the
 * search by reference are derived from it on demand, parents first. Nothing is remembered between
 * calls, and the current time comes in as an argument, so a caller can judge a whole tree against
 * one instant.
 */
#include "core/snapshots/snapshot_tree.h"

#include "core/snapshots/snapshot_naming.h"

namespace {
// Deeper trees than this are not a vCenter's (it allows 32 levels).
constexpr int MAX_DEPTH = 512;

SnapshotTree read_list(const pugi::xml_node& parent, const char* element, int depth) {
    SnapshotTree out;
    // Bounds the recursion: a branch beyond the limit ends as a node without children.
    if (depth > MAX_DEPTH)
        return out;
    const QString wanted = QString::fromLatin1(element);
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || local_name(n) != wanted)
            continue;
        SnapshotNode s;
        s.ref = moref_of(child_named(n, "snapshot"));
        s.name = child_text(n, "name");
        s.create_time = parse_xsd_datetime(child_text(n, "createTime"));
        s.children = read_list(n, "childSnapshotList", depth + 1);
        s.state = child_text(n, "state").trimmed();
        out.append(s);
    }
    return out;
}

void append_preorder(const SnapshotTree& list, QList<SnapshotNode>& out) {
    for (const SnapshotNode& s : list) {
        // The copy keeps its own `children`, so code that goes through the flat list must not
        // descend into them again.
        out.append(s);
        append_preorder(s.children, out);
    }
}

bool recent_in(const SnapshotTree& list, const QString& identifier, const QDateTime& now) {
    for (const SnapshotNode& s : list) {
        if (is_own_tool_snapshot(s.name, identifier) && is_recent(s, now))
            return true;
        // Descends even below a snapshot that does not match, since a recent one of this operator
        // may hang under an older one or someone else's.
        if (recent_in(s.children, identifier, now))
            return true;
    }
    return false;
}
} // namespace

SnapshotTree read_snapshot_info(const pugi::xml_node& info) {
    return read_list(info, "rootSnapshotList", 0);
}

QList<SnapshotNode> preorder(const SnapshotTree& tree) {
    QList<SnapshotNode> out;
    append_preorder(tree, out);
    return out;
}

bool is_recent(const SnapshotNode& snap, const QDateTime& now_utc) {
    if (!snap.create_time || !snap.create_time->isValid())
        return true;
    // Created at 10:00:00, a snapshot is recent at 10:59:59 (3599000 ms) and no longer at
    // 11:00:00; a creation time in the future gives a negative difference and counts as recent.
    return snap.create_time->msecsTo(now_utc) < qint64(3600) * 1000;
}

bool has_recent_snap(const SnapshotTree& tree, const QString& identifier,
                     const QDateTime& now_utc) {
    return recent_in(tree, identifier, now_utc);
}

int snapshot_age_days(const std::optional<QDateTime>& created, const QDateTime& now_utc) {
    if (!created || !created->isValid())
        return 0;
    const qint64 ms = created->msecsTo(now_utc);
    // The division drops the started day: 47 hours are 169200000 ms, which gives 1.
    return ms <= 0 ? 0 : static_cast<int>(ms / (qint64(86400) * 1000));
}

bool holds_memory(const SnapshotNode& snap) {
    return snap.state == QLatin1String("poweredOn");
}

std::optional<SnapshotNode> find_snapshot(const SnapshotTree& tree, const MoRef& ref) {
    for (const SnapshotNode& s : preorder(tree))
        if (s.ref.value == ref.value)
            return s;
    return std::nullopt;
}
