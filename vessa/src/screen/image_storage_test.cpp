/*
 * Tests the image store: the eviction order and how eviction removes placements and their
 * children, setLimit, the deletion primitives, lookup by id or number, the shared generation
 * counter, and placement sizes. Most tests build a fresh screen with the test-support helpers,
 * fill its store, run one operation, and finish with EXPECT_IMAGES_SOUND. The size tests check
 * pixelSize and gridSize against 64-bit reference functions, on random values with overflow-prone
 * edges and on hand-worked common cases.
 */
#include "screen/image_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "os/log_capture.h"
#include "screen/image_test_support.h"

namespace vessa {
namespace {

using test_support::external;
using test_support::makeImageScreen;
using test_support::placeAt;
using test_support::placeOnParent;
using test_support::storeImage;

// One image of an eviction case: every image holds 100 bytes.
struct EvictImage {
    std::uint32_t id;
    // A placed image gets its own row, which puts it in a placed eviction class.
    bool placed;
    bool nFlag;
    // Overwrites the stored generation, which orders images within a class.
    std::uint64_t generation;
};

struct EvictCase {
    const char* name;
    std::vector<EvictImage> images;
    // Passed to evict as the byte goal.
    std::uint64_t bytes;
    std::optional<std::uint32_t> spare;
    // Expected return value of evict.
    bool result;
    // Image ids expected to remain.
    std::set<std::uint32_t> survivors;
    // Whether dirty is expected to be set and the generation to move.
    bool changed;
};

TEST(ImageStorageTest, EvictionFollowsClassGenerationAndId) {
    // Worked cases. Needing 150 bytes takes ids 1 and 2, freeing 200. In the spare case, id 1
    // would go first but is skipped, so placed id 2 goes. Asking 1000 of 200 deletes both and
    // still fails. A sole spared image gives no candidate, so nothing changes.
    const EvictCase cases[] = {
        {"unplaced goes before placed, whatever the age",
         {{1, true, false, 1}, {2, false, false, 9}},
         100,
         {},
         true,
         {1},
         true},
        {"n flag first among unplaced",
         {{1, false, false, 1}, {2, false, true, 5}},
         100,
         {},
         true,
         {1},
         true},
        {"n flag first among placed", {{1, true, false, 1}, {2, true, true, 5}}, 100, {}, true, {1}, true},
        {"unplaced without n flag before placed with it",
         {{1, true, true, 1}, {2, false, false, 5}},
         100,
         {},
         true,
         {1},
         true},
        {"older first", {{1, false, false, 5}, {2, false, false, 3}}, 100, {}, true, {1}, true},
        {"lower id on equal generations",
         {{7, false, false, 3}, {4, false, false, 3}},
         100,
         {},
         true,
         {7},
         true},
        {"as many as the bytes need",
         {{1, false, false, 1}, {2, false, false, 2}, {3, false, false, 3}},
         150,
         {},
         true,
         {3},
         true},
        {"a spared image is skipped", {{1, false, true, 1}, {2, true, false, 9}}, 100, 1, true, {1}, true},
        {"only the spared image: nothing changes", {{1, false, false, 1}}, 100, 1, false, {1}, false},
        {"a shortfall after deleting stays deleted",
         {{1, false, false, 1}, {2, true, false, 2}},
         1000,
         {},
         false,
         {},
         true},
        {"0 bytes changes nothing", {{1, false, false, 1}}, 0, {}, true, {1}, false},
        {"an empty store cannot free anything", {}, 1, {}, false, {}, false},
    };
    for (const EvictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh screen for each case keeps the cases independent.
        auto screen = makeImageScreen(PageMemory::system(), 10, 5);
        ImageStorage& storage = screen->images;
        std::uint32_t row = 0;
        for (const EvictImage& image : c.images) {
            storeImage(storage, image.id, 5, 5, 0, image.nFlag, 100).generation = image.generation;
            // The row advances per placed image so each placement has its own pin.
            if (image.placed) placeAt(*screen, external(image.id, 1), Point{PointTag::Active, 0, row++});
        }
        // Recording the generation and clearing dirty makes the checks below measure evict alone.
        const std::uint64_t generation = storage.generation;
        storage.dirty = false;

        EXPECT_EQ(storage.evict(screen->pages(), c.bytes, c.spare), c.result);

        std::set<std::uint32_t> survivors;
        for (const auto& [id, image] : storage.images) survivors.insert(id);
        EXPECT_EQ(survivors, c.survivors);
        EXPECT_EQ(storage.dirty, c.changed);
        EXPECT_EQ(storage.generation != generation, c.changed);
        EXPECT_IMAGES_SOUND(*screen);
    }
}

TEST(ImageStorageTest, EvictionTakesPlacementsAndTheirChildrenAlong) {
    auto screen = makeImageScreen(PageMemory::system(), 10, 5);
    ImageStorage& storage = screen->images;
    // Image 1 is older; both images end up placed, so age alone chooses image 1.
    storeImage(storage, 1).generation = 1;
    storeImage(storage, 2).generation = 2;
    const PlacementKey root = placeAt(*screen, external(1, 1), Point{PointTag::Active, 0, 0});
    const PlacementKey child = placeOnParent(*screen, external(2, 1), root);
    // A chain of three: root on image 1, then child and grandchild on image 2. other hangs on
    // image 2 directly.
    placeOnParent(*screen, external(2, 2), child);
    const PlacementKey other = placeAt(*screen, external(2, 3), Point{PointTag::Active, 0, 1});
    LogCapture log;

    // One byte needs one image. Removing the root orphans the child and then the grandchild,
    // leaving only other, and image 2 survives.
    EXPECT_TRUE(storage.evict(screen->pages(), 1, std::nullopt));

    EXPECT_FALSE(storage.images.contains(1));
    EXPECT_EQ(storage.placements.size(), 1u);
    EXPECT_TRUE(storage.placements.contains(other));
    // The exact log shows that only one image was evicted, at the 400 bytes storeImage gives by
    // default.
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{{LogLevel::Info, "kitty_gfx", "evicting image id=1 bytes=400"}}));
    EXPECT_IMAGES_SOUND(*screen);
}

TEST(ImageStorageTest, SetLimit) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::set<std::uint32_t> survivors;
        std::vector<LogEntry> log;
    };
    // Three unplaced images of 400 bytes, oldest first.
    const Case cases[] = {
        {"above the total", 5000, {1, 2, 3}, {}},
        {"at the total", 1200, {1, 2, 3}, {}},
        {"below the total",
         900,
         {2, 3},
         {{LogLevel::Info, "kitty_gfx", "evicting images to lower limit, evicting=300"},
          {LogLevel::Info, "kitty_gfx", "evicting image id=1 bytes=400"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeImageScreen(PageMemory::system(), 10, 5);
        for (std::uint32_t id = 1; id <= 3; ++id) storeImage(screen->images, id);
        LogCapture log;
        screen->images.setLimit(screen->pages(), c.limit);
        std::set<std::uint32_t> survivors;
        for (const auto& [id, image] : screen->images.images) survivors.insert(id);
        EXPECT_EQ(survivors, c.survivors);
        EXPECT_EQ(screen->images.totalLimit, c.limit);
        EXPECT_EQ(log.entries(), c.log);
        EXPECT_IMAGES_SOUND(*screen);
    }
}

TEST(ImageStorageTest, SetLimitZeroEmptiesAndKeepsTheMediumOptions) {
    auto screen = makeImageScreen(PageMemory::system(), 10, 5);
    ImageStorage& storage = screen->images;
    storage.mediumOptions = MediumOptions{"/tmp", true, true};
    storeImage(storage, 5);
    placeAt(*screen, external(5, 1), Point{PointTag::Active, 2, 2});
    storage.nextImageId = 7;
    storage.nextInternalPlacementId = 9;
    const std::uint64_t generation = storage.generation;

    // deinit and init reset the counters; the options, totalLimit of 0, dirty and the new
    // generation are set around init.
    storage.setLimit(screen->pages(), 0);

    EXPECT_TRUE(storage.images.empty());
    EXPECT_TRUE(storage.placements.empty());
    EXPECT_EQ(storage.totalBytes, 0u);
    EXPECT_EQ(storage.totalLimit, 0u);
    EXPECT_EQ(storage.nextImageId, ImageStorage::kFirstImplicitId);
    EXPECT_EQ(storage.nextInternalPlacementId, 0u);
    EXPECT_EQ(storage.mediumOptions, (MediumOptions{"/tmp", true, true}));
    EXPECT_TRUE(storage.dirty);
    EXPECT_GT(storage.generation, generation);
    EXPECT_IMAGES_SOUND(*screen);
}

TEST(ImageStorageTest, DeletionPrimitives) {
    auto screen = makeImageScreen(PageMemory::system(), 10, 5);
    ImageStorage& storage = screen->images;
    storeImage(storage, 1);
    storeImage(storage, 2);
    const PlacementKey root = placeAt(*screen, external(1, 1), Point{PointTag::Active, 0, 0});
    const PlacementKey a = placeOnParent(*screen, external(2, 1), root);
    const PlacementKey b = placeOnParent(*screen, external(2, 2), a);
    placeOnParent(*screen, external(2, 3), b);

    // An image that is still shown stays, bytes and all.
    storage.deleteImage(1);
    EXPECT_TRUE(storage.images.contains(1));
    EXPECT_EQ(storage.totalBytes, 800u);

    // A chain of three whose root went: all three go, and with them the image they showed.
    storage.deletePlacementsOfImage(screen->pages(), 1);
    storage.deleteOrphanedPlacements(true);
    EXPECT_TRUE(storage.placements.empty());
    EXPECT_EQ(storage.images.size(), 1u);
    EXPECT_FALSE(storage.images.contains(2));
    EXPECT_IMAGES_SOUND(*screen);
    // None of these primitives calls markChanged.
    EXPECT_FALSE(storage.dirty);
}

TEST(ImageStorageTest, ImageByIdOrNumber) {
    ImageStorage storage;
    storeImage(storage, 1, 1, 1, 7).generation = 5;
    storeImage(storage, 2, 1, 1, 7).generation = 9;
    storeImage(storage, 3, 1, 1, 0).generation = 4;
    storeImage(storage, 4, 1, 1, 0).generation = 2;
    // Number 7 is held by ids 1 (generation 5) and 2 (generation 9), so 2 wins. Number 0 is held
    // by ids 3 (generation 4) and 4 (generation 2), so 3 wins.
    EXPECT_EQ(storage.imageByIdOrNumber(0, 7)->id, 2u);
    EXPECT_EQ(storage.imageByIdOrNumber(0, 0)->id, 3u);
    EXPECT_EQ(storage.imageByIdOrNumber(1, 7)->id, 1u);
    // An id never falls back to the number.
    EXPECT_EQ(storage.imageByIdOrNumber(99, 7), nullptr);
    EXPECT_EQ(storage.imageByIdOrNumber(0, 8), nullptr);
}

TEST(ImageStorageTest, GenerationsIncreaseAcrossStores) {
    ImageStorage first;
    ImageStorage second;
    first.markChanged();
    second.markChanged();
    const std::uint64_t between = nextGraphicsGeneration();
    first.markChanged();
    // Because the counter is shared, the two stores' generations interleave with the direct call.
    EXPECT_LT(second.generation, between);
    EXPECT_GT(first.generation, between);
    EXPECT_TRUE(first.dirty);
}

// The drawn and covered sizes, written out in 64-bit arithmetic straight from their definitions.
PixelSize referencePixelSize(const GraphicsPlacement& p, std::uint64_t w, std::uint64_t h,
                             const ImageGrid& g) {
    const std::uint64_t max = 0xffffffffu;
    const std::uint64_t cw = g.cols ? g.widthPx / g.cols : 0;
    const std::uint64_t ch = g.rows ? g.heightPx / g.rows : 0;
    // The width left after the source offset, 0 when the offset lies past the image.
    const std::uint64_t aw = w > p.sourceX ? w - p.sourceX : 0;
    const std::uint64_t ah = h > p.sourceY ? h - p.sourceY : 0;
    const std::uint64_t sw = p.sourceWidth == 0 ? aw : std::min<std::uint64_t>(p.sourceWidth, aw);
    const std::uint64_t sh = p.sourceHeight == 0 ? ah : std::min<std::uint64_t>(p.sourceHeight, ah);
    if (p.columns == 0 && p.rows == 0) return {std::uint32_t(sw), std::uint32_t(sh)};
    // When widthPx >= cols, a cell is at least one pixel, so cw - 1 cannot underflow. Otherwise
    // the offset counts as 0.
    const std::uint64_t xo = g.widthPx >= g.cols ? std::min<std::uint64_t>(p.cellOffsetX, cw - 1) : 0;
    const std::uint64_t yo = g.heightPx >= g.rows ? std::min<std::uint64_t>(p.cellOffsetY, ch - 1) : 0;
    // Cell count times cell size, clamped to 32 bits, less the offset, floored at 0.
    const auto span = [&](std::uint64_t cell, std::uint64_t count, std::uint64_t offset) {
        const std::uint64_t full = std::min(cell * count, max);
        return full > offset ? full - offset : 0;
    };
    std::uint64_t width = span(cw, p.columns, xo);
    std::uint64_t height = span(ch, p.rows, yo);
    // Missing rows keep the source aspect with rounding. For example, 4 columns of 10 pixels on
    // 200 x 100 give width 40 and height (40 x 100 + 100) / 200 = 20.
    if (p.rows == 0) height = sw == 0 ? 0 : std::min((width * sh + sw / 2) / sw, max);
    if (p.columns == 0) width = sh == 0 ? 0 : std::min((height * sw + sh / 2) / sh, max);
    return {std::uint32_t(width), std::uint32_t(height)};
}

GridSize referenceGridSize(const GraphicsPlacement& p, std::uint64_t w, std::uint64_t h, const ImageGrid& g) {
    if (p.columns != 0 && p.rows != 0) return {p.columns, p.rows};
    const PixelSize size = referencePixelSize(p, w, h, g);
    const std::uint64_t cw = g.cols ? g.widthPx / g.cols : 0;
    const std::uint64_t ch = g.rows ? g.heightPx / g.rows : 0;
    const auto cover = [](std::uint64_t pixels, std::uint64_t offset, std::uint64_t cell,
                          bool fits) -> std::uint32_t {
        // The clamped offset is added before division, so it can spill into one more cell.
        const std::uint64_t total = std::min<std::uint64_t>(pixels + std::min(offset, cell - 1), 0xffffffffu);
        if (!fits || total == 0) return 0;
        // Ceiling division: 200 pixels with offset 5 on 10-pixel cells gives (205 - 1) / 10 + 1 =
        // 21 cells.
        return std::uint32_t((total - 1) / cell + 1);
    };
    return {cover(size.width, p.cellOffsetX, cw, g.widthPx >= g.cols && g.cols != 0),
            cover(size.height, p.cellOffsetY, ch, g.heightPx >= g.rows && g.rows != 0)};
}

TEST(ImageStorageTest, SizesMatchTheirDefinitionsOnRandomValues) {
    // A fixed seed makes any failure reproducible.
    std::mt19937_64 random(66);
    // One pick in three comes from the edge list; the rest lie below 2000. The 0xffffffff edges
    // exercise the 32-bit clamps.
    const auto pick = [&](std::initializer_list<std::uint32_t> edges) -> std::uint32_t {
        if (random() % 3 == 0) return *(edges.begin() + random() % edges.size());
        return static_cast<std::uint32_t>(random() % 2000);
    };
    for (int i = 0; i < 20000; ++i) {
        GraphicsPlacement p;
        p.sourceX = pick({0, 0xffffffffu});
        p.sourceY = pick({0, 0xffffffffu});
        p.sourceWidth = pick({0, 1, 0xffffffffu});
        p.sourceHeight = pick({0, 1, 0xffffffffu});
        p.cellOffsetX = pick({0, 50, 0xffffffffu});
        p.cellOffsetY = pick({0, 50, 0xffffffffu});
        // Listing 0 twice makes derived columns and rows more frequent among the edges.
        p.columns = pick({0, 0, 1, 0xffffffffu});
        p.rows = pick({0, 0, 1, 0xffffffffu});
        // Grid columns and rows are never 0; only the pixel sizes reach 0 and the edges.
        const ImageGrid grid{static_cast<std::uint16_t>(1 + random() % 300),
                             static_cast<std::uint16_t>(1 + random() % 100), pick({0, 1, 0xffffffffu}),
                             pick({0, 1, 0xffffffffu})};
        GraphicsImage image;
        image.width = pick({0, 1, 0xffffffffu});
        image.height = pick({0, 1, 0xffffffffu});
        SCOPED_TRACE(::testing::Message() << "case " << i);
        // ASSERT stops at the first mismatch, so the trace names the failing case.
        ASSERT_EQ(p.pixelSize(image.width, image.height, grid),
                  referencePixelSize(p, image.width, image.height, grid));
        ASSERT_EQ(p.gridSize(image, grid), referenceGridSize(p, image.width, image.height, grid));
    }
}

TEST(ImageStorageTest, SizesOfCommonPlacements) {
    struct Case {
        const char* name;
        std::uint32_t columns, rows, offsetX, offsetY;
        PixelSize pixels;
        GridSize cells;
    };
    // A 200 x 100 image on cells of 10 x 20 pixels.
    const Case cases[] = {
        {"natural size", 0, 0, 0, 0, {200, 100}, {20, 5}},
        {"4 columns keep the aspect", 4, 0, 0, 0, {40, 20}, {4, 1}},
        {"2 rows keep the aspect", 0, 2, 0, 0, {80, 40}, {8, 2}},
        {"both given", 3, 3, 0, 0, {30, 60}, {3, 3}},
        {"an offset covers one more cell", 0, 0, 5, 0, {200, 100}, {21, 5}},
        {"an offset past the cell is clamped", 2, 2, 50, 50, {11, 21}, {2, 2}},
    };
    // 800 / 80 and 480 / 24 give cells of 10 x 20 pixels. For 2 rows: height 40, and width (40 x
    // 200 + 50) / 100 = 80, covering 8 cells. For offset 50: the offset is clamped to 9 and 19,
    // giving 20 - 9 = 11 and 40 - 19 = 21 pixels.
    const ImageGrid grid{80, 24, 800, 480};
    GraphicsImage image;
    image.width = 200;
    image.height = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPlacement p;
        p.columns = c.columns;
        p.rows = c.rows;
        p.cellOffsetX = c.offsetX;
        p.cellOffsetY = c.offsetY;
        EXPECT_EQ(p.pixelSize(200, 100, grid), c.pixels);
        EXPECT_EQ(p.gridSize(image, grid), c.cells);
    }
}

}  // namespace
}  // namespace vessa
