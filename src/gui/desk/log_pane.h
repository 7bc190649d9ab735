#pragma once
// Writing into a log pane, on the UI thread: each line "[HH:MM:SS] {msg}" in its tag's colour,
// the time being the line's own (a server's block keeps when each line was produced) or else
// the moment it is shown, then the pane scrolled to its end.
#include <QList>

#include "core/base/log_line.h"

class QTextEdit;

// `has_cmd`: the pane knows the `cmd` tag (the patch log only).
void append_log_lines(QTextEdit* pane, const QList<LogLine>& lines, bool has_cmd);
