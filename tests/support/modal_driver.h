#pragma once
// Drives modal dialogs in widget tests: `when_shown<D>(fn)` runs fn on the first visible top-level
// widget of type D, from inside whatever event loop (exec()) is running when it appears.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

template <class D> void when_shown(std::function<void(D*)> fn) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<D*>(w);
            if (d && d->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fn(d);
                return;
            }
        }
    });
    timer->start();
}
