#pragma once
// Window placement on the work area (the part not covered by the task bar) of the right monitor.
// The only place that asks the platform about monitors and the pointer.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Top-left corner that centres `size` on `area`; divisions round down and nothing is clamped,
// so a window larger than the area gets an offset outside it.
QPoint centered_on(const QRect& area, const QSize& size);

// Places `window` (width and height default to its current size) centred on the work area of the
// monitor nearest to the centre of `parent`, or to the mouse pointer when there is no parent.
void center_window(QWidget* window, int width = 0, int height = 0, QWidget* parent = nullptr);
