/*
 * Table-driven tests for Uri::parse and percentDecode. Each parse case is flattened into one
 * space-separated line of its eight parts and compared as a string, or checked for its expected
 * error. Decoding cases compare the written slice of a fixed buffer, and a last test passes a
 * buffer too small for the result.
 */
#include "io/uri.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vessa {
namespace {

// Brackets mark a present part, so a present but empty part shows as "[]" while an absent one
// shows as "-".
std::string show(const std::optional<std::string_view>& part) {
    return part ? "[" + std::string(*part) + "]" : "-";
}

// URL → its parts, each a slice of the input, or the error.
TEST(Uri, SplitsTheGenericSyntax) {
    struct Case {
        std::string_view text;
        std::string parts;  // scheme user password host port path query fragment
        // None marks a case that must parse; any other value is the error it must fail with, and
        // then parts is ignored.
        Error error = Error::None;
    };
    const Case cases[] = {
        {"file://localhost/tmp/a%20b", "file - - [localhost] - /tmp/a%20b - -"},
        {"file:///tmp", "file - - - - /tmp - -"},
        {"file:/tmp", "file - - - - /tmp - -"},
        {"file://host", "file - - [host] -  - -"},
        {"kitty-shell-cwd://h/p?x#y", "kitty-shell-cwd - - [h] - /p [x] [y]"},
        {"f://h/p#a?b", "f - - [h] - /p - [a?b]"},
        {"f://h?q", "f - - [h] -  [q] -"},
        {"file://me:pw@host:22/x", "file [me] [pw] [host] 22 /x - -"},
        {"file://me@host/x", "file [me] - [host] - /x - -"},
        {"file://[::1]:8/x", "file - - [[::1]] 8 /x - -"},
        {"file://[::1]/x", "file - - [[::1]] - /x - -"},
        {"a+b-c.d:rest", "a+b-c.d - - - - rest - -"},
        {"file://localhost:65535/", "file - - [localhost] 65535 / - -"},
        {"tmp", "", Error::InvalidFormat},
        {"", "", Error::InvalidFormat},
        {"file://:22/tmp", "", Error::InvalidFormat},
        {"file://me@/tmp", "", Error::InvalidFormat},
        {"file://", "", Error::InvalidFormat},
        {"file://?q", "", Error::InvalidFormat},
        {"file://[::1/x", "", Error::InvalidFormat},
        {"file://[::1]x/y", "", Error::InvalidFormat},
        {"1file://x/y", "", Error::UnexpectedCharacter},
        {":x", "", Error::UnexpectedCharacter},
        {"fi le://x/y", "", Error::UnexpectedCharacter},
        {"/a:b", "", Error::UnexpectedCharacter},
        {"file://localhost:99999/tmp", "", Error::InvalidPort},
        {"file://localhost:/tmp", "", Error::InvalidPort},
        {"file://localhost:2x/tmp", "", Error::InvalidPort},
        {"file://localhost:-1/tmp", "", Error::InvalidPort},
    };
    for (const Case& c : cases) {
        const auto uri = Uri::parse(c.text);
        if (c.error != Error::None) {
            ASSERT_FALSE(uri.has_value()) << c.text;
            EXPECT_EQ(uri.error(), c.error) << c.text;
            continue;
        }
        // The streamed message is evaluated only when the assertion fails, so uri.error() is read
        // only when there is an error to read.
        ASSERT_TRUE(uri.has_value()) << c.text << " " << errorName(uri.error());
        const std::string parts = std::string(uri->scheme) + " " + show(uri->user) + " " + show(uri->password) + " " +
                                  show(uri->host) + " " + (uri->port ? std::to_string(*uri->port) : "-") + " " +
                                  std::string(uri->path) + " " + show(uri->query) + " " + show(uri->fragment);
        EXPECT_EQ(parts, c.parts) << c.text;
        // Slices, not copies: the path lies inside the input.
        EXPECT_TRUE(uri->path.data() >= c.text.data() && uri->path.data() <= c.text.data() + c.text.size()) << c.text;
    }
}

TEST(Uri, PercentDecodingKeepsWhatIsNotAnEscape) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    // In "%%41" the first '%' is followed by "%4", which is not two hex digits, so it stays and
    // "%41" becomes 'A'. The "%00" case needs an explicit length, since a view built from the
    // literal alone would stop at the NUL and be empty.
    const Case cases[] = {
        {"/tmp/a%20b", "/tmp/a b"},  {"local%68ost", "localhost"}, {"%4a%4A", "JJ"},  {"/a%2", "/a%2"},
        {"/a%zz", "/a%zz"},          {"%", "%"},                   {"%%41", "%A"},    {"%00", std::string_view("\0", 1)},
        {"100%", "100%"},            {"", ""},
    };
    for (const Case& c : cases) {
        // Left uninitialized: only the slice that percentDecode returns is compared, and 64 bytes
        // is more than any case writes.
        std::array<char, 64> out;
        EXPECT_EQ(percentDecode(c.text, out), c.decoded) << c.text;
    }
}

TEST(Uri, PercentDecodingDropsWhatDoesNotFit) {
    std::array<char, 4> out;
    // Four bytes hold a, b, the A decoded from %41, and c; "def" is dropped.
    EXPECT_EQ(percentDecode("ab%41cdef", out), "abAc");
}

}  // namespace
}  // namespace vessa
