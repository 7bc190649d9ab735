#pragma once
// Stopping a test peer's process.
#include <QProcess>
#include <memory>

// Asks the process to end, kills it after 5 s, and waits for it; nothing when it is not running.
void stop_peer_process(std::unique_ptr<QProcess>& proc);
