/*
 * Tests fillPath from end to end: the checks that must fail before any pixel is written, aliased
 * fills under both fill rules, anti-aliased coverage in several modes and pixel formats, unbounded
 * operators that clear outside the shape, and an out-of-memory result at each allocation. Each
 * test builds paths with PathHolder or addContour, fills a fresh Canvas, and compares
 * canvas.rows() strings or single canvas.at values. The fill helper passes a Path to fillPath as a
 * node pointer and a count, and aliasedFill builds options with anti-aliasing off.
 */
#include "raster/fill.h"

#include <gtest/gtest.h>

#include <cmath>

#include "raster/painter.h"
#include "raster/raster_test_support.h"
#include "raster/span_painter.h"

namespace vessa::raster {
namespace {

using testing_support::PathHolder;
using testing_support::kOpaque;

using testing_support::Canvas;
using testing_support::Contour;



// Takes the node array and length from the path and the allocator from the canvas, so each test
// only states the options and the pattern.
Result<> fill(Canvas& canvas, const Path& path, FillOptions options = {}, const Pattern& pattern = kOpaque) {
    return fillPath(canvas.allocator, canvas.surface, pattern, path.nodes.items(), path.nodes.length(), options);
}

// With anti-aliasing off, coverage is all or nothing, so the expected row strings show only whole
// pixels; the operator defaults to src_over.
FillOptions aliasedFill(CompositeOperator op = CompositeOperator::src_over) {
    FillOptions o;
    o.antiAliasing = AntiAliasMode::none;
    o.op = op;
    return o;
}

// Every case must fail with its own error and leave all pixels at the starting value 7, which
// shows that checking finishes before painting starts.
TEST(FillTest, ChecksComeBeforeAnyPixel) {
    using Tag = PathNode::Tag;
    const PathNode move{{1, 1}, {}, {}, Tag::move_to}, line{{5, 1}, {}, {}, Tag::line_to},
        line2{{5, 5}, {}, {}, Tag::line_to}, close{{}, {}, {}, Tag::close_path};
    struct Case {
        std::vector<PathNode> nodes;
        Pattern pattern;
        Error error;
    };
    // The cases, in order: a pattern pixel rejected as not premultiplied; a first sub-path left
    // open when a second move_to starts; a last sub-path with no close; a line_to with no move_to
    // before it; and a list that starts with close_path.
    const Case cases[] = {
        {{move, line, line2, close}, Pattern::ofPixel({0x80FF0000, PixelFormat::rgba32}), Error::PixelSourceNotPreMultiplied},
        {{move, line, line2, move, line, line2, close}, kOpaque, Error::PathNotClosed},
        {{move, line, line2}, kOpaque, Error::PathNotClosed},
        {{line, line2, close}, kOpaque, Error::InvalidState},
        {{close, line2, line, close}, kOpaque, Error::InvalidState},
    };
    for (const auto& c : cases) {
        // A new alpha8 canvas is filled with 7 for each case, so pixels changed by an earlier case
        // cannot hide a write.
        Canvas canvas({7, PixelFormat::alpha8}, 8, 8);
        auto result = fillPath(canvas.allocator, canvas.surface, c.pattern, c.nodes.data(), c.nodes.size(), aliasedFill());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(canvas.at(x, y), 7u);
    }
    // Accepted: alpha 0 pixels are not checked; a closed sub-path may be
    // followed by another; an empty list paints nothing.
    Canvas canvas({0, PixelFormat::rgba32}, 8, 8);
    // The trailing lone move_to starts a sub-path that has no segments, and it must not count as
    // an unclosed sub-path.
    const std::vector<PathNode> twoClosed{move, line, line2, close, move, line, line2, close, move};
    EXPECT_TRUE(fillPath(canvas.allocator, canvas.surface, Pattern::ofPixel({0x00FF0000, PixelFormat::rgba32}),
                         twoClosed.data(), twoClosed.size(), aliasedFill()));
    // A null node pointer with a count of 0 succeeds and paints nothing.
    EXPECT_TRUE(fillPath(canvas.allocator, canvas.surface, kOpaque, nullptr, 0, aliasedFill()));
}

TEST(FillTest, AliasedShapes) {
    struct Case {
        const char* name;
        std::vector<Contour> contours;
        FillRule rule;
        const char* expected;
    };
    // In the expected strings each row ends with a newline, 'f' marks a fully painted pixel and
    // '.' an untouched one. The collinear contour has no area, so nothing is painted. The two
    // overlapping squares wind the same way, so the overlap is left empty under even_odd and
    // filled under non_zero.
    const Case cases[] = {
        {"rectangle", {{{1, 1}, {4, 1}, {4, 3}, {1, 3}}}, FillRule::non_zero,
         "......\n.fff..\n.fff..\n......\n"},
        {"collinear", {{{0, 0}, {2, 2}, {5, 5}}}, FillRule::non_zero, "......\n......\n......\n......\n"},
        {"triangle", {{{0, 0}, {6, 0}, {0, 4}}}, FillRule::non_zero, "fffff.\nffff..\nff....\nf.....\n"},
        {"overlap even-odd", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{2, 1}, {6, 1}, {6, 3}, {2, 3}}}, FillRule::even_odd,
         "ffff..\nff..ff\nff..ff\nffff..\n"},
        {"overlap non-zero", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{2, 1}, {6, 1}, {6, 3}, {2, 3}}}, FillRule::non_zero,
         "ffff..\nffffff\nffffff\nffff..\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh PathHolder for each case keeps contours from earlier cases out of the path.
        PathHolder h;
        for (const auto& contour : c.contours) testing_support::addContour(h.path, contour);
        Canvas canvas({0, PixelFormat::alpha8}, 6, 4);
        FillOptions options = aliasedFill();
        options.fillRule = c.rule;
        ASSERT_TRUE(fill(canvas, h.path, options));
        EXPECT_EQ(canvas.rows(), c.expected);
    }
}

// The closed sub-path runs from (1, 1) to (4, 3) and back along the same line, so its winding
// contributions cancel and the full-canvas rectangle under it stays filled in every mode.
TEST(FillTest, ASingleSegmentSubPathCancelsItself) {
    PathHolder h;
    h.rect(0, 0, 6, 4);
    (void)h.path.moveTo(1, 1);
    (void)h.path.lineTo(4, 3);
    (void)h.path.closePath();
    for (AntiAliasMode mode : {AntiAliasMode::none, AntiAliasMode::default_, AntiAliasMode::supersample}) {
        Canvas canvas({0, PixelFormat::alpha8}, 6, 4);
        FillOptions options;
        options.antiAliasing = mode;
        ASSERT_TRUE(fill(canvas, h.path, options));
        EXPECT_EQ(canvas.rows(), "ffffff\nffffff\nffffff\nffffff\n") << int(mode);
    }
}

// With dst_in, pixels covered by the two spans keep their 0x80 value and every other pixel,
// including the gap between the spans and the third row, is cleared.
TEST(FillTest, UnboundedOperatorsClearOutsideTheShape) {
    // Two separate spans on a row with dst_in: both kept, the rest cleared.
    PathHolder h;
    h.rect(1, 0, 3, 2).rect(4, 0, 6, 2);
    for (AntiAliasMode mode : {AntiAliasMode::none, AntiAliasMode::default_, AntiAliasMode::supersample}) {
        SCOPED_TRACE(int(mode));
        Canvas canvas({0x80, PixelFormat::alpha8}, 8, 3);
        FillOptions options;
        options.antiAliasing = mode;
        options.op = CompositeOperator::dst_in;
        ASSERT_TRUE(fill(canvas, h.path, options));
        EXPECT_EQ(canvas.rows(), ".88.88..\n.88.88..\n........\n");
    }
    // Bounded operators keep everything outside.
    Canvas canvas({0x80, PixelFormat::alpha8}, 8, 3);
    // src with an opaque paint sets the covered pixels to full and leaves every pixel outside the
    // shape at 0x80.
    ASSERT_TRUE(fill(canvas, h.path, aliasedFill(CompositeOperator::src)));
    EXPECT_EQ(canvas.rows(), "8ff8ff88\n8ff8ff88\n88888888\n");
}

TEST(FillTest, SpanPaintersWriteDirectlyOrThroughTheCompositor) {
    Canvas canvas({0, PixelFormat::alpha8}, 4, 1);
    // Coverage 128 of an opaque paint over a zero alpha8 pixel gives 128 in both pixels of the
    // span; x = 2 lies past the span and stays 0.
    paintSpanCoverage(CompositeOperator::src_over, canvas.surface, kOpaque, 0, 0, 2, false, 128);
    EXPECT_EQ(canvas.at(0, 0), 128u);
    EXPECT_EQ(canvas.at(1, 0), 128u);
    EXPECT_EQ(canvas.at(2, 0), 0u);
    // clear drives pixel 0 to 0 even at coverage 1.
    paintSpanCoverage(CompositeOperator::clear, canvas.surface, kOpaque, 0, 0, 1, false, 1);
    EXPECT_EQ(canvas.at(0, 0), 0u);

    // The rgba32 pattern pixel is written in the bgra32 layout of the surface, as the expected
    // value at x = 1 shows; x = 3 lies outside the span.
    Canvas colour({0xFF102030, PixelFormat::bgra32}, 4, 1);
    const Pattern red = Pattern::ofPixel({0xFF0000FF, PixelFormat::rgba32});
    paintSpan(CompositeOperator::src_over, colour.surface, red, 1, 0, 2, false);
    EXPECT_EQ(colour.at(1, 0), 0xFFFF0000u);
    EXPECT_EQ(colour.at(3, 0), 0xFF102030u);
    // A translucent paint goes through the compositor.
    const Pattern half = Pattern::ofPixel({0x80000080, PixelFormat::rgba32});
    paintSpanCoverage(CompositeOperator::src_over, colour.surface, half, 3, 0, 1, false, 255);
    // src_over scales each destination channel by 127/255 and adds the premultiplied source. Red:
    // 0x80 + 0x10·127/255 = 128 + 7 = 135. Green: 0x20·127/255 = 15. Alpha stays 0xFF.
    EXPECT_EQ(colour.at(3, 0), (0xFFu << 24) | ((0x80u + 0x10 * 127 / 255) << 16) | ((0x20u * 127 / 255) << 8) | (0x30u * 127 / 255));
    // Outside the surface nothing happens.
    paintSpanCoverage(CompositeOperator::src, colour.surface, red, 4, 0, 1, false, 100);
    paintSpan(CompositeOperator::src_over, colour.surface, half, -1, 0, 1, false);
}

// Fills with the default anti-aliasing, where the case comments give the number of sub-samples set
// out of 16. The results fit ⌊count·255/16⌋: 8 gives 127, 12 gives 191 and 16 gives 255.
TEST(FillTest, CoverageCountsBecomeCoverageBytes) {
    struct Case {
        Contour contour;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}, 127},            // half of every sub-row: count 8
        {{{0, 0}, {1, 0}, {1, 0.75}, {0, 0.75}}, 191},          // three of four sub-rows: count 12
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 255},                // all 16
        {{{0.3, 0}, {0.32, 0}, {0.32, 1}, {0.3, 1}}, 0},        // a sliver rounding to nothing
    };
    for (const auto& c : cases) {
        PathHolder h;
        testing_support::addContour(h.path, c.contour);
        Canvas canvas({0, PixelFormat::alpha8}, 2, 2);
        ASSERT_TRUE(fill(canvas, h.path));
        EXPECT_EQ(canvas.at(0, 0), c.expected);
        // The neighbouring pixel must stay 0, so coverage does not spill past the shape.
        EXPECT_EQ(canvas.at(1, 0), 0u);
    }
    // The exact rectangle (1, 1)-(3, 3) fills four whole pixels.
    PathHolder h;
    // A rectangle on pixel boundaries must give only full pixels and no partial edges in every
    // anti-aliased mode.
    h.rect(1, 1, 3, 3);
    for (AntiAliasMode mode : {AntiAliasMode::default_, AntiAliasMode::coverage, AntiAliasMode::supersample}) {
        Canvas canvas({0, PixelFormat::alpha8}, 4, 4);
        FillOptions options;
        options.antiAliasing = mode;
        ASSERT_TRUE(fill(canvas, h.path, options));
        EXPECT_EQ(canvas.rows(), "....\n.ff.\n.ff.\n....\n") << int(mode);
    }
}

TEST(FillTest, SupersampledMaskInPackedFormats) {
    // 12 of 16 sub-pixels on alpha2: mask value ⌊12·3/16⌋ = 2.
    PathHolder h;
    testing_support::addContour(h.path, {{0, 0}, {1, 0}, {1, 0.75}, {0, 0.75}});
    Canvas canvas({0, PixelFormat::alpha2}, 3, 2);
    FillOptions options;
    options.antiAliasing = AntiAliasMode::supersample;
    ASSERT_TRUE(fill(canvas, h.path, options));
    EXPECT_EQ(canvas.at(0, 0), 2u);
    // Only pixel (0, 0) is covered.
    EXPECT_EQ(canvas.at(1, 0), 0u);
    // On alpha1 every mode paints like the aliased one.
    PathHolder tri;
    // The triangle's corners are not whole numbers, so its edges cross pixels part way. On alpha1
    // every mode must still match the aliased fill exactly.
    testing_support::addContour(tri.path, {{0.2, 0.1}, {7.7, 2.3}, {2.4, 5.9}});
    Canvas plain({0, PixelFormat::alpha1}, 8, 6);
    ASSERT_TRUE(fill(plain, tri.path, aliasedFill()));
    for (AntiAliasMode mode : {AntiAliasMode::default_, AntiAliasMode::supersample}) {
        Canvas other({0, PixelFormat::alpha1}, 8, 6);
        // The options are reused from the alpha2 case, and only the anti-aliasing mode changes.
        options.antiAliasing = mode;
        ASSERT_TRUE(fill(other, tri.path, options));
        EXPECT_EQ(other.rows(), plain.rows());
    }
}

// Fills of circles, stars (both rules) and clipped shapes against densely
// sampled reference coverage.
TEST(FillTest, AntiAliasedCoverageMatchesTheReference) {
    struct Case {
        const char* name;
        std::vector<Contour> contours;
        FillRule rule;
    };
    // The clipped triangle reaches past the 16 x 16 canvas on the left, top, right and bottom, so
    // the fill must clip on every side.
    const Case cases[] = {
        {"circle", {testing_support::circleContour(8.3, 7.6, 6.2)}, FillRule::non_zero},
        {"star non-zero", {testing_support::starContour(8, 8, 7.5)}, FillRule::non_zero},
        {"star even-odd", {testing_support::starContour(8, 8, 7.5)}, FillRule::even_odd},
        {"clipped", {{{-3, -2}, {20, 4.5}, {5.5, 22}}}, FillRule::non_zero},
    };
    for (const auto& c : cases) {
        for (AntiAliasMode mode : {AntiAliasMode::default_, AntiAliasMode::supersample}) {
            SCOPED_TRACE(::testing::Message() << c.name << " mode " << int(mode));
            PathHolder h;
            for (const auto& contour : c.contours) testing_support::addContour(h.path, contour);
            Canvas canvas({0, PixelFormat::alpha8}, 16, 16);
            FillOptions options;
            options.antiAliasing = mode;
            options.fillRule = c.rule;
            ASSERT_TRUE(fill(canvas, h.path, options));
            // The reference gives a coverage fraction for each pixel in row-major order, read at
            // index y·16 + x.
            const auto reference = testing_support::referenceCoverage(c.contours, c.rule, 16, 16);
            double total = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const double got = canvas.at(x, y) / 255.0, want = reference[std::size_t(y * 16 + x)];
                    // A 4 x 4 grid misses at most a few sixteenths at an edge.
                    EXPECT_NEAR(got, want, 0.2) << x << "," << y;
                    total += std::fabs(got - want);
                }
            // The mean absolute error over all 256 pixels must stay under 0.02, a much tighter
            // bound than the 0.2 allowed for each pixel.
            EXPECT_LT(total / 256, 0.02);
        }
    }
}

TEST(FillTest, AllocationFailureAtEveryStep) {
    for (AntiAliasMode mode : {AntiAliasMode::none, AntiAliasMode::default_, AntiAliasMode::supersample}) {
        PathHolder h;
        testing_support::addContour(h.path, testing_support::circleContour(8, 8, 6, 64));
        for (CompositeOperator op : {CompositeOperator::src_over, CompositeOperator::src_in}) {
            // Count the allocations of a successful fill first.
            long needed = 0;
            {
                Canvas canvas({0x40, PixelFormat::alpha8}, 16, 16);
                TestingAllocator counting;
                FillOptions options;
                options.antiAliasing = mode;
                options.op = op;
                // A TestingAllocator without a failure point counts how many allocations a
                // successful fill makes, and every block must be freed by the end.
                ASSERT_TRUE(fillPath(counting, canvas.surface, kOpaque, h.path.nodes.items(), h.path.nodes.length(), options));
                needed = counting.allocations();
                EXPECT_EQ(counting.liveBlocks(), 0u);
            }
            // Makes allocation number failAt fail, once for each allocation counted above; every
            // run must report OutOfMemory and free all it allocated.
            for (long failAt = 1; failAt <= needed; ++failAt) {
                SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " op " << int(op) << " fail " << failAt);
                Canvas canvas({0x40, PixelFormat::alpha8}, 16, 16);
                TestingAllocator failing(failAt);
                FillOptions options;
                options.antiAliasing = mode;
                options.op = op;
                auto result = fillPath(failing, canvas.surface, kOpaque, h.path.nodes.items(), h.path.nodes.length(), options);
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), Error::OutOfMemory);
                EXPECT_EQ(failing.liveBlocks(), 0u);
                EXPECT_EQ(failing.mismatches(), 0);
                // A bounded fill that failed has painted nothing.
                if (op == CompositeOperator::src_over) {
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x) ASSERT_EQ(canvas.at(x, y), 0x40u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace vessa::raster
