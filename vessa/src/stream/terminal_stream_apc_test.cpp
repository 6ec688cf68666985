// APC strings through a stream-driven terminal: glyph commands run and answer through the
// reply sink however their string ended or was split; graphics commands run and answer when they name an image.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "os/log_capture.h"
#include "protocols/glyph_test_support.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "stream/terminal_stream_test_support.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

struct ApcSession : test_support::ReplySession {
    explicit ApcSession(bool withSink = true) : ReplySession(10, 4, withSink) {}
};

const std::string kSupportReply = "\x1b_25a1;s;fmt=glyf\x1b\\";

TEST(TerminalStreamApc, GlyphCommandsAnswerHoweverTheirStringEnded) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"ESC backslash", "\x1b_25a1;s\x1b\\", {kSupportReply}},
        {"C1 string terminator", "\x1b_25a1;s\x9c", {kSupportReply}},
        {"CAN", "\x1b_25a1;s\x18", {kSupportReply}},
        {"another escape sequence", "\x1b_25a1;s\x1b[1m", {kSupportReply}},
        {"two strings", "\x1b_25a1;s\x1b\\x\x1b_25a1;q;cp=e000\x1b\\", {kSupportReply, "\x1b_25a1;q;cp=e000;status=\x1b\\"}},
        {"unknown identifier", "\x1b_25a2;s\x1b\\", {}},
        {"graphics query", "\x1b_Ga=q,i=1;QUJD\x1b\\", {"\x1b_Gi=1;EINVAL: dimensions required\x1b\\"}},
        {"graphics transmission", "\x1b_Ga=t,i=2,s=1,v=1;AAAAAA==\x1b\\", {"\x1b_Gi=2;OK\x1b\\"}},
        {"graphics reply naming no image", "\x1b_Ga=t,s=1,v=1,q=1;AAAA\x1b\\", {}},
        {"broken graphics command", "\x1b_Ga=q,i=-1\x1b\\", {}},
    };
    for (const Case& c : cases) {
        ApcSession session;
        LogCapture capture;
        session.feed(c.bytes);
        EXPECT_EQ(session.replies, c.replies) << c.name;
        EXPECT_FALSE(session.handler().actionFailed) << c.name;
        EXPECT_EQ(session.handler().apc.state(), ApcState::Inactive) << c.name;
    }
}

TEST(TerminalStreamApc, ARegistrationSplitAcrossReadsAndChunks) {
    // Over 4,096 bytes of outline data, so the string spans the stream's chunks too.
    const std::string data = test_support::base64(test_support::simpleGlyf(test_support::zigzagOutline(2000)));
    ASSERT_GT(data.size(), 2 * Stream<TerminalStreamHandler>::kChunkSize);
    const std::string bytes = "ab\x1b_25a1;r;cp=e123;" + data + "\x1b\\cd";
    std::mt19937 random(65);
    for (int round = 0; round < 4; ++round) {
        ApcSession session;
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t length = std::min<std::size_t>(bytes.size() - i, 1 + random() % 3000);
            session.feed(std::string_view(bytes).substr(i, length));
            i += length;
        }
        EXPECT_EQ(session.replies, std::vector<std::string>{"\x1b_25a1;r;cp=e123;status=0\x1b\\"});
        ASSERT_NE(session.terminal().glyphs.find(0xE123), nullptr);
        EXPECT_EQ(session.terminal().glyphs.find(0xE123)->outline, test_support::zigzagOutline(2000));
        EXPECT_EQ(test_support::renderRow(session.terminal().screen(), 0), "abcd......");
    }
}

TEST(TerminalStreamApc, WithoutASinkCommandsStillRunAndFullResetEmptiesTheRegistry) {
    ApcSession session(false);
    const std::string data = test_support::base64(test_support::simpleGlyf(test_support::zigzagOutline(3)));
    session.feed("\x1b_25a1;r;cp=e000;" + data + "\x1b\\");
    EXPECT_TRUE(session.terminal().glyphs.contains(0xE000));
    EXPECT_TRUE(session.terminal().flags.has(TerminalFlags::kGlyphsDirty));
    session.feed("\x1b" "c");
    EXPECT_TRUE(session.terminal().glyphs.empty());
}

TEST(TerminalStreamApc, AnUnfinishedStringIsFreedWithTheStream) {
    // Leak checking of the sanitizer build catches a payload that outlives its stream.
    ApcSession session;
    session.feed("\x1b_Ga=t;" + std::string(10000, 'A'));
    EXPECT_EQ(session.handler().apc.state(), ApcState::Graphics);
}

}  // namespace
}  // namespace vessa

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "protocols/image_decode.h"

namespace vessa {
namespace {

std::string fnv1a64Hex(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return fmt::format("{:016x}", hash);
}

// What chafa and timg write to show a PNG and a JPEG (captured by
// protocols/testdata/capture_peers.py), fed whole: every upload completes and is placed, and each
// stored image has the size and pixels the capture script decoded independently.
TEST(TerminalStreamApc, PeerCapturesStoreAndPlaceTheirImages) {
    const std::string dir = PEER_CAPTURES_DIR;
    std::ifstream expected(dir + "/expected.txt");
    ASSERT_TRUE(expected.good());
    struct Capture {
        std::string name;
        std::size_t placements = 0;
        std::vector<std::string> images;  // "WxH digest", sorted
    };
    std::vector<Capture> captures;
    for (std::string line; std::getline(expected, line);) {
        std::istringstream fields(line);
        std::string kind, first, second;
        fields >> kind >> first >> second;
        if (kind == "capture") {
            captures.push_back({first, std::stoul(second.substr(second.find('=') + 1)), {}});
        } else {
            captures.back().images.push_back(first + " " + second);
        }
    }
    ASSERT_EQ(captures.size(), 4u);
    for (Capture& capture : captures) {
        SCOPED_TRACE(capture.name);
        std::ifstream file(dir + "/" + capture.name + ".bin", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        ASSERT_FALSE(bytes.empty());
        auto terminal = test_support::makeTerminal(40, 12);
        terminal->widthPx = 400;
        terminal->heightPx = 240;
        Stream<TerminalStreamHandler> stream(TerminalStreamHandler(*terminal, [](std::string_view) {}));
        stream.nextSlice(bytes);
        const ImageStorage& storage = terminal->screen().images;
        EXPECT_FALSE(storage.loading) << "an upload did not complete";
        std::vector<std::string> images;
        for (const auto& [id, image] : storage.images) {
            auto rgba = pixelsToRgba(image.format, image.data);
            ASSERT_TRUE(rgba.has_value());
            images.push_back(fmt::format("{}x{} {}", image.width, image.height, fnv1a64Hex(*rgba)));
        }
        std::sort(images.begin(), images.end());
        std::sort(capture.images.begin(), capture.images.end());
        EXPECT_EQ(images, capture.images);
        EXPECT_EQ(storage.placements.size(), capture.placements);
    }
}

}  // namespace
}  // namespace vessa

#include "protocols/graphics_test_support.h"
#include "screen/image_invariants.h"
#include "screen/screen_invariants.h"

namespace vessa {
namespace {

// A program prints two lines, shows an image and saves the cursor on blank rows below where the
// shell then prompts; the window gets as short as it goes, or just shorter than the saved row, and
// tall again. Neither lands on the prompt: the cursor restores to the row and column it was saved
// at, the image is where it was shown or, when its row was given up, gone, and the prompt never
// goes into the scrollback.
TEST(TerminalStreamApc, AnImageAndASavedCursorBelowThePromptStayOffItThroughAShrinkAndAGrowth) {
    struct Case {
        std::uint16_t shortRows;
        bool imageKept;
    };
    const Case cases[] = {{1, false}, {3, false}, {21, true}};
    constexpr TerminalState::ResizeOptions::CellSize kCell{8, 16};  // a 48 x 48 image covers 6 x 3 cells
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shortRows << " rows");
        test_support::ReplySession session(80, 24, false);
        TerminalState& terminal = session.terminal();
        ASSERT_TRUE(terminal.resize(PageMemory::system(), {80, 24, kCell}));
        session.feed("out1\r\nout2\r\n\x1b[21;1H\x1b_Ga=T,f=100,C=1;" +
                     test_support::graphics::base64(test_support::graphics::pngOfZeros(48, 48)) + "\x1b\\");
        session.feed("\x1b[23;1H\x1b" "7\x1b[5;1HPROMPT$");
        Screen& screen = terminal.screen();
        ASSERT_EQ(screen.images.placements.size(), 1u);
        const auto row = [&](std::uint32_t y) {
            std::string text = test_support::renderRow(screen, y);
            while (text.ends_with('.')) text.pop_back();
            return text;
        };
        // The active row of every placement.
        const auto placedRows = [&] {
            std::vector<std::uint32_t> rows;
            for (const auto& [key, placement] : screen.images.placements) {
                const auto at = screen.pages().pointFromPin(PointTag::Active, *placement.pin());
                rows.push_back(at && !placement.pin()->garbage ? at->y : UINT32_MAX);
            }
            return rows;
        };
        const std::vector<std::uint32_t> shown = c.imageKept ? std::vector<std::uint32_t>{20} : std::vector<std::uint32_t>{};

        ASSERT_TRUE(terminal.resize(PageMemory::system(), {80, c.shortRows, kCell}));
        EXPECT_EQ(row(terminal.cursor().y), "PROMPT$");
        EXPECT_EQ(placedRows(), shown);
        EXPECT_EQ(screenInvariantViolations(screen), std::vector<std::string>{});
        EXPECT_EQ(imageInvariantViolations(screen), std::vector<std::string>{});

        ASSERT_TRUE(terminal.resize(PageMemory::system(), {80, 24, kCell}));
        session.feed("\x1b" "8X-RESTORED");
        EXPECT_EQ(screen.pages().totalRows(), 24u);
        EXPECT_EQ(row(0), "out1");
        EXPECT_EQ(row(1), "out2");
        EXPECT_EQ(row(4), "PROMPT$");
        EXPECT_EQ(row(22), "X-RESTORED");
        EXPECT_EQ(placedRows(), shown);
        EXPECT_EQ(screenInvariantViolations(screen), std::vector<std::string>{});
        EXPECT_EQ(imageInvariantViolations(screen), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace vessa
