#pragma once
// The virtual machines of one vCenter in the order of the inventory walk (the children of the
// root folder taken as datacenters, each datacenter's VM folder searched depth-first, child
// folders before the machines that follow them), read in a few property collector requests and
// searched locally.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/snapshots/vsphere_xml.h"

struct VmRef {
    MoRef ref;
    QString name;
};

// Does the machine `vm_name` belong to the server `server_name`? Equal names (case ignored), or
// equal names up to their first dot: "srv01.example" and "srv01.prod.local" both belong to
// srv01, but vpapp10 does not belong to vpapp1.
bool vm_matches(const QString& vm_name, const QString& server_name);

class VmInventory {
public:
    // The PropertyFilterSpec that reads, from `root_folder` down, every folder's childEntity,
    // every datacenter's vmFolder and every machine's name.
    static QString filter_spec(const MoRef& root_folder);

    // Feeds one object of the answer.
    void add(const ObjectContent& object);
    // Once every object is in: the machines in walk order.
    void build(const MoRef& root_folder);

    // The first machine in walk order that belongs to `server_name`.
    std::optional<VmRef> find_vm(const QString& server_name) const;
    const QList<VmRef>& machines() const { return walk_; }

private:
    struct Node {
        QString type;
        std::optional<QString> name;          // machines
        std::optional<QList<MoRef>> children; // folders (absent: not read)
        std::optional<MoRef> vm_folder;       // datacenters
    };
    void walk_folder(const MoRef& folder, QSet<QString>& seen, int depth);
    const Node* node(const MoRef& ref) const;

    QHash<QString, Node> nodes_;
    QList<VmRef> walk_;
    QHash<QString, int> first_by_name_;  // lower-case name -> position in walk_
    QHash<QString, int> first_by_short_; // lower-case name up to its first dot -> position
};
