/*
 * Table tests for the escape functions. They cover readEscape's value and consumed length,
 * quoted-field decoding, unescapeText results and its full-buffer errors, and a round trip from
 * writeStringEscaped back through unescapeText.
 */
#include "config/escapes.h"

#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(Escapes, ReadEscapeTable) {
    struct Case {
        std::string_view text;
        std::expected<std::pair<std::uint32_t, std::size_t>, Error> expected;  // value, length
    };
    const Case cases[] = {
        {"\\n", std::pair{0x0Au, 2u}},
        {"\\r", std::pair{0x0Du, 2u}},
        {"\\t", std::pair{0x09u, 2u}},
        {"\\\\", std::pair{0x5Cu, 2u}},
        {"\\'", std::pair{0x27u, 2u}},
        {"\\\"", std::pair{0x22u, 2u}},
        {"\\x41rest", std::pair{0x41u, 4u}},
        {"\\xfF", std::pair{0xFFu, 4u}},
        {"\\u{1F600}", std::pair{0x1F600u, 9u}},
        {"\\u{000041}", std::pair{0x41u, 10u}},
        {"\\u{10FFFF}", std::pair{0x10FFFFu, 10u}},
        {"\\", std::unexpected(Error::UnfinishedEscape)},
        {"\\x4", std::unexpected(Error::UnfinishedEscape)},
        {"\\x", std::unexpected(Error::UnfinishedEscape)},
        {"\\u", std::unexpected(Error::UnfinishedEscape)},
        {"\\u{12", std::unexpected(Error::UnfinishedEscape)},
        {"\\q", std::unexpected(Error::IllegalEscape)},
        {"\\x4g", std::unexpected(Error::IllegalEscape)},
        {"\\u12", std::unexpected(Error::IllegalEscape)},
        {"\\u{}", std::unexpected(Error::IllegalEscape)},
        {"\\u{110000}", std::unexpected(Error::IllegalEscape)},
        {"\\u{fffffffff1}", std::unexpected(Error::IllegalEscape)},
        {"\\u{12g}", std::unexpected(Error::IllegalEscape)},
        {"\\N", std::unexpected(Error::IllegalEscape)},
    };
    for (const Case& c : cases) {
        auto escape = readEscape(c.text);
        if (c.expected) {
            ASSERT_TRUE(escape.has_value()) << c.text;
            EXPECT_EQ(escape->value, c.expected->first) << c.text;
            EXPECT_EQ(escape->length, c.expected->second) << c.text;
        } else {
            EXPECT_EQ(escape.error(), c.expected.error()) << c.text;
        }
    }
}

TEST(Escapes, QuotedFieldDecoding) {
    struct Case {
        std::string_view quoted;
        std::optional<std::string_view> decoded;
    };
    // "\"a\"b\"" decodes to "a" because decoding stops at the first unescaped quote. "\"ab\\\""
    // fails because its last quote is escaped, so the field never closes.
    const Case cases[] = {
        {"\"a\\tb\"", "a\tb"},
        {"\"\\u{e9}\"", "\xC3\xA9"},
        {"\"\\u{d800}\"", std::nullopt},
        {"\"a\"b\"", "a"},
        {"\"\"", ""},
        {"\"My, Theme\"", "My, Theme"},
        {"\"\\xff\"", "\xFF"},
        {"\"a\nb\"", std::nullopt},
        {"\"a\\qb\"", std::nullopt},
        {"\"ab\\\"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string out;
        bool ok = decodeQuotedField(c.quoted, out);
        EXPECT_EQ(ok, c.decoded.has_value()) << c.quoted;
        // On failure out may hold a partial result, so only successful decodes are compared.
        if (ok && c.decoded) {
            EXPECT_EQ(out, *c.decoded) << c.quoted;
        }
    }
}

TEST(Escapes, UnescapeText) {
    struct Case {
        std::string_view text;
        std::expected<std::string_view, Error> expected;
    };
    // The error kinds differ from readEscape's: a bad or unfinished escape becomes InvalidString,
    // and a surrogate is reported by the encoding step.
    const Case cases[] = {
        {"\\x41\\u{1F600}\\n", std::string_view{"A\xF0\x9F\x98\x80\n"}},
        {"\\xff", std::string_view{"\xFF"}},
        {"abc\\", std::unexpected(Error::InvalidString)},
        {"\\q", std::unexpected(Error::InvalidString)},
        {"\\u{D800}", std::unexpected(Error::Utf8CannotEncodeSurrogateHalf)},
        {"plain", std::string_view{"plain"}},
        {"", std::string_view{""}},
    };
    for (const Case& c : cases) {
        // A buffer as long as the text always has room, since no escape decodes to more bytes than
        // it is written with.
        std::vector<char> buffer(c.text.size());
        EXPECT_EQ(unescapeText(buffer, c.text), c.expected) << c.text;
    }
}

TEST(Escapes, UnescapeTextReportsAFullBuffer) {
    // "abc" needs 3 bytes but gets 2, so the room check before the third byte fails.
    std::vector<char> buffer(2);
    EXPECT_EQ(unescapeText(buffer, "abc"), std::unexpected(Error::OutOfMemory));
    // Room for one more byte is not room for a four-byte code point.
    std::vector<char> small(3);
    EXPECT_EQ(unescapeText(small, "\\u{1F600}"), std::unexpected(Error::OutOfMemory));
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

TEST(Escapes, WrittenEscapedTextUnescapesToTheSameBytes) {
    struct Case {
        std::string_view bytes;
        std::string_view escaped;
    };
    // Line feed, ESC, DEL, NUL and 0xff each become \xHH, and a literal backslash is doubled. The
    // two bytes of a UTF-8 sequence are escaped one by one. The explicit length of 6 keeps the
    // leading NUL in the view.
    const Case cases[] = {
        {"echo hi\n", "echo hi\\x0a"},
        {"a\\nb", "a\\\\nb"},
        {std::string_view("\x00\x1b[A\x7f\xff", 6), "\\x00\\x1b[A\\x7f\\xff"},
        {"\xc3\xa9", "\\xc3\\xa9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string escaped;
        writeStringEscaped(escaped, c.bytes);
        EXPECT_EQ(escaped, c.escaped);
        // Escaped text is never shorter than the bytes it decodes to, so this buffer cannot fill.
        std::vector<char> buffer(escaped.size());
        auto unescaped = unescapeText(buffer, escaped);
        ASSERT_TRUE(unescaped) << escaped;
        EXPECT_EQ(*unescaped, c.bytes) << escaped;
    }
}

}  // namespace
}  // namespace vessa
