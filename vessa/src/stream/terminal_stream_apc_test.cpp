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

struct ApcSession : testing::ReplySession {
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
    const std::string data = testing::base64(testing::simpleGlyf(testing::zigzagOutline(2000)));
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
        EXPECT_EQ(session.terminal().glyphs.find(0xE123)->outline, testing::zigzagOutline(2000));
        EXPECT_EQ(testing::renderRow(session.terminal().screen(), 0), "abcd......");
    }
}

TEST(TerminalStreamApc, WithoutASinkCommandsStillRunAndFullResetEmptiesTheRegistry) {
    ApcSession session(false);
    const std::string data = testing::base64(testing::simpleGlyf(testing::zigzagOutline(3)));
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
