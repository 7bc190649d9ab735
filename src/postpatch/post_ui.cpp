/*
 * Prepares and launches the background operations of the post-patching tab. An operation first
 * checks that it has targets, then _start_post_worker packs settings and records into a PostJob
 * and passes it by value to a worker method on its own thread.
 */
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "app/quillon_v2.h"
#include "scheduling/run_panes.h"

PostJob QuillonV2::_post_job(const ServerList& records) {
    PostJob job;
    // Records are copied out of their shared pointers, so the worker reads its own values while
    // the interface goes on using the originals.
    for (const ServerPtr& s : records)
        job.records << *s;
    job.access = worker_access(*this);
    job.script_timeout = post_script_timeout;
    job.parallelism = runs->parallelism();
    job.reboot_wait = reboot_wait;
    // Shared by the copies of the job and released with the last of them, on whichever path the
    // worker returns.
    job.busy = std::make_shared<PostBusy>(_post_running);
    return job;
}

void QuillonV2::_start_post_worker(void (QuillonV2::*worker)(PostJob), const ServerList& records) {
    // Detached: closing the window ends the process, a worker never keeps it alive.
    std::thread([this, worker, job = _post_job(records)]() mutable {
        (this->*worker)(std::move(job));
    }).detach();
}

bool QuillonV2::_post_has_targets(const ServerList& targets, const QString& text) {
    if (!targets.isEmpty())
        return true;
    QMessageBox::warning(root, QStringLiteral("Attention"), text);
    return false;
}
