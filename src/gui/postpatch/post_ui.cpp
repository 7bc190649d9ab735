/*
 * Common start of the post-patch operations: an empty target list is refused with a warning, and
 * the others are packed into a job for a detached worker thread.
 */
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "gui/accounts/auditor.h"
#include "gui/desk/desk.h"
#include "gui/desk/log_panes.h"
#include "gui/postpatch/post_tab.h"
#include "gui/scheduling/run_panes.h"

PostJob PostTab::_post_job(const ServerList& records) {
    PostJob job;
    // Each record is copied, so the worker does not read the sheet's own.
    for (const ServerPtr& s : records)
        job.records << *s;
    job.access = desk_.worker_access();
    job.script_timeout = pieces_.script_timeout;
    job.parallelism = desk_.runs.parallelism();
    job.reboot_wait = pieces_.reboot_wait;
    job.busy = std::make_shared<PostBusy>(pieces_.post_running);
    return job;
}

// The capture builds the job on the caller's thread, before the new thread starts.
void PostTab::_start_post_worker(void (PostTab::*worker)(PostJob), const ServerList& records) {
    // Detached: closing the window ends the process, a worker never keeps it alive.
    std::thread([this, worker, job = _post_job(records)]() mutable {
        (this->*worker)(std::move(job));
    }).detach();
}

bool PostTab::_post_has_targets(const ServerList& targets, const QString& text) {
    if (!targets.isEmpty())
        return true;
    QMessageBox::warning(desk_.window, QStringLiteral("Attention"), text);
    return false;
}
