/*
 * Grows the visible columns of a tree view to the width they need and never narrows one.
 */
#include "gui/widgets/fit_columns.h"

#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

void fit_columns(QTreeView* view, const QList<int>& by_contents) {
    QHeaderView* header = view->header();
    view->ensurePolished();
    header->ensurePolished();
    for (int c = 0; c < header->count(); ++c) {
        // A hidden section reports a width of 0, so it would look too narrow and lose the width it
        // gets back when shown.
        if (header->isSectionHidden(c))
            continue;
        int need = header->sectionSizeHint(c);
        // Public in QAbstractItemView, which QTreeView overrides.
        if (by_contents.contains(c))
            need =
                std::max(need, static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(c));
        if (view->columnWidth(c) < need)
            view->setColumnWidth(c, need);
    }
}
