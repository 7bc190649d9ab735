/*
 * Passes each log line straight to a live sink when one was given, and otherwise keeps the lines
 * in order until take() hands them over and leaves the block empty.
 */
#include "scheduling/log_block.h"

LogBlock::LogBlock(Sink live) : live_(std::move(live)) {}

void LogBlock::add(const QString& msg, const QString& tag) {
    if (live_)
        live_(msg, tag);
    else
        lines_.append({msg, tag});
}

void LogBlock::add_all(const QList<LogLine>& lines) {
    for (const LogLine& l : lines)
        add(l.msg, l.tag);
}

QList<LogLine> LogBlock::take() {
    return std::exchange(lines_, {});
}
