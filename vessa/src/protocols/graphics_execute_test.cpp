/*
 * Tests for running graphics commands. Each test parses commands, runs them on a test terminal,
 * and checks one or more of these: the encoded replies, the stored image ids and placements, the
 * byte accounting, logged warnings, the sizes of large allocations, and the order of lock
 * releases. Most tests are tables of cases, and each case gets a fresh terminal so that no storage
 * carries over between cases. The last group swaps in HeldTerminalLock implementations. They
 * record what the terminal held at each release and reacquire, or they let another thread change
 * the terminal while a command has let go.
 */
#include "protocols/graphics_execute.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/log_capture.h"
#include "protocols/image_decode.h"
#include "protocols/graphics_test_support.h"
#include "screen/image_test_support.h"
#include "support/allocation_counter.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using namespace test_support::graphics;

// Copies the characters byte for byte, so that text-built payloads and expected inflate outputs
// can be compared with byte vectors.
std::vector<std::uint8_t> asBytes(std::string_view text) { return {text.begin(), text.end()}; }


TEST(GraphicsExecuteTest, RepliesAndStoredImages) {
    // The commands of a case run in order on one terminal, and every reply they produce is
    // concatenated into one string. The ids are compared after sorting; placements defaults to 0,
    // for cases that display nothing.
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::string replies;
        std::vector<std::uint32_t> ids;  // stored image ids, sorted
        std::size_t placements = 0;
    };
    // Held as a std::string so that cases can cut it with substr and grow it with +. It is 2 x 2
    // pixels at 4 bytes each, so 16 bytes.
    const std::string rgba = k4Rgba;
    // The 15- and 17-byte cases come from substr(1) and + "x" on the 16 bytes. In the
    // lowest-free-id case, id 1 is already taken, so I=7 is given id 2 and its reply names both
    // keys. In the chunk cases only the first chunk carries keys; chunks of 6, 6 and 4 bytes make
    // up the 16, and the single reply names that chunk's i and p.
    const Case cases[] = {
        {"transmit with an id", {apc("a=t,f=32,s=2,v=2,i=3", rgba)}, reply("i=3", "OK"), {3}},
        {"i and I together", {apc("a=t,f=32,s=2,v=2,i=3,I=4", rgba)},
         reply("i=3,I=4", "EINVAL: image ID and number are mutually exclusive"), {}},
        {"i and I together at q=2", {apc("a=t,f=32,s=2,v=2,i=3,I=4,q=2", rgba)}, "", {}},
        {"only a number takes the lowest free id", {apc("a=t,f=32,s=2,v=2,i=1", rgba), apc("a=t,f=32,s=2,v=2,I=7", rgba)},
         reply("i=1", "OK") + reply("i=2,I=7", "OK"), {1, 2}},
        {"an implicit id stays silent", {apc("a=t,f=32,s=2,v=2", rgba)}, "", {ImageStorage::kFirstImplicitId}},
        {"an implicit id's error is sent only at q=1",
         {apc("a=t,f=32,s=2,v=2", "abc"), apc("a=t,f=32,s=2,v=2,q=1", "abc")},
         "[EINVAL: invalid data]", {}},
        {"raw RGB", {apc("a=t,f=24,s=2,v=2,i=5", k4Rgb)}, reply("i=5", "OK"), {5}},
        {"zlib", {apc("a=t,f=32,s=2,v=2,o=z,i=5", zlibOf(rgba))}, reply("i=5", "OK"), {5}},
        {"not a zlib stream", {apc("a=t,f=32,s=2,v=2,o=z,i=5", rgba)}, reply("i=5", "EINVAL: decompression failed"), {}},
        {"15 bytes for 16", {apc("a=t,f=32,s=2,v=2,i=5", rgba.substr(1))}, reply("i=5", "EINVAL: invalid data"), {}},
        {"17 bytes for 16", {apc("a=t,f=32,s=2,v=2,i=5", rgba + "x")}, reply("i=5", "EINVAL: invalid data"), {}},
        {"no dimensions", {apc("a=t,f=24,i=5", k4Rgb)}, reply("i=5", "EINVAL: dimensions required"), {}},
        {"too wide", {apc("a=t,f=24,s=10001,v=1,i=5", k4Rgb)}, reply("i=5", "EINVAL: dimensions too large"), {}},
        {"media the store refuses", {apc("a=t,t=f,i=5", "/tmp/x"), apc("a=t,t=s,i=6", "x"), apc("a=t,t=t,i=7", "/tmp/x")},
         reply("i=5", "EINVAL: unsupported medium") + reply("i=6", "EINVAL: unsupported medium") +
             reply("i=7", "EINVAL: unsupported medium"),
         {}},
        {"chunks answer once, with the first chunk's ids and display",
         {apc("a=T,f=32,s=2,v=2,i=4,p=9,m=1", rgba.substr(0, 6)), apc("m=1", rgba.substr(6, 6)),
          apc("m=0", rgba.substr(12))},
         reply("i=4,p=9", "OK"), {4}, 1},
        {"a late q=2 silences the final reply",
         {apc("a=T,f=32,s=2,v=2,i=4,m=1", rgba.substr(0, 6)), apc("m=1,q=2", rgba.substr(6, 6)), apc("m=0", rgba.substr(12))},
         "", {4}, 1},
        {"a second transmission joins the unfinished upload",
         {apc("a=t,f=32,s=2,v=2,i=4,m=1", rgba.substr(0, 8)), apc("a=t,i=5", rgba.substr(8))}, reply("i=4", "OK"), {4}},
        {"a delete abandons the upload",
         {apc("a=t,f=32,s=2,v=2,i=4,m=1", rgba.substr(0, 8)), "a=d,d=A", apc("a=t,f=32,s=2,v=2,i=6", rgba)},
         reply("i=6", "OK"), {6}},
        {"a failing display keeps the image",
         {apc("a=T,f=32,s=2,v=2,i=4,P=77", rgba)}, reply("i=4", "ENOPARENT: parent image not found"), {4}},
        {"query with an id loads and stores nothing", {apc("a=q,f=32,s=2,v=2,i=3", rgba)}, reply("i=3", "OK"), {}},
        {"query of a too large image", {apc("a=q,f=24,s=20000,v=1,i=3", k4Rgb)}, reply("i=3", "EINVAL: dimensions too large"), {}},
        {"query with only I at q=0", {apc("a=q,f=32,s=2,v=2,I=3", rgba)}, "", {}},
        {"query with only I at q=1", {apc("a=q,f=32,s=2,v=2,I=3,q=1", rgba)},
         "[EINVAL: image ID required]", {}},
        {"a failed re-transmission leaves no image",
         {apc("a=t,f=32,s=2,v=2,i=3", rgba), apc("a=t,f=32,s=2,v=2,i=3", "bad")},
         reply("i=3", "OK") + reply("i=3", "EINVAL: invalid data"), {}},
        {"display by number", {apc("a=t,f=32,s=2,v=2,i=3,I=0", rgba), "a=p,i=3,p=2"},
         reply("i=3", "OK") + reply("i=3,p=2", "OK"), {3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh terminal per case, so that images stored by one case cannot change the ids or
        // limits another case sees.
        auto terminal = executeTerminal();
        EXPECT_EQ(runCommands(*terminal, c.commands), c.replies);
        std::vector<std::uint32_t> ids;
        // The order in which images are iterated is not relied on; the ids are sorted before they
        // are compared with the case's sorted list.
        for (const auto& [id, image] : terminal->screen().images.images) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(terminal->screen().images.placements.size(), c.placements);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(GraphicsExecuteTest, StorageLimit) {
    // Sixteen bytes is exactly one 2 x 2 RGBA image, which makes the limits below easy to count:
    // each stored image costs 16.
    const std::string rgba(16, '\x10');
    {
        SCOPED_TRACE("a limit of 0 turns every command into a silent no-op");
        auto terminal = executeTerminal();
        terminal->screen().images.totalLimit = 0;
        EXPECT_EQ(runCommands(*terminal, {apc("a=t,f=32,s=2,v=2,i=3", rgba), apc("a=t,i=1,I=2", rgba)}), "");
        EXPECT_TRUE(terminal->screen().images.images.empty());
    }
    {
        SCOPED_TRACE("an image larger than the limit");
        auto terminal = executeTerminal();
        // One byte below the 16 the image needs, so the transmit is refused with ENOMEM and
        // nothing is kept.
        terminal->screen().images.totalLimit = 15;
        EXPECT_EQ(runCommands(*terminal, {apc("a=t,f=32,s=2,v=2,i=3", rgba)}), reply("i=3", "ENOMEM: out of memory"));
        EXPECT_TRUE(terminal->screen().images.images.empty());
    }
    {
        SCOPED_TRACE("older images are evicted first, and the total never passes the limit");
        auto terminal = executeTerminal();
        ImageStorage& storage = terminal->screen().images;
        // Forty bytes hold two 16-byte images (32), while a third would need 48. After six sends,
        // only the two newest (5 and 6) may remain, and the total is checked after every single
        // send.
        storage.totalLimit = 40;
        for (std::uint32_t id = 1; id <= 6; ++id) {
            runCommands(*terminal, {apc("a=t,f=32,s=2,v=2,i=" + std::to_string(id), rgba)});
            EXPECT_LE(storage.totalBytes, storage.totalLimit);
        }
        std::vector<std::uint32_t> ids;
        for (const auto& [id, image] : storage.images) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 6}));
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
    {
        SCOPED_TRACE("re-transmitting an id replaces its bytes");
        auto terminal = executeTerminal();
        ImageStorage& storage = terminal->screen().images;
        // The limit fits exactly one image. If the old bytes of id 3 were still counted during the
        // second send, the total would need 32 and the replacement would be refused, so the
        // account must end at 16.
        storage.totalLimit = 16;
        EXPECT_EQ(runCommands(*terminal, {apc("a=t,f=32,s=2,v=2,i=3", rgba), apc("a=t,f=32,s=2,v=2,i=3", rgba)}),
                  reply("i=3", "OK") + reply("i=3", "OK"));
        EXPECT_EQ(storage.totalBytes, 16u);
    }
}

TEST(GraphicsExecuteTest, AnimationControl) {
    auto terminal = executeTerminal();
    ImageStorage& storage = terminal->screen().images;
    // Image 1 gets two extra frames besides its root frame, so frame numbers 1 to 3 exist, and a
    // root gap of 40 is set so the first command below has something to reset.
    GraphicsImage& image = test_support::storeImage(storage, 1, 2, 2);
    image.animation = std::make_unique<AnimationState>();
    image.animation->frames.resize(2);
    image.animation->rootGap = 40;

    // A negative gap on frame 1 leaves the root gap at 0, as the next line checks.
    EXPECT_EQ(runCommands(*terminal, {"a=a,i=1,r=1,z=-5"}), "");
    EXPECT_EQ(image.animation->rootGap, 0u);
    // Frame numbers count the root as 1, so r=3 lands in frames[1] and r=2 in frames[0].
    EXPECT_EQ(runCommands(*terminal, {"a=a,i=1,r=3,z=70", "a=a,i=1,r=2,z=0"}), "");
    EXPECT_EQ(image.animation->frames[1].gap, 70u);
    EXPECT_EQ(image.animation->frames[0].gap, 0u);
    EXPECT_EQ(runCommands(*terminal, {"a=a,i=1,r=4,z=70"}), "");  // past the last frame: ignored
    // c=3 selects frame 3, which is index 2 as currentFrame counts. In this test, s=3 gives
    // Looping and v=1 gives a loop limit of 0.
    EXPECT_EQ(runCommands(*terminal, {"a=a,i=1,c=3,s=3,v=1"}), "");
    EXPECT_EQ(image.animation->currentFrame, 2u);
    EXPECT_EQ(image.animation->state, AnimationPlayState::Looping);
    EXPECT_EQ(image.animation->loopLimit, 0u);
    // v=3 gives a loop limit of 2, one less than the value sent, and s=2 gives RunToEnd.
    EXPECT_EQ(runCommands(*terminal, {"a=a,i=1,v=3,s=2"}), "");
    EXPECT_EQ(image.animation->loopLimit, 2u);
    EXPECT_EQ(image.animation->state, AnimationPlayState::RunToEnd);

    EXPECT_EQ(runCommands(*terminal, {"a=a,i=9", "a=a,p=1,q=1"}),
              reply("i=9", "ENOENT: image not found") + "[EINVAL: image ID or number required]");

    // An image with no frames still gains an AnimationState with an empty frame list once a play
    // state is set on it.
    GraphicsImage& still = test_support::storeImage(storage, 2, 2, 2);
    EXPECT_EQ(runCommands(*terminal, {"a=a,i=2,s=3"}), "");
    ASSERT_TRUE(still.animation);
    EXPECT_TRUE(still.animation->frames.empty());
    EXPECT_EQ(still.animation->state, AnimationPlayState::Looping);
}


TEST(GraphicsExecuteTest, Compose) {
    struct Case {
        const char* name;
        std::string command;
        std::string replies;
        // The image's root pixels after the command, which are the pixels of frame 1.
        std::vector<std::uint8_t> root;  // frame 1 afterwards
    };
    // A 2 x 1 image: frame 1 red and blue, frame 2 half-transparent green and opaque white.
    const auto root = pixels({0xFF0000FF, 0x0000FFFF});
    // In this test, pixels() takes one RRGGBBAA word per pixel.
    const auto second = pixels({0x00FF0080, 0xFFFFFFFF});
    // Blend case: green with alpha 0x80 (128) over opaque red gives red 255*127/255 = 0x7F and
    // green 255*128/255 = 0x80, while opaque white simply replaces blue. In the w=1, X=1 case, the
    // source pixel at x=1 (white) is copied to the destination's default x=0. With x=1, a
    // full-width 2-pixel rectangle would end past the image's width of 2. Frame numbers start at
    // 1, so c=0 names no frame.
    const Case cases[] = {
        {"blend frame 2 over frame 1", "a=c,i=1,r=2,c=1", reply("i=1", "OK"), pixels({0x7F8000FF, 0xFFFFFFFF})},
        {"overwrite", "a=c,i=1,r=2,c=1,C=1", reply("i=1", "OK"), second},
        {"one pixel from the source's right to the left", "a=c,i=1,r=2,c=1,w=1,X=1,C=1", reply("i=1", "OK"),
         pixels({0xFFFFFFFF, 0x0000FFFF})},
        {"whole image with an offset", "a=c,i=1,r=2,c=1,x=1", reply("i=1", "EINVAL: destination rectangle out of bounds"),
         root},
        {"source out of bounds", "a=c,i=1,r=2,c=1,w=1,X=2", reply("i=1", "EINVAL: source rectangle out of bounds"), root},
        {"missing source frame", "a=c,i=1,r=3,c=1", reply("i=1", "ENOENT: source frame not found"), root},
        {"frame 0", "a=c,i=1,r=2,c=0", reply("i=1", "ENOENT: destination frame not found"), root},
        {"no image", "a=c,i=4,r=2,c=1", reply("i=4", "ENOENT: image not found"), root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        ImageStorage& storage = terminal->screen().images;
        // Each case starts from a 2 x 1 image whose root pixels are replaced by root, with frame 2
        // added by hand.
        GraphicsImage& image = test_support::storeImage(storage, 1, 2, 1);
        image.data = root;
        image.animation = std::make_unique<AnimationState>();
        image.animation->frames.push_back(AnimationFrame{second, 0});
        // The frame is pushed directly rather than through the store, so its bytes are added to
        // the account here to keep the total matching the pixels held.
        storage.totalBytes += second.size();
        EXPECT_EQ(runCommands(*terminal, {c.command}), c.replies);
        EXPECT_EQ(image.data, c.root);
    }
}

TEST(GraphicsExecuteTest, ComposeOverlapAndRgb) {
    auto terminal = executeTerminal();
    ImageStorage& storage = terminal->screen().images;
    GraphicsImage& image = test_support::storeImage(storage, 1, 2, 1, 0, false, 6);
    // A 2 x 1 RGB image: 3 bytes a pixel, 6 bytes in all.
    image.format = ImageFormat::Rgb;
    image.data = {1, 2, 3, 4, 5, 6};
    // A 2-pixel copy from frame 1 to frame 1 at x=0 covers the same pixels as its source. It is
    // refused, and the image stays RGB, so conversion does not happen before this check.
    EXPECT_EQ(runCommands(*terminal, {"a=c,i=1,r=1,c=1,w=2"}), reply("i=1", "EINVAL: source and destination rectangles overlap"));
    EXPECT_EQ(image.format, ImageFormat::Rgb);
    // A copy within frame 1 converts the image to RGBA first, keeping the byte account.
    EXPECT_EQ(runCommands(*terminal, {"a=c,i=1,r=1,c=1,w=1,X=1,C=1"}), reply("i=1", "OK"));
    EXPECT_EQ(image.format, ImageFormat::Rgba);
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{4, 5, 6, 255, 4, 5, 6, 255}));
    EXPECT_EQ(storage.totalBytes, 8u);
    EXPECT_IMAGES_SOUND(terminal->screen());
}

TEST(GraphicsExecuteTest, InflateLimit) {
    const std::string zeros(100'000, '\0');
    const std::string packed = zlibOf(zeros);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    // The limit is exclusive. An output of 100,000 bytes passes a limit of 100,001 but is refused
    // at a limit of 100,000, so reaching the limit counts as too long.
    ASSERT_TRUE(inflateZlib(bytes, 100'001).has_value());
    EXPECT_EQ(inflateZlib(bytes, 100'001)->size(), 100'000u);
    EXPECT_EQ(inflateZlib(bytes, 100'000).error(), Error::StreamTooLong);
    // Cutting the last 5 bytes off the stream leaves it incomplete. It fails as a decompression
    // error, not as a length error, even under a generous limit.
    EXPECT_EQ(inflateZlib(bytes.first(bytes.size() - 5), 200'000).error(), Error::DecompressionFailed);
    // As the expected value shows, zlibOfZeros(n, prefix) packs the prefix followed by n zero
    // bytes.
    EXPECT_EQ(inflateZlib(asBytes(zlibOfZeros(3'000'000, "head")), 4'000'000).value(),
              asBytes("head" + std::string(3'000'000, '\0')));

    // The output is made once, at the stream's length: never grown, copied, or larger than the stream.
    wendlow::test_support::start_counting_allocations();
    EXPECT_EQ(inflateZlib(bytes, kMaxUploadBytes)->size(), 100'000u);
    wendlow::test_support::stop_counting_allocations();
    // Exactly one large allocation, of the final 100,000 bytes, is expected.
    EXPECT_EQ(wendlow::test_support::large_allocations(), (std::vector<std::size_t>{100'000}));
    // A stream that passes its limit costs no buffer at all.
    const std::string tooLong = zlibOfZeros(2'000'000);
    wendlow::test_support::start_counting_allocations();
    EXPECT_EQ(inflateZlib(asBytes(tooLong), 1'000'000).error(), Error::StreamTooLong);
    wendlow::test_support::stop_counting_allocations();
    EXPECT_EQ(wendlow::test_support::large_allocations(), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace vessa

#include <spng.h>

namespace vessa {
namespace {

// A PNG made by the library's encoder: `pixels` in the colour type and depth given.
std::string encodePng(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t depth,
                      const std::string& pixels, const spng_trns* trns = nullptr, const spng_plte* palette = nullptr) {
    // The encoder writes into its own buffer, and spng_get_png_buffer below hands that buffer
    // over.
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    // Compression, filter and interlace methods are all 0, the only ones the PNG standard defines
    // for the first two, and 0 means no interlacing.
    spng_ihdr header{width, height, depth, colorType, 0, 0, 0};
    spng_set_ihdr(context, &header);
    // The setters take non-const pointers, hence the const_cast. The structs are only read here.
    if (palette != nullptr) spng_set_plte(context, const_cast<spng_plte*>(palette));
    if (trns != nullptr) spng_set_trns(context, const_cast<spng_trns*>(trns));
    // A failed encode would give a bad PNG to every case built from it, so it is checked where it
    // happens.
    EXPECT_EQ(spng_encode_image(context, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t length = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(context, &length, &error);
    std::string png(static_cast<const char*>(buffer), length);
    // libspng hands ownership of the buffer to the caller, who releases it with free after the
    // bytes are copied into the string.
    std::free(buffer);
    spng_ctx_free(context);
    return png;
}

TEST(GraphicsExecuteTest, PngUploads) {
    // A tRNS colour of pure red (green and blue left 0) makes red pixels fully transparent in a
    // truecolour PNG, as the 4th case expects.
    spng_trns transparentRed{};
    transparentRed.red = 255;
    // Entry 0 gets alpha 7 from paletteAlpha. Entry 1 has no alpha entry, and the expected pixels
    // show it opaque at 255.
    spng_plte palette{};
    palette.n_entries = 2;
    palette.entries[0] = {10, 20, 30, 0};
    palette.entries[1] = {40, 50, 60, 0};
    spng_trns paletteAlpha{};
    paletteAlpha.n_type3_entries = 1;
    paletteAlpha.type3_alpha[0] = 7;
    struct Case {
        const char* name;
        std::string png;
        std::string reply;
        std::vector<std::uint8_t> rgba;  // the stored pixels when it succeeded
    };
    // Every success is stored as RGBA. Gray is copied into all three colour channels, and a 16-bit
    // sample 0x8080 becomes 128. The 10,001-wide image is refused for its size, while a 12,000 x
    // 12,000 header with no pixels is refused as invalid data.
    const Case cases[] = {
        {"RGBA", encodePng(2, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)),
         reply("i=1", "OK"), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"gray", encodePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, std::string("\x10\xf0", 2)), reply("i=1", "OK"),
         {16, 16, 16, 255, 240, 240, 240, 255}},
        {"gray and alpha", encodePng(1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, std::string("\x20\x30", 2)),
         reply("i=1", "OK"), {32, 32, 32, 48}},
        {"RGB with a transparent colour",
         encodePng(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, std::string("\xff\x00\x00\x00\xff\x00", 6), &transparentRed),
         reply("i=1", "OK"), {255, 0, 0, 0, 0, 255, 0, 255}},
        {"palette with transparency",
         encodePng(2, 1, SPNG_COLOR_TYPE_INDEXED, 8, std::string("\x00\x01", 2), &paletteAlpha, &palette),
         reply("i=1", "OK"), {10, 20, 30, 7, 40, 50, 60, 255}},
        {"16 bits a channel", encodePng(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, std::string("\x80\x80", 2)),
         reply("i=1", "OK"), {128, 128, 128, 255}},
        {"truncated", encodePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, std::string("\x10\xf0", 2)).substr(0, 40),
         reply("i=1", "EINVAL: invalid data"), {}},
        {"not a PNG", "hello, world", reply("i=1", "EINVAL: invalid data"), {}},
        {"10,001 wide", encodePng(10'001, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, std::string(10'001, '\0')),
         reply("i=1", "EINVAL: dimensions too large"), {}},
        {"12,000 x 12,000 is refused before its pixels", pngHeaderOnly(12'000, 12'000),
         reply("i=1", "EINVAL: invalid data"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        LogCapture capture;
        // The command's s=9 and v=9 do not match any PNG here, yet every success stores the PNG's
        // own size (2 x 1 is 8 bytes), so for f=100 the pixel size comes from the file.
        EXPECT_EQ(runCommands(*terminal, {apc("a=t,f=100,i=1,s=9,v=9", c.png)}), c.reply);
        const auto& images = terminal->screen().images.images;
        if (c.rgba.empty()) {
            EXPECT_TRUE(images.empty());
        } else {
            ASSERT_TRUE(images.contains(1));
            EXPECT_EQ(images.at(1).data, c.rgba);
            EXPECT_EQ(images.at(1).format, ImageFormat::Rgba);
        }
    }
    // The log is captured around a single decode failure to check that it is reported under the
    // decoder's scope.
    LogCapture capture;
    auto terminal = executeTerminal();
    runCommands(*terminal, {apc("a=t,f=100,i=1", "not a png at all")});
    bool decodeLogged = false;
    for (const LogEntry& entry : capture.entries())
        decodeLogged |= entry.scope == "wuffs_png" && entry.message.starts_with("decode err=");
    EXPECT_TRUE(decodeLogged);
}

// Data that is not what its image declares gets the same refusal however it comes: raw or through
// zlib, to be stored or only queried, and whether or not the store could keep the image. Only whole
// data of an image too large for the store is refused for its size. None of it costs a buffer larger
// than the payload: refused or only queried, an image's pixels are inflated and decoded a block or a
// row at a time and never held, and a stream is refused once it inflates to the upload limit.
TEST(GraphicsExecuteTest, WrongDataIsRefusedForItsDataBeforeItsSize) {
    struct Case {
        const char* name;
        std::uint64_t storageLimit;
        std::string command;
        std::string reply;
        std::vector<LogEntry> warnings;
    };
    // Every refused reply is also logged as a warning that quotes the reply text, so each case's
    // expected warnings end with this entry.
    const auto refused = [](std::string_view reply) {
        return LogEntry{LogLevel::Warning, "kitty_gfx", "erroneous kitty graphics response: " + std::string(reply)};
    };
    // The expected length of 16 is 2 * 2 * 4 bytes for the 2 x 2 RGBA image that every raw case
    // declares.
    const auto unexpectedLength = [&](std::string_view actual) {
        return std::vector<LogEntry>{
            {LogLevel::Warning, "",
             "unexpected length image id=1 width=2 height=2 bpp=4 expected_len=16 actual_len=" + std::string(actual)},
            refused("EINVAL: invalid data")};
    };
    const std::string bytes15(15, '\x7f'), bytes17(17, '\x7f');
    const std::string png = encodePng(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, std::string("\x10\xf0", 2));
    const std::string pngCutShort = png.substr(0, 40);
    const std::vector<LogEntry> pngRefused{{LogLevel::Warning, "wuffs_png", "decode err=end of stream"},
                                           refused("EINVAL: invalid data")};
    const std::vector<LogEntry> pngHeaderRefused{{LogLevel::Warning, "wuffs_png", "decode err=unknown critical chunk"},
                                                 refused("EINVAL: invalid data")};
    const std::vector<LogEntry> tooLarge{refused("ENOMEM: out of memory")};
    const std::vector<LogEntry> tooLong{
        {LogLevel::Warning, "kitty_gfx", "failed to read decompressed data: error.StreamTooLong"},
        refused("EINVAL: decompression failed")};
    // The store's default limit. The 10,000 x 10,000 cases exceed it but stay under the upload
    // limit.
    constexpr std::uint64_t kStore = ImageStorage::kDefaultLimit;
    // 400,000,000 bytes of pixels: more than the store keeps, less than the upload limit.
    const std::string pngOf10k = pngOfZeros(10'000, 10'000);
    // 10,000 * 10,000 * 4 = 400,000,000 bytes of zeros, packed into a small stream.
    const std::string zlibOf10k = zlibOfZeros(10'000ull * 10'000 * 4);
    // A PNG file as long as the upload limit, compressed: its size is known only once it is inflated.
    const std::string zlibPngAtTheLimit = zlibOfZeros(kMaxUploadBytes - 64, pngHeaderOnly(10, 10));
    const std::string zlibAtTheLimit = zlibOfZeros(kMaxUploadBytes);
    // With limits of 8 or 4 bytes, data of the wrong length is still reported as invalid data, not
    // as out of memory. Only whole data is refused for its size, and then only when it is to be
    // stored; a query of the same data answers OK. The compressed PNG gets twice the upload limit
    // as its store limit, so that only the upload limit can refuse it.
    const Case cases[] = {
        {"17 bytes for 16, raw", kStore, apc("a=t,f=32,s=2,v=2,i=1", bytes17), reply("i=1", "EINVAL: invalid data"),
         unexpectedLength("17")},
        {"17 bytes for 16, inflated", kStore, apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOf(bytes17)),
         reply("i=1", "EINVAL: invalid data"), unexpectedLength("17")},
        {"15 bytes for 16, inflated", kStore, apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOf(bytes15)),
         reply("i=1", "EINVAL: invalid data"), unexpectedLength("15")},
        {"15 bytes for a size the store cannot keep, stored", 8, apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOf(bytes15)),
         reply("i=1", "EINVAL: invalid data"), unexpectedLength("15")},
        {"15 bytes for a size the store cannot keep, queried", 8, apc("a=q,f=32,s=2,v=2,o=z,i=1", zlibOf(bytes15)),
         reply("i=1", "EINVAL: invalid data"), unexpectedLength("15")},
        {"17 bytes for a size the store cannot keep, stored", 8, apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOf(bytes17)),
         reply("i=1", "EINVAL: invalid data"), unexpectedLength("17")},
        {"whole data of a size the store cannot keep, stored", 8, apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOf(k4Rgba)),
         reply("i=1", "ENOMEM: out of memory"), tooLarge},
        {"whole data of a size the store cannot keep, queried", 8, apc("a=q,f=32,s=2,v=2,o=z,i=1", zlibOf(k4Rgba)),
         reply("i=1", "OK"), {}},
        {"a PNG cut short whose header the store cannot keep, stored", 4, apc("a=t,f=100,i=1", pngCutShort),
         reply("i=1", "EINVAL: invalid data"), pngRefused},
        {"a PNG cut short whose header the store cannot keep, queried", 4, apc("a=q,f=100,i=1", pngCutShort),
         reply("i=1", "EINVAL: invalid data"), pngRefused},
        {"a whole PNG the store cannot keep, stored", 4, apc("a=t,f=100,i=1", png), reply("i=1", "ENOMEM: out of memory"),
         tooLarge},
        {"a whole PNG the store cannot keep, queried", 4, apc("a=q,f=100,i=1", png), reply("i=1", "OK"), {}},
        {"1,000 bytes for 16, inflated", kStore, apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOfZeros(1000)),
         reply("i=1", "EINVAL: invalid data"), unexpectedLength("1000")},
        {"a stream one byte short of the upload limit for 16 bytes", kStore,
         apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibOfZeros(kMaxUploadBytes - 1)), reply("i=1", "EINVAL: invalid data"),
         unexpectedLength(std::to_string(kMaxUploadBytes - 1))},
        {"a stream that reaches the upload limit for 16 bytes, stored", kStore,
         apc("a=t,f=32,s=2,v=2,o=z,i=1", zlibAtTheLimit), reply("i=1", "EINVAL: decompression failed"),
         tooLong},
        {"a stream that reaches the upload limit for 16 bytes, queried", kStore,
         apc("a=q,f=32,s=2,v=2,o=z,i=1", zlibAtTheLimit), reply("i=1", "EINVAL: decompression failed"),
         tooLong},
        {"a 10,000 x 10,000 PNG the store cannot keep, queried", kStore, apc("a=q,f=100,i=1", pngOf10k),
         reply("i=1", "OK"), {}},
        {"10,000 x 10,000 RGBA through zlib the store cannot keep, queried", kStore,
         apc("a=q,f=32,s=10000,v=10000,o=z,i=1", zlibOf10k), reply("i=1", "OK"), {}},
        {"a 9,000 x 9,000 PNG header without pixels the store cannot keep, queried", kStore,
         apc("a=q,f=100,i=1", pngHeaderOnly(9000, 9000)), reply("i=1", "EINVAL: invalid data"), pngHeaderRefused},
        {"a compressed PNG that reaches the upload limit", 2 * kMaxUploadBytes,
         apc("a=t,f=100,o=z,i=1", zlibPngAtTheLimit), reply("i=1", "EINVAL: decompression failed"), tooLong},
        {"a compressed PNG that inflates past what the store could keep", kStore,
         apc("a=q,f=100,o=z,i=1", zlibOfZeros(kStore, pngHeaderOnly(10, 10))),
         reply("i=1", "EINVAL: decompression failed"), tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        terminal->screen().images.totalLimit = c.storageLimit;
        // The command is parsed and executed directly, so that only the execution itself falls
        // between the allocation counting calls.
        const GraphicsCommand command = parseCommand(c.command);
        LogCapture capture;
        wendlow::test_support::start_counting_allocations();
        // An empty response means the command sends no reply, which leaves the reply string empty.
        const std::optional<GraphicsResponse> response = command.execute(*terminal);
        wendlow::test_support::stop_counting_allocations();
        std::string replies;
        if (response) {
            ReplyBuffer buffer;
            EXPECT_TRUE(response->encode(buffer).has_value());
            replies = buffer.text();
        }
        EXPECT_EQ(replies, c.reply);
        std::vector<LogEntry> warnings;
        for (const LogEntry& entry : capture.entries())
            if (entry.level == LogLevel::Warning) warnings.push_back(entry);
        EXPECT_EQ(warnings, c.warnings);
        // In none of these cases may anything be kept: each is either refused or a query.
        EXPECT_TRUE(terminal->screen().images.images.empty());
        // The payload's own copy is the largest buffer a command may make.
        for (const std::size_t size : wendlow::test_support::large_allocations()) {
            // Every large allocation must fit within the payload. An inflate or decode that made a
            // buffer for the declared image size would fail here in the 400,000,000-byte cases.
            EXPECT_LE(size, command.payload.size()) << "a buffer of " << size << " bytes";
        }
    }
}

}  // namespace
}  // namespace vessa

#include <map>
#include <random>
#include <tuple>

namespace vessa {
namespace {

using namespace test_support::graphics;

// A program that transmits images without end: after every command the store stays within its
// limit, and the images an eviction removed are always the first ones in eviction order (unplaced
// before placed, N-flagged before not, older before newer, lower id before higher).
TEST(GraphicsExecuteTest, FloodStaysWithinTheLimitAndEvictsInOrder) {
    auto terminal = executeTerminal();
    ImageStorage& storage = terminal->screen().images;
    // Images are at most 8 x 6 x 4 = 192 bytes, so 700 bytes hold only a few at once, and
    // evictions are frequent.
    storage.totalLimit = 700;
    // A fixed seed makes the 400 steps the same on every run, so a failing step number can be
    // reproduced.
    std::mt19937 random(67);
    int evictions = 0;
    for (int step = 0; step < 400; ++step) {
        const std::uint32_t id = 1 + random() % 24;
        const std::uint32_t w = 1 + random() % 8, h = 1 + random() % 6;
        const bool display = random() % 3 == 0;
        const bool nFlag = random() % 4 == 0;
        using Key = std::tuple<bool, bool, std::uint64_t, std::uint32_t>;
        // The image being sent is left out, because re-transmitting it replaces it rather than
        // evicting it.
        std::map<Key, std::uint32_t> order;  // eviction key -> id, for every image but the one sent
        for (const auto& [stored, image] : storage.images)
            if (stored != id) order.emplace(Key{image.placementCount > 0, !image.nFlag, image.generation, stored}, stored);

        // q=2 silences every reply. In this test a=T with C=1 also displays the image, so that
        // placed images take part in the ordering.
        const std::string keys = std::string(display ? "a=T,C=1" : "a=t") + ",f=32,q=2,i=" + std::to_string(id) +
                                 ",s=" + std::to_string(w) + ",v=" + std::to_string(h) + (nFlag ? ",N=1" : "");
        // The fill byte changes with the step, so each payload is w * h * 4 bytes of a fresh
        // value.
        runCommands(*terminal, {apc(keys, std::string(std::size_t{w} * h * 4, static_cast<char>(step)))});

        ASSERT_LE(storage.totalBytes, storage.totalLimit) << "step " << step;
        std::uint64_t total = 0;
        for (const auto& [stored, image] : storage.images) total += image.byteSize();
        // The running total must equal the sum of the byte sizes of the kept images, which catches
        // an account drifting from the pixels held.
        ASSERT_EQ(storage.totalBytes, total) << "step " << step;
        // The image just sent must survive; the eviction has to come from the others.
        ASSERT_TRUE(storage.images.contains(id)) << "step " << step;
        bool kept = false, gone = false;
        for (const auto& [key, stored] : order) {
            const bool evicted = !storage.images.contains(stored);
            // Once a kept image has been met in eviction order, no later image may be gone. The
            // evicted images must therefore form a prefix of the order.
            ASSERT_FALSE(kept && evicted) << "step " << step << ": image " << stored << " went before an earlier one";
            kept = kept || !evicted;
            gone = gone || evicted;
        }
        // Counts the steps where at least one image was evicted.
        evictions += gone;
    }
    // Confirms the limit was actually reached often enough for the ordering checks to mean
    // something.
    EXPECT_GT(evictions, 50);
    EXPECT_IMAGES_SOUND(terminal->screen());
}

}  // namespace
}  // namespace vessa

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "support/allocation_counter.h"

namespace vessa {
namespace {

using namespace test_support::graphics;

// Stands for the reader's terminal mutex: says what the terminal held at each release and
// reacquire, and lets a test act as another thread would while the command has let go.
class RecordingLock final : public HeldTerminalLock {
  public:
    explicit RecordingLock(TerminalState& terminal) : terminal_(terminal) {}

    // A second release without a reacquire between them is reported as a failure.
    void release() override {
        EXPECT_FALSE(released_) << "released twice";
        released_ = true;
        // The state is recorded before whileReleased runs, so each event shows what the command
        // itself left in the terminal when it let go.
        events.push_back("release" + state());
        // Runs inside release, so the change lands after the command has let go and before it
        // reacquires, as another thread's would.
        if (whileReleased) whileReleased(terminal_);
    }
    // The release and reacquire calls must alternate.
    void reacquire() override {
        EXPECT_TRUE(released_) << "reacquired without a release";
        released_ = false;
        events.push_back("reacquire" + state());
    }

    // One entry for each release and each reacquire, in call order, each followed by the state
    // text.
    std::vector<std::string> events;
    // Runs at each release, as another thread holding the terminal would.
    std::function<void(TerminalState&)> whileReleased;

  private:
    // The images stored and the large buffers allocated so far.
    std::string state() const {
        // Sorted, so the text does not depend on the storage's iteration order.
        std::vector<std::uint32_t> ids;
        for (const auto& [id, image] : terminal_.screen().images.images) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        std::string text = " images=";
        for (const std::uint32_t id : ids) text += std::to_string(id) + ",";
        std::size_t pixels = 0;
        // Counts allocations of at least 4,000,000 bytes, the size of one 1,000 x 1,000 RGBA
        // buffer. The 2,100 x 2,100 images (17,640,000 bytes) count as well. The count covers
        // everything since counting started, so it only grows within a case.
        for (const std::size_t size : wendlow::test_support::large_allocations()) pixels += size >= 4'000'000 ? 1 : 0;
        return text + " pixel-buffers=" + std::to_string(pixels);
    }

    TerminalState& terminal_;
    bool released_ = false;
};

// A raw 1,000 x 1,000 RGBA image: its 4,000,000-byte pixel buffer shows where decoding happened.
const std::string kMegapixel(4'000'000, '\x20');

// Writes the bytes to a new file and returns its path. The caller deletes the file after use.
std::string tempImageFile(const std::string& bytes) {
    // mkstemp replaces the trailing XXXXXX in this array with a unique name, which is why the path
    // is returned from the array and not from the literal.
    char path[] = "/tmp/tty-graphics-protocol-execute-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
}

// The slow steps of a command run with the terminal released: each medium read and each decode
// happens between a release and its reacquire, and the image is stored only afterwards, so the
// terminal is never held while its pixels are made.
TEST(GraphicsExecuteTest, SlowStepsRunWithTheTerminalReleased) {
    const std::string packed = zlibOf(kMegapixel);
    // 2,100 * 2,100 * 4 = 17,640,000 zero bytes, an image large enough for freeing its old pixels
    // to be expected with the terminal released.
    const std::string bigPacked = zlibOf(std::string(2100 * 2100 * 4, '\0'));
    const std::string file = tempImageFile(kMegapixel);
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::string replies;
        std::vector<std::string> events;
    };
    // A release state with no images and no pixel buffer, and a reacquire state where decoding has
    // made one buffer but the image is not stored yet.
    const std::string before = " images= pixel-buffers=0";
    const std::string decoded = " images= pixel-buffers=1";
    // In the re-transmission case, the second command lets go twice, and image 3 is already out of
    // storage at the first of those releases. Raw pixels and a display make no release at all. In
    // the frame case, image 3 stored by the first command is present at both of the second
    // command's events.
    const Case cases[] = {
        {"a zlib transmission", {apc("a=t,f=32,s=1000,v=1000,o=z,i=3", packed)}, reply("i=3", "OK"),
         {"release" + before, "reacquire" + decoded}},
        {"the last chunk of an upload",
         {apc("a=t,f=32,s=1000,v=1000,o=z,i=3,m=1", packed.substr(0, 100)), apc("m=0", packed.substr(100))},
         reply("i=3", "OK"), {"release" + before, "reacquire" + decoded}},
        {"a file is read with the terminal released", {apc("a=t,f=32,s=1000,v=1000,t=f,i=3", file)}, reply("i=3", "OK"),
         {"release" + before, "reacquire" + decoded}},
        {"a query inflates with the terminal released and keeps no pixels",
         {apc("a=q,f=32,s=1000,v=1000,o=z,i=3", packed)}, reply("i=3", "OK"),
         {"release" + before, "reacquire" + before}},
        {"an animation frame",
         {apc("a=t,f=32,s=1000,v=1000,o=z,i=3,q=2", packed), apc("a=f,f=32,s=1000,v=1000,o=z,i=3", packed)},
         reply("i=3,r=2", "OK"),
         {"release" + before, "reacquire" + decoded, "release images=3, pixel-buffers=1",
          "reacquire images=3, pixel-buffers=2"}},
        {"a bad stream is refused with the terminal released", {apc("a=t,f=32,s=1000,v=1000,o=z,i=3", "junk")},
         reply("i=3", "EINVAL: decompression failed"), {"release" + before, "reacquire" + decoded}},
        {"re-transmitting a large image frees the old pixels with the terminal released",
         {apc("a=t,f=32,s=2100,v=2100,o=z,i=3,q=2", bigPacked), apc("a=t,f=32,s=2100,v=2100,o=z,i=3", bigPacked)},
         reply("i=3", "OK"),
         {"release" + before, "reacquire" + decoded, "release" + decoded, "reacquire" + decoded, "release" + decoded,
          "reacquire images= pixel-buffers=2"}},
        {"raw pixels and a display need no release", {apc("a=t,f=32,s=2,v=2,i=3,q=2", k4Rgba), "a=p,i=3"},
         reply("i=3", "OK"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        // Allows the t=f medium, which the file case reads from.
        terminal->screen().images.mediumOptions.allowFile = true;
        RecordingLock lock(*terminal);
        std::string replies;
        std::vector<GraphicsCommand> commands;
        for (const std::string& text : c.commands) commands.push_back(parseCommand(text));
        // Counting covers all of a case's commands, so buffers made by an earlier command still
        // count in the states recorded by later events.
        wendlow::test_support::start_counting_allocations();
        for (const GraphicsCommand& command : commands) {
            if (auto response = command.execute(*terminal, &lock)) {
                ReplyBuffer buffer;
                EXPECT_TRUE(response->encode(buffer).has_value());
                replies += buffer.text();
            }
        }
        wendlow::test_support::stop_counting_allocations();
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(lock.events, c.events);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
    // Removes the temporary file made above, which every case that reads it shares.
    std::remove(file.c_str());
}

// What another thread changes while a command has let go of the terminal is what the command
// finds when it stores: a lower limit, an erased image, a reset.
TEST(GraphicsExecuteTest, ChangesMadeWhileReleasedAreSeenWhenStoring) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        std::function<void(TerminalState&)> meanwhile;
        std::string replies;
        std::vector<std::uint32_t> ids;
    };
    const std::string packed = zlibOf(k4Rgba);
    const Case cases[] = {
        {"the limit drops below the image",
         {apc("a=t,f=32,s=2,v=2,o=z,i=3", packed)},
         [](TerminalState& terminal) { terminal.screen().images.setLimit(terminal.screen().pages(), 8); },
         reply("i=3", "ENOMEM: out of memory"), {}},
        {"the limit evicts an older image to make room",
         {apc("a=t,f=32,s=2,v=2,i=1", k4Rgba), apc("a=t,f=32,s=2,v=2,o=z,i=3", packed)},
         [](TerminalState& terminal) { terminal.screen().images.setLimit(terminal.screen().pages(), 16); },
         reply("i=1", "OK") + reply("i=3", "OK"), {3}},
        {"the frame's image is erased",
         {apc("a=t,f=32,s=2,v=2,i=3", k4Rgba), apc("a=f,f=32,s=2,v=2,o=z,i=3", packed)},
         [](TerminalState& terminal) {
             // Deletes every image while the frame is being decoded, so the frame finds no image
             // to join and the command answers ENOENT.
             terminal.screen().images.deleteAll(terminal.screen(), terminal.imageGrid());
         },
         reply("i=3", "OK") + reply("i=3", "ENOENT: image not found"), {}},
        {"the frame's animation moves on", {apc("a=t,f=32,s=2,v=2,i=3", k4Rgba), apc("a=f,f=32,s=2,v=2,o=z,i=3", packed)},
         [](TerminalState& terminal) {
             GraphicsImage& image = terminal.screen().images.images.at(3);
             // Bumps the store's generation and moves the image to it. The expected reply shows
             // the frame is still added, as frame 2.
             terminal.screen().images.markChanged();
             image.generation = terminal.screen().images.generation;
         },
         reply("i=3", "OK") + reply("i=3,r=2", "OK"), {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = executeTerminal();
        RecordingLock lock(*terminal);
        std::string replies;
        for (const std::string& text : c.commands) {
            // Only the last command meets the other thread.
            if (&text == &c.commands.back()) lock.whileReleased = c.meanwhile;
            const GraphicsCommand command = parseCommand(text);
            if (auto response = command.execute(*terminal, &lock)) {
                ReplyBuffer buffer;
                EXPECT_TRUE(response->encode(buffer).has_value());
                replies += buffer.text();
            }
        }
        EXPECT_EQ(replies, c.replies);
        std::vector<std::uint32_t> ids;
        for (const auto& [id, image] : terminal->screen().images.images) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids);
        EXPECT_IMAGES_SOUND(terminal->screen());
    }
}

// The reader's terminal mutex, shared with a UI thread: while a command has let go, the UI thread
// takes the terminal and acts on it as a key binding would, and the command goes on once it is done.
class UiThreadLock final : public HeldTerminalLock {
  public:
    // The mutex must already be locked by the caller when release is first called.
    UiThreadLock(std::mutex& mutex, std::function<void()> action) : mutex_(mutex), action_(std::move(action)) {}

    // Unlocks, lets a new thread take the mutex and run the action, and waits for that thread to
    // finish. The action therefore runs to its end on another thread before release returns, and
    // no two actions can overlap.
    void release() override {
        mutex_.unlock();
        std::thread ui([this] {
            const std::lock_guard held(mutex_);
            action_();
        });
        ui.join();
    }
    // Locks the mutex again, so the caller holds it when the command resumes and when the
    // unique_lock in the test unlocks it.
    void reacquire() override { mutex_.lock(); }

  private:
    std::mutex& mutex_;
    std::function<void()> action_;
};

// A reset while a query reads its medium destroys the alternate screen the query came from; the
// query goes on with what it took before letting go.
TEST(GraphicsExecuteTest, AQueryOutlivesAResetOfItsScreen) {
    const std::string file = tempImageFile(k4Rgba);
    auto terminal = executeTerminal();
    // Enters the alternate screen, so that the query below is issued on a screen the reset will
    // destroy.
    ASSERT_TRUE(terminal->switchAlternateScreen(AltScreenMode::Mode1049, true).has_value());
    ASSERT_EQ(terminal->activeKey, ScreenKey::Alternate);
    // Allows reading the temporary file as the t=f medium.
    terminal->screen().images.mediumOptions.allowFile = true;
    std::mutex mutex;
    // The reset runs on the other thread during the release, while the query is reading its file.
    UiThreadLock lock(mutex, [&] { terminal->fullReset(); });
    const GraphicsCommand command = parseCommand(apc("a=q,f=32,s=2,v=2,t=f,i=3", file));
    std::string replies;
    {
        // The reader holds the terminal while it parses the command.
        std::unique_lock parsing(mutex);
        // The release unlocks the mutex this scope holds and the reacquire locks it again, so the
        // unique_lock can unlock it when the scope ends.
        if (auto response = command.execute(*terminal, &lock)) {
            ReplyBuffer buffer;
            EXPECT_TRUE(response->encode(buffer).has_value());
            replies = buffer.text();
        }
    }
    EXPECT_EQ(replies, reply("i=3", "OK"));
    // The reset made the primary screen active again.
    EXPECT_EQ(terminal->activeKey, ScreenKey::Primary);
    // The query stored nothing, on the screen that is now active.
    EXPECT_TRUE(terminal->screen().images.images.empty());
    std::remove(file.c_str());
}

}  // namespace
}  // namespace vessa
