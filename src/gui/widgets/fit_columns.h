#pragma once
// Table columns that show their heading, and where asked their cells, whole.
#include <QList>

class QTreeView;

// Widens each visible column of `view` narrower than its heading needs, and each column listed
// in `by_contents` narrower than its widest cell; a column wide enough keeps its width. The
// view's style sheet is applied first, so the widths are those of the fonts it is drawn with.
void fit_columns(QTreeView* view, const QList<int>& by_contents = {});
