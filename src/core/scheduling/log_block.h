#pragma once
// The log lines of one server while it is being worked on. When several servers run at once
// they are kept and handed over together when the server is done, so that no other server's
// lines come between them, each with the time it was produced; when servers run one at a time
// they pass straight through.
#include <QList>
#include <QTime>
#include <functional>

#include "core/base/log_line.h"

class LogBlock {
public:
    using Sink = std::function<void(const QString& msg, const QString& tag)>;
    using Clock = std::function<QTime()>;
    // With `live`, every line goes to it at once and nothing is kept. A kept line carries the
    // time `clock` gives when it is added.
    explicit LogBlock(Sink live = {}, Clock clock = &QTime::currentTime);

    void add(const QString& msg, const QString& tag);
    void operator()(const QString& msg, const QString& tag) { add(msg, tag); }
    void add_all(const QList<LogLine>& lines);
    // The lines kept so far, in order; the block is empty afterwards.
    QList<LogLine> take();

private:
    Sink live_;
    Clock clock_;
    QList<LogLine> lines_;
};
