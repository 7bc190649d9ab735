/*
 * Feeds the server tree's view and tells it which rows to repaint. set_rows() installs the list;
 * later updates find a record's row by the record itself, rewrite its cached TreeRow and report
 * through changed(), which a Batch can merge into one signal. A row caches its `snap` text, status
 * and tag while most other cells are read from the record on request, so a new status in a record
 * shows only after a write to its row. The texts in `elsewhere_` are laid over the status and
 * colours without altering the rows.
 */
#include "gui/desk/servers_tree_model.h"

#include "core/base/ui_thread.h"
#include "core/patching/patch_plan.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

namespace {

QVariant alignment_of(int column) {
    const Qt::Alignment a = tree_columns()[static_cast<size_t>(column)].centred
                                ? Qt::Alignment(Qt::AlignCenter)
                                : Qt::AlignLeft | Qt::AlignVCenter;
    return QVariant::fromValue(a);
}

// An invalid QVariant leaves the colour to the view, so a tag without a colour needs no special
// case.
QVariant brush_of(const QString& colour) {
    return colour.isEmpty() ? QVariant() : QVariant(QBrush(QColor(colour)));
}

} // namespace

ServersTreeModel::ServersTreeModel(QObject* parent) : QAbstractTableModel(parent) {}

TreeRow ServersTreeModel::make_row(ServerPtr record, QString id, QString mark, QString tag) {
    TreeRow row{std::move(record), std::move(id), std::move(mark), {}, {}, std::move(tag)};
    // Reads through `row.record` because the `record` parameter was moved from above. The record
    // must not be null.
    row.snap = record_cell_text(*row.record, SNAP_COLUMN);
    row.status = row.record->status;
    row.approved = is_approved(*row.record);
    return row;
}

// Replaces everything inside a model reset, so views drop their old indexes. `rows_by_id` must
// hold positions in this same `rows`; the index by record is rebuilt here, keyed by address, which
// keeps two servers of the same name apart.
void ServersTreeModel::set_rows(std::vector<TreeRow> rows, QHash<QString, int> rows_by_id) {
    beginResetModel();
    rows_ = std::move(rows);
    by_id_ = std::move(rows_by_id);
    by_record_.clear();
    by_record_.reserve(static_cast<qsizetype>(rows_.size()));
    for (int i = 0; i < size(); ++i)
        by_record_.insert(rows_[static_cast<size_t>(i)].record.get(), i);
    endResetModel();
}

QString ServersTreeModel::text(int row, int column) const {
    const TreeRow& r = at(row);
    switch (column) {
    case 0:
        return r.mark;
    case SNAP_COLUMN:
        return r.snap;
    case STATUS_COLUMN: {
        // Null, not merely empty, is what means there is no word from another desk; the row's own
        // status is then shown.
        const QString elsewhere = elsewhere_text(row);
        return elsewhere.isNull() ? r.status : elsewhere;
    }
    default:
        return record_cell_text(*r.record, column);
    }
}

void ServersTreeModel::set_elsewhere(QHash<QString, QString> texts) {
    // Nothing was shown and nothing will be, so no repaint. In other cases any row may gain or
    // lose a text, including when the new set is empty, and the whole table is reported.
    if (texts.isEmpty() && elsewhere_.isEmpty())
        return;
    elsewhere_ = std::move(texts);
    if (size() > 0)
        changed(0, size() - 1);
}

QString ServersTreeModel::elsewhere_text(int row) const {
    if (elsewhere_.isEmpty())
        return QString();
    static const QString none = QString::fromUtf8(STATUS_NONE);
    static const QString already = QString::fromUtf8(STATUS_ALREADY_PATCHED);
    const TreeRow& r = at(row);
    if (r.status != none && r.status != already)
        return QString(); // this desk's own word on the server
    // The texts must be keyed by lower-case server name: "SRV01" is looked up as "srv01". A
    // missing key gives a null string.
    return elsewhere_.value(r.record->server.toLower());
}

// Takes the mark and tag from the caller but rereads `snap` and the status from the record,
// replacing what set_status() may have put there.
void ServersTreeModel::write_row(int row, const QString& mark, const QString& tag) {
    TreeRow& r = rows_[static_cast<size_t>(row)];
    r.mark = mark;
    r.snap = record_cell_text(*r.record, SNAP_COLUMN);
    if (!r.status.isSharedWith(r.record->status)) // most often it is: spare the reference count
        r.status = r.record->status;
    r.tag = tag;
    changed(row, row);
}

// Changes the row's cached text only; the record keeps its own status.
void ServersTreeModel::set_status(int row, const QString& status) {
    rows_[static_cast<size_t>(row)].status = status;
    changed(row, row);
}

void ServersTreeModel::set_tag(int row, const QString& tag) {
    rows_[static_cast<size_t>(row)].tag = tag;
    changed(row, row);
}

void ServersTreeModel::changed(int first, int last) {
    if (batch_depth_ > 0) {
        // A negative first row means nothing is recorded yet. Changes to row 7 and then row 3
        // leave the range 3 to 7, so the rows between are repainted too.
        batch_first_ = batch_first_ < 0 ? first : std::min(batch_first_, first);
        batch_last_ = std::max(batch_last_, last);
        return;
    }
    // Covers every column because a tag colours the whole row.
    emit dataChanged(index(first, 0), index(last, TREE_COLUMN_COUNT - 1));
}

ServersTreeModel::Batch::Batch(ServersTreeModel* model) : model_(model) {
    ++model_->batch_depth_;
}

ServersTreeModel::Batch::~Batch() {
    // Batches may nest: only the outermost reports, and only if a row changed meanwhile.
    if (--model_->batch_depth_ > 0 || model_->batch_first_ < 0)
        return;
    const int first = model_->batch_first_;
    const int last = model_->batch_last_;
    // Cleared before reporting: the depth is back to 0, so changed() emits at once, and a slot
    // that opens a new batch must not inherit the old range.
    model_->batch_first_ = model_->batch_last_ = -1;
    model_->changed(first, last);
}

int ServersTreeModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : size();
}

int ServersTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TREE_COLUMN_COUNT;
}

QString ServersTreeModel::shown_tag(int row) const {
    // Patched by another desk: the look of a row the workbook says is patched.
    if (!elsewhere_.isEmpty() && !elsewhere_text(row).isNull())
        return QStringLiteral("already_patched");
    return at(row).tag;
}

const ServersTreeModel::Look& ServersTreeModel::look(const QString& tag) const {
    auto it = looks_.find(tag);
    // Each tag's brushes are built on first use and kept, as views ask for colours at every
    // repaint.
    if (it == looks_.end()) {
        const TagColours colours = tag_colours(tag);
        it = looks_.insert(tag, {brush_of(colours.foreground), brush_of(colours.background)});
    }
    return *it;
}

QVariant ServersTreeModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or one past the current rows or columns, gets an empty answer, which also
    // keeps at() and the column table within bounds.
    if (!index.isValid() || index.row() >= size() || index.column() >= TREE_COLUMN_COUNT)
        return {};
    const TreeRow& r = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return alignment_of(index.column());
    case Qt::ForegroundRole:
        return look(shown_tag(index.row())).foreground;
    case Qt::BackgroundRole:
        return look(shown_tag(index.row())).background;
    case ROW_ID_ROLE:
        return r.id;
    case ROW_TAG_ROLE:
        // The row's own tag, not shown_tag(): another desk's patch changes the colours but not the
        // tag that callers read.
        return r.tag;
    default:
        return {};
    }
}

QVariant ServersTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= TREE_COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return tree_columns()[static_cast<size_t>(section)].heading;
    if (role == Qt::TextAlignmentRole)
        return alignment_of(section);
    return {};
}

Qt::ItemFlags ServersTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int ServersTreeModel::_tree_row_of(const ServerPtr& srv) const {
    Q_ASSERT(on_ui_thread());
    if (!srv)
        return -1;
    // The record's own row, whatever its id says: an absent or stale id would lead to the row
    // of a namesake.
    const int row = row_of_record(srv.get());
    // Also writes the row's id back into the record, so an absent or outdated id is corrected by
    // the lookup.
    if (row >= 0)
        srv->_iid = at(row).id;
    return row;
}

void ServersTreeModel::_redraw_selection_row(int row) {
    const TreeRow& shown = at(row);
    // The new tag is worked out from the one still in the row, before write_row() replaces it.
    write_row(row, selection_mark(*shown.record), refreshed_row_tag(shown.tag, *shown.record));
}

// For a record that may not be displayed: without a row, nothing is done.
void ServersTreeModel::_refresh_tree_item(const ServerPtr& srv) {
    const int row = _tree_row_of(srv);
    if (row >= 0)
        _redraw_selection_row(row);
}

void ServersTreeModel::_update_tree_status(const ServerPtr& s) {
    const int row = _tree_row_of(s);
    if (row < 0)
        return;        // filtered out: the row is not displayed
    Batch batch(this); // one repaint for the two changes
    // Both writes report the same row, say 12, and the batch sends a single change for 12 when it
    // goes out of scope.
    set_status(row, tree_status_text(*s));
    set_tag(row, tree_tag_for(*s));
}
