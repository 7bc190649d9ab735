/*
 * Rebuilds the rows of a ServersTreeModel from a list of servers, then fits the columns and
 * updates the counter. Ids are assigned first, rows are made from them, and the model takes both
 * in one step. The fitting runs last because it reads the texts back from the model.
 */
#include "prior_servers_tab.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <algorithm>

#include "core/workbook/server_filter.h"
#include "gui/desk/servers_tree_model.h"

namespace {

// The view's own style computes the size, so its item padding is counted along with the text.
int cell_width(const QTreeView* tree, const QString& text) {
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.font = tree->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), tree).width();
}

QStringList widest_candidates(const ServersTreeModel* rows, int column) {
    // Character count only approximates pixel width, so near-longest texts are measured too: with
    // a longest of 12, a text of 8 is kept and one of 7 is dropped.
    constexpr qsizetype SLACK = 4;
    QSet<QString> texts;
    qsizetype longest = 0;
    for (int r = 0; r < rows->size(); ++r) {
        QString text = rows->text(r, column);
        if (text.size() + SLACK < longest)
            continue;
        longest = std::max(longest, text.size());
        texts.insert(std::move(text));
    }
    QStringList out;
    // The longest length grows during the first pass, so texts accepted early are tested again
    // against the final value.
    for (const QString& text : std::as_const(texts))
        if (text.size() + SLACK >= longest)
            out << text;
    return out;
}

void fit_tree_columns(QTreeView* tree, const ServersTreeModel* rows) {
    for (int c = 0; c < TREE_COLUMN_COUNT; ++c) {
        QStringList texts = tree_column_fixed_texts(c);
        if (texts.isEmpty() || (c == STATUS_COLUMN && rows->has_elsewhere()))
            texts += widest_candidates(rows, c);
        int width = std::max(tree_columns()[static_cast<size_t>(c)].width,
                             tree->header()->sectionSizeHint(c));
        for (const QString& text : std::as_const(texts))
            width = std::max(width, cell_width(tree, text));
        tree->setColumnWidth(c, width);
    }
}

} // namespace

void prior_populate_tree(QTreeView* tree, ServersTreeModel* rows, QLabel* counter,
                         const ServerList& shown) {
    QHash<QString, int> rows_by_id;
    const QStringList ids = assign_row_ids(shown, &rows_by_id);
    std::vector<TreeRow> made;
    made.reserve(static_cast<size_t>(shown.size()));
    for (qsizetype i = 0; i < shown.size(); ++i)
        made.push_back(ServersTreeModel::make_row(shown[i], ids[i], selection_mark(*shown[i]),
                                                  row_tag(*shown[i])));
    // The old rows lose their ids before the new ones are given; in the other order, a server
    // present in both lists would end up without one. This also has to precede set_rows(), which
    // replaces the rows being walked.
    for (int r = 0; r < rows->size(); ++r)
        rows->at(r).record->_iid.reset();
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown[i]->_iid = ids[i];
    rows->set_rows(std::move(made), std::move(rows_by_id));
    fit_tree_columns(tree, rows);
    counter->setText(
        shown_counter_text(static_cast<int>(shown.size()), count_selected_approved(shown)));
}
