/*
 * Runs the relay script as a child process and talks to it in lines over its standard input and
 * output. The first line read becomes the port, and each command then waits for one answer line
 * before it returns.
 */
#include "support/stall_relay.h"

#include "support/peer_process.h"

#ifndef QUILLON_STALL_RELAY_SCRIPT
#error "QUILLON_STALL_RELAY_SCRIPT must name the relay's script"
#endif

namespace {
constexpr int ANSWER_MS = 10000;
}

StallRelay::StallRelay(int target_port) : proc_(std::make_unique<QProcess>()) {
    proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_->start(QStringLiteral("python3"),
                 {QStringLiteral(QUILLON_STALL_RELAY_SCRIPT), QString::number(target_port)});
    if (!proc_->waitForStarted(ANSWER_MS))
        return;
    // Output may arrive in pieces, so this waits for a whole line. If nothing came, toInt() gives
    // 0 and ok() stays false.
    while (!proc_->canReadLine() && proc_->waitForReadyRead(ANSWER_MS)) {
    }
    port_ = proc_->readLine().trimmed().toInt();
}

StallRelay::~StallRelay() {
    if (proc_ && proc_->state() != QProcess::NotRunning)
        proc_->closeWriteChannel(); // the relay ends with its input
    stop_peer_process(proc_);
}

bool StallRelay::command(const char* line) {
    if (!ok() || proc_->write(QByteArray(line) + '\n') < 0)
        return false;
    proc_->waitForBytesWritten(ANSWER_MS);
    while (!proc_->canReadLine())
        if (!proc_->waitForReadyRead(ANSWER_MS))
            return false;
    // Any answer other than "ok" counts as a failure.
    return proc_->readLine().trimmed() == "ok";
}

bool StallRelay::stall() {
    return command("stall");
}

bool StallRelay::flow() {
    return command("flow");
}
