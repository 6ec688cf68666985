/*
 * Tests base64 decoding through the C interface and encoding through base64Encode. The cases cover
 * the RFC 4648 vectors, the whitespace, padding and invalid-character rules of the decoder, and
 * round trips against a local encoder and the coreutils base64 tool. Long inputs exercise the
 * whole-group fast path and in-place decoding.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <unistd.h>
#include <string>

#include "simd/base64.h"
#include "vessa/simd.h"

namespace {

// Returns nullopt when decoding fails, otherwise the decoded bytes.
std::optional<std::string> decode(const std::string& text) {
    // Sized by the upper bound. Example: "Zm9vYg" has length 6, giving 6 / 4 * 3 = 3, plus tail 2
    // - 1 = 1, for 4 bytes, which equals "foob".
    std::string out(vessa_simd_base64_max_length(text.data(), text.size()), '\0');
    const ptrdiff_t n = vessa_simd_base64_decode(text.data(), text.size(), out.data());
    if (n < 0) return std::nullopt;
    // Checks that the reported count never exceeds the bound the buffer was sized with.
    EXPECT_LE(static_cast<size_t>(n), out.size()) << "upper bound too small for " << text;
    out.resize(static_cast<size_t>(n));
    return out;
}

// An expected value of nullopt means decoding must fail.
struct Base64Case {
    std::string text;
    std::optional<std::string> expected;
};

TEST(Base64, DecodesRfc4648Vectors) {
    const Base64Case cases[] = {
        {"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"YWJj", "abc"},
        {"/+8=", "\xff\xef"},
    };
    // Each case decodes the text and compares the result with its expected bytes.
    for (const Base64Case& c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.text;
}

TEST(Base64, ToleranceRules) {
    const Base64Case cases[] = {
        // white space anywhere is skipped
        {" Zm9v\r\nYmFy\t", "foobar"},
        {"Zm 9v Yg = =", "foob"},
        {"Zm9vYg==\n", "foob"},
        // unpadded tails of two or three characters
        {"Zm9vYg", "foob"},
        {"Zm9vYmE", "fooba"},
        // a one-character tail carries no whole byte
        {"Zm9vY", std::nullopt},
        {"Z", std::nullopt},
        {"Z===", std::nullopt},
        // characters outside the alphabet, the URL-safe one included
        {"YW*j", std::nullopt},
        {"Zm9v-_", std::nullopt},
        {std::string("Zm\0v", 4), std::nullopt},
        // nothing but padding after '='
        {"Zg==Zg==", std::nullopt},
        {"Zg=a", std::nullopt},
        // padding must complete its group of four
        {"Zg=", std::nullopt},
        {"Zg===", std::nullopt},
        {"Zm9v=", std::nullopt},
        {"=", std::nullopt},
        {"====", std::nullopt},
    };
    // Quotes the text so that leading and trailing whitespace show in failures.
    for (const Base64Case& c : cases) EXPECT_EQ(decode(c.text), c.expected) << '"' << c.text << '"';
}

// Lengths 0, 7, and so on up to 252 cover every remainder modulo 3.
TEST(Base64, MaxLengthBoundsEveryDecode) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Encode with a small local encoder and check the round trip of every length.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t length = 0; length <= all.size(); length += 7) {
        const std::string data = all.substr(0, length);
        std::string text;
        for (size_t i = 0; i < data.size(); i += 3) {
            const size_t n = std::min<size_t>(3, data.size() - i);
            std::uint32_t v = 0;
            for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
            // A group of n data bytes gives n + 1 characters, then '=' for the rest. Example: n =
            // 1 gives two characters and "==".
            for (size_t k = 0; k < 4; ++k) text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
        }
        EXPECT_EQ(decode(text), data) << "length " << length;
    }
}

std::string encode(std::string_view bytes) {
    // Prefilled with '?' so any position the encoder fails to write shows in the comparison.
    std::string out(vessa::base64EncodedLength(bytes.size()), '?');
    const std::size_t n = vessa::base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())), out.data());
    // The returned count must equal base64EncodedLength.
    EXPECT_EQ(n, out.size());
    return out;
}

TEST(Base64Encode, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xef", "/+8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    // Each case encodes the bytes and compares the result with the RFC text.
    for (const auto& [bytes, text] : cases) EXPECT_EQ(encode(bytes), text) << text;
}

// coreutils' base64 is the reference; decoding gives every input back.
TEST(Base64Encode, MatchesCoreutilsAndRoundTrips) {
    // A fixed seed makes every run use the same bytes.
    std::mt19937 random(59);
    for (const std::size_t length : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u, 4099u}) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        // mkstemp replaces the XXXXXX and creates the file, which is removed after the read.
        char path[] = "/tmp/vessa_base64_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        std::string expected;
        // The -w0 option turns off line wrapping, so the output is one unbroken line like
        // encode's.
        FILE* pipe = popen(("base64 -w0 " + std::string(path)).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) expected.append(buffer, n);
        // A nonzero exit status of the tool fails the test.
        EXPECT_EQ(pclose(pipe), 0);
        unlink(path);

        const std::string text = encode(bytes);
        EXPECT_EQ(text, expected) << length;
        EXPECT_EQ(decode(text), bytes) << length;
    }
}

// Long runs of whole groups take the quick path; whatever follows them (spaces, line breaks,
// padding, errors) must still be read as the tolerance rules say, also when decoding in place.
TEST(Base64, LongTextsWithAnythingAfterWholeGroups) {
    std::mt19937 random(68);
    // Includes 0, lengths with each tail size, and lengths long enough that the quick path runs
    // over many groups.
    for (const std::size_t length : {0u, 3u, 4u, 5u, 300u, 4096u, 4097u}) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const std::string text = encode(bytes);
        // Wrapped at 76 characters with CR LF, as mail and many tools write it.
        std::string wrapped;
        for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
        // The plain text, a wrapped copy, a leading space, and a trailing line break each leave
        // whole groups followed by something else.
        for (const std::string& input : {text, wrapped, " " + text, text + "\n"}) {
            std::string inPlace = input;
            // Output and input are the same buffer.
            const ptrdiff_t n = vessa_simd_base64_decode(inPlace.data(), inPlace.size(), inPlace.data());
            ASSERT_EQ(n, static_cast<ptrdiff_t>(length)) << length;
            EXPECT_EQ(inPlace.substr(0, length), bytes) << length;
        }
    }
    // 400 'A' characters make 100 whole groups, which decode to 300 zero bytes.
    const std::string groups(400, 'A');
    // Each tail comes right after the quick path stops: an invalid character, data after '=', a
    // lone '=', a valid padded group, a one-character tail, and a NUL byte.
    const Base64Case cases[] = {
        {groups + "*AAA", std::nullopt},
        {groups + "AA=A", std::nullopt},
        {groups + "=", std::nullopt},
        {groups + "Zg==", std::string(300, '\0') + "f"},
        {groups + "Z", std::nullopt},
        {groups + std::string("\0", 1), std::nullopt},
    };
    // Prints only the tail, since the 400 leading characters are the same in every case.
    for (const Base64Case& c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.text.substr(400);
}

}  // namespace
