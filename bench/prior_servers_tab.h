#pragma once
// The servers tab's rebuild of its tree as the previous build did it, over the tab's own model
// and view: the same rows, and each column fitted by measuring anew every text that may be its
// widest. Kept only so that the servers tab benchmark can time a return to the whole list
// against it in the same run.
#include "core/workbook/server_record.h"

class QLabel;
class QTreeView;
class ServersTreeModel;

void prior_populate_tree(QTreeView* tree, ServersTreeModel* rows, QLabel* counter,
                         const ServerList& shown);
