/*
 * Pins the wire format of messages.cpp: the exact bytes each encoder produces, how hello replies
 * decode together with their error texts, which decoder decode_server_message dispatches to, and
 * the error text for each malformed server message.
 */
#include "backend/bridge/messages.h"

#include <gtest/gtest.h>

#include "backend/bridge/compact_encoding.h"

namespace wendlow::backend::bridge {
namespace {

using namespace std::string_literals;

TEST(Messages, ClientPayloadsMatchTheWireBytes) {
    // Values above 255 and above 65535 exercise the wider integer forms; term-é is six characters
    // but seven bytes, and the expected payload carries 7, so ids are sized in bytes.
    const std::pair<std::string, std::string> cases[] = {
        {encode_hello({80, 24, 0, 0}), "\x00\x16\x50\x18\x00\x00\x00"s},
        {encode_hello({300, 50, 9, 18}), "\x00\x16\xFB\x2C\x01\x32\x09\x12\x00"s},
        {encode_resize({132, 43, 8, 16}), "\x03\x84\x2B\x08\x10\x00"s},
        {encode_resize({1000, 1, 70000, 0}), "\x03\xFB\xE8\x03\x01\xFC\x70\x11\x01\x00\x00\x00"s},
        {encode_attach("t1", false), "\x08\x02t1\x00"s},
        {encode_attach("t1", true), "\x08\x02t1\x01"s},
        {encode_attach_read_only("term-\xC3\xA9"), "\x07\x07term-\xC3\xA9"s},
    };
    for (const auto& [payload, bytes] : cases) EXPECT_EQ(payload, bytes);
}

TEST(Messages, HelloRepliesDecodeWithTheirShape) {
    struct Case {
        std::string payload;
        std::uint32_t protocol;
        std::optional<std::string> refusal;
        std::string error;  // empty when decoding succeeds
    };
    // Protocol 21 decodes here because the protocol is judged later, by check_reply. The failing
    // rows each break one rule: a trailing byte, a missing field, a bad option tag, invalid UTF-8,
    // and an unknown integer marker.
    const Case cases[] = {
        {"\x00\x16\x01\x00"s, 22, std::nullopt, ""},
        {"\x00\x15\x01\x00"s, 21, std::nullopt, ""},
        {"\x00\x16\x01\x01\x04nope"s, 22, "nope", ""},
        {"\x00\x16\x01\x00\x00"s, 0, std::nullopt, "Trailing Fennet frame bytes"},
        {"\x00\x16\x01"s, 0, std::nullopt, "invalid length 3, expected a tuple of size 4"},
        {"\x00\x16\x01\x02"s, 0, std::nullopt, "Invalid Fennet option tag 2"},
        {"\x00\x16\x01\x01\x01\xFF"s, 0, std::nullopt, "Invalid UTF-8 in Fennet text"},
        {"\x00\xFD\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00"s, 0, std::nullopt,
         "Invalid Fennet integer marker 253"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.payload));
        const auto reply = decode<HelloReply>(c.payload);
        // Failing cases compare only the error text.
        if (!c.error.empty()) {
            EXPECT_EQ(reply.error(), c.error);
            continue;
        }
        ASSERT_TRUE(reply.has_value()) << reply.error();
        // Every accepted case must carry tag 0 and accepted 1.
        EXPECT_EQ(reply->tag, 0u);
        EXPECT_EQ(reply->protocol, c.protocol);
        EXPECT_EQ(reply->accepted, 1u);
        EXPECT_EQ(reply->refusal, c.refusal);
    }
}

TEST(Messages, ServerMessagesDispatchOnTheirTag) {
    // Built with CompactWriter rather than literal bytes; the sequence of 1 << 20 needs a
    // multi-byte integer, so the later fields must be found past it.
    const std::string output = CompactWriter()
                                   .unsigned_integer(1)
                                   .unsigned_integer(1u << 20)
                                   .unsigned_integer(3)
                                   .unsigned_integer(4)
                                   .boolean(true)
                                   .bytes("hi\x1b[m")
                                   .take();
    const auto decoded = decode_server_message(output);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(std::get<Output>(*decoded).bytes, "hi\x1b[m");

    // Closed without a reason and with one; MouseMode follows only its first boolean, as the case
    // with the flags swapped shows.
    EXPECT_EQ(std::get<Closed>(*decode_server_message("\x03\x00"s)).reason, std::nullopt);
    EXPECT_EQ(std::get<Closed>(*decode_server_message("\x03\x01\x05taken"s)).reason, "taken");
    EXPECT_TRUE(std::get<MouseMode>(*decode_server_message("\x08\x01\x00"s)).wants_reports);
    EXPECT_FALSE(std::get<MouseMode>(*decode_server_message("\x08\x00\x01"s)).wants_reports);

    // Tags the bridge does not act on are skipped whole, whatever follows; so is an empty payload.
    for (const auto& payload : {"\x00\x16\x01\x00"s, "\x02\xFF\xFF"s, "\x63"s, "\xFF"s, ""s}) {
        const auto ignored = decode_server_message(payload);
        ASSERT_TRUE(ignored.has_value());
        EXPECT_TRUE(std::holds_alternative<Ignored>(*ignored));
    }
}

TEST(Messages, MalformedServerMessagesFail) {
    // Each payload breaks one rule of the Output, Closed or MouseMode shapes. The breaks are an
    // extra field, a missing field, a byte string whose stated length runs past the end (counted
    // as a missing field), a boolean other than 0 or 1, an unknown integer marker, and a
    // byte-string length over the reader's limit.
    const std::pair<std::string, std::string> cases[] = {
        {"\x08\x01\x00\x00"s, "Trailing Fennet frame bytes"},
        {"\x08\x01"s, "invalid length 2, expected a tuple of size 3"},
        {"\x08\x02\x00"s, "Invalid Fennet boolean 2"},
        {"\x03"s, "invalid length 1, expected a tuple of size 2"},
        {"\x03\x00\x00"s, "Trailing Fennet frame bytes"},
        {"\x01\x00\x00\x00\x00\x05"s, "invalid length 5, expected a tuple of size 6"},
        {"\x01\x00\x00\x00\x00\x03"
         "ab"s,
         "invalid length 5, expected a tuple of size 6"},
        {"\x01\x00\x00\x00\x00\x00\x00\x00"s, "Trailing Fennet frame bytes"},
        {"\x01\x00\x00\x00\x07\x00"s, "Invalid Fennet boolean 7"},
        {"\x01\x00\xFC\x00\x00\x01\x00\x00\x00\x00"s, "Invalid Fennet integer marker 252"},
        {"\x01\x00\x00\x00\x00\xFC\x01\x00\x00\x02"s, "Fennet frame claims more than 32 MiB"},
    };
    // Each case must fail; one that decodes stops the test at the assertion.
    for (const auto& [payload, error] : cases) {
        SCOPED_TRACE(::testing::PrintToString(payload));
        const auto decoded = decode_server_message(payload);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), error);
    }
}

}  // namespace
}  // namespace wendlow::backend::bridge
