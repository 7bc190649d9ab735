#pragma once
// The prerequisite check started from the servers tab: SSH login, free disk space and
// subscription status of every selected server, up to `parallelism` servers at once; the
// summary deselects the servers that failed.
#include <QHash>
#include <QString>
#include <functional>

#include "core/workbook/server_record.h"

class QLabel;
class QPushButton;
struct Desk;
struct PrereqJob;
struct PrereqResult;

// What of the servers tab the check works with.
struct PrereqView {
    QPushButton* btn_prereq;
    QLabel* prereq_status_label;
    QPushButton* btn_snap;               // enabled once a virtual server passed
    std::function<void()> apply_filters; // the tree shows the selection again
};

class PrereqCheck {
public:
    // `servers`: the session's records of the sheet, whose selection is checked.
    PrereqCheck(const ServerList& servers, const Desk& desk, PrereqView view);

    void _check_prerequisites();
    void _prereq_worker(PrereqJob job);
    void _show_prereq_results(const QHash<QString, PrereqResult>& results,
                              const ServerList& selected);

private:
    const ServerList& servers_;
    const Desk& desk_;
    PrereqView view_;
};
