/*
 * Chooses a monitor and centres a window on its available area. The parent's centre, or the
 * pointer without a parent, serves only to select the monitor: the window is not centred on the
 * parent itself unless no monitor is found.
 */
#include "gui/widgets/placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <limits>

namespace {

// Plain division rounds towards zero, which would shift an oversized window by a pixel. For -3
// this gives -((3 + 1) / 2) = -2, where -3 / 2 is -1.
int floor_div2(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// The monitor whose geometry is nearest to `point` (the one holding it when there is one).
QScreen* screen_nearest(const QPoint& point) {
    QScreen* best = nullptr;
    long long best_distance = std::numeric_limits<long long>::max();
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // Each axis counts 0 when the point lies within the monitor's span, so a point inside
        // scores 0 overall and no other monitor can beat it.
        const long long dx = point.x() < g.left()    ? g.left() - point.x()
                             : point.x() > g.right() ? point.x() - g.right()
                                                     : 0;
        const long long dy = point.y() < g.top()      ? g.top() - point.y()
                             : point.y() > g.bottom() ? point.y() - g.bottom()
                                                      : 0;
        const long long d = dx * dx + dy * dy;
        // The strict comparison leaves a tie to the monitor listed first. The result stays null
        // only when there is no monitor.
        if (d < best_distance) {
            best_distance = d;
            best = s;
        }
    }
    return best;
}

} // namespace

QPoint centered_on(const QRect& area, const QSize& size) {
    return {area.x() + floor_div2(area.width() - size.width()),
            area.y() + floor_div2(area.height() - size.height())};
}

void center_window(QWidget* window, int width, int height, QWidget* parent) {
    if (!window)
        return;
    // The style and the layout must be applied before the size hint is read, or the hint would not
    // match what is shown.
    window->ensurePolished();
    if (window->layout())
        window->layout()->activate();
    // A visible window keeps the size it has; one not yet shown gets at least its size hint.
    const QSize current =
        window->isVisible() ? window->size() : window->sizeHint().expandedTo(window->size());
    const QSize size(width > 0 ? width : current.width(), height > 0 ? height : current.height());

    QRect parent_rect;
    if (parent)
        parent_rect = parent->frameGeometry();
    const QPoint reference = parent ? QPoint(parent_rect.x() + parent_rect.width() / 2,
                                             parent_rect.y() + parent_rect.height() / 2)
                                    : QCursor::pos();

    QPoint top_left;
    if (QScreen* screen = screen_nearest(reference)) {
        top_left = centered_on(screen->availableGeometry(), size);
    } else if (parent) {
        top_left = centered_on(parent_rect, size);
    } else {
        // No monitor information at all: the whole primary screen, or the origin.
        const QScreen* primary = QGuiApplication::primaryScreen();
        top_left = centered_on(primary ? primary->geometry() : QRect(), size);
    }
    window->resize(size);
    window->move(top_left);
}
