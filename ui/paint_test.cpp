#include "ui/paint.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>

namespace ui {
namespace {

TEST(Paint, ColoursFromStyleWords) {
    EXPECT_EQ(rgb_colour(0x8ca8d1), QColor(0x8c, 0xa8, 0xd1, 255));
    // The high byte of an RGB word is ignored, not read as transparency.
    EXPECT_EQ(rgb_colour(0xff15171b), QColor(0x15, 0x17, 0x1b, 255));
    // The dialog backdrop's word is black at alpha 136, not an opaque dark blue.
    EXPECT_EQ(rgba_colour(0x00000088), QColor(0, 0, 0, 136));
    EXPECT_EQ(rgba_colour(0x11223344), QColor(0x11, 0x22, 0x33, 0x44));
}

TEST(Paint, FontsAreSizedInLogicalPixels) {
    const QFont font = pixel_font(14);
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_EQ(font.family(), QFont().family());
}

}  // namespace
}  // namespace ui
