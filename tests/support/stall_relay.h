#pragma once
// A relay on loopback in front of a test server (stall_relay.py) that stops relaying on command:
// the connections through it stay open and silent, as behind a proxy whose backend hangs.
//
//     StallRelay relay(pg.port());
//     ASSERT_TRUE(relay.ok());
//     ... connect to 127.0.0.1:relay.port() ...
//     relay.stall();  // not one byte more, either way; new connections wait
//     relay.flow();   // and on again
#include <QProcess>
#include <memory>

class StallRelay {
public:
    explicit StallRelay(int target_port);
    ~StallRelay();
    StallRelay(const StallRelay&) = delete;
    StallRelay& operator=(const StallRelay&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // Each returns once the relay has answered: in force from then on.
    bool stall();
    bool flow();
    // The relay's process, for a watchdog on another thread that must end it.
    qint64 pid() const { return proc_ ? proc_->processId() : 0; }

private:
    bool command(const char* line);

    std::unique_ptr<QProcess> proc_;
    int port_ = 0;
};
