/*
 * Tests the compact encoding through its public calls: integer forms at each marker boundary, the
 * markers each width refuses, the 0/1 rule for booleans and options, byte strings and UTF-8 texts,
 * failures on short payloads, the shared 32 MiB claim budget, and finish on leftover bytes.
 */
#include "backend/bridge/compact_encoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace wendlow::backend::bridge {
namespace {

using namespace std::string_literals;

TEST(CompactEncoding, IntegersTakeTheShortestForm) {
    // Each case sits at a boundary. 300 is 0x012C, so it is written 0xFB, 0x2C, 0x01, and 65536 is
    // the first value that needs marker 0xFC.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "\x00"s},
        {250, "\xFA"s},
        {251, "\xFB\xFB\x00"s},
        {300, "\xFB\x2C\x01"s},
        {65535, "\xFB\xFF\xFF"s},
        {65536, "\xFC\x00\x00\x01\x00"s},
        {0xFFFF'FFFF, "\xFC\xFF\xFF\xFF\xFF"s},
        {0x1'0000'0000, "\xFD\x00\x00\x00\x00\x01\x00\x00\x00"s},
        {std::numeric_limits<std::uint64_t>::max(), "\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s},
    };
    for (const auto& [value, bytes] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(CompactWriter().unsigned_integer(value).take(), bytes);
        CompactReader reader(bytes);
        EXPECT_EQ(reader.u64(), value);
        // The reader must stop exactly after the bytes the writer produced.
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(CompactEncoding, MarkersTooWideForTheFieldAreRefused) {
    enum Field { U16, U32, U64 };
    // The flag says whether the read should succeed: u16 takes only 0xFB, u32 also 0xFC, u64 also
    // 0xFD, and 0xFE and 0xFF fail for all three.
    const std::tuple<Field, std::string, bool> cases[] = {
        {U16, "\xFB\x34\x12"s, true},
        {U16, "\xFC\x01\x00\x00\x00"s, false},
        {U16, "\xFD\x01\x00\x00\x00\x00\x00\x00\x00"s, false},
        {U32, "\xFC\x01\x00\x00\x00"s, true},
        {U32, "\xFD\x01\x00\x00\x00\x00\x00\x00\x00"s, false},
        {U64, "\xFD\x01\x00\x00\x00\x00\x00\x00\x00"s, true},
        {U64, "\xFE\x01\x00\x00\x00\x00\x00\x00\x00"s, false},
        {U16, "\xFF"s, false},
        {U32, "\xFF"s, false},
        {U64, "\xFF\x00\x00\x00\x00\x00\x00\x00\x00"s, false},
    };
    for (const auto& [field, bytes, accepted] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        CompactReader reader(bytes);
        const bool ok = field == U16   ? reader.u16().has_value()
                        : field == U32 ? reader.u32().has_value()
                                       : reader.u64().has_value();
        EXPECT_EQ(ok, accepted);
    }
    // The error text carries the marker in decimal.
    EXPECT_EQ(CompactReader("\xFF"s).u64().error(), "Invalid Fennet integer marker 255");
}

TEST(CompactEncoding, BooleansAndOptionsAcceptOnlyZeroAndOne) {
    for (const auto& [byte, value] : {std::pair{"\x00"s, false}, std::pair{"\x01"s, true}}) {
        EXPECT_EQ(CompactReader(byte).boolean(), value);
        EXPECT_EQ(CompactReader(byte).option(), value);
    }
    EXPECT_EQ(CompactReader("\x02"s).boolean().error(), "Invalid Fennet boolean 2");
    EXPECT_EQ(CompactReader("\xFF"s).option().error(), "Invalid Fennet option tag 255");
}

TEST(CompactEncoding, ByteStringsAndTexts) {
    // The first string is three bytes, so it is written as 0x03 and then the bytes; the empty one
    // is a lone zero length.
    const std::string encoded = CompactWriter().bytes("h\xC3\xA9").bytes("").take();
    EXPECT_EQ(encoded, "\x03h\xC3\xA9\x00"s);
    CompactReader reader(encoded);
    EXPECT_EQ(reader.text(), "h\xC3\xA9");
    EXPECT_EQ(reader.bytes(), "");
    EXPECT_TRUE(reader.finish().has_value());

    // bytes returns 0xFF as it stands while text refuses the same payload, so the UTF-8 check
    // belongs to text alone.
    EXPECT_EQ(CompactReader("\x01\xFF"s).bytes(), "\xFF");
    EXPECT_EQ(CompactReader("\x01\xFF"s).text().error(), "Invalid UTF-8 in Fennet text");
}

TEST(CompactEncoding, ShortPayloadsFailInsteadOfReadingPastTheEnd) {
    // Each case ends early: empty, 0xFB with one of two bytes, 0xFC with three of four, 0xFD with
    // one of eight, and a length of 5 with three bytes. All but the last fail while reading the
    // length; the last fails on the body.
    const std::string cases[] = {""s, "\xFB\x01"s, "\xFC\x01\x02\x03"s, "\xFD\x01"s,
                                 "\x05"
                                 "abc"s};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_EQ(CompactReader(bytes).bytes().error(), kEndOfPayload);
    }
    EXPECT_EQ(CompactReader(""s).boolean().error(), kEndOfPayload);
}

TEST(CompactEncoding, ClaimsBeyondThirtyTwoMebibytesAreRefusedBeforeCopying) {
    // A length field alone may claim far more than the payload holds; it is refused on the claim.
    const std::string huge = CompactWriter().unsigned_integer(kMaxPayloadBytes + 1).take();
    EXPECT_EQ(CompactReader(huge).bytes().error(), "Fennet frame claims more than 32 MiB");
    const std::string enormous = "\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s;
    EXPECT_EQ(CompactReader(enormous).bytes().error(), "Fennet frame claims more than 32 MiB");

    // The budget is shared by every byte string of one payload.
    const std::string half(kMaxPayloadBytes / 2, 'x');
    // The first string takes 16 MiB of the budget. The second claims 16 MiB + 1, one byte more
    // than remains, and only its length is present.
    const std::string two = CompactWriter().bytes(half).unsigned_integer(half.size() + 1).take();
    CompactReader reader(two);
    ASSERT_TRUE(reader.bytes().has_value());
    EXPECT_EQ(reader.bytes().error(), "Fennet frame claims more than 32 MiB");
}

TEST(CompactEncoding, FinishRefusesLeftoverBytes) {
    const std::string bytes = "\x01\x02"s;
    CompactReader reader(bytes);
    // 0x01 reads as the integer 1, leaving 0x02 unread.
    ASSERT_TRUE(reader.u16().has_value());
    EXPECT_EQ(reader.finish().error(), "Trailing Fennet frame bytes");
}

}  // namespace
}  // namespace wendlow::backend::bridge
