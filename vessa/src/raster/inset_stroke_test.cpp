#include "raster/inset_stroke.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "raster/raster_test_support.h"

namespace vessa::raster {
namespace {

using testing_support::Canvas;

// The inset path as "M x,y L x,y ... Z" with rounded coordinates.
std::string insetOf(const std::function<void(Path&)>& build, double halfWidth) {
    TestingAllocator allocator;
    std::string text;
    {
        Path path(allocator), out(allocator);
        build(path);
        EXPECT_TRUE(insetPath(allocator, path, halfWidth, out));
        for (const PathNode& node : out.nodes.span()) {
            if (!text.empty()) text += ' ';
            switch (node.tag) {
            case PathNode::Tag::move_to: text += "M"; break;
            case PathNode::Tag::line_to: text += "L"; break;
            case PathNode::Tag::curve_to: text += "C"; break;
            case PathNode::Tag::close_path: text += "Z"; continue;
            }
            text += std::to_string(int(std::lround(node.p1.x * 100)) / 100.0).substr(0, 4) + "," +
                    std::to_string(int(std::lround(node.p1.y * 100)) / 100.0).substr(0, 4);
        }
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    return text;
}

void square(Path& p, bool reversed) {
    (void)p.moveTo(0, 0);
    if (reversed) {
        (void)p.lineTo(0, 10), (void)p.lineTo(10, 10), (void)p.lineTo(10, 0);
    } else {
        (void)p.lineTo(10, 0), (void)p.lineTo(10, 10), (void)p.lineTo(0, 10);
    }
    (void)p.closePath();
}

TEST(InsetStrokeTest, ContoursMoveInwards) {
    struct Case {
        const char* name;
        std::function<void(Path&)> build;
        double halfWidth;
        const char* expected;
    };
    const Case cases[] = {
        {"square", [](Path& p) { square(p, false); }, 1,
         "M1.00,1.00 L9.00,1.00 L9.00,9.00 L1.00,9.00 Z M1.00,1.00"},
        {"square reversed", [](Path& p) { square(p, true); }, 1,
         "M1.00,1.00 L1.00,9.00 L9.00,9.00 L9.00,1.00 Z M1.00,1.00"},
        {"open segment", [](Path& p) { (void)p.moveTo(0, 0), (void)p.lineTo(10, 0); }, 1,
         "M0.00,1.00 L10.0,1.00"},
        {"open L", [](Path& p) { (void)p.moveTo(0, 0), (void)p.lineTo(10, 0), (void)p.lineTo(10, 10); },
         1, "M0.00,1.00 L9.00,1.00 L9.00,10.0"},
        {"back-tracking", [](Path& p) { (void)p.moveTo(0, 0), (void)p.lineTo(10, 0), (void)p.lineTo(4, 0); },
         1, "M0.00,1.00 L4.00,1.00"},
        {"zero width", [](Path& p) { square(p, false); }, 0,
         "M0.00,0.00 L10.0,0.00 L10.0,10.0 L0.00,10.0 Z M0.00,0.00"},
        {"collapsed", [](Path& p) { (void)p.moveTo(2, 2), (void)p.lineTo(8, 2), (void)p.closePath(); },
         1, ""},
        // Starting in the middle of an edge: first and last segments run the
        // same way, and their offset lines coincide.
        {"mid-edge start",
         [](Path& p) {
             (void)p.moveTo(5, 0), (void)p.lineTo(10, 0), (void)p.lineTo(10, 10), (void)p.lineTo(0, 10);
             (void)p.lineTo(0, 0), (void)p.closePath();
         },
         1, "M1.00,9.00 L1.00,1.00 L5.00,1.00 L9.00,1.00 L9.00,9.00 Z M1.00,9.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(insetOf(c.build, c.halfWidth), c.expected) << c.name;
}

TEST(InsetStrokeTest, TheStrokeStaysInsideTheShape) {
    TestingAllocator pathAllocator;
    Path path(pathAllocator);
    square(path, false);
    for (bool reversed : {false, true}) {
        Path shape(pathAllocator);
        square(shape, reversed);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 12);
        SpriteCanvas sprite{std::move(canvas.surface), &canvas.allocator};
        StrokeOptions options;
        options.line_width = 2;
        ASSERT_TRUE(strokeInside(&sprite, &shape, &options));
        canvas.surface = std::move(sprite.surface);
        EXPECT_EQ(canvas.rows(),
                  "ffffffffff..\nffffffffff..\nff......ff..\nff......ff..\nff......ff..\nff......ff..\n"
                  "ff......ff..\nff......ff..\nffffffffff..\nffffffffff..\n............\n............\n");
    }
}

TEST(InsetStrokeTest, ErrorsAndZeroTolerance) {
    using Tag = PathNode::Tag;
    TestingAllocator allocator;
    {
        Path bad(allocator);
        ASSERT_TRUE(bad.nodes.append({{1, 1}, {}, {}, Tag::line_to}));
        Path out(allocator);
        auto r = insetPath(allocator, bad, 1, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::InvalidState);
    }
    {
        // A zero tolerance must still end: it is raised to the minimum.
        Path curve(allocator);
        curve.tolerance = 0;
        (void)curve.moveTo(0, 0);
        (void)curve.curveTo(0, 10, 10, 10, 10, 0);
        (void)curve.closePath();
        Path moved(allocator);
        ASSERT_TRUE(insetPath(allocator, curve, 1, moved));
        EXPECT_GT(moved.nodes.length(), 4u);
    }

    for (long failAt = 1; failAt <= 12; ++failAt) {
        TestingAllocator failing(failAt);
        Path shape(allocator);
        square(shape, false);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 12);
        SpriteCanvas sprite{std::move(canvas.surface), &failing};
        StrokeOptions options;
        (void)strokeInside(&sprite, &shape, &options);
        EXPECT_EQ(failing.liveBlocks(), 0u) << failAt;
        EXPECT_EQ(failing.mismatches(), 0);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

}  // namespace
}  // namespace vessa::raster
