/*
 * Fills a QTreeWidget with one item per shown server and keeps marks, colours and the counter
 * label in step with the records. populate() rebuilds the rows and ties each record to its item
 * through the id stored in `_iid` and two hashes keyed by that id. The selection commands walk the
 * full server list, change `selected` and repaint row by row through refresh(), which finds the
 * item with row_of(). The tree, the label and the list are borrowed, so they must outlive this
 * object.
 */
#include "legacy_servers_tree.h"

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QTreeWidget>

#include "core/workbook/server_filter.h"

namespace {

constexpr int ROW_ID_ROLE = Qt::UserRole;
constexpr int ROW_TAG_ROLE = Qt::UserRole + 1;

// The column values as they were formatted then.
QStringList legacy_row_values(const ServerRecord& r, const QString& mark) {
    // A finished snapshot wins over the physical flag; the dash is left only when neither is set.
    QString snap = QStringLiteral("—");
    if (r.snap_done)
        snap = QStringLiteral("✅ OK");
    else if (r.is_physical)
        snap = QStringLiteral("🖥 PHY");
    // The order must follow tree_columns(), because write_row() pairs value c with column c.
    return {
        mark,
        is_approved(r) ? QStringLiteral("✅ OUI") : QStringLiteral("❌ NON"),
        r.server,
        r.patcher,
        r.env,
        r.domain,
        r.app,
        r.date_patch ? r.date_patch->toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("—"),
        snap,
        r.status};
}

} // namespace

LegacyServersTree::LegacyServersTree(QTreeWidget* tree, QLabel* counter, ServerList* servers)
    : tree_(tree), counter_(counter), servers_(servers) {
    tree_->setColumnCount(TREE_COLUMN_COUNT);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    QStringList headings;
    for (const TreeColumn& c : tree_columns())
        headings << c.heading;
    tree_->setHeaderLabels(headings);
    for (int c = 0; c < TREE_COLUMN_COUNT; ++c)
        tree_->setColumnWidth(c, tree_columns()[c].width);
}

int LegacyServersTree::row_count() const {
    return tree_->topLevelItemCount();
}

void LegacyServersTree::populate(const ServerList& shown) {
    // clear() deletes the items, so the hash of item pointers has to be emptied with it or
    // row_of() would return dangling ones.
    tree_->clear();
    tree_rows_.clear();
    tree_row_records_.clear();
    const QStringList ids = assign_row_ids(shown);
    QList<QTreeWidgetItem*> items;
    items.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const ServerPtr& srv = shown[i];
        srv->_iid = ids[i];
        auto* item = new QTreeWidgetItem;
        item->setData(0, ROW_ID_ROLE, ids[i]);
        write_row(item, legacy_row_values(*srv, selection_mark(*srv)), row_tag(*srv));
        tree_rows_.insert(ids[i], item);
        tree_row_records_.insert(ids[i], srv);
        items.append(item);
    }
    // The items are made without a parent and handed over in one call, which gives the tree
    // ownership and avoids one insertion per row.
    tree_->addTopLevelItems(items);
    // A server hidden by this call may still carry an id from an earlier one. If that id now leads
    // to no record or to another one, it is dropped.
    for (const ServerPtr& srv : *servers_)
        if (srv->_iid && tree_row_records_.value(*srv->_iid) != srv)
            srv->_iid.reset();
    counter_->setText(
        shown_counter_text(static_cast<int>(shown.size()), count_selected_approved(shown)));
}

void LegacyServersTree::write_row(QTreeWidgetItem* item, const QStringList& values,
                                  const QString& tag) {
    for (int c = 0; c < TREE_COLUMN_COUNT; ++c) {
        item->setText(c, values.value(c));
        item->setTextAlignment(c, tree_columns()[c].centred ? Qt::AlignCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
    }
    set_row_tag(item, tag);
}

void LegacyServersTree::set_row_tag(QTreeWidgetItem* item, const QString& tag) {
    const TagColours colours = tag_colours(tag);
    item->setData(0, ROW_TAG_ROLE, tag);
    for (int c = 0; c < TREE_COLUMN_COUNT; ++c) {
        // An empty colour name sets a default brush, which clears the colour left by the row's
        // previous tag.
        item->setForeground(c, colours.foreground.isEmpty() ? QBrush()
                                                            : QBrush(QColor(colours.foreground)));
        item->setBackground(c, colours.background.isEmpty() ? QBrush()
                                                            : QBrush(QColor(colours.background)));
    }
}

QTreeWidgetItem* LegacyServersTree::row_of(const ServerPtr& srv) const {
    // The stored id is only a hint: it counts when the record found under it is this very one.
    const QString id = srv->_iid.value_or(srv->server);
    if (tree_row_records_.value(id) == srv)
        return tree_rows_.value(id);
    // Otherwise every shown record is scanned, and a hit repairs the stored id so that the next
    // lookup is direct.
    for (auto it = tree_row_records_.cbegin(); it != tree_row_records_.cend(); ++it)
        if (it.value() == srv) {
            srv->_iid = it.key();
            return tree_rows_.value(it.key());
        }
    return nullptr;
}

void LegacyServersTree::refresh(const ServerPtr& srv) {
    QTreeWidgetItem* item = row_of(srv);
    if (!item)
        return;
    write_row(item,
              legacy_row_values(*srv, srv->selected ? QStringLiteral("✓") : QStringLiteral("✗")),
              srv->selected ? QStringLiteral("selected") : QStringLiteral("normal"));
}

void LegacyServersTree::select_all_ok() {
    for (const ServerPtr& srv : *servers_) {
        // Servers without a row are passed over, so a filter limits the command to what is shown,
        // while the counter below covers the whole list.
        if (!is_approved(*srv) || !row_of(srv))
            continue;
        srv->selected = true;
        refresh(srv);
    }
    counter_->setText(selected_counter_text(count_selected(*servers_)));
}

void LegacyServersTree::select_none() {
    for (const ServerPtr& srv : *servers_) {
        // Hidden and unapproved servers are cleared too, which is why the counter can be set to 0
        // without counting.
        srv->selected = false;
        refresh(srv);
    }
    counter_->setText(selected_counter_text(0));
}

void LegacyServersTree::invert() {
    for (const ServerPtr& srv : *servers_) {
        if (!is_approved(*srv) || !row_of(srv))
            continue;
        srv->selected = !srv->selected;
        refresh(srv);
    }
    counter_->setText(selected_counter_text(count_selected(*servers_)));
}
