#pragma once
// The rows of the server tree: one per displayed record, each with its id, its ten values and
// its tag, served to a QTreeView. Rows are found by id or by record in constant time, so that a
// sheet of a hundred thousand rows stays quick to select in; a batch of row changes repaints
// once.
#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <array>
#include <vector>

#include "workbook/server_filter.h"
#include "workbook/server_record.h"

struct TreeRow {
    ServerPtr record;
    QString id;
    RowValues values;
    QString tag;
};

class ServersTreeModel : public QAbstractTableModel {
public:
    // Roles of column 0: the row's id and its tag.
    static constexpr int ROW_ID_ROLE = Qt::UserRole;
    static constexpr int ROW_TAG_ROLE = Qt::UserRole + 1;

    explicit ServersTreeModel(QObject* parent = nullptr);

    // Replaces every row. Ids must be distinct.
    void set_rows(std::vector<TreeRow> rows);

    int size() const { return static_cast<int>(rows_.size()); }
    const TreeRow& at(int row) const { return rows_[static_cast<size_t>(row)]; }
    // Row of an id or of a record, or -1.
    int row_of_id(const QString& id) const { return by_id_.value(id, -1); }
    int row_of_record(const ServerRecord* record) const { return by_record_.value(record, -1); }

    QString text(int row, int column) const { return at(row).values[static_cast<size_t>(column)]; }
    QString tag(int row) const { return at(row).tag; }

    void write_row(int row, RowValues values, const QString& tag);
    void set_text(int row, int column, const QString& text);
    void set_tag(int row, const QString& tag);

    // While a Batch lives, row changes are gathered and announced once when it ends: a bulk
    // selection repaints the tree once, not once per row.
    class Batch {
    public:
        explicit Batch(ServersTreeModel* model);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ServersTreeModel* model_;
    };

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Look {
        QVariant foreground;
        QVariant background;
    };
    const Look& look(const QString& tag) const;
    void changed(int first, int last);

    std::vector<TreeRow> rows_;
    QHash<QString, int> by_id_;
    QHash<const ServerRecord*, int> by_record_;
    mutable QHash<QString, Look> looks_;
    int batch_depth_ = 0;
    int batch_first_ = -1;
    int batch_last_ = -1;
};
