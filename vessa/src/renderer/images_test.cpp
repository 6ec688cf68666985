/*
 * Exercises the renderer's image side on a headless GPU and a test terminal: the Image state table
 * and its uploads, pixel conversion to RGBA, ImageState's generation-driven copying and its
 * cleanup on failure, and placement lists built from graphics commands fed through a terminal
 * stream. Later cases step animations against fixed nanosecond clocks, draw each layer into a
 * render target and read the pixels back. Helpers build base64 payloads, UTF-8 placeholder cells
 * and diacritics. The GPU probe's live count, taken before and after, shows textures are released,
 * and a counting memory resource shows every copy is freed.
 */
#include "renderer/images.h"

#include <array>
#include <fstream>
#include <iterator>
#include <memory_resource>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "renderer/committed_frames.h"
#include "renderer/gpu_buffer.h"
#include "renderer/render_pass.h"
#include "renderer/render_target.h"
#include "renderer/renderer_test_support.h"
#include "renderer/shader_records.h"
#include "renderer/shaders.h"
#include "screen/image_storage.h"
#include "screen/screen.h"
#include "simd/base64.h"
#include "stream/terminal_stream_test_support.h"

namespace vessa {
namespace {

using gpu_test::logText;

using gpu_test::HeadlessGpu;
using ::testing::HasSubstr;

// Counts what passes through it, so that a test sees copies and frees.
class ImageCountingResource final : public std::pmr::memory_resource {
  public:
    // Bumped once per do_allocate call, so a test can compare counts before and after a call to
    // see whether it copied.
    int allocations = 0;
    // Bumped once per do_deallocate call; after a full teardown it should equal allocations.
    int deallocations = 0;

  private:
    // Forwards to the new/delete resource, so blocks are real and only the count is added.
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        ++allocations;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        ++deallocations;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    // Equal only to itself, so containers on two different counting resources never share blocks.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};


// Builds width × height × 4 bytes all set to `value` and copies them through copyOf on the default
// resource; 2 × 2 gives 16 bytes of 0x80.
PendingPixels rgbaPixels(std::uint32_t width, std::uint32_t height, std::uint8_t value = 0x80) {
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4, value);
    return *PendingPixels::copyOf(std::pmr::get_default_resource(), bytes, width, height, ImagePixelFormat::rgba);
}

using State = Image::State;

// An image brought into `state` through the calls that lead there.
Image imageIn(State state, const MetalApi& api) {
    // Every path starts from a pending 2 × 2 image; states with a texture reach it through a real
    // upload, and `replace` needs that texture before markForReplace.
    Image image = Image::makePending(rgbaPixels(2, 2));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    const auto upload = [&] { EXPECT_TRUE(image.upload(std::pmr::get_default_resource(), api).has_value()); };
    // unload_replace needs three steps (upload for the texture, replace for new pixels, then
    // unload), which matches its "texture, pixels" contents.
    switch (state) {
        case State::pending: break;
        case State::replace: upload(); image.markForReplace(rgbaPixels(1, 1)); break;
        case State::ready: upload(); break;
        case State::unload_pending: image.markForUnload(); break;
        case State::unload_ready: upload(); image.markForUnload(); break;
        case State::unload_replace: upload(); image.markForReplace(rgbaPixels(1, 1)); image.markForUnload(); break;
    }
    // Confirms the chosen call sequence really lands in the requested state before the caller
    // relies on it.
    EXPECT_EQ(image.state(), state);
    return image;
}

// Each row starts three fresh images in `from` and applies one operation to each, so the three
// outcomes never affect one another.
TEST(Image, StateTable) {
    HeadlessGpu gpu;
    // The count of live GPU objects before any image exists, compared after every row to show each
    // texture was released.
    const auto baseline = gpu.probe().live();
    struct Case {
        State from;
        State after_replace;
        State after_unload;
        State after_upload;  // the frame uploads only pending and replace images
    };
    const Case cases[] = {
        {State::pending, State::pending, State::unload_pending, State::ready},
        {State::replace, State::replace, State::unload_replace, State::ready},
        {State::ready, State::replace, State::unload_ready, State::ready},
        {State::unload_pending, State::pending, State::unload_pending, State::unload_pending},
        {State::unload_ready, State::replace, State::unload_ready, State::unload_ready},
        {State::unload_replace, State::replace, State::unload_replace, State::unload_replace},
    };
    for (const Case& c : cases) {
        // Tags failures with the starting state's number, so a failing row is identifiable.
        SCOPED_TRACE(static_cast<int>(c.from));
        {
            Image image = imageIn(c.from, gpu.api());
            image.markForReplace(rgbaPixels(3, 1));
            EXPECT_EQ(image.state(), c.after_replace);
            // Whatever the state, markForReplace stores the new 3 × 1 pixels.
            EXPECT_EQ(image.pending().width, 3u);
            image.deinit();
        }
        {
            Image image = imageIn(c.from, gpu.api());
            image.markForUnload();
            EXPECT_EQ(image.state(), c.after_unload);
            image.deinit();
        }
        {
            Image image = imageIn(c.from, gpu.api());
            ASSERT_TRUE(image.upload(std::pmr::get_default_resource(), gpu.api()).has_value());
            EXPECT_EQ(image.state(), c.after_upload);
            // Only unload_pending has no texture after upload, because upload leaves unload states
            // unchanged and that state holds only pixels.
            EXPECT_EQ(image.holdsTexture(), c.after_upload != State::unload_pending);
            image.deinit();
        }
        // Each image gave back its texture: nothing of the GPU stays.
        EXPECT_EQ(gpu.probe().live(), baseline);
    }
}

// Covers both failure causes, an image too wide for the device and a creation failure forced by
// the probe; neither may change the image.
TEST(Image, FailedUploadKeepsStateAndPixels) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        // Over the maximum texture size.
        Image image = Image::makePending(rgbaPixels(gpu.api().max_texture_size + 1, 1));
        EXPECT_EQ(image.upload(std::pmr::get_default_resource(), gpu.api()).error(), Error::UploadFailed);
        EXPECT_EQ(image.state(), State::pending);
        // The pixels are still held in full after the failed upload: (max + 1) × 1 × 4 bytes.
        EXPECT_EQ(image.pending().pixels.size(), std::size_t{gpu.api().max_texture_size + 1} * 4);
        image.deinit();
    }
    {
        Image image = imageIn(State::replace, gpu.api());
        // Makes the next texture creation fail; the retry at the end of this block succeeds, so
        // only that first attempt is affected.
        gpu.probe().failTextureCreation(1);
        EXPECT_EQ(image.upload(std::pmr::get_default_resource(), gpu.api()).error(), Error::UploadFailed);
        EXPECT_EQ(image.state(), State::replace);
        // The failed upload keeps the old texture from before the replace, so the image can still
        // be drawn.
        EXPECT_NE(image.texture(), nullptr);
        ASSERT_TRUE(image.upload(std::pmr::get_default_resource(), gpu.api()).has_value());
        EXPECT_EQ(image.state(), State::ready);
        image.deinit();
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

// Every case is two pixels (width 2, height 1) in one source format; after conversion the image
// holds eight RGBA bytes and reports the rgba format.
TEST(Image, ConversionsToRgba) {
    struct Case {
        const char* name;
        ImagePixelFormat format;
        std::vector<std::uint8_t> bytes;  // two pixels
        std::vector<std::uint8_t> rgba;
    };
    // Gray is copied into R, G and B, missing alpha becomes 255, and bgr/bgra swap the first and
    // third bytes; for example bgr {1,2,3} becomes {3,2,1,255}.
    const Case cases[] = {
        {"gray", ImagePixelFormat::gray, {7, 200}, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"gray with alpha", ImagePixelFormat::gray_alpha, {7, 9, 200, 0}, {7, 7, 7, 9, 200, 200, 200, 0}},
        {"rgb", ImagePixelFormat::rgb, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"bgr", ImagePixelFormat::bgr, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 255, 6, 5, 4, 255}},
        {"bgra", ImagePixelFormat::bgra, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
        {"rgba", ImagePixelFormat::rgba, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pixels = PendingPixels::copyOf(std::pmr::get_default_resource(), c.bytes, 2, 1, c.format);
        ASSERT_TRUE(pixels.has_value());
        Image image = Image::makePending(std::move(*pixels));
        ASSERT_TRUE(image.convertToRgba(std::pmr::get_default_resource()).has_value());
        EXPECT_EQ(image.pending().format, ImagePixelFormat::rgba);
        EXPECT_EQ(std::vector<std::uint8_t>(image.pending().pixels.begin(), image.pending().pixels.end()), c.rgba);
        image.deinit();
    }
}

// Generations decide whether prepareImage copies at all, and a failed copy must not leave an entry
// holding old data.
TEST(ImageState, GenerationsDecideWhatIsCopied) {
    ImageCountingResource counting;
    ImageState state;
    // Six bytes: 2 × 1 pixels of 3 bytes each, all 9.
    const std::vector<std::uint8_t> bgr(2 * 1 * 3, 9);
    const ImageKey key{7, kImageKindKitty};
    // The first call for key 7 creates the entry, records generation 5 and converts the BGR bytes
    // to RGBA.
    ASSERT_TRUE(state.prepareImage(&counting, key, 5, bgr, 2, 1, ImagePixelFormat::bgr).has_value());
    ASSERT_NE(state.lookup(key), nullptr);
    EXPECT_EQ(state.lookup(key)->generation, 5u);
    EXPECT_EQ(state.lookup(key)->pending().format, ImagePixelFormat::rgba);

    // Snapshot of the allocation count, so the repeat call below can be checked for copies.
    const int allocations = counting.allocations;
    ASSERT_TRUE(state.prepareImage(&counting, key, 5, bgr, 2, 1, ImagePixelFormat::bgr).has_value());
    EXPECT_EQ(counting.allocations, allocations) << "an unchanged generation copies nothing";

    // A new generation copies again; the entry has never been uploaded, so it stays pending.
    ASSERT_TRUE(state.prepareImage(&counting, key, 6, bgr, 2, 1, ImagePixelFormat::bgr).has_value());
    EXPECT_GT(counting.allocations, allocations);
    EXPECT_EQ(state.lookup(key)->state(), State::pending);

    // Too few bytes for the size: the existing entry is unloaded rather than left with stale data.
    EXPECT_FALSE(state.prepareImage(&counting, key, 8, std::span(bgr).first(2), 2, 1, ImagePixelFormat::bgr));
    // The failed call with generation 8 leaves the existing entry marked for unload; the next
    // frame's sync releases it.
    EXPECT_EQ(state.lookup(key)->state(), State::unload_pending);
    // The same failure on a key that had no entry removes the new entry entirely, so lookup finds
    // nothing.
    EXPECT_FALSE(state.prepareImage(&counting, {8, kImageKindKitty}, 1, std::span(bgr).first(2), 2, 1,
                                    ImagePixelFormat::bgr));
    EXPECT_EQ(state.lookup({8, kImageKindKitty}), nullptr);
    state.deinit();
    // After deinit every block taken from the counting resource has been given back.
    EXPECT_EQ(counting.allocations, counting.deallocations);

    // An empty pending image frees nothing.
    ImageCountingResource empty;
    // A 0 × 0 copy from an empty span holds no buffer, so neither the copy nor deinit touches the
    // resource.
    Image image = Image::makePending(*PendingPixels::copyOf(&empty, {}, 0, 0, ImagePixelFormat::rgba));
    image.deinit();
    EXPECT_EQ(empty.allocations, 0);
    EXPECT_EQ(empty.deallocations, 0);
}

// Both keys have id 0; the defaulted equality also compares kind, so the map holds two separate
// entries.
TEST(ImageKey, OverlayAndKittyKeysDiffer) {
    std::unordered_map<ImageKey, int, ImageKeyHash> map;
    map[{0, kImageKindKitty}] = 1;
    map[{0, kImageKindOverlay}] = 2;
    EXPECT_EQ(map.size(), 2u);
}

// Checks the first two table entries, the last one (index 296) and codepoints just beside or far
// outside the table.
TEST(PlaceholderDiacritics, TableEdges) {
    EXPECT_EQ(placeholderDiacriticIndex(0x0305), 0u);
    EXPECT_EQ(placeholderDiacriticIndex(0x030D), 1u);
    EXPECT_EQ(placeholderDiacriticIndex(0x1D244), 296u);
    EXPECT_EQ(placeholderDiacriticIndex(0x0306), std::nullopt);
    EXPECT_EQ(placeholderDiacriticIndex(0x41), std::nullopt);
}

// Sizes the output for the encoded length, then trims it to the count base64Encode returns.
std::string base64Of(std::string_view bytes) {
    std::string out(base64EncodedLength(bytes.size()), '\0');
    out.resize(base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())), out.data()));
    return out;
}

// Plain UTF-8 encoding of one to four bytes chosen by range; 0x10EEEE takes the four-byte branch
// and becomes F4 8E BB AE.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The n-th row/column diacritic.
char32_t diacritic(std::uint32_t index) {
    // Linear scan from U+0300 up to one past U+1D244, the last table entry; it returns 0 when no
    // codepoint has that index.
    for (char32_t cp = 0x300; cp < 0x1D245; ++cp) {
        if (placeholderDiacriticIndex(cp) == index) return cp;
    }
    return 0;
}

// A placeholder cell: U+10EEEE and its diacritics.
std::string placeholder(std::initializer_list<char32_t> marks = {}) {
    // The placeholder codepoint, followed by the given marks in order; the first mark is the row,
    // the second the column, a third the high byte.
    std::string out = utf8(0x10EEEE);
    for (char32_t mark : marks) out += utf8(mark);
    return out;
}

// A 10 x 6 terminal of 10 x 10 pixel cells fed graphics commands through the stream.
class ImagePlacementsTest : public ::testing::Test {
  public:
    // 10 columns × 6 rows over 100 × 60 pixels gives 10 × 10 pixel cells, the same cell size that
    // prepare() hands to the renderer.
    ImagePlacementsTest() : session_(10, 6, false) {
        terminal().widthPx = 100;
        terminal().heightPx = 60;
    }
    // Frees whatever images a test left in the renderer state.
    ~ImagePlacementsTest() override { state.deinit(); }

    TerminalState& terminal() { return session_.terminal(); }
    ImageStorage& storage() { return terminal().screen().images; }
    void feed(std::string_view bytes) { session_.feed(bytes); }

    // Transmits a width x height RGBA image under `id`.
    void transmit(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::uint8_t value = 0xC0) {
        const std::string pixels(std::size_t{width} * height * 4, static_cast<char>(value));
        // The payload is width × height × 4 bytes of `value`, base64-encoded after the keys giving
        // size and id; the ASSERT confirms the storage accepted it.
        feed(fmt::format("\x1b_Ga=t,f=32,s={},v={},i={},q=2;{}\x1b\\", width, height, id, base64Of(pixels)));
        ASSERT_TRUE(storage().images.contains(id));
    }
    // A graphics command without payload.
    void command(std::string_view keys) { feed(fmt::format("\x1b_G{},q=2\x1b\\", keys)); }

    // Rebuilds the placement lists with 10 × 10 pixel cells on the default resource.
    void prepare() { prepareImages(state, std::pmr::get_default_resource(), terminal(), 10, 10); }

    ImageState state;

  private:
    test_support::ReplySession session_;
};

// One 10 × 10 image placed four times at the same cell with four z values, two on each side of
// kImageBelowBackgroundZ.
TEST_F(ImagePlacementsTest, ZSplitsIntoThreeLayers) {
    transmit(1, 10, 10);
    const std::array<std::int32_t, 4> zs = {0, -1, -1'073'741'824, -1'073'741'825};
    for (std::size_t i = 0; i < zs.size(); ++i) {
        command(fmt::format("a=p,i=1,p={},z={},C=1", i + 1, zs[i]));
    }
    prepare();
    // The list comes out sorted ascending by z: −1073741825, −1073741824, −1, 0.
    ASSERT_EQ(state.kitty_placements.size(), 4u);
    EXPECT_EQ(state.kitty_placements[0].z, -1'073'741'825);
    EXPECT_EQ(state.kitty_placements[1].z, -1'073'741'824);
    EXPECT_EQ(state.kitty_placements[2].z, -1);
    EXPECT_EQ(state.kitty_placements[3].z, 0);
    // bg_end = 1, since only the first placement is below kImageBelowBackgroundZ; text_end = 3,
    // the index of the first z ≥ 0.
    EXPECT_EQ(state.bg_end, 1u);
    EXPECT_EQ(state.text_end, 3u);
    // Building the lists clears the storage's dirty flag.
    EXPECT_FALSE(storage().dirty);
    const ImagePlacement& placed = state.kitty_placements[0];
    EXPECT_EQ(placed, (ImagePlacement{1, kImageKindKitty, 0, 0, -1'073'741'825, 10, 10, 0, 0, 0, 0, 10, 10}));
}

// Both placements have the default z 0, and image 3 was placed first; the ordering by image id
// still puts image 2 first.
TEST_F(ImagePlacementsTest, EqualZSortsByImageId) {
    transmit(3, 10, 10);
    transmit(2, 10, 10);
    command("a=p,i=3,p=1,C=1");
    command("a=p,i=2,p=1,C=1");
    prepare();
    ASSERT_EQ(state.kitty_placements.size(), 2u);
    EXPECT_EQ(state.kitty_placements[0].image_id, 2u);
    EXPECT_EQ(state.kitty_placements[1].image_id, 3u);
    // With every z at 0 or above, both layer boundaries are index 0, and all placements draw above
    // the text.
    EXPECT_EQ(state.bg_end, 0u);
    EXPECT_EQ(state.text_end, 0u);
}

// The root is at column 0, and each command places the next placement one column right of the
// previous one, so placement p lands at column p − 1.
TEST_F(ImagePlacementsTest, RelativeChainsOfEightAreDrawnNine) {
    transmit(1, 10, 10);
    command("a=p,i=1,p=1,C=1");
    for (int p = 2; p <= 9; ++p) command(fmt::format("a=p,i=1,p={},P=1,Q={},H=1", p, p - 1));
    ASSERT_EQ(storage().placements.size(), 9u);
    // A ninth link cannot be made by a command; it can exist when its chain grew at the root.
    storage().placements.emplace(PlacementKey{1, {10, true}},
                                 GraphicsPlacement{.location = ParentLocation{1, {9, true}, 1, 0}});
    // Placement 10 would sit at column 9, still inside the 10-column grid; the result stops at
    // column 8, so this extra link is not drawn.
    prepare();
    std::vector<std::int32_t> columns;
    for (const ImagePlacement& placement : state.kitty_placements) columns.push_back(placement.x);
    std::sort(columns.begin(), columns.end());
    EXPECT_THAT(columns, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
}

// Removing an image from the storage while its placement remains must drop that placement and
// unload the renderer's copy.
TEST_F(ImagePlacementsTest, MissingImageIsSkippedAndUnloaded) {
    transmit(1, 10, 10);
    transmit(2, 10, 10);
    command("a=p,i=1,p=1,C=1");
    command("a=p,i=2,p=1,C=1");
    prepare();
    ASSERT_NE(state.lookup({1, kImageKindKitty}), nullptr);
    // Image 1 is gone from storage, but its placement still points to it.
    storage().images.erase(1);
    LogCapture capture;
    prepare();
    EXPECT_THAT(logText(capture), HasSubstr("renderer_image: missing image for placement, ignoring image_id=1\n"));
    ASSERT_EQ(state.kitty_placements.size(), 1u);
    EXPECT_EQ(state.kitty_placements[0].image_id, 2u);
    // Entry 1 was never uploaded, so unload moves it from pending to unload_pending; entry 2 is
    // untouched.
    EXPECT_EQ(state.lookup({1, kImageKindKitty})->state(), State::unload_pending);
    EXPECT_EQ(state.lookup({2, kImageKindKitty})->state(), State::pending);
    storage().placements.erase(PlacementKey{1, {1, true}});
}

// With the terminal's pixel size zeroed, cell placements and relative ones produce nothing; only
// the placeholder cell, sized by the renderer's own 10 × 10 cells, remains.
TEST_F(ImagePlacementsTest, UnknownPixelSizeDrawsNothing) {
    transmit(1, 10, 10);
    transmit(2, 10, 10);
    command("a=p,i=1,p=1,C=1");
    command("a=p,i=1,p=2,c=2,r=1,C=1");
    command("a=p,i=2,p=1,U=1,c=1,r=1");
    command("a=p,i=1,p=3,P=2,Q=1,H=1");
    // The foreground colour index selects the image (2) and the underline colour the placement
    // (1).
    feed("\x1b[2;1H\x1b[38;5;2m\x1b[58;5;1m" + placeholder() + "\x1b[m");
    terminal().widthPx = 0;
    terminal().heightPx = 0;
    prepare();
    // Only the placeholder cells, measured with the renderer's own cell size, are drawn.
    ASSERT_EQ(state.kitty_placements.size(), 1u);
    EXPECT_EQ(state.kitty_placements[0].image_id, 2u);
}

// The image is 20 × 20, covering 2 × 2 cells; a placement counts as visible if any part of it
// overlaps the 10 × 6 grid.
TEST_F(ImagePlacementsTest, PlacementsOutsideTheViewportAreLeftOut) {
    transmit(1, 20, 20);
    feed("\x1b[1;10H");
    command("a=p,i=1,p=1,C=1");  // two columns from the last one: still visible
    feed("\x1b[6;1H");
    command("a=p,i=1,p=2,C=1");  // two rows from the last row
    // Relative to placement 1 at column 9, H=-10 gives column −1; its second column is 0, so it
    // stays.
    command("a=p,i=1,p=3,P=1,Q=1,H=-10");  // starts left of column 0, still reaches it
    // H=-20 gives column −11, whose two columns end at −10, entirely left of the grid, so it is
    // dropped.
    command("a=p,i=1,p=4,P=1,Q=1,H=-20");
    prepare();
    std::vector<std::pair<std::int32_t, std::int32_t>> at;
    for (const ImagePlacement& placement : state.kitty_placements) at.emplace_back(placement.x, placement.y);
    std::sort(at.begin(), at.end());
    // Sorted (x, y) pairs: the relative one at (−1, 0), the bottom-row one at (0, 5), the first at
    // (9, 0).
    EXPECT_THAT(at, ::testing::ElementsAre(std::pair{-1, 0}, std::pair{0, 5}, std::pair{9, 0}));
}

// A 20 × 10 image is two cells wide; virtual placement 5 has the default grid, and placement 7 has
// a grid of 70000 columns.
TEST_F(ImagePlacementsTest, VirtualRuns) {
    transmit(1, 20, 10);  // 2 x 1 cells
    command("a=p,i=1,p=5,U=1");
    command("a=p,i=1,p=7,U=1,c=70000,r=1");
    // Foreground index 1 names image 1, and underline index 5 names placement 5.
    const std::string colours = "\x1b[38;5;1m\x1b[58;5;5m";
    struct Case {
        const char* name;
        std::string cells;
        std::vector<ImagePlacement> placements;
        std::string log;
    };
    // Row/column diacritics for values 0 and 1, looked up by scanning the table.
    const std::uint32_t d0 = diacritic(0), d1 = diacritic(1);
    // Each case rewrites row 0 and gives the placements and log lines expected; a run of adjacent
    // cells merges into one placement, e.g. two cells from column 0 show the whole 20 × 10 source.
    const Case cases[] = {
        {"the second cell inherits row and column", colours + placeholder({d0, d0}) + placeholder(),
         {{1, 0, 0, 0, -1, 20, 10, 0, 0, 0, 0, 20, 10}}, ""},
        {"one column at a time", colours + placeholder({d0, d1}) + "x" + placeholder({d0, d0}),
         {{1, 0, 0, 0, -1, 10, 10, 0, 0, 10, 0, 10, 10}, {1, 0, 2, 0, -1, 10, 10, 0, 0, 0, 0, 10, 10}}, ""},
        {"a new run without diacritics starts at row 0 column 0", colours + placeholder({d0, d1}) + " " + placeholder(),
         {{1, 0, 0, 0, -1, 10, 10, 0, 0, 10, 0, 10, 10}, {1, 0, 2, 0, -1, 10, 10, 0, 0, 0, 0, 10, 10}}, ""},
        {"an unknown row diacritic counts as absent", colours + placeholder({0x0306}) + placeholder(),
         {{1, 0, 0, 0, -1, 20, 10, 0, 0, 0, 0, 20, 10}},
         "kitty_gfx: virtual placement with invalid row diacritic cp=306\n"},
        {"a high byte above 255", colours + placeholder({d0, d0, diacritic(256)}) + placeholder(),
         {{1, 0, 0, 0, -1, 20, 10, 0, 0, 0, 0, 20, 10}},
         fmt::format("kitty_gfx: virtual placement with invalid high diacritic cp={:X} value=256\n",
                     static_cast<std::uint32_t>(diacritic(256)))},
        {"an image that does not exist", "\x1b[38;5;9m\x1b[58;5;5m" + placeholder(), {},
         "renderer_image: missing image for virtual placement, ignoring image_id=9\n"},
        {"a placement that does not exist", "\x1b[38;5;1m\x1b[58;5;6m" + placeholder(), {},
         "renderer_image: error rendering virtual placement err=error.PlacementMissingPlacement\n"},
        {"a grid of 65536 columns or more", "\x1b[38;5;1m\x1b[58;5;7m" + placeholder(), {},
         "renderer_image: error rendering virtual placement err=error.PlacementGridOutOfBounds\n"},
        {"without a placement id the smallest one", "\x1b[38;5;1m" + placeholder(),
         {{1, 0, 0, 0, -1, 10, 10, 0, 0, 0, 0, 10, 10}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Homes the cursor, erases the line and resets attributes, so nothing from the previous
        // case's cells survives.
        feed("\x1b[H\x1b[2K\x1b[m" + c.cells + "\x1b[m");
        LogCapture capture;
        prepare();
        // Virtual placements exist, so the lists must be rebuilt every frame.
        EXPECT_TRUE(state.kitty_virtual);
        EXPECT_EQ(state.kitty_placements, c.placements);
        std::string log;
        // Only these two scopes are collected, so unrelated logging does not break the comparison.
        for (const LogEntry& entry : capture.entries()) {
            if (entry.scope == "kitty_gfx" || entry.scope == "renderer_image") log += entry.scope + ": " + entry.message + "\n";
        }
        EXPECT_EQ(log, c.log);
    }
}

// The grid is 4 × 2 cells, 40 × 20 pixels; the 10 × 20 image already fills the height, so it stays
// at scale 1, and (40 − 10) / 2 = 15 pixels pad each side.
TEST_F(ImagePlacementsTest, VirtualPlacementsFitCentred) {
    transmit(1, 10, 20);  // tall image in a wide grid of 4 x 2 cells
    // Virtual placement 1 of image 1 with a grid of 4 columns and 2 rows.
    command("a=p,i=1,p=1,U=1,c=4,r=2");
    const std::string colours = "\x1b[38;5;1m\x1b[58;5;1m";
    feed(colours + placeholder({diacritic(0)}) + placeholder() + placeholder() + placeholder() + "\r\n" + colours +
         placeholder({diacritic(1)}) + placeholder() + placeholder() + placeholder() + "\x1b[m");
    prepare();
    // Scale 1, 15 empty pixels on each side; each row of cells shows half the image.
    EXPECT_THAT(state.kitty_placements,
                ::testing::ElementsAre(ImagePlacement{1, 0, 0, 0, -1, 10, 10, 15, 0, 0, 0, 10, 10},
                                       ImagePlacement{1, 0, 0, 1, -1, 10, 10, 15, 0, 0, 10, 10, 10}));
}

// Image 2's placement is relative to virtual placement 1, offset two columns right and one row
// down, so it follows wherever the placeholder cell is.
TEST_F(ImagePlacementsTest, RelativeToVirtualFollowsTheCells) {
    transmit(1, 10, 10);
    transmit(2, 10, 10);
    command("a=p,i=1,p=1,U=1");
    command("a=p,i=2,p=1,P=1,Q=1,H=2,V=1");
    feed("\x1b[3;4H\x1b[38;5;1m\x1b[58;5;1m" + placeholder() + "\x1b[m\x1b[6;1H");
    prepare();
    const auto placement_of = [&](std::uint32_t id) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
        for (const ImagePlacement& p : state.kitty_placements) {
            if (p.image_id == id) return std::pair{p.x, p.y};
        }
        return std::nullopt;
    };
    // The placeholder was written at row 3, column 4, so image 1 is at (3, 2), and image 2 is two
    // columns right and one row down at (5, 3).
    EXPECT_EQ(placement_of(1), std::pair(3, 2));
    EXPECT_EQ(placement_of(2), std::pair(5, 3));
    // The cursor is on the last row, so the newline scrolls everything up one row; image 2 moves
    // from row 3 to row 2.
    feed("\n");
    prepare();
    EXPECT_EQ(placement_of(2), std::pair(5, 2));
    // Three more scrolls push the placeholder row off the top, and the placement that depends on
    // it disappears with it.
    feed("\n\n\n");
    prepare();
    EXPECT_EQ(placement_of(1), std::nullopt);
    EXPECT_EQ(placement_of(2), std::nullopt);
}

// Frame 0 is the transmitted image (gap 40 ms); the pushed frames are 1 (gap 0) and 2 (gap 60).
// Times are nanoseconds, and deadlines are milliseconds since the epoch.
TEST_F(ImagePlacementsTest, AnimationAdvancesAndUploadsAgain) {
    transmit(1, 1, 1, 0x10);
    command("a=p,i=1,p=1,C=1");
    GraphicsImage& image = storage().images.at(1);
    image.animation = std::make_unique<AnimationState>();
    image.animation->rootGap = 40;
    image.animation->frames.push_back({{0x20, 0x20, 0x20, 0x20}, 0});   // a gap of 0 is skipped
    image.animation->frames.push_back({{0x30, 0x30, 0x30, 0x30}, 60});
    image.animation->state = AnimationPlayState::Looping;
    HeadlessGpu gpu;
    std::optional<std::uint64_t> epoch;
    const std::uint64_t ms = 1'000'000;
    const std::uint64_t start = 5'000 * ms;

    // The first step sets the epoch to `start` and returns 40, the root frame's gap.
    EXPECT_EQ(stepImageAnimations(storage(), epoch, start), 40u);
    prepare();
    syncImageTextures(state, std::pmr::get_default_resource(), gpu.api());
    EXPECT_EQ(state.lookup({1, 0})->state(), State::ready);
    const std::uint64_t first_generation = state.lookup({1, 0})->generation;

    // At 39 ms nothing is due: the same deadline, and the storage stays clean.
    EXPECT_EQ(stepImageAnimations(storage(), epoch, start + 39 * ms), 40u);
    EXPECT_FALSE(storage().dirty);
    // At 40 ms frame 1's zero gap is skipped and frame 2 is shown; the next deadline is 40 + 60 =
    // 100, and the storage is marked dirty.
    EXPECT_EQ(stepImageAnimations(storage(), epoch, start + 40 * ms), 100u);
    EXPECT_EQ(image.animation->currentFrame, 2u);
    EXPECT_TRUE(storage().dirty);
    prepare();
    // The new frame gives a newer generation, so the uploaded entry becomes `replace` with the
    // frame's 0x30 pixels waiting.
    EXPECT_EQ(state.lookup({1, 0})->state(), State::replace);
    EXPECT_GT(state.lookup({1, 0})->generation, first_generation);
    EXPECT_EQ(state.lookup({1, 0})->pending().pixels[0], 0x30);
    syncImageTextures(state, std::pmr::get_default_resource(), gpu.api());
    EXPECT_EQ(state.lookup({1, 0})->state(), State::ready);

    // The loop wraps to the image itself and counts a loop.
    EXPECT_EQ(stepImageAnimations(storage(), epoch, start + 100 * ms), 140u);
    EXPECT_EQ(image.animation->currentFrame, 0u);
    EXPECT_EQ(image.animation->loopsCompleted, 1u);
    state.deinit();
}

// Streams that chafa (-f kitty) and timg (-pk) wrote for real PNG and JPEG files (24 x 16 gradients, shown
// as 4 x 2 cells): one placement at the cursor, its whole image prepared as RGBA.
TEST(ImageStreams, RecordedFromOtherPrograms) {
    struct Case {
        const char* file;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {"chafa_kitty_png.bin", 32, 8},
        {"chafa_kitty_jpg.bin", 32, 8},
        {"timg_kitty_png.bin", 24, 16},
        {"timg_kitty_jpg.bin", 24, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ifstream in(std::string(VESSA_RENDERER_TEST_DATA) + "/" + c.file, std::ios::binary);
        // Reads the whole file; an empty result also covers a file that could not be opened.
        const std::string stream{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(stream.empty());
        test_support::ReplySession session(10, 6, false);
        session.terminal().widthPx = 80;
        session.terminal().heightPx = 96;
        session.feed(stream);
        ImageState state;
        prepareImages(state, std::pmr::get_default_resource(), session.terminal(), 8, 16);
        ASSERT_EQ(state.kitty_placements.size(), 1u);
        const ImagePlacement& placed = state.kitty_placements[0];
        EXPECT_EQ(placed.x, 0);
        EXPECT_EQ(placed.y, 0);
        // The placement's source is the whole image, and the renderer's entry holds width × height
        // × 4 RGBA bytes.
        EXPECT_EQ(placed.source_width, c.width);
        EXPECT_EQ(placed.source_height, c.height);
        EXPECT_GT(placed.width, 0u);
        EXPECT_GT(placed.height, 0u);
        const Image* image = state.lookup({placed.image_id, kImageKindKitty});
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pending().pixels.size(), std::size_t{c.width} * c.height * 4);
        state.deinit();
    }
}

// One pushed frame after the root, both with a 10 ms gap, run once to the end.
TEST(ImageAnimation, RunToEndStopsOnTheLastFrame) {
    ImageStorage storage;
    GraphicsImage& image = storage.images[1];
    image.id = 1;
    image.placementCount = 1;
    image.animation = std::make_unique<AnimationState>();
    image.animation->rootGap = 10;
    image.animation->frames.push_back({{}, 10});
    image.animation->state = AnimationPlayState::RunToEnd;
    std::optional<std::uint64_t> epoch;
    const std::uint64_t ms = 1'000'000;
    // The epoch is set at time 0, so the first deadline is the root gap, 10.
    EXPECT_EQ(stepImageAnimations(storage, epoch, 0), 10u);
    EXPECT_EQ(stepImageAnimations(storage, epoch, 10 * ms), 20u);
    EXPECT_EQ(image.animation->currentFrame, 1u);
    // At 20 ms the last frame is already showing, and RunToEnd has nowhere to go: no deadline, and
    // the frame stays at 1.
    EXPECT_EQ(stepImageAnimations(storage, epoch, 20 * ms), std::nullopt);
    EXPECT_EQ(image.animation->currentFrame, 1u);
    image.placementCount = 0;
    image.animation->state = AnimationPlayState::Looping;
    // With no placements left, even a looping image returns no deadline.
    EXPECT_EQ(stepImageAnimations(storage, epoch, 30 * ms), std::nullopt) << "an image nobody shows waits";
}

// The three layers and the overlay drawn and read back: each placement is a solid square at its cell.
TEST(DrawImages, LayersAndMissingImages) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    LogCapture capture;
    {
        auto shaders = Shaders::init(gpu.gl(), {}, gpu.api().pixelFormat());
        ASSERT_TRUE(shaders.has_value());
        constexpr std::uint32_t kWidth = 40, kHeight = 10;
        auto target = RenderTarget::init(gpu.api(), kWidth, kHeight);
        auto uniforms = GpuBuffer::init(gpu.gl(), sizeof(Uniforms));
        ASSERT_TRUE(target && uniforms);
        Uniforms u;
        // Four columns by one row, with the cell size set to 10 × 10 pixels, matching the
        // placements' cell positions.
        updateScreenUniforms(u, RendererSize{kWidth, kHeight, 10, 10, 0, 0, 0, 0}, 4, 1);
        u.cell_size = {10, 10};
        ASSERT_TRUE(uniforms->sync(&u, 1));

        ImageState state;
        // A 2 × 2 image of one colour at generation 1; syncImageTextures below uploads all four
        // entries.
        const auto solid = [&](ImageKey key, std::array<std::uint8_t, 4> rgba) {
            std::vector<std::uint8_t> bytes;
            for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), rgba.begin(), rgba.end());
            ASSERT_TRUE(state.prepareImage(std::pmr::get_default_resource(), key, 1, bytes, 2, 2,
                                           ImagePixelFormat::rgba));
        };
        solid({1, kImageKindKitty}, {255, 0, 0, 255});
        solid({2, kImageKindKitty}, {0, 255, 0, 255});
        solid({3, kImageKindKitty}, {0, 0, 255, 255});
        solid({0, kImageKindOverlay}, {255, 255, 255, 255});
        syncImageTextures(state, std::pmr::get_default_resource(), gpu.api());
        const auto at = [](std::uint32_t id, std::int32_t x, std::int32_t z) {
            return ImagePlacement{id, kImageKindKitty, x, 0, z, 10, 10, 0, 0, 0, 0, 2, 2};
        };
        // bg_end 1 and text_end 3 split the list: image 1 below the background, the missing image
        // 9 and image 2 below the text, image 3 above it.
        state.kitty_placements = {at(1, 0, -1'073'741'825), at(9, 1, -1), at(2, 1, -1), at(3, 2, 0)};
        state.bg_end = 1;
        state.text_end = 3;
        state.overlay_placements = {{0, kImageKindOverlay, 3, 0, 0, 10, 10, 0, 0, 0, 0, 2, 2}};

        const ImageLayer layers[] = {ImageLayer::below_background, ImageLayer::below_text, ImageLayer::above_text,
                                     ImageLayer::overlay};
        // Read-back is BGRA, so the red image 1 reads as {0,0,255,255} and the blue image 3 as
        // {255,0,0,255}.
        const std::array<std::array<std::uint8_t, 4>, 4> expected_bgra = {{
            {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}}};
        for (std::size_t drawn = 0; drawn < 4; ++drawn) {
            SCOPED_TRACE(drawn);
            {
                const std::array<RenderPassAttachment, 1> attachments = {
                    {{&*target, std::array<double, 4>{0, 0, 0, 0}}}};
                auto pass = beginRenderPass(gpu.gl(), attachments);
                ASSERT_TRUE(pass.has_value());
                // The pass's uniforms, as the background step leaves them bound in a frame.
                gpu.gl().BindBufferBase(GL_UNIFORM_BUFFER, 1, uniforms->buffer());
                drawImages(state, gpu.api(), shaders->image, *pass, layers[drawn]);
            }
            target->readBack();
            const auto& bgra = target->surface()->bgra;
            // An empty string means the read-back frame matches the stored reference for this
            // layer.
            EXPECT_EQ(gpu_test::compareWithCommittedFrame(bgra, kWidth, kHeight, fmt::format("image_layer_{}", drawn)), "");
            for (std::size_t cell = 0; cell < 4; ++cell) {
                // The centre pixel of each cell: row 5, column cell × 10 + 5, four bytes each; for
                // cell 2 that is (5 × 40 + 25) × 4 = 900.
                const std::size_t offset = (5 * kWidth + cell * 10 + 5) * 4;
                const std::vector<std::uint8_t> pixel(bgra.begin() + offset, bgra.begin() + offset + 4);
                if (cell == drawn) {
                    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[c], expected_bgra[cell][c], 2) << cell;
                } else {
                    EXPECT_THAT(pixel, ::testing::ElementsAre(0, 0, 0, 0)) << cell;
                }
            }
        }
        // The missing image 9 is logged and skipped, while image 2 in the same layer still draws.
        EXPECT_THAT(logText(capture), HasSubstr("renderer_image: image not found for placement image_id=.{ .kitty = 9 }"));

        // An image still pending has no texture yet.
        solid({4, kImageKindKitty}, {1, 1, 1, 255});
        state.overlay_placements = {{4, kImageKindKitty, 0, 0, 0, 10, 10, 0, 0, 0, 0, 2, 2},
                                    {0, kImageKindOverlay, 0, 0, 0, 10, 10, 0, 0, 0, 0, 2, 2}};
        // Removing the overlay entry makes its placement's lookup fail.
        state.images.erase({0, kImageKindOverlay});
        {
            const std::array<RenderPassAttachment, 1> attachments = {{{&*target, std::array<double, 4>{0, 0, 0, 0}}}};
            auto pass = beginRenderPass(gpu.gl(), attachments);
            ASSERT_TRUE(pass.has_value());
            drawImages(state, gpu.api(), shaders->image, *pass, ImageLayer::overlay);
        }
        EXPECT_THAT(logText(capture), HasSubstr("image not ready for placement image_id=.{ .kitty = 4 }"));
        EXPECT_THAT(logText(capture), HasSubstr("image not found for placement image_id=.{ .overlay = void }"));

        // Unloading releases every texture.
        for (auto& [key, image] : state.images) image.markForUnload();
        syncImageTextures(state, std::pmr::get_default_resource(), gpu.api());
        EXPECT_TRUE(state.images.empty());
        state.deinit();
    }
    // The shaders, target and buffers are destroyed at the end of the inner scope, so the live
    // count returns to its starting value.
    EXPECT_EQ(gpu.probe().live(), baseline);
}

}  // namespace
}  // namespace vessa
