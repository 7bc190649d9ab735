#pragma once
// The server tree as it was before the row model: a QTreeWidget with one item per row, rows
// looked up through the displayed items, every row change repainted on its own. Kept only so
// that the servers tab benchmark can measure it in the same run as the tab of today.
#include <QHash>
#include <QString>

#include "core/workbook/server_record.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class LegacyServersTree {
public:
    LegacyServersTree(QTreeWidget* tree, QLabel* counter, ServerList* servers);

    void populate(const ServerList& shown);
    void select_all_ok();
    void select_none();
    void invert();
    int row_count() const;

private:
    QTreeWidgetItem* row_of(const ServerPtr& srv) const;
    void refresh(const ServerPtr& srv);
    void write_row(QTreeWidgetItem* item, const QStringList& values, const QString& tag);
    void set_row_tag(QTreeWidgetItem* item, const QString& tag);

    QTreeWidget* tree_;
    QLabel* counter_;
    ServerList* servers_;
    QHash<QString, QTreeWidgetItem*> tree_rows_;
    QHash<QString, ServerPtr> tree_row_records_;
};
