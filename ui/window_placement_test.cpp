#include "ui/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ui {
namespace {

TEST(WindowPlacement, TheFrameKeepsInsideTheFreeAreaAndCentred) {
    struct Case {
        const char* name;
        QSize wanted;
        QRect available;
        QMargins frame;
        QRect window;
    };
    const QSize minimum(560, 320);
    // A title bar of 23 pixels and 1-pixel borders; at a scale of 2, the title bar is 12 points.
    const QMargins titled(1, 23, 1, 1), scaled_title(1, 12, 1, 1);
    const Case cases[] = {
        {"fits", {1180, 760}, {0, 0, 1600, 1000}, {}, {210, 120, 1180, 760}},
        {"beside a panel", {1180, 760}, {0, 32, 1600, 968}, {}, {210, 136, 1180, 760}},
        // 1600 by 1000 pixels at a scale of 2.
        {"scaled", {1180, 760}, {0, 0, 800, 500}, {}, {0, 0, 800, 500}},
        {"too narrow only", {1180, 760}, {100, 0, 1000, 900}, {}, {100, 70, 1000, 760}},
        {"smaller than the minimum", {1180, 760}, {50, 20, 400, 300}, {}, {50, 20, 560, 320}},
        {"a second screen", {600, 400}, {1600, 0, 1280, 1024}, {}, {1940, 312, 600, 400}},
        // A frame around a window that fits changes nothing.
        {"fits with its frame", {1180, 760}, {0, 0, 1600, 1000}, titled, {210, 120, 1180, 760}},
        // The frame fills the free area: the title bar is on the screen and the bottom border too.
        {"scaled with its frame", {1180, 760}, {0, 0, 800, 500}, scaled_title, {1, 12, 798, 487}},
        {"too low for its frame", {1180, 760}, {0, 0, 1600, 770}, titled, {210, 23, 1180, 746}},
        {"beside a panel with its frame", {1180, 760}, {0, 32, 960, 540}, titled, {1, 55, 958, 516}},
        // Smaller than the minimum even without a frame: the title bar still wins.
        {"smaller than the minimum with its frame", {1180, 760}, {50, 20, 400, 300}, titled, {51, 43, 560, 320}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centred_frame(c.wanted, minimum, c.available, c.frame), c.window) << c.name;
    }
}

// A real window on the test's screen lands inside its free area, whatever its size.
TEST(WindowPlacement, AWindowLargerThanTheScreenOpensInsideIt) {
    const QScreen& screen = *QGuiApplication::primaryScreen();
    const QRect available = screen.availableGeometry();
    QWidget window;
    window.setMinimumSize(100, 80);
    place_centred(window, available.size() * 2, screen);
    // Until the window is shown and framed, its frame is the allowance.
    EXPECT_EQ(window.geometry().marginsAdded(kFrameAllowance), available);
    place_centred(window, QSize(100, 80), screen);
    EXPECT_EQ(window.geometry().center(), available.center());
    EXPECT_EQ(window.size(), QSize(100, 80));
}

}  // namespace
}  // namespace ui
