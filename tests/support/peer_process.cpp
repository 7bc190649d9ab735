/*
 * Ends a child process, gently first; an empty pointer is accepted and does nothing.
 */
#include "support/peer_process.h"

void stop_peer_process(std::unique_ptr<QProcess>& proc) {
    if (!proc || proc->state() == QProcess::NotRunning)
        return;
    proc->terminate();
    if (!proc->waitForFinished(5000)) {
        proc->kill();
        proc->waitForFinished(5000);
    }
}
