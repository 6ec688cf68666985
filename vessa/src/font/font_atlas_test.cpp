/*
 * Exercises FontAtlas through table-driven cases for reserve, empty, set, changedSince and grow,
 * then through a brute-force checker that replays random reservations, sets and growths and
 * re-verifies every invariant the header promises. FailingMemory counts allocations so one run can
 * learn how many a script makes, and later runs can make each of those allocations throw in turn.
 * Each test builds its own atlas, so no state crosses tests.
 */
#include "font/font_atlas.h"

#include <functional>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace vessa::font {
namespace {

// The error of a result, or Error::None when it holds a value.
template <typename Result>
Error errorOf(const Result& result) {
    return result.has_value() ? Error::None : result.error();
}

// Hands out heap memory and throws bad_alloc at the allocation the test names (counting from 1).
class FailingMemory final : public std::pmr::memory_resource {
  public:
    // Counts every request, including the one made to fail, so a counting run with failAt 0 gives
    // the number of allocations to replay.
    std::size_t allocations = 0;
    std::size_t failAt = 0;  // 0: never
    std::size_t live = 0;

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        // The pre-increment makes failAt 1 fail the very first allocation; a failed request never
        // raises `live`.
        if (++allocations == failAt) throw std::bad_alloc();
        ++live;
        return ::operator new(bytes, std::align_val_t(alignment));
    }
    void do_deallocate(void* block, std::size_t, std::size_t alignment) override {
        // `live` returns to 0 only when every block handed out has been given back.
        --live;
        ::operator delete(block, std::align_val_t(alignment));
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// Builds on the default heap resource; a failed init is reported through EXPECT_TRUE.
FontAtlas makeAtlas(std::uint32_t size, FontAtlas::Format format = FontAtlas::Format::grayscale) {
    auto atlas = FontAtlas::init(*std::pmr::new_delete_resource(), size, format);
    EXPECT_TRUE(atlas.has_value());
    return std::move(*atlas);
}

std::vector<AtlasNode> nodesOf(const FontAtlas& atlas) { return {atlas.nodes().begin(), atlas.nodes().end()}; }

// Every format gets size × size × bytesPerPixel bytes; the single node is 512 − 2 = 510 wide
// because columns 0 and 511 are border.
TEST(FontAtlas, InitClearsAndHasOneNode) {
    for (auto format : {FontAtlas::Format::grayscale, FontAtlas::Format::rgb, FontAtlas::Format::bgra}) {
        FontAtlas atlas = makeAtlas(512, format);
        EXPECT_EQ(atlas.data().size(), 512u * 512u * FontAtlas::bytesPerPixel(format));
        EXPECT_TRUE(std::all_of(atlas.data().begin(), atlas.data().end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(nodesOf(atlas), (std::vector<AtlasNode>{{1, 1, 510}}));
        EXPECT_EQ(atlas.modified(), 1u);
        EXPECT_EQ(atlas.resized(), 0u);
    }
}

// An atlas counts as empty while every node is still on row 1. A 0 × 0 reserve and an empty growth
// leave it so, while in the 32-pixel atlas a 30-wide row (32 − 2) raises the whole skyline to row
// 2.
TEST(FontAtlas, EmptyUntilARectangleIsPlaced) {
    struct Case {
        const char* name;
        std::function<void(FontAtlas&)> change;
        bool empty;
    };
    const Case cases[] = {
        {"fresh", [](FontAtlas&) {}, true},
        {"zero-size reserve", [](FontAtlas& a) { ASSERT_TRUE(a.reserve(0, 0).has_value()); }, true},
        {"grown with nothing in it", [](FontAtlas& a) { ASSERT_TRUE(a.grow(64).has_value()); }, true},
        {"one glyph", [](FontAtlas& a) { ASSERT_TRUE(a.reserve(2, 3).has_value()); }, false},
        {"one glyph, then grown",
         [](FontAtlas& a) {
             ASSERT_TRUE(a.reserve(1, 1).has_value());
             ASSERT_TRUE(a.grow(64).has_value());
         },
         false},
        {"a full-width row", [](FontAtlas& a) { ASSERT_TRUE(a.reserve(30, 1).has_value()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontAtlas atlas = makeAtlas(32);
        c.change(atlas);
        EXPECT_EQ(atlas.empty(), c.empty);
    }
}

TEST(FontAtlas, ReserveCases) {
    struct Step {
        std::uint32_t width, height;
        AtlasRegion region;  // expected; {0,0,0,0} with full = true means AtlasFull
        bool full = false;
    };
    struct Case {
        std::string name;
        std::uint32_t size;
        std::vector<Step> steps;
        std::vector<AtlasNode> nodes;  // the skyline after the last step
    };
    // Worked example, "second lands beside it": the first 10 × 20 rectangle leaves {1,21,10}
    // {11,1,500}, and the second raises {11,1,10} to row 21, which then merges with its left
    // neighbour into {1,21,20}. In the 16-pixel case, two 14-high columns fill rows 1 to 14 and
    // merge into {1,15,14}, so a 1 × 1 rectangle would end at row 16, past the last usable row 14,
    // and is refused.
    const Case cases[] = {
        {"first reservation at the corner inside the border", 512, {{10, 20, {1, 1, 10, 20}}},
         {{1, 21, 10}, {11, 1, 500}}},
        {"second lands beside it and equal nodes merge", 512, {{10, 20, {1, 1, 10, 20}}, {10, 20, {11, 1, 10, 20}}},
         {{1, 21, 20}, {21, 1, 490}}},
        {"width 510 fits", 512, {{510, 5, {1, 1, 510, 5}}}, {{1, 6, 510}}},
        {"width 511 does not", 512, {{511, 5, {}, true}}, {{1, 1, 510}}},
        {"height 511 does not", 512, {{5, 511, {}, true}}, {{1, 1, 510}}},
        {"0 x 0 changes nothing", 512, {{0, 0, {0, 0, 0, 0}}}, {{1, 1, 510}}},
        {"a full-height column then the rest", 16, {{4, 14, {1, 1, 4, 14}}, {10, 14, {5, 1, 10, 14}}, {1, 1, {}, true}},
         {{1, 15, 14}}},
        // Nodes {1,11,4} {5,3,4} {9,11,4} {13,3,2}: 2 x 2 at x 5 and at x 13 both end at row 5; the narrower wins.
        {"narrower node wins a tie", 16,
         {{4, 10, {1, 1, 4, 10}}, {4, 2, {5, 1, 4, 2}}, {4, 10, {9, 1, 4, 10}}, {2, 2, {13, 1, 2, 2}},
          {2, 2, {13, 3, 2, 2}}},
         {{1, 11, 4}, {5, 3, 4}, {9, 11, 4}, {13, 5, 2}}},
        // Nodes {1,3,4} {5,11,4} {9,3,4} {13,11,6}: 2 x 2 at x 1 and at x 9 both end at row 5 on nodes of width 4.
        {"the left node wins between equal widths", 20,
         {{4, 2, {1, 1, 4, 2}}, {4, 10, {5, 1, 4, 10}}, {4, 2, {9, 1, 4, 2}}, {6, 10, {13, 1, 6, 10}},
          {2, 2, {1, 3, 2, 2}}},
         {{1, 5, 2}, {3, 3, 2}, {5, 11, 4}, {9, 3, 4}, {13, 11, 6}}},
        // Nodes {1,9,2} {3,3,6} {9,1,6}: a 7-wide rectangle at x 3 spans the nodes at rows 3 and 1 and rests on row 3.
        {"a wide rectangle rests on the highest node it spans", 16,
         {{2, 8, {1, 1, 2, 8}}, {6, 2, {3, 1, 6, 2}}, {7, 1, {3, 3, 7, 1}}},
         {{1, 9, 2}, {3, 4, 7}, {10, 1, 5}}},
    };
    for (const Case& c : cases) {
        FontAtlas atlas = makeAtlas(c.size);
        for (const Step& step : c.steps) {
            const auto region = atlas.reserve(step.width, step.height);
            // A step that expects AtlasFull checks only the error; the skyline check after the
            // last step shows that nothing changed.
            if (step.full) {
                EXPECT_EQ(errorOf(region), Error::AtlasFull) << c.name;
            } else {
                // The sentinel {9,9,9,9} turns an unexpected error into a visible mismatch instead
                // of an access to an empty result.
                EXPECT_EQ(region.value_or(AtlasRegion{9, 9, 9, 9}), step.region)
                    << c.name << " " << step.width << "x" << step.height;
            }
        }
        EXPECT_EQ(nodesOf(atlas), c.nodes) << c.name;
    }
}

TEST(FontAtlas, SetCopiesRowsAndCountsTheChange) {
    // The first 2 × 2 rectangle lands at (1, 1) inside the border, with 4 bytes per bgra pixel.
    FontAtlas atlas = makeAtlas(8, FontAtlas::Format::bgra);
    const auto region = atlas.reserve(2, 2);
    ASSERT_TRUE(region.has_value());
    std::vector<std::uint8_t> pixels(2 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i + 1);
    atlas.set(*region, pixels);
    // The clear leaves the counter at 1, so one set brings it to 2.
    EXPECT_EQ(atlas.modified(), 2u);
    const auto data = atlas.data();
    // One row is 8 pixels × 4 bytes = 32 bytes. Column 1 starts 4 bytes into a row, so the
    // region's two rows occupy bytes 36–43 and 68–75.
    const std::size_t row = 8 * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + row + 4, data.begin() + row + 12),
              std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 8));
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 2 * row + 4, data.begin() + 2 * row + 12),
              std::vector<std::uint8_t>(pixels.begin() + 8, pixels.end()));
    // Exactly the 16 bytes copied are non-zero, so nothing was written outside the region.
    EXPECT_EQ(std::count_if(data.begin(), data.end(), [](std::uint8_t b) { return b != 0; }), 16);
}

// What changed since a reader's counter: the rectangles set after it (none for the latest), the whole atlas
// for a counter from before the clear or older than the changes remembered; growing adds none.
TEST(FontAtlas, ChangedSinceCoversTheRectanglesSetAfterACounter) {
    FontAtlas atlas = makeAtlas(64);
    // Counter 0 predates the clear, which set the counter to 1, so the whole atlas is reported.
    EXPECT_EQ(atlas.changedSince(0), (AtlasRegion{0, 0, 64, 64})) << "before the clear";
    const std::uint64_t cleared = atlas.modified();
    // Asking from the latest counter gives the all-zero region.
    EXPECT_EQ(atlas.changedSince(cleared), AtlasRegion{});

    const auto place = [&](std::uint32_t width, std::uint32_t height) {
        const auto region = atlas.reserve(width, height);
        EXPECT_TRUE(region.has_value());
        // Grayscale takes one byte per pixel, so width × height bytes of 1 fill the region.
        atlas.set(*region, std::vector<std::uint8_t>(std::size_t{width} * height, 1));
        return *region;
    };
    const AtlasRegion first = place(4, 3);
    const std::uint64_t afterFirst = atlas.modified();
    const AtlasRegion second = place(2, 5);
    EXPECT_EQ(atlas.changedSince(afterFirst), second);
    // From the clear, the result is the bounding box of both rectangles: the smallest x and y, and
    // the largest right and bottom edges minus them.
    EXPECT_EQ(atlas.changedSince(cleared),
              (AtlasRegion{std::min(first.x, second.x), std::min(first.y, second.y),
                           std::max(first.x + first.width, second.x + second.width) - std::min(first.x, second.x),
                           std::max(first.y + first.height, second.y + second.height) -
                               std::min(first.y, second.y)}));
    const std::uint64_t beforeGrowth = atlas.modified();
    ASSERT_TRUE(atlas.grow(128).has_value());
    // Growth adds no change even though the pixel buffer moved, since the new pixels are zero.
    EXPECT_EQ(atlas.changedSince(beforeGrowth), AtlasRegion{});
    // Changes recorded before growth are still remembered afterwards.
    EXPECT_EQ(atlas.changedSince(afterFirst), second);

    // More changes than remembered: an old counter gets the whole atlas, a recent one its changes.
    for (int i = 0; i < 70; ++i) place(1, 1);
    const std::uint64_t recent = atlas.modified();
    const AtlasRegion last = place(3, 1);
    // Since afterFirst there are 1 + 70 + 1 = 72 sets, more than the 64 remembered, so the reader
    // must take the whole grown 128 × 128 atlas.
    EXPECT_EQ(atlas.changedSince(afterFirst), (AtlasRegion{0, 0, 128, 128}));
    // A counter within the remembered window still gets just the one rectangle set after it.
    EXPECT_EQ(atlas.changedSince(recent), last);
}

TEST(FontAtlas, GrowKeepsEveryPixelInPlace) {
    FontAtlas atlas = makeAtlas(512);
    // Fill rows 1 to 510 across columns 1 to 510.
    std::vector<std::uint8_t> pixels(510 * 510);
    // Values 1 to 251 keep every byte non-zero, and because 510 is not a multiple of 251 the
    // pattern shifts from row to row, so a misplaced row would not match.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 251 + 1);
    // 510 × 510 covers every column and row inside the 512 border.
    const auto region = atlas.reserve(510, 510);
    ASSERT_TRUE(region.has_value());
    atlas.set(*region, pixels);
    const std::vector<std::uint8_t> before(atlas.data().begin(), atlas.data().end());
    const auto modified = atlas.modified();

    ASSERT_TRUE(atlas.grow(1024).has_value());
    EXPECT_EQ(atlas.size(), 1024u);
    EXPECT_EQ(atlas.resized(), 1u);
    EXPECT_GT(atlas.modified(), modified);
    // The new node starts at the old right border column 511 and runs to 1022 (size − 2): 1022 −
    // 511 + 1 = 512 columns.
    EXPECT_EQ(atlas.nodes().back(), (AtlasNode{511, 1, 512}));
    const auto after = atlas.data();
    for (std::size_t y = 0; y < 1024; ++y) {
        for (std::size_t x = 0; x < 1024; ++x) {
            // Old pixels must sit at the same (x, y) under the new 1024-pixel row stride;
            // everything else, including the old border, stays zero.
            const std::uint8_t expected = y < 512 && x < 512 ? before[y * 512 + x] : 0;
            ASSERT_EQ(after[y * 1024 + x], expected) << x << "," << y;
        }
    }
    // The new columns take glyphs; the old right border column is usable now.
    EXPECT_EQ(atlas.reserve(512, 10).value_or(AtlasRegion{}), (AtlasRegion{511, 1, 512, 10}));
}

TEST(FontAtlas, GrowToTheSameSizeChangesNothing) {
    FontAtlas atlas = makeAtlas(64);
    ASSERT_TRUE(atlas.grow(64).has_value());
    // A same-size grow bumps neither counter.
    EXPECT_EQ(atlas.modified(), 1u);
    EXPECT_EQ(atlas.resized(), 0u);
    EXPECT_EQ(nodesOf(atlas), (std::vector<AtlasNode>{{1, 1, 62}}));
    // Shrinking would cut rectangles off; it is refused.
    EXPECT_EQ(errorOf(atlas.grow(32)), Error::InvalidArgument);
    EXPECT_EQ(atlas.size(), 64u);
}

// Checks the atlas against a brute-force record of every rectangle handed out.
class AtlasChecker {
  public:
    explicit AtlasChecker(const FontAtlas& atlas) : atlas_(atlas) {}

    // Only a 0 × 0 result is skipped; a region with one zero side is recorded but marks no pixel.
    void reserved(const AtlasRegion& region) {
        if (region.width != 0 || region.height != 0) regions_.push_back(region);
    }

    void check(const std::string& step) {
        const std::uint32_t size = atlas_.size();
        const auto nodes = atlas_.nodes();
        // Nodes: ordered, contiguous, covering 1 to size − 2.
        ASSERT_FALSE(nodes.empty()) << step;
        EXPECT_EQ(nodes.front().x, 1u) << step;
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
            EXPECT_EQ(nodes[i].x + nodes[i].width, nodes[i + 1].x) << step << " node " << i;
        }
        // The last node must end at size − 1, so the nodes cover columns up to size − 2.
        EXPECT_EQ(nodes.back().x + nodes.back().width, size - 1) << step;

        // Regions: inside the border and disjoint; each sits below its columns' skyline.
        std::vector<std::uint8_t> owned(std::size_t{size} * size, 0);
        for (const AtlasRegion& region : regions_) {
            ASSERT_GE(region.x, 1u) << step;
            ASSERT_GE(region.y, 1u) << step;
            ASSERT_LE(region.x + region.width, size - 1) << step;
            ASSERT_LE(region.y + region.height, size - 1) << step;
            for (std::uint32_t y = region.y; y < region.y + region.height; ++y) {
                for (std::uint32_t x = region.x; x < region.x + region.width; ++x) {
                    ASSERT_EQ(owned[std::size_t{y} * size + x], 0) << step << " overlap at " << x << "," << y;
                    owned[std::size_t{y} * size + x] = 1;
                }
            }
        }
        // For each node's columns, every pixel from the node's y down to the row before the bottom
        // border must be unowned; a region there would lie below the skyline.
        for (const AtlasNode& node : nodes) {
            for (std::uint32_t x = node.x; x < node.x + node.width; ++x) {
                for (std::uint32_t y = node.y; y + 1 < size; ++y) {
                    ASSERT_EQ(owned[std::size_t{y} * size + x], 0) << step << " region below the skyline at " << x;
                }
            }
        }

        // Pixels outside regions are zero.
        const std::uint32_t depth = FontAtlas::bytesPerPixel(atlas_.format());
        const auto data = atlas_.data();
        // `owned` is indexed by pixel, and the data by pixel × depth bytes.
        for (std::size_t pixel = 0; pixel < owned.size(); ++pixel) {
            if (owned[pixel] != 0) continue;
            for (std::uint32_t b = 0; b < depth; ++b) ASSERT_EQ(data[pixel * depth + b], 0) << step;
        }

        // Counters only grow.
        EXPECT_GE(atlas_.modified(), modified_) << step;
        EXPECT_GE(atlas_.resized(), resized_) << step;
        // Kept for the next check, so each call compares against the previous one.
        modified_ = atlas_.modified();
        resized_ = atlas_.resized();
    }

    // Called only after a reservation: a growth may append a node on the same row as its
    // neighbour, and the header promises merged nodes only after reserve.
    void checkMerged(const std::string& step) {
        const auto nodes = atlas_.nodes();
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) EXPECT_NE(nodes[i].y, nodes[i + 1].y) << step;
    }

  private:
    const FontAtlas& atlas_;
    std::vector<AtlasRegion> regions_;
    std::uint64_t modified_ = 0;
    std::uint64_t resized_ = 0;
};

TEST(FontAtlas, RandomReservesSetsAndGrowsKeepTheInvariants) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        FontAtlas atlas = makeAtlas(32);
        AtlasChecker checker(atlas);
        checker.check("init");
        for (int step = 0; step < 220; ++step) {
            const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            // Sizes 0 to 11 include zero-area and one-zero-side requests.
            const std::uint32_t width = random() % 12;
            const std::uint32_t height = random() % 12;
            auto region = atlas.reserve(width, height);
            // On AtlasFull the atlas is doubled and the reserve retried once, with growth capped
            // so that 32 becomes at most 256.
            if (!region && region.error() == Error::AtlasFull && atlas.size() < 256) {
                ASSERT_TRUE(atlas.grow(atlas.size() * 2).has_value());
                checker.check(name + " grow");
                region = atlas.reserve(width, height);
            }
            // A remaining failure must be AtlasFull, either at the cap or when even the doubled
            // atlas had no room.
            if (!region) {
                ASSERT_EQ(region.error(), Error::AtlasFull) << name;
                checker.check(name + " full");
                continue;
            }
            EXPECT_EQ(region->width, width);
            EXPECT_EQ(region->height, height);
            checker.reserved(*region);
            checker.checkMerged(name);
            // Fill the region with non-zero pixels: any pixel written outside it shows in the check.
            std::vector<std::uint8_t> pixels(std::size_t{width} * height, static_cast<std::uint8_t>(step % 255 + 1));
            atlas.set(*region, pixels);
            checker.check(name);
        }
    }
}

// The state an allocation failure must leave untouched.
struct Snapshot {
    std::vector<AtlasNode> nodes;
    std::vector<std::uint8_t> data;
    std::uint32_t size;
    std::uint64_t modified, resized;

    // Copies the nodes and pixels, so later changes to the atlas cannot alter the snapshot.
    explicit Snapshot(const FontAtlas& atlas)
        : nodes(nodesOf(atlas)),
          data(atlas.data().begin(), atlas.data().end()),
          size(atlas.size()),
          modified(atlas.modified()),
          resized(atlas.resized()) {}
    bool operator==(const Snapshot&) const = default;
};

TEST(FontAtlas, AnAllocationFailureLeavesTheAtlasUnchanged) {
    // A script that needs the node list to grow past its first 64 entries and the pixels to grow twice.
    auto run = [](FailingMemory& memory) -> std::size_t {
        // A failure at allocation 1 or 2 hits init itself, which must report OutOfMemory; then
        // there is no atlas to script.
        auto atlas = FontAtlas::init(memory, 64, FontAtlas::Format::grayscale);
        if (!atlas) {
            EXPECT_EQ(atlas.error(), Error::OutOfMemory);
            return 0;
        }
        std::size_t failures = 0;
        std::uint32_t height = 1;
        for (int step = 0; step < 160; ++step) {
            const Snapshot before(*atlas);
            // Growths at steps 40 and 100 take the atlas from 64 to 128 to 256, which needs two
            // new pixel buffers.
            if (step == 40 || step == 100) {
                if (!atlas->grow(atlas->size() * 2)) {
                    EXPECT_TRUE(Snapshot(*atlas) == before) << "grow at step " << step;
                    ++failures;
                }
                continue;
            }
            // Staircases of 1-pixel columns of different heights keep many nodes alive.
            height = height % 7 + 1;
            const auto region = atlas->reserve(1, height);
            if (!region) {
                // Every failure, AtlasFull included, must leave the snapshot unchanged; only
                // OutOfMemory counts as the injected failure.
                EXPECT_TRUE(Snapshot(*atlas) == before) << "reserve at step " << step;
                if (region.error() == Error::OutOfMemory) ++failures;
            }
        }
        return failures;
    };
    FailingMemory counting;
    // The run with failAt 0 makes nothing fail and only counts allocations.
    run(counting);
    const std::size_t total = counting.allocations;
    ASSERT_GE(total, 5u);  // init's two, the pixel buffers of two growths and node-list growth
    for (std::size_t failAt = 1; failAt <= total; ++failAt) {
        FailingMemory memory;
        memory.failAt = failAt;
        const std::size_t failures = run(memory);
        // Past init, the single injected bad_alloc must surface exactly once as OutOfMemory; later
        // allocations no longer fail because the counter has passed failAt.
        EXPECT_TRUE(failAt <= 2 || failures == 1) << "failure at allocation " << failAt;
        // After each run the atlas has been destroyed, and every block, including those made
        // before a failure, must have been freed.
        EXPECT_EQ(memory.live, 0u) << "failure at allocation " << failAt;
    }
}

}  // namespace
}  // namespace vessa::font
