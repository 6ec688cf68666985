/*
 * Exercises the image store's delete command against one shared scene and checks, for each
 * selector and each letter case, which named placements and which image ids remain. Every case
 * builds a fresh DeleteFixture, runs deleteSelected, and compares the survivors with the expected
 * sets. It also checks that dirty and the generation moved exactly when something went. Separate
 * tests cover coordinate checks that only log, deleteAll, and frame removal from an animated
 * image, where sizes, gaps, the shown frame and its timer are traced. Lower- and upper-case forms
 * share the expected placements, since the case only decides whether images are freed.
 */
#include "screen/image_delete.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "os/log_capture.h"
#include "screen/image_storage.h"
#include "screen/image_test_support.h"

namespace vessa {
namespace {

using D = GraphicsDelete;
using test_support::external;
using test_support::placeAt;
using test_support::placeOnParent;
using test_support::placeVirtual;
using test_support::storeImage;

// A screen of 10 x 5 cells of 10 x 20 pixels with 3 rows of scrollback, holding:
//   H  image 1, one cell in the scrollback's first row;
//   S  image 2, 2 x 3 cells from the scrollback's last row into active rows 0 and 1;
//   A  image 3 (number 7), 3 x 2 cells at active (2, 1), z 5;
//   B  image 3, 2 x 1 cells at active (6, 3), z -1;
//   V  image 4, virtual, z 5;
//   P1 image 5 on A, z 5, and P2 image 5 on P1;
//   C  image 6 (number 7, newer), internal id 0, one cell at active (0, 4);
// and image 9, never displayed. The cursor is at (3, 2), inside A.
struct DeleteFixture {
    // The screen is 10 columns by 5 rows; with the grid's 100 x 100 pixels, each cell is 10 pixels
    // wide and 20 tall.
    std::unique_ptr<Screen> screen = test_support::makeImageScreen(PageMemory::system(), 10, 5);
    ImageGrid grid{10, 5, 100, 100};
    std::map<std::string, PlacementKey> names;

    DeleteFixture() {
        // Scrolling down from the bottom row three times fills three rows of scrollback, so
        // History rows 0 to 2 exist for H and S.
        for (int i = 0; i < 3; ++i) {
            screen->cursorAbsolute(0, 4);
            EXPECT_TRUE(screen->cursorDownScroll());
        }
        ImageStorage& s = screen->images;
        for (std::uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 9u})
            storeImage(s, id, 10, 10, id == 3 || id == 6 ? 7 : 0);
        names["H"] = placeAt(*screen, external(1, 1), Point{PointTag::History, 0, 0}, 1, 1);
        names["S"] = placeAt(*screen, external(2, 1), Point{PointTag::History, 0, 2}, 2, 3);
        names["A"] = placeAt(*screen, external(3, 1), Point{PointTag::Active, 2, 1}, 3, 2, 5);
        names["B"] = placeAt(*screen, external(3, 2), Point{PointTag::Active, 6, 3}, 2, 1, -1);
        names["V"] = placeVirtual(*screen, external(4, 1), 5);
        names["P1"] = placeOnParent(*screen, external(5, 1), names["A"], 5);
        names["P2"] = placeOnParent(*screen, external(5, 2), names["P1"]);
        // C is keyed with placement id 0 and the second flag false, unlike the placements made
        // through external.
        names["C"] =
            placeAt(*screen, PlacementKey{6, PlacementId{0, false}}, Point{PointTag::Active, 0, 4}, 1, 1);
        screen->cursorAbsolute(3, 2);
        // Placing images marks the store dirty; clearing the flag lets each test see only the
        // delete command's effect.
        s.dirty = false;
    }

    // Lists the names whose keys still exist in the store, so expectations can be written as sets
    // of names.
    std::set<std::string> placementNames() const {
        std::set<std::string> left;
        for (const auto& [name, key] : names)
            if (screen->images.placements.contains(key)) left.insert(name);
        return left;
    }
    std::set<std::uint32_t> imageIds() const {
        std::set<std::uint32_t> left;
        for (const auto& [id, image] : screen->images.images) left.insert(id);
        return left;
    }
};

// The top-level imageId, imageNumber and placementId stay 0; the selector alone carries what to
// match.
D command(D::Selector selector, bool upper) {
    return D{.selector = selector, .deleteData = upper};
}

struct DeleteCase {
    const char* name;
    D::Selector selector;
    // These are the same for both letter cases; only the freed images differ.
    std::set<std::string> placementsLeft;
    std::set<std::uint32_t> imagesLeftLower;
    std::set<std::uint32_t> imagesLeftUpper;
};

const std::set<std::string> kAll{"H", "S", "A", "B", "V", "P1", "P2", "C"};
const std::set<std::uint32_t> kAllImages{1, 2, 3, 4, 5, 6, 9};

TEST(ImageDeleteTest, EverySelectorInBothCases) {
    // Selector coordinates are one-based. AtCell{7, 4} is active (6, 3), the top-left of B. Row{3}
    // is active row 2, the second row of A, and takes P1 and P2 with it. In upper case the a
    // selector keeps image 9, which deleteAll below frees.
    const DeleteCase cases[] = {
        {"a: what reaches into the active area, children through their parents",
         D::All{},
         {"H", "V"},
         kAllImages,
         {1, 4, 9}},
        {"i without placement id: every placement of the image",
         D::ById{3, 0},
         {"H", "S", "V", "C"},
         kAllImages,
         {1, 2, 4, 6, 9}},
        {"i with placement id: that one; its image is still shown",
         D::ById{3, 2},
         {"H", "S", "A", "V", "P1", "P2", "C"},
         kAllImages,
         kAllImages},
        {"i with a missing placement id frees nothing", D::ById{3, 9}, kAll, kAllImages, kAllImages},
        {"i of a missing image", D::ById{8, 0}, kAll, kAllImages, kAllImages},
        {"n: the newest image with the number",
         D::ByNumber{7, 0},
         {"H", "S", "A", "B", "V", "P1", "P2"},
         kAllImages,
         {1, 2, 3, 4, 5, 9}},
        {"n with an unknown number", D::ByNumber{8, 0}, kAll, kAllImages, kAllImages},
        {"c: under the cursor", D::AtCursor{}, {"H", "S", "B", "V", "C"}, kAllImages, {1, 2, 3, 4, 6, 9}},
        {"p: at a cell", D::AtCell{7, 4}, {"H", "S", "A", "V", "P1", "P2", "C"}, kAllImages, kAllImages},
        {"p: an empty cell", D::AtCell{10, 5}, kAll, kAllImages, kAllImages},
        {"p: below the screen", D::AtCell{1, 6}, kAll, kAllImages, kAllImages},
        {"p: past the largest coordinate", D::AtCell{70000, 1}, kAll, kAllImages, kAllImages},
        {"q: at a cell with the z",
         D::AtCellZ{3, 2, 5},
         {"H", "S", "B", "V", "C"},
         kAllImages,
         {1, 2, 3, 4, 6, 9}},
        {"q: at a cell with another z", D::AtCellZ{3, 2, 0}, kAll, kAllImages, kAllImages},
        {"r: placements of the range; R also frees unplaced images",
         D::IdRange{5, 10},
         {"H", "S", "A", "B", "V"},
         kAllImages,
         {1, 2, 3, 4}},
        {"r: first after last", D::IdRange{3, 2}, kAll, kAllImages, kAllImages},
        {"r: last 0", D::IdRange{0, 0}, kAll, kAllImages, kAllImages},
        {"x: a column, scrollback included",
         D::Column{1},
         {"A", "B", "V", "P1", "P2"},
         kAllImages,
         {3, 4, 5, 9}},
        {"x: a column no placement spans", D::Column{10}, kAll, kAllImages, kAllImages},
        {"y: the first active row meets the straddling image",
         D::Row{1},
         {"H", "A", "B", "V", "P1", "P2", "C"},
         kAllImages,
         {1, 3, 4, 5, 6, 9}},
        {"y: a row of A", D::Row{3}, {"H", "S", "B", "V", "C"}, kAllImages, {1, 2, 3, 4, 6, 9}},
        {"y: below the screen", D::Row{6}, kAll, kAllImages, kAllImages},
        {"z: never virtual ones; children of removed ones go",
         D::ZIndex{5},
         {"H", "S", "B", "V", "C"},
         kAllImages,
         {1, 2, 3, 4, 6, 9}},
        {"z: a negative z", D::ZIndex{-1}, {"H", "S", "A", "V", "P1", "P2", "C"}, kAllImages, kAllImages},
    };
    // Each case runs in a fresh fixture, once in lower case and once in upper case.
    for (const DeleteCase& c : cases) {
        for (bool upper : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (upper ? " (upper case)" : " (lower case)"));
            DeleteFixture f;
            const std::uint64_t generation = f.screen->images.generation;
            f.screen->images.deleteSelected(*f.screen, f.grid, command(c.selector, upper));
            EXPECT_EQ(f.placementNames(), c.placementsLeft);
            EXPECT_EQ(f.imageIds(), upper ? c.imagesLeftUpper : c.imagesLeftLower);
            // Marked changed exactly when something went.
            const bool changed = f.placementNames() != kAll || f.imageIds() != kAllImages;
            EXPECT_EQ(f.screen->images.dirty, changed);
            EXPECT_EQ(f.screen->images.generation != generation, changed);
            EXPECT_IMAGES_SOUND(*f.screen);
        }
    }
}

TEST(ImageDeleteTest, InvalidCoordinatesAreLoggedAndDeleteNothing) {
    // All run in upper case, which would free data had anything matched; each must log exactly one
    // warning under kitty_gfx and remove nothing.
    const std::pair<D::Selector, const char*> cases[] = {
        {D::AtCell{0, 3}, "delete intersect cell coords must be at least 1"},
        {D::AtCellZ{3, 0, 5}, "delete intersect cell coords must be at least 1"},
        {D::Column{0}, "delete column must be greater than zero"},
        {D::Row{0}, "delete row must be greater than zero"},
        {D::AnimationFrames{0, 0, 1}, "delete animation frames requires image id or number"},
        {D::AnimationFrames{8, 3, 1}, "delete animation frames for unknown image id=8 number=3"},
    };
    for (const auto& [selector, text] : cases) {
        SCOPED_TRACE(text);
        DeleteFixture f;
        LogCapture log;
        f.screen->images.deleteSelected(*f.screen, f.grid, command(selector, true));
        EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LogLevel::Warning, "kitty_gfx", text}}));
        EXPECT_EQ(f.placementNames(), kAll);
        EXPECT_FALSE(f.screen->images.dirty);
    }
}

TEST(ImageDeleteTest, DeleteAllFreesEveryImageLeftWithoutPlacement) {
    DeleteFixture f;
    // Compared with the a selector, the image of the removed children (5) and the unplaced image 9
    // also go, leaving only 1 and 4.
    f.screen->images.deleteAll(*f.screen, f.grid);
    EXPECT_EQ(f.placementNames(), (std::set<std::string>{"H", "V"}));
    EXPECT_EQ(f.imageIds(), (std::set<std::uint32_t>{1, 4}));
    EXPECT_TRUE(f.screen->images.dirty);
    EXPECT_IMAGES_SOUND(*f.screen);
}

// Frames of 10 (the image's own), 20, 30 and 40 bytes with gaps 1, 2, 3 and 4.
GraphicsImage& animatedImage(ImageStorage& storage, std::uint32_t currentFrame) {
    GraphicsImage& image = storeImage(storage, 1, 1, 1, 0, false, 10);
    image.animation = std::make_unique<AnimationState>();
    image.animation->rootGap = 1;
    image.animation->currentFrame = currentFrame;
    // A set start time lets each case tell, by its reset, whether the shown frame was restarted.
    image.animation->frameStartedAt = 1234;
    for (std::uint32_t n = 2; n <= 4; ++n) {
        image.animation->frames.push_back(
            AnimationFrame{std::vector<std::uint8_t>(n * 10, std::uint8_t(n)), n});
        // The extra frames are counted into totalBytes by hand, because deleteAnimationFrames
        // subtracts the size of whatever it removes.
        storage.totalBytes += n * 10;
    }
    return image;
}

TEST(ImageDeleteTest, AnimationFrames) {
    struct Case {
        const char* name;
        std::uint32_t frame;
        std::uint32_t current;
        // The byte sizes of frame 1 and the extra frames afterwards, and their gaps.
        std::vector<std::size_t> sizes;
        std::vector<std::uint32_t> gaps;
        std::uint32_t currentAfter;
        bool restarted;
    };
    // Frame numbers are one-based, with frame 1 the image's own data, while current is zero-based.
    // For example, with frame 0 and current 2, frame 1 goes, so the shown frame shifts to index 1
    // without a restart.
    const Case cases[] = {
        {"frame 1 goes, the second becomes the image's data", 1, 0, {20, 30, 40}, {2, 3, 4}, 0, true},
        {"frame 0 means frame 1", 0, 2, {20, 30, 40}, {2, 3, 4}, 1, false},
        {"a middle frame while an earlier one shows", 3, 1, {10, 20, 40}, {1, 2, 4}, 1, false},
        {"the showing frame: the next one shows, anew", 3, 2, {10, 20, 40}, {1, 2, 4}, 2, true},
        {"a frame past the last removes the last", 9, 1, {10, 20, 30}, {1, 2, 3}, 1, false},
        {"the showing last frame: the new last shows", 9, 3, {10, 20, 30}, {1, 2, 3}, 2, true},
        {"a later frame while the last shows", 3, 3, {10, 20, 40}, {1, 2, 4}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = test_support::makeImageScreen(PageMemory::system(), 10, 5);
        ImageStorage& storage = screen->images;
        GraphicsImage& image = animatedImage(storage, c.current);
        const std::uint64_t imageGeneration = image.generation;
        // Lower case: only a frame goes, never the image.
        storage.deleteSelected(*screen, ImageGrid{10, 5, 100, 100},
                               command(D::AnimationFrames{1, 0, c.frame}, false));
        // The image's own data comes first, matching the one-based frame order of the cases.
        std::vector<std::size_t> sizes{image.data.size()};
        std::vector<std::uint32_t> gaps{image.animation->rootGap};
        for (const AnimationFrame& frame : image.animation->frames) {
            sizes.push_back(frame.data.size());
            gaps.push_back(frame.gap);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_EQ(image.animation->currentFrame, c.currentAfter);
        EXPECT_EQ(!image.animation->frameStartedAt.has_value(), c.restarted);
        EXPECT_EQ(image.generation != imageGeneration, c.restarted);
        EXPECT_TRUE(storage.dirty);
        EXPECT_IMAGES_SOUND(*screen);
    }
}

TEST(ImageDeleteTest, AnimationFramesOfAStillImage) {
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "F" : "f");
        auto screen = test_support::makeImageScreen(PageMemory::system(), 10, 5);
        // Image 1 has number 4 and no animation; the frame is asked for by number alone.
        storeImage(screen->images, 1, 2, 2, 4);
        placeAt(*screen, external(1, 1), Point{PointTag::Active, 0, 0});
        placeVirtual(*screen, external(1, 2));
        screen->images.deleteSelected(*screen, ImageGrid{10, 5, 100, 100},
                                      command(D::AnimationFrames{0, 4, 2}, upper));
        // Upper case removes the image and both its placements, the virtual one too; lower case
        // leaves everything, and the store stays clean.
        EXPECT_EQ(screen->images.images.empty(), upper);
        EXPECT_EQ(screen->images.placements.empty(), upper);
        EXPECT_EQ(screen->images.dirty, upper);
        EXPECT_IMAGES_SOUND(*screen);
    }
}

}  // namespace
}  // namespace vessa
