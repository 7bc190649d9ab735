#pragma once
// A read of the team's database away from the UI thread: `read` runs on a thread of its own and
// its answer comes back to the UI thread, to `done`, unless `owner` is gone by then. A read that
// threw JournalError (a TeamError) answers nothing, with the error's French text. `read` must
// hold what it uses (the reader's shared pointer, copies of the values): it may outlive `owner`.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <thread>

#include "core/base/ui_thread.h"
#include "core/journal/run_journal.h"

template <typename T>
void read_team_later(QObject* owner, std::function<T()> read,
                     std::function<void(std::optional<T> answer, const QString& error)> done) {
    QPointer<QObject> alive(owner);
    std::thread([alive, read = std::move(read), done = std::move(done)]() mutable {
        std::optional<T> answer;
        QString error;
        try {
            answer = read();
        } catch (const JournalError& e) {
            error = QString::fromUtf8(e.what());
        }
        post([alive, answer = std::move(answer), error, done = std::move(done)]() mutable {
            if (alive)
                done(std::move(answer), error);
        });
    }).detach();
}
