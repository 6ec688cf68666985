/*
 * Tests framing: the header bytes frame writes, FrameBuffer reassembling frames however the stream
 * is cut, the size limit checked on the header, and send_payload over a connected socket pair,
 * including a closed peer.
 */
#include "backend/bridge/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wendlow::backend::bridge {
namespace {

using namespace std::string_literals;

// Collects every payload ready now; a failed next fails the test and stops the loop.
std::vector<std::string> drain(FrameBuffer& buffer) {
    std::vector<std::string> payloads;
    while (true) {
        auto next = buffer.next();
        EXPECT_TRUE(next.has_value());
        if (!next || !*next) break;
        payloads.emplace_back(**next);
    }
    return payloads;
}

TEST(Frame, PrefixesTheLittleEndianLength) {
    EXPECT_EQ(frame("\x00\x16\x50\x18\x00\x00\x00"s), "\x07\x00\x00\x00\x00\x16\x50\x18\x00\x00\x00"s);
    // 0x10203 bytes give the header 0x03 0x02 0x01 0x00, low byte first.
    EXPECT_EQ(frame(std::string(0x10203, 'a')).substr(0, 4), "\x03\x02\x01\x00"s);
}

TEST(FrameBuffer, HandsOutWholeFramesHoweverTheBytesArrive) {
    const std::string stream = frame("one") + frame("") + frame("two") + frame(std::string(70000, 'z'));
    // The stream arrives in pieces of one byte, five bytes, 65536 bytes and all at once. The
    // 70000-byte frame spans several 65536-byte pieces, and the empty frame must not show up.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{65536}, stream.size()}) {
        SCOPED_TRACE(piece);
        FrameBuffer buffer;
        std::vector<std::string> payloads;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            buffer.append(std::string_view(stream).substr(at, piece));
            for (auto& payload : drain(buffer)) payloads.push_back(std::move(payload));
        }
        EXPECT_EQ(payloads, (std::vector<std::string>{"one", "two", std::string(70000, 'z')}));
        // Nothing is left unconsumed once the stream ends.
        EXPECT_EQ(buffer.buffered(), 0u);
    }
}

TEST(FrameBuffer, RefusesOversizedFramesOnTheirHeader) {
    FrameBuffer buffer;
    buffer.append("\x00\x00\x00\x02"s);  // 32 MiB exactly: allowed, waits for its payload
    const auto waiting = buffer.next();
    ASSERT_TRUE(waiting.has_value());
    EXPECT_FALSE(waiting->has_value());

    FrameBuffer over;
    // 0x02000001 is one byte over the limit, yet the complete frame before it is still delivered
    // first.
    over.append(frame("ok") + "\x01\x00\x00\x02"s);
    const auto first = over.next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(**first, "ok");
    const auto refused = over.next();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Oversized Fennet terminal frame");
}

TEST(SendPayload, WritesOneFrameAndReportsAClosedPeer) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(send_payload(pair[0], "\x01\x01\x61"s).has_value());
    char received[16];
    ASSERT_EQ(read(pair[1], received, sizeof received), 7);
    EXPECT_EQ(std::string(received, 7), "\x03\x00\x00\x00\x01\x01\x61"s);

    close(pair[1]);
    // No SIGPIPE: the write to a closed peer comes back as an error.
    const auto failed = send_payload(pair[0], "x");
    ASSERT_FALSE(failed.has_value());
    // The text is strerror's for EPIPE.
    EXPECT_EQ(failed.error(), "Broken pipe");
    close(pair[0]);
}

}  // namespace
}  // namespace wendlow::backend::bridge
