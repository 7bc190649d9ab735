#pragma once
// The rows of the server tree: one per displayed record, each with its id, its ten values and
// its tag, served to a QTreeView. Rows are found by id or by record in constant time, so that a
// sheet of a hundred thousand rows stays quick to select in; a batch of row changes repaints
// once.
//
// A row keeps what it showed when it was last drawn only for the values that change after a
// sheet is read (selection mark, snapshot, status); the other seven come from fields of the
// record that nothing writes after reading, and are taken from it when painted.
#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <array>
#include <vector>

#include "core/workbook/server_filter.h"
#include "core/workbook/server_record.h"

struct TreeRow {
    ServerPtr record;
    QString id;
    QString mark;
    QString snap;
    QString status;
    QString tag;
    bool approved = false; // the record's approval, which nothing changes after reading
};

class ServersTreeModel : public QAbstractTableModel {
public:
    // Roles of column 0: the row's id and its tag.
    static constexpr int ROW_ID_ROLE = Qt::UserRole;
    static constexpr int ROW_TAG_ROLE = Qt::UserRole + 1;

    explicit ServersTreeModel(QObject* parent = nullptr);

    // A row drawn from its record with `mark` and `tag`.
    static TreeRow make_row(ServerPtr record, QString id, QString mark, QString tag);

    // Replaces every row; `rows_by_id` gives each row's (distinct) id with its position.
    void set_rows(std::vector<TreeRow> rows, QHash<QString, int> rows_by_id);

    int size() const { return static_cast<int>(rows_.size()); }
    const TreeRow& at(int row) const { return rows_[static_cast<size_t>(row)]; }
    // Row of an id or of a record, or -1.
    int row_of_id(const QString& id) const { return by_id_.value(id, -1); }
    int row_of_record(const ServerRecord* record) const { return by_record_.value(record, -1); }

    // ---- the tree's rows as the tabs change their records (UI thread) ----
    // The row that shows `srv`, or -1 when it is not displayed; the record's row id follows it.
    int _tree_row_of(const ServerPtr& srv) const;
    // Redraws a row from its record with the plain selection look; `_refresh_tree_item` and the
    // bulk selections share it.
    void _redraw_selection_row(int row);
    void _refresh_tree_item(const ServerPtr& srv);
    // The status and colour a patch run gave the record.
    void _update_tree_status(const ServerPtr& s);

    QString text(int row, int column) const;
    QString tag(int row) const { return at(row).tag; }

    // Redraws the row from its record with `mark` and `tag`.
    void write_row(int row, const QString& mark, const QString& tag);
    void set_status(int row, const QString& status);
    void set_tag(int row, const QString& tag);

    // Servers another desk patched this week, by lower-cased name, with the status text they
    // show ("Patché par ..."). A row shows it, in the patched look, while it has no word of this
    // desk's own (its status is "—" or "✅ DÉJÀ PATCHÉ"); its record is left as it is. Empty:
    // none.
    void set_elsewhere(QHash<QString, QString> texts);
    bool has_elsewhere() const { return !elsewhere_.isEmpty(); }
    // The text row `row` shows in place of its status, or a null string.
    QString elsewhere_text(int row) const;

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
    QString shown_tag(int row) const;
    void changed(int first, int last);

    std::vector<TreeRow> rows_;
    QHash<QString, int> by_id_;
    QHash<const ServerRecord*, int> by_record_;
    mutable QHash<QString, Look> looks_;
    QHash<QString, QString> elsewhere_;
    int batch_depth_ = 0;
    int batch_first_ = -1;
    int batch_last_ = -1;
};
