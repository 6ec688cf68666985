#include "raster/inset_stroke.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "raster/raster_test_support.h"

namespace vessa::raster {
namespace {

using testing_support::Canvas;

// The inset path as "M x,y L x,y ... Z" with rounded coordinates.
std::string insetOf(const std::function<void(Path&, Allocator&)>& build, double halfWidth) {
    TestingAllocator allocator;
    Path path, out;
    build(path, allocator);
    EXPECT_TRUE(insetPath(allocator, path, halfWidth, out));
    std::string text;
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
    path.deinit(allocator);
    out.deinit(allocator);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    return text;
}

void square(Path& p, Allocator& a, bool reversed) {
    (void)p.moveTo(a, 0, 0);
    if (reversed) {
        (void)p.lineTo(a, 0, 10), (void)p.lineTo(a, 10, 10), (void)p.lineTo(a, 10, 0);
    } else {
        (void)p.lineTo(a, 10, 0), (void)p.lineTo(a, 10, 10), (void)p.lineTo(a, 0, 10);
    }
    (void)p.closePath(a);
}

TEST(InsetStrokeTest, ContoursMoveInwards) {
    struct Case {
        const char* name;
        std::function<void(Path&, Allocator&)> build;
        double halfWidth;
        const char* expected;
    };
    const Case cases[] = {
        {"square", [](Path& p, Allocator& a) { square(p, a, false); }, 1,
         "M1.00,1.00 L9.00,1.00 L9.00,9.00 L1.00,9.00 Z M1.00,1.00"},
        {"square reversed", [](Path& p, Allocator& a) { square(p, a, true); }, 1,
         "M1.00,1.00 L1.00,9.00 L9.00,9.00 L9.00,1.00 Z M1.00,1.00"},
        {"open segment", [](Path& p, Allocator& a) { (void)p.moveTo(a, 0, 0), (void)p.lineTo(a, 10, 0); }, 1,
         "M0.00,1.00 L10.0,1.00"},
        {"open L", [](Path& p, Allocator& a) { (void)p.moveTo(a, 0, 0), (void)p.lineTo(a, 10, 0), (void)p.lineTo(a, 10, 10); },
         1, "M0.00,1.00 L9.00,1.00 L9.00,10.0"},
        {"back-tracking", [](Path& p, Allocator& a) { (void)p.moveTo(a, 0, 0), (void)p.lineTo(a, 10, 0), (void)p.lineTo(a, 4, 0); },
         1, "M0.00,1.00 L4.00,1.00"},
        {"zero width", [](Path& p, Allocator& a) { square(p, a, false); }, 0,
         "M0.00,0.00 L10.0,0.00 L10.0,10.0 L0.00,10.0 Z M0.00,0.00"},
        {"collapsed", [](Path& p, Allocator& a) { (void)p.moveTo(a, 2, 2), (void)p.lineTo(a, 8, 2), (void)p.closePath(a); },
         1, ""},
        // Starting in the middle of an edge: first and last segments run the
        // same way, and their offset lines coincide.
        {"mid-edge start",
         [](Path& p, Allocator& a) {
             (void)p.moveTo(a, 5, 0), (void)p.lineTo(a, 10, 0), (void)p.lineTo(a, 10, 10), (void)p.lineTo(a, 0, 10);
             (void)p.lineTo(a, 0, 0), (void)p.closePath(a);
         },
         1, "M1.00,9.00 L1.00,1.00 L5.00,1.00 L9.00,1.00 L9.00,9.00 Z M1.00,9.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(insetOf(c.build, c.halfWidth), c.expected) << c.name;
}

TEST(InsetStrokeTest, TheStrokeStaysInsideTheShape) {
    TestingAllocator pathAllocator;
    Path path;
    square(path, pathAllocator, false);
    for (bool reversed : {false, true}) {
        Path shape;
        square(shape, pathAllocator, reversed);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 12);
        SpriteCanvas sprite{canvas.surface, &canvas.allocator};
        StrokeOptions options;
        options.line_width = 2;
        ASSERT_TRUE(strokeInside(&sprite, &shape, &options));
        canvas.surface = sprite.surface;
        EXPECT_EQ(canvas.rows(),
                  "ffffffffff..\nffffffffff..\nff......ff..\nff......ff..\nff......ff..\nff......ff..\n"
                  "ff......ff..\nff......ff..\nffffffffff..\nffffffffff..\n............\n............\n");
        shape.deinit(pathAllocator);
    }
    path.deinit(pathAllocator);
}

TEST(InsetStrokeTest, ErrorsAndZeroTolerance) {
    using Tag = PathNode::Tag;
    TestingAllocator allocator;
    Path bad;
    ASSERT_TRUE(bad.nodes.append(allocator, {{1, 1}, {}, {}, Tag::line_to}));
    Path out;
    auto r = insetPath(allocator, bad, 1, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::InvalidState);
    out.deinit(allocator);
    bad.deinit(allocator);

    // A zero tolerance must still end: it is raised to the minimum.
    Path curve;
    curve.tolerance = 0;
    (void)curve.moveTo(allocator, 0, 0);
    (void)curve.curveTo(allocator, 0, 10, 10, 10, 10, 0);
    (void)curve.closePath(allocator);
    Path moved;
    ASSERT_TRUE(insetPath(allocator, curve, 1, moved));
    EXPECT_GT(moved.nodes.length, 4u);
    moved.deinit(allocator);
    curve.deinit(allocator);

    for (long failAt = 1; failAt <= 12; ++failAt) {
        TestingAllocator failing(failAt);
        Path shape;
        square(shape, allocator, false);
        Canvas canvas({0, PixelFormat::alpha8}, 12, 12);
        SpriteCanvas sprite{canvas.surface, &failing};
        StrokeOptions options;
        (void)strokeInside(&sprite, &shape, &options);
        EXPECT_EQ(failing.liveBlocks(), 0u) << failAt;
        EXPECT_EQ(failing.mismatches(), 0);
        shape.deinit(allocator);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

}  // namespace
}  // namespace vessa::raster
