/*
 * Exercises animation frame uploads end to end by running graphics commands on a fresh terminal
 * and inspecting the resulting image storage. Every case first loads image 1, 100 x 2 opaque blue,
 * then runs its own commands. It compares the concatenated replies, the list of frame gaps, chosen
 * pixels of chosen frames, the byte accounting, and that no upload is left loading. Further tests
 * cover eviction under a storage limit, the restart of the shown frame's timing when it is edited,
 * and composeFrameRect copying within one buffer.
 */
#include "protocols/image_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/graphics_test_support.h"
#include "screen/image_test_support.h"

namespace vessa {
namespace {

using namespace test_support::graphics;

// w x h pixels of one RGBA colour (0xRRGGBBAA), as raw payload bytes.
std::string fill(std::uint32_t w, std::uint32_t h, std::uint32_t rgba) {
    // Each pixel yields its four bytes from the most significant down, so 0xFF0000FF gives FF 00
    // 00 FF. Counting in 64 bits keeps w * h from wrapping.
    std::string out;
    for (std::uint64_t i = 0; i < std::uint64_t{w} * h; ++i)
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(rgba >> s);
    return out;
}

// Reverses fill: row y of a width-pixel frame, four bytes a pixel, so (5, 0) at width 100 reads
// bytes 20 to 23.
std::uint32_t pixelAt(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

constexpr std::uint32_t kBlue = 0x0000FFFF;
constexpr std::uint32_t kRed = 0xFF0000FF;
// The image every case starts from: id 1, 100 x 2, opaque blue.
const std::string kImage = apc("a=t,f=32,s=100,v=2,i=1,q=2", fill(100, 2, kBlue));

TEST(ImageFramesTest, FrameUploads) {
    struct Pixel {
        std::uint32_t frame, x, y, rgba;
    };
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::string replies;
        std::vector<std::uint32_t> gaps;  // root gap, then each extra frame's
        std::vector<Pixel> pixels;
    };
    const std::string red = fill(1, 1, kRed);
    // Blend example: 0xFF000080 over blue has alpha 128, so red becomes 255 * 128 / 255 = 0x80 and
    // blue 255 * 127 / 255 = 0x7F, with the result opaque. Y=4278190335 is kRed, 0xFF0000FF, in
    // decimal. In the gaps case, frames 2 and 3 get 40 whether z is absent or -5, r=3,z=70 sets
    // 70, r=2 without z keeps 40, and z=-1 on frame 1 leaves the root gap at 0.
    const Case cases[] = {
        {"new frames take the next numbers",
         {apc("a=f,i=1,s=1,v=1", red), apc("a=f,i=1,s=1,v=1", red)},
         reply("i=1,r=2", "OK") + reply("i=1,r=3", "OK"), {0, 40, 40},
         {{2, 0, 0, kRed}, {2, 1, 0, 0}, {3, 0, 0, kRed}}},
        {"an edit number past the next one makes a new frame", {apc("a=f,i=1,s=1,v=1,r=9", red)},
         reply("i=1,r=2", "OK"), {0, 40}, {}},
        {"by image number", {apc("a=f,I=7,s=1,v=1", red)}, reply("i=1,I=7,r=2", "OK"), {0, 40}, {}},
        {"clipped at the right edge",
         {apc("a=f,i=1,s=20,v=2,x=90", fill(20, 2, kRed))}, reply("i=1,r=2", "OK"), {0, 40},
         {{2, 89, 0, 0}, {2, 90, 0, kRed}, {2, 99, 1, kRed}}},
        {"clipped at the bottom edge",
         {apc("a=f,i=1,s=1,v=2,y=1", fill(1, 2, kRed))}, reply("i=1,r=2", "OK"), {0, 40},
         {{2, 0, 0, 0}, {2, 0, 1, kRed}}},
        {"starting at or past the edge writes nothing",
         {apc("a=f,i=1,s=1,v=1,x=100", red)}, reply("i=1,r=2", "OK"), {0, 40}, {{2, 99, 0, 0}}},
        {"a background colour", {apc("a=f,i=1,s=1,v=1,Y=4278190335", fill(1, 1, 0))}, reply("i=1,r=2", "OK"),
         {0, 40}, {{2, 0, 0, kRed}, {2, 50, 1, kRed}}},
        {"a base frame is copied", {apc("a=f,i=1,s=1,v=1,c=1,x=5", red)}, reply("i=1,r=2", "OK"), {0, 40},
         {{2, 0, 0, kBlue}, {2, 5, 0, kRed}, {1, 5, 0, kBlue}}},
        {"blending onto the image", {apc("a=f,i=1,s=1,v=1,r=1", fill(1, 1, 0xFF000080))}, reply("i=1,r=1", "OK"),
         {0}, {{1, 0, 0, 0x80007FFF}, {1, 1, 0, kBlue}}},
        {"a transparent pixel blended leaves the image", {apc("a=f,i=1,s=1,v=1,r=1", fill(1, 1, 0))},
         reply("i=1,r=1", "OK"), {0}, {{1, 0, 0, kBlue}}},
        {"a transparent pixel overwrites", {apc("a=f,i=1,s=1,v=1,r=1,X=1", fill(1, 1, 0))}, reply("i=1,r=1", "OK"),
         {0}, {{1, 0, 0, 0}, {1, 1, 0, kBlue}}},
        {"gaps: absent, negative, and on an existing frame",
         {apc("a=f,i=1,s=1,v=1", red), apc("a=f,i=1,s=1,v=1,z=-5", red), apc("a=f,i=1,s=1,v=1,r=2", red),
          apc("a=f,i=1,s=1,v=1,r=3,z=70", red), apc("a=f,i=1,s=1,v=1,r=1,z=-1", red)},
         reply("i=1,r=2", "OK") + reply("i=1,r=3", "OK") + reply("i=1,r=2", "OK") + reply("i=1,r=3", "OK") +
             reply("i=1,r=1", "OK"),
         {0, 40, 70}, {}},
        {"RGB frame data is converted", {apc("a=f,i=1,f=24,s=1,v=1", std::string("\x01\x02\x03", 3))},
         reply("i=1,r=2", "OK"), {0, 40}, {{2, 0, 0, 0x010203FF}}},
        {"in chunks, answered once",
         {apc("a=f,i=1,s=2,v=1,m=1", fill(1, 1, kRed)), apc("m=1", ""), apc("a=f,m=0", fill(1, 1, 0x00FF00FF))},
         reply("i=1,r=2", "OK"), {0, 40}, {{2, 0, 0, kRed}, {2, 1, 0, 0x00FF00FF}}},
        {"the image replaced between chunks",
         {apc("a=f,i=1,s=1,v=1,m=1", ""), "a=c,i=1,r=1,c=1,w=1,X=1,C=1,q=2", apc("m=0", red)},
         reply("i=1", "ENOENT: image not found"), {}, {}},
        {"a frame command joins a still image's upload",
         {apc("a=t,f=32,s=1,v=1,i=2,m=1", ""), apc("a=f,i=1,s=1,v=1", red)}, reply("i=2", "OK"), {}, {}},
        {"a delete drops the frame upload",
         {apc("a=f,i=1,s=1,v=1,m=1", ""), "a=d,d=i,i=9", apc("a=f,i=1,s=1,v=1", red)}, reply("i=1,r=2", "OK"),
         {0, 40}, {}},
        {"no image named", {apc("a=f,s=1,v=1,q=1", red)}, "[EINVAL: image ID or number required]", {}, {}},
        {"no such image", {apc("a=f,i=5,s=1,v=1", red)}, reply("i=5", "ENOENT: image not found"), {}, {}},
        {"a missing base frame", {apc("a=f,i=1,s=1,v=1,c=3", red)}, reply("i=1,r=2", "EINVAL: base frame not found"),
         {0}, {}},
        {"wider than the image", {apc("a=f,i=1,s=101,v=1", fill(101, 1, kRed))},
         reply("i=1", "EINVAL: frame dimensions exceed image"), {}, {}},
        {"too few bytes", {apc("a=f,i=1,s=2,v=2", red)}, reply("i=1", "ENODATA: insufficient data"), {}, {}},
        {"no frame size", {apc("a=f,i=1", red)}, reply("i=1", "EINVAL: dimensions required"), {}, {}},
    };
    // Each case gets its own terminal, so no state carries between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        ImageStorage& storage = terminal->screen().images;
        runCommands(*terminal, {kImage});
        ASSERT_TRUE(storage.images.contains(1));
        // Number 7 lets the I=7 case reach image 1, and its reply then carries I=7 as well.
        storage.images.at(1).number = 7;
        EXPECT_EQ(runCommands(*terminal, c.commands), c.replies);
        const GraphicsImage& image = storage.images.at(1);
        std::vector<std::uint32_t> gaps;
        // Without an animation the gap list stays empty, which is what the failing cases expect.
        if (image.animation) {
            gaps.push_back(image.animation->rootGap);
            for (const AnimationFrame& frame : image.animation->frames) gaps.push_back(frame.gap);
        }
        EXPECT_EQ(gaps, c.gaps);
        for (const Pixel& p : c.pixels) {
            // Frame 1 is the image's own pixels; higher numbers are the extra frames.
            const std::vector<std::uint8_t>* bytes = image.frameData(p.frame);
            ASSERT_NE(bytes, nullptr) << "frame " << p.frame;
            EXPECT_EQ(pixelAt(*bytes, 100, p.x, p.y), p.rgba) << "frame " << p.frame << " at " << p.x << "," << p.y;
        }
        // The running total must match the sum of stored sizes after every case, failed ones
        // included.
        std::uint64_t total = 0;
        for (const auto& [id, stored] : storage.images) total += stored.byteSize();
        EXPECT_EQ(storage.totalBytes, total);
        EXPECT_FALSE(storage.loading);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
}

// Byte budget: image 1 grows from 600 to 800 bytes when converted, and its new 100 x 2 frame adds
// another 800, giving 1600, plus the 16 of image 2. So 2000 fits as is; 1610 fits once image 2 is
// evicted; at 1000 the frame alone fits but the total never can; and at 700 the 800-byte frame
// exceeds the limit before any eviction.
TEST(ImageFramesTest, FrameStorageLimit) {
    // Image 1 is RGB (600 bytes) until its first frame converts it to RGBA (800); image 2 has 16.
    const std::string rgb = apc("a=t,f=24,s=100,v=2,i=1,q=2", std::string(600, '\x20'));
    const std::string small = apc("a=t,f=32,s=2,v=2,i=2,q=2", k4Rgba);
    const std::string frame = apc("a=f,i=1,s=1,v=1", fill(1, 1, kRed));
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::string reply;
        bool smallKept;
        std::size_t frames;
    };
    const Case cases[] = {
        {"room enough", 2000, reply("i=1,r=2", "OK"), true, 1},
        {"the other image is evicted", 1610, reply("i=1,r=2", "OK"), false, 1},
        {"eviction cannot free enough, but what it evicted stays evicted", 1000,
         reply("i=1,r=2", "ENOSPC: animation frame storage full"), false, 0},
        {"a frame larger than the limit evicts nothing", 700, reply("i=1,r=2", "ENOSPC: animation frame storage full"),
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        ImageStorage& storage = terminal->screen().images;
        storage.totalLimit = c.limit;
        runCommands(*terminal, {small, rgb});
        ASSERT_EQ(storage.images.size(), 2u);
        EXPECT_EQ(runCommands(*terminal, {frame}), c.reply);
        EXPECT_EQ(storage.images.contains(2), c.smallKept);
        const GraphicsImage& image = storage.images.at(1);
        EXPECT_EQ(image.animation ? image.animation->frames.size() : 0u, c.frames);
        std::uint64_t total = 0;
        for (const auto& [id, stored] : storage.images) total += stored.byteSize();
        EXPECT_EQ(storage.totalBytes, total);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
}

// A=a,i=1,c=2 shows frame 2, which currentFrame holds as 1. Editing frame 1 must leave the timing
// and generation alone, while editing frame 2 must clear frameStartedAt, raise the generation and
// mark storage dirty.
TEST(ImageFramesTest, EditingTheShownFrameRestartsItsGap) {
    auto terminal = executeTerminal();
    ImageStorage& storage = terminal->screen().images;
    const std::string red = fill(1, 1, kRed);
    runCommands(*terminal, {kImage, apc("a=f,i=1,s=1,v=1,q=2", red), "a=a,i=1,c=2"});
    GraphicsImage& image = storage.images.at(1);
    ASSERT_TRUE(image.animation);
    ASSERT_EQ(image.animation->currentFrame, 1u);

    // A known start time makes a reset visible.
    image.animation->frameStartedAt = 5;
    std::uint64_t generation = image.generation;
    EXPECT_EQ(runCommands(*terminal, {apc("a=f,i=1,s=1,v=1,r=1", red)}), reply("i=1,r=1", "OK"));
    EXPECT_EQ(image.animation->frameStartedAt, 5u) << "frame 1 is not showing";
    EXPECT_EQ(image.generation, generation);

    storage.dirty = false;
    EXPECT_EQ(runCommands(*terminal, {apc("a=f,i=1,s=1,v=1,r=2", red)}), reply("i=1,r=2", "OK"));
    EXPECT_FALSE(image.animation->frameStartedAt.has_value());
    EXPECT_GT(image.generation, generation);
    EXPECT_TRUE(storage.dirty);
}

TEST(ImageFramesTest, ComposeFrameRectWithinOneBuffer) {
    // Two non-overlapping rectangles of one frame: the copy reads the source before it is written.
    std::vector<std::uint8_t> frame = pixels({1, 2, 3, 4, 5, 6});  // 3 x 2
    // Copies the 2 x 1 rectangle at (0, 0) to (1, 1): pixels 1 and 2 replace 5 and 6 in row 1,
    // while row 0 is read intact.
    composeFrameRect(frame.data(), frame.data(), 3, 2, 1, 0, 0, 1, 1, true);
    EXPECT_EQ(frame, pixels({1, 2, 3, 4, 1, 2}));
    // A 1 x 0 rectangle must leave the buffer unchanged.
    composeFrameRect(frame.data(), frame.data(), 3, 1, 0, 0, 0, 2, 0, true);
    EXPECT_EQ(frame, pixels({1, 2, 3, 4, 1, 2})) << "a height of 0 copies nothing";
}

}  // namespace
}  // namespace vessa
