/*
 * Sends each line to the live sink or, without one, keeps it stamped; take() hands over the kept
 * list and leaves it empty.
 */
#include "core/scheduling/log_block.h"

LogBlock::LogBlock(Sink live, Clock clock) : live_(std::move(live)), clock_(std::move(clock)) {}

void LogBlock::add(const QString& msg, const QString& tag) {
    if (live_)
        live_(msg, tag);
    else
        lines_.append({msg, tag, clock_ ? clock_() : QTime::currentTime()});
}

// Kept lines are stamped afresh by this block's clock; their own time is not carried over.
void LogBlock::add_all(const QList<LogLine>& lines) {
    for (const LogLine& l : lines)
        add(l.msg, l.tag);
}

QList<LogLine> LogBlock::take() {
    return std::exchange(lines_, {});
}
