#pragma once
// One line of a log pane: its text and its tag ("ok", "ko", "warn", "info", "cmd").
#include <QString>
#include <ostream>

struct LogLine {
    QString msg;
    QString tag;
    bool operator==(const LogLine&) const = default;
};
// For readable test failures.
void PrintTo(const LogLine& line, std::ostream* os);
