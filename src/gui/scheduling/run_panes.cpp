/*
 * Carries the progress of servers from worker threads to the widgets on the UI thread. Work goes
 * through the scheduler between begin and end, which each post a closure that updates the pane's
 * entry in `panes_`, redraws its status line and then calls its watcher. The map has no lock
 * because begin and end touch it only inside those closures.
 */
#include "gui/scheduling/run_panes.h"

#include <QLabel>
#include <QPointer>
#include <QTextEdit>

#include "core/base/settings.h"
#include "core/base/ui_thread.h"
#include "gui/desk/log_pane.h"
#include "gui/desk/log_panes.h"
#include "gui/widgets/style.h"

RunPanes::RunPanes(LogPanes& logs, const Settings& settings) : logs_(logs), settings_(settings) {}

// The line is a QPointer, so a label destroyed with its tab reads as null here and is made anew.
QLabel* RunPanes::status_line(QTextEdit* pane) {
    Pane& p = panes_[pane];
    if (!p.line) {
        p.line = make_label(QString(), MUTED, 9);
        p.line->setWordWrap(true);
        p.line->setObjectName(QStringLiteral("run_status_line"));
    }
    return p.line;
}

int RunPanes::parallelism() const {
    return parallelism_of(settings_);
}

LogBlock RunPanes::block(QTextEdit* pane, bool live) const {
    if (!live)
        return LogBlock();
    // The closure copies this pointer rather than capturing `this`, so the block does not depend
    // on this object.
    const LogPanes* logs = &logs_;
    return LogBlock(
        [logs, pane](const QString& msg, const QString& tag) { logs->_log(pane, msg, tag); });
}

void RunPanes::run_each(Scheduler& scheduler, QTextEdit* pane, bool live, const QStringList& names,
                        const std::function<void(int, LogBlock&)>& work) {
    scheduler.run_each(
        static_cast<int>(names.size()),
        [&](int i) {
            begin(pane, names.at(i));
            LogBlock lines = block(pane, live);
            work(i, lines);
            end(pane, names.at(i), lines.take());
        },
        names);
}

void RunPanes::watch(QTextEdit* pane, Watcher watcher) {
    panes_[pane].watcher = std::move(watcher);
}

QStringList RunPanes::in_progress(QTextEdit* pane) const {
    // constFind adds no entry for a pane that has never run.
    const auto it = panes_.constFind(pane);
    return it == panes_.cend() ? QStringList() : it->servers.servers();
}

void RunPanes::begin(QTextEdit* pane, const QString& server) {
    post([this, pane, server] {
        Pane& p = panes_[pane];
        p.servers.add(server);
        show(pane);
        if (p.watcher)
            p.watcher(server, false);
    });
}

// The lines go in before the server is removed and the watcher told, so a watcher hearing `ended`
// finds them already in the pane. The QPointer covers a pane destroyed before the closure runs;
// the raw pointer then serves only as a key.
void RunPanes::end(QTextEdit* pane, const QString& server, const QList<LogLine>& lines) {
    const bool has_cmd = pane == logs_.patch_log;
    QPointer<QTextEdit> target(pane);
    post([this, pane, target, server, lines, has_cmd] {
        if (target && !lines.isEmpty())
            append_log_lines(target, lines, has_cmd);
        Pane& p = panes_[pane];
        p.servers.remove(server);
        show(pane);
        if (p.watcher)
            p.watcher(server, true);
    });
}

void RunPanes::show(QTextEdit* pane) {
    const Pane& p = panes_[pane];
    if (p.line)
        p.line->setText(p.servers.text());
}
