#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "gui/widgets/placement.h"

TEST(Placement, CentredOnAreaRoundsDownAndNeverClamps) {
    struct Case {
        QRect area;
        QSize size;
        QPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, {420, 340}, {750, 350}},
        {{0, 0, 1921, 1041}, {420, 340}, {750, 350}},     // halves round down
        {{1920, 0, 1280, 984}, {420, 300}, {2350, 342}},  // second monitor on the right
        {{-1280, 0, 1280, 984}, {420, 300}, {-850, 342}}, // monitor left of the primary
        {{0, 0, 1920, 1040}, {600, 1081}, {660, -21}},    // taller than the work area
        {{0, 40, 1920, 1040}, {1920, 1040}, {0, 40}},     // task bar on top
    };
    for (const Case& c : cases)
        EXPECT_EQ(centered_on(c.area, c.size), c.expected) << c.area.x() << "," << c.size.height();
}

TEST(Placement, CenterWindowUsesTheWorkAreaOfTheParentsMonitor) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect work = screen->availableGeometry();
    QDialog parent;
    parent.setGeometry(work.x() + 10, work.y() + 10, 200, 100);
    QDialog dlg(&parent);
    center_window(&dlg, 300, 200, &parent);
    EXPECT_EQ(dlg.size(), QSize(300, 200));
    EXPECT_EQ(dlg.pos(), centered_on(work, {300, 200}));

    // Without a parent, the monitor under the pointer (the only one here); the size defaults
    // to the window's own.
    QDialog alone;
    alone.resize(250, 150);
    center_window(&alone);
    EXPECT_EQ(alone.size(), QSize(250, 150));
    EXPECT_EQ(alone.pos(), centered_on(work, {250, 150}));
}
