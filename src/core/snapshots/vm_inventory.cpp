/*
 * Rebuilds a vCenter's folder tree locally from a flat stream of objects and finds the machine of
 * a server in it. Objects may arrive in any order: each is stored under its type and id, and links
 * are followed only once all are in. Building then walks the tree, lists the machines in walk
 * order and indexes them by full and by short name. A search uses those indexes alone, so it finds
 * nothing until the build has run.
 */
#include "core/snapshots/vm_inventory.h"

namespace {
// Deeper folder trees than this are not a real inventory.
constexpr int MAX_FOLDER_DEPTH = 256;

QString key(const MoRef& ref) {
    return ref.type + QLatin1Char(':') + ref.value;
}

QString short_name(const QString& name) {
    return name.section(QLatin1Char('.'), 0, 0).toLower();
}

QList<MoRef> references(const pugi::xml_node& val) {
    QList<MoRef> out;
    for (pugi::xml_node c = val.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            out.append(moref_of(c));
    return out;
}
} // namespace

bool vm_matches(const QString& vm_name, const QString& server_name) {
    if (server_name.isEmpty() || vm_name.isEmpty())
        return false;
    if (vm_name.toLower() == server_name.toLower())
        return true;
    const QString vm_short = short_name(vm_name);
    // The empty check keeps names that begin with a dot, whose short form is empty, from matching
    // one another.
    return !vm_short.isEmpty() && vm_short == short_name(server_name);
}

QString VmInventory::filter_spec(const MoRef& root_folder) {
    // The two traversals refer to each other by name, which lets the server follow folders to any
    // depth and cross from a datacenter into its VM folder. With `skip` false the starting folder
    // is reported as well, and `build` needs its children to begin.
    return QStringLiteral("<propSet><type>Folder</type><pathSet>childEntity</pathSet></propSet>"
                          "<propSet><type>Datacenter</type><pathSet>vmFolder</pathSet></propSet>"
                          "<propSet><type>VirtualMachine</type><pathSet>name</pathSet></propSet>"
                          "<objectSet>%1<skip>false</skip>"
                          "<selectSet xsi:type=\"TraversalSpec\"><name>folderChildren</name>"
                          "<type>Folder</type><path>childEntity</path><skip>false</skip>"
                          "<selectSet><name>folderChildren</name></selectSet>"
                          "<selectSet><name>datacenterVms</name></selectSet></selectSet>"
                          "<selectSet xsi:type=\"TraversalSpec\"><name>datacenterVms</name>"
                          "<type>Datacenter</type><path>vmFolder</path><skip>false</skip>"
                          "<selectSet><name>folderChildren</name></selectSet></selectSet>"
                          "</objectSet>")
        .arg(moref_xml("obj", root_folder));
}

void VmInventory::add(const ObjectContent& object) {
    // Only properties present in the answer are set; the others stay absent, which is how a folder
    // that was not read differs from an empty one.
    Node& n = nodes_[key(object.obj)];
    n.type = object.obj.type;
    for (const auto& [name, val] : object.props) {
        if (name == QLatin1String("childEntity"))
            n.children = references(val);
        else if (name == QLatin1String("vmFolder"))
            n.vm_folder = moref_of(val);
        else if (name == QLatin1String("name"))
            n.name = QString::fromUtf8(val.text().get());
    }
}

const VmInventory::Node* VmInventory::node(const MoRef& ref) const {
    // The lookup does not insert, so the pointers held by `build` and `walk_folder` stay valid
    // throughout the walk.
    const auto it = nodes_.constFind(key(ref));
    return it == nodes_.constEnd() ? nullptr : &*it;
}

void VmInventory::walk_folder(const MoRef& folder, QSet<QString>& seen, int depth) {
    const Node* f = node(folder);
    // A folder that could not be read ends the search of that folder only.
    if (!f || !f->children || depth > MAX_FOLDER_DEPTH || seen.contains(key(folder)))
        return;
    seen.insert(key(folder));
    for (const MoRef& child : *f->children) {
        const Node* c = node(child);
        if (!c)
            continue; // neither a folder nor a machine (a vApp...)
        if (c->children) {
            // Descending right here, before the next sibling, puts a child folder's machines ahead
            // of the machines that follow it.
            walk_folder(child, seen, depth + 1);
        } else if (child.type == QLatin1String("VirtualMachine") && c->name) {
            walk_.append({child, *c->name});
        }
    }
}

void VmInventory::build(const MoRef& root_folder) {
    walk_.clear();
    first_by_name_.clear();
    first_by_short_.clear();
    const Node* root = node(root_folder);
    QSet<QString> seen;
    if (root && root->children) {
        for (const MoRef& child : *root->children) {
            const Node* dc = node(child);
            // A child of the root folder that is not a datacenter ends the search on this
            // vCenter: nothing after it is ever reached.
            if (!dc || !dc->vm_folder)
                break;
            walk_folder(*dc->vm_folder, seen, 0);
        }
    }
    // Backwards, so that the first machine of a name is the one kept.
    for (int i = static_cast<int>(walk_.size()) - 1; i >= 0; --i) {
        // `insert` replaces an earlier entry: with "srv01.a" at 2 and "srv01.b" at 5, the short
        // name "srv01" is first set to 5, then to 2.
        first_by_name_.insert(walk_[i].name.toLower(), i);
        first_by_short_.insert(short_name(walk_[i].name), i);
    }
}

std::optional<VmRef> VmInventory::find_vm(const QString& server_name) const {
    if (server_name.isEmpty())
        return std::nullopt;
    int best = -1;
    if (auto it = first_by_name_.constFind(server_name.toLower()); it != first_by_name_.constEnd())
        best = *it;
    const QString s = short_name(server_name);
    if (!s.isEmpty())
        if (auto it = first_by_short_.constFind(s); it != first_by_short_.constEnd())
            best = best < 0 ? *it : std::min(best, *it);
    if (best < 0)
        return std::nullopt;
    return walk_[best];
}
