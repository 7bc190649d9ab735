#pragma once
// One line of a log pane: its text, its tag ("ok", "ko", "warn", "info", "cmd") and the time it
// was produced.
#include <QString>
#include <QTime>
#include <ostream>

struct LogLine {
    QString msg;
    QString tag;
    // When the line was produced; without one, the pane stamps it with the time it is shown.
    QTime at = {};
    bool operator==(const LogLine&) const = default;
};
// For readable test failures.
void PrintTo(const LogLine& line, std::ostream* os);
