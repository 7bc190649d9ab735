/*
 * Runs closures on the thread that owns the QCoreApplication object, through its event queue;
 * without that object, both posting functions drop them.
 */
#include "core/base/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool on_ui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void post_blocking(std::function<void()> fn) {
    // A blocking queued call to the current thread would deadlock, hence the direct call.
    if (on_ui_thread()) {
        fn();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::BlockingQueuedConnection);
}
