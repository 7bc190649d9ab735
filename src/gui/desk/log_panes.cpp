/*
 * Brings log messages from the thread that produces them to the two text panes. _log_patch() and
 * _log_post() choose the pane, _log() posts the work to the UI thread, and append_log_lines()
 * writes the coloured text there and scrolls to the end. make_panes() has to run first: until then
 * the pane pointers are null and messages are dropped.
 */
#include <QColor>
#include <QPointer>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

#include "core/base/ui_thread.h"
#include "gui/desk/log_pane.h"
#include "gui/desk/log_panes.h"
#include "gui/widgets/style.h"

namespace {

// Colour of a tag in a pane; `cmd` exists in the patch log only, and an unknown tag keeps the
// ordinary text colour.
const char* tag_colour(const QString& tag, bool has_cmd) {
    if (tag == QLatin1String("ok"))
        return GREEN;
    if (tag == QLatin1String("ko"))
        return RED;
    if (tag == QLatin1String("warn"))
        return YELLOW;
    if (tag == QLatin1String("info"))
        return ACCENT;
    if (tag == QLatin1String("cmd") && has_cmd)
        return CMD_FG;
    return FG;
}

} // namespace

void append_log_lines(QTextEdit* pane, const QList<LogLine>& lines, bool has_cmd) {
    // A separate cursor, so going to the end of the document does not move the pane's own cursor.
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    // Read once per call: lines without a time of their own all get the same stamp.
    const QTime now = QTime::currentTime();
    for (const LogLine& l : lines) {
        QTextCharFormat format;
        format.setForeground(QColor(QLatin1String(tag_colour(l.tag, has_cmd))));
        const QString ts = (l.at.isValid() ? l.at : now).toString(QStringLiteral("HH:mm:ss"));
        // Both values go through one arg() call, so a message containing "%1" is printed as it is
        // instead of being filled in.
        cursor.insertText(QStringLiteral("[%1] %2\n").arg(ts, l.msg), format);
    }
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

void LogPanes::make_panes(QWidget* patch_parent, QWidget* post_parent) {
    patch_log = make_log_pane(patch_parent);
    patch_log->setObjectName(QStringLiteral("patch_log"));
    post_log = make_log_pane(post_parent);
    post_log->setObjectName(QStringLiteral("post_log"));
}

// Runs on the UI thread: the time stamp is the moment the line is shown.
void LogPanes::_log(QTextEdit* pane, const QString& msg, const QString& tag) const {
    if (!pane)
        return;
    const bool has_cmd = pane == patch_log;
    // The pane may be destroyed before the posted work runs; the pointer is then null and the line
    // is dropped.
    QPointer<QTextEdit> target(pane);
    post([target, msg, tag, has_cmd] {
        if (target)
            append_log_lines(target, {{msg, tag}}, has_cmd);
    });
}

void LogPanes::_log_patch(const QString& msg, const QString& tag) const {
    _log(patch_log, msg, tag);
}

void LogPanes::_log_post(const QString& msg, const QString& tag) const {
    _log(post_log, msg, tag);
}
