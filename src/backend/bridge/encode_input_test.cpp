/*
 * Checks the payload encode_input builds for typed bytes, several SGR mouse reports, wheel reports
 * and a malformed report.
 */
#include "backend/bridge/encode_input.h"

#include <gtest/gtest.h>

namespace wendlow::backend::bridge {
namespace {

using namespace std::string_literals;

TEST(EncodeInput, ChunksBecomeTheirMessages) {
    // Traced: a wheel-up report at 10;5 gives tag 6, 0, direction 0, 1, 1, column 9, 1, row 4,
    // modifiers 0. Column 300 needs 0xFB 0x2B 0x01 for 299.
    const std::pair<std::string, std::string> cases[] = {
        {"a", "\x01\x01\x61"s},
        {"\x1b", "\x01\x01\x1b"s},
        {"\x1b[<0;10;5M", "\x10\x00\x00\x00\x09\x04\x00\x00\x01"s},
        {"\x1b[<64;10;5M", "\x06\x00\x00\x01\x01\x09\x01\x04\x00"s},
        {"\x1b[<65;10;5M", "\x06\x00\x01\x01\x01\x09\x01\x04\x00"s},
        {"\x1b[<66;10;5M", "\x10\x06\x00\x09\x04\x00\x00\x01"s},
        {"\x1b[<2;1;1m", "\x10\x01\x01\x00\x00\x00\x00\x00\x01"s},
        {"\x1b[<33;3;4M", "\x10\x02\x02\x00\x02\x03\x00\x00\x01"s},
        {"\x1b[<35;3;4M", "\x10\x03\x00\x02\x03\x00\x00\x01"s},
        {"\x1b[<84;300;2M", "\x06\x00\x00\x01\x01\xFB\x2B\x01\x01\x01\x05"s},
        {"\x1b[<16;1;1M", "\x10\x00\x00\x00\x00\x00\x00\x04\x01"s},
        // Not a valid report: sent as typed bytes.
        {"\x1b[<0;0;1M", "\x01\x09\x1b[<0;0;1M"s},
    };
    for (const auto& [chunk, payload] : cases) {
        SCOPED_TRACE(::testing::PrintToString(chunk));
        EXPECT_EQ(encode_input(chunk), payload);
    }
}

TEST(EncodeInput, LongInputUsesAWideLength) {
    // The paste is 6 + 300 + 6 = 312 bytes, 0x0138, so its length takes marker 0xFB and two bytes.
    const std::string paste = "\x1b[200~" + std::string(300, 'x') + "\x1b[201~";
    const auto payload = encode_input(paste);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->substr(0, 4), "\x01\xFB\x38\x01"s);
    EXPECT_EQ(payload->substr(4), paste);
}

}  // namespace
}  // namespace wendlow::backend::bridge
