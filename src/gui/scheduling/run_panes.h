#pragma once
// The desk's side of work on several servers at once: each server's lines reach its log pane
// as one block when the server is done (line by line when servers go one at a time), and a
// status line beside each pane names the servers in progress. Workers call begin/end from any
// thread; the pane and its status line change on the UI thread only.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/scheduling/in_progress.h"
#include "core/scheduling/log_block.h"
#include "core/scheduling/scheduler.h"

class QLabel;
class QTextEdit;
class LogPanes;
class Settings;

class RunPanes {
public:
    // `settings`: the session's, whose `parallelism` is read at each run.
    RunPanes(LogPanes& logs, const Settings& settings);

    // The status line of `pane`, made on first use; the tab that holds the pane places it.
    QLabel* status_line(QTextEdit* pane);

    // The servers of a run handled at once: the `parallelism` setting, at least 1. UI thread.
    int parallelism() const;

    // Told on the UI thread each time a server of `pane` begins or ends its work.
    using Watcher = std::function<void(const QString& server, bool ended)>;
    void watch(QTextEdit* pane, Watcher watcher);
    // The servers of `pane` being worked on, in the order they started. UI thread.
    QStringList in_progress(QTextEdit* pane) const;

    // A block for one server's lines in `pane`; with `live` its lines are shown as they come.
    LogBlock block(QTextEdit* pane, bool live) const;
    // `server` is now worked on / done; `lines` (its block) are shown together.
    void begin(QTextEdit* pane, const QString& server);
    void end(QTextEdit* pane, const QString& server, const QList<LogLine>& lines);

    // Runs `work(i, block)` for every server of `names` through `scheduler`, each between
    // begin and end with a block of its own; a server named twice is never worked on twice at
    // once. `live`: one server at a time, shown as it goes.
    template <class R>
    std::vector<std::optional<R>> run(Scheduler& scheduler, QTextEdit* pane, bool live,
                                      const QStringList& names,
                                      const std::function<R(int, LogBlock&)>& work,
                                      const std::function<void(int, const R&)>& finished = {}) {
        return scheduler.run<R>(
            static_cast<int>(names.size()),
            [&](int i) {
                begin(pane, names.at(i));
                LogBlock lines = block(pane, live);
                R r = work(i, lines);
                end(pane, names.at(i), lines.take());
                return r;
            },
            finished, names);
    }

    // The same for work without a result.
    void run_each(Scheduler& scheduler, QTextEdit* pane, bool live, const QStringList& names,
                  const std::function<void(int, LogBlock&)>& work);

private:
    struct Pane {
        InProgress servers;
        QPointer<QLabel> line;
        Watcher watcher;
    };
    void show(QTextEdit* pane); // UI thread

    LogPanes& logs_;
    const Settings& settings_;
    QHash<QTextEdit*, Pane> panes_; // UI thread only
};
