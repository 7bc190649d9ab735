#pragma once
// Closing the main window while a patch run is going. The operator is asked first ("Non" by
// default), told how many servers are at work; on "Oui" no further server starts and the window
// closes once the servers in flight have finished, saying which it waits for. Closing again while
// it waits asks once more, and "Oui" then closes at once. Without a run the close goes through
// untouched. While the question is open the run's next dialog waits for its answer.
//
// It watches the window's close events, so it must be installed after whatever ends the
// process on close (`exit_when_closed`): the filter installed last sees the event first.
// UI thread only.
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

class QMainWindow;

class RunCloseGuard : public QObject {
public:
    struct Hooks {
        std::function<QStringList()> in_flight; // the run's servers being worked on now (not
                                                // those waiting for their confirmation)
        std::function<void()> stop;             // start no further server
        std::function<void()> quit_now;         // the window closes before the run's end
    };
    RunCloseGuard(QMainWindow* window, Hooks hooks, QObject* parent = nullptr);

    // GO started a run.
    void run_started();
    // A server of the run ended (done, unreachable or skipped); `in_flight` may have changed.
    void server_ended();
    // A server of the run began: `in_flight` has changed.
    void server_began();
    // The run's worker has ended. True when the window closes now instead of going on (the end
    // of run summary is then left out).
    bool run_ended();
    // Runs `fn` now, or once the question open now has been answered (and the run stopped, if
    // that was the answer); `held` tells which.
    void after_question(std::function<void(bool held)> fn);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { Idle, Running, Waiting, Closing };
    bool ask();
    void show_waiting();

    QMainWindow* window_;
    Hooks hooks_;
    State state_ = State::Idle;
    bool asking_ = false;
    QList<std::function<void(bool)>> held_; // waiting for the question's answer
};
