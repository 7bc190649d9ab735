/*
 * Takes a close during a run through its states. The first close answered "Oui" is refused by
 * eventFilter(), which stops the run and goes to Waiting; run_ended() then goes to Closing and
 * closes the window itself, an event the filter lets pass. Events still arrive while the question
 * is open, so state_ is read again after it.
 */
#include "gui/patching/run_close_guard.h"

#include <QEvent>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <utility>

#include "core/patching/patch_plan.h"
#include "gui/widgets/ask_yes_no.h"
#include "gui/widgets/style.h"

RunCloseGuard::RunCloseGuard(QMainWindow* window, Hooks hooks, QObject* parent)
    : QObject(parent), window_(window), hooks_(std::move(hooks)) {
    window_->installEventFilter(this);
}

void RunCloseGuard::run_started() {
    state_ = State::Running;
}

void RunCloseGuard::server_began() {
    if (state_ == State::Waiting)
        show_waiting();
}

void RunCloseGuard::server_ended() {
    if (state_ == State::Waiting)
        show_waiting();
}

bool RunCloseGuard::run_ended() {
    switch (state_) {
    case State::Waiting:
        state_ = State::Closing;
        // Within a question the close under way goes through once it is answered.
        if (!asking_)
            window_->close();
        return true;
    // Also met after a second "Oui", when the window closed ahead of the run; state_ stays
    // Closing, so no question follows.
    case State::Closing:
        return true;
    default:
        state_ = State::Idle;
        return false;
    }
}

bool RunCloseGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (state_ == State::Idle || state_ == State::Closing)
        return false;
    const bool quit = ask();
    // The run may have ended while the question was open.
    if (state_ == State::Closing)
        return false;
    if (!quit) {
        // Returning true only hides the event from the window. Qt decides by the accepted flag,
        // set from the start, so ignore() is what keeps the window open. "Non" leaves state_
        // alone: a waiting window still closes with the run.
        event->ignore();
        return true;
    }
    switch (state_) {
    case State::Running:
        state_ = State::Waiting;
        hooks_.stop();
        show_waiting();
        event->ignore();
        return true;
    case State::Waiting:
        state_ = State::Closing;
        hooks_.quit_now();
        return false;
    // The run ended while the question was open and set Idle, so there is nothing left to wait
    // for.
    default:
        return false;
    }
}

void RunCloseGuard::after_question(std::function<void(bool held)> fn) {
    if (asking_)
        held_.append(std::move(fn));
    else
        fn(false);
}

bool RunCloseGuard::ask() {
    asking_ = true;
    const bool yes =
        ask_yes_no(window_, QStringLiteral("Patch en cours"),
                   quit_during_run_question(static_cast<int>(hooks_.in_flight().size())),
                   QMessageBox::Warning, true);
    asking_ = false;
    // Once the answer has taken effect (the run stopped on "Oui"), not within this close event.
    if (!held_.isEmpty())
        QTimer::singleShot(0, this, [this] {
            // Emptied before the calls, so that whatever a callback queues behind a new question
            // is kept for that question's answer.
            const QList<std::function<void(bool)>> held = std::exchange(held_, {});
            for (const auto& fn : held)
                fn(true);
        });
    return yes;
}

void RunCloseGuard::show_waiting() {
    QStatusBar* bar = window_->statusBar();
    bar->setStyleSheet(QStringLiteral("QStatusBar { background: %1; color: %2; }")
                           .arg(QLatin1String(HEADER_BG), QLatin1String(YELLOW)));
    bar->showMessage(closing_after_text(hooks_.in_flight()));
}
