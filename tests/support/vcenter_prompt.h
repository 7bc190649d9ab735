#pragma once
// Cancels the vCenter prompt whenever it shows, for as long as the closer lives. A load of
// approved virtual servers asks for vCenter credentials 200 ms later; where no vCenter is meant
// to answer (tests about something else, benchmarks), the prompt would wait for ever, or on top
// of the box a test is driving.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

class VcenterPromptCloser {
public:
    VcenterPromptCloser() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<QDialog*>(w);
                if (dlg && dlg->isVisible() && !qobject_cast<QMessageBox*>(dlg) &&
                    dlg->windowTitle() == QLatin1String("vCenter"))
                    dlg->reject();
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};
