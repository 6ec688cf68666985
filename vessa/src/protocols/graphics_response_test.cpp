/*
 * Tests the exact bytes a response encodes to, failure when the reply buffer overflows, the quiet
 * rule's choice of what is answered along with the warning it logs, and the mapping of errors to
 * reply texts. Most tests are table-driven, and each case reports its own values when it fails.
 */
#include "protocols/graphics_response.h"

#include <gtest/gtest.h>

#include <string>

#include "os/log_capture.h"

namespace vessa {
namespace {

// Fails the test if encoding fails, and returns an empty string for a response that encode skips.
std::string encoded(const GraphicsResponse& response) {
    ReplyBuffer buffer;
    EXPECT_TRUE(response.encode(buffer));
    return std::string(buffer.text());
}

TEST(GraphicsResponse, EncodesOnlyTheIdentifiersItHas) {
    struct Case {
        GraphicsResponse response;
        std::string bytes;
    };
    // The third case has only a placement id, so it encodes to nothing. The fifth shows that an
    // empty message and the largest 32-bit id are still written.
    const Case cases[] = {
        {{"OK", 5, 0, 0, 0}, "\x1b_Gi=5;OK\x1b\\"},
        {{"OK", 0, 7, 0, 0}, "\x1b_GI=7;OK\x1b\\"},
        {{"OK", 0, 0, 9, 0}, ""},
        {{"ENOENT: image not found", 1, 2, 3, 4}, "\x1b_Gi=1,I=2,p=3,r=4;ENOENT: image not found\x1b\\"},
        {{"", 4294967295u, 0, 0, 0}, "\x1b_Gi=4294967295;\x1b\\"},
        {{"OK", 0, 7, 0, 2}, "\x1b_GI=7,r=2;OK\x1b\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.response), c.bytes) << c.bytes;
}

TEST(GraphicsResponse, AFullBufferFailsAndIsNeverTerminated) {
    ReplyBuffer buffer;
    // Leaves 8 bytes free, while "\x1b_Gi=123456;OK\x1b\\" needs 3+2+6+1+2+2 = 16, so the encode
    // must fail.
    buffer.append(std::string(ReplyBuffer::kCapacity - 8, 'x'));
    EXPECT_FALSE((GraphicsResponse{"OK", 123456, 0, 0, 0}.encode(buffer)));
    // After the overflow, terminate reports failure as well.
    EXPECT_FALSE(buffer.terminate());

    // A reply that fills the buffer exactly leaves no room for its NUL.
    ReplyBuffer exact;
    exact.append(std::string(ReplyBuffer::kCapacity, 'x'));
    EXPECT_TRUE(exact.status());
    EXPECT_FALSE(exact.terminate());
}

TEST(GraphicsResponse, QuietRule) {
    struct Case {
        std::uint8_t quiet;
        std::string_view message;
        std::uint32_t imageId;
        std::uint32_t imageNumber;
        bool answered;
    };
    // Covers level 0 with and without identifiers, level 1 with OK and with error messages, and
    // level 2 suppressing both.
    const Case cases[] = {
        {0, "OK", 0, 0, false},  {0, "OK", 1, 0, true},   {0, "OK", 0, 1, true},  {0, "EINVAL: x", 0, 0, false},
        {0, "EINVAL: x", 1, 0, true}, {1, "OK", 1, 0, false}, {1, "OK", 0, 0, false}, {1, "EINVAL: x", 0, 0, true},
        {1, "EINVAL: x", 0, 3, true}, {2, "OK", 1, 1, false}, {2, "EINVAL: x", 1, 1, false},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so only that case's log entries are compared.
        LogCapture capture;
        const GraphicsResponse response{c.message, c.imageId, c.imageNumber, 0, 0};
        const auto result = applyQuietRule(c.quiet, response);
        EXPECT_EQ(result.has_value(), c.answered) << int(c.quiet) << " " << c.message << " " << c.imageId;
        if (result) {
            // An answered response comes back unchanged.
            EXPECT_EQ(*result, response);
        }
        std::vector<LogEntry> expected;
        // Each non-OK message logs exactly one warning, even at level 2 where nothing is answered.
        if (c.message != "OK")
            expected.push_back({LogLevel::Warning, "kitty_gfx", "erroneous kitty graphics response: EINVAL: x"});
        EXPECT_EQ(capture.entries(), expected);
    }
}

TEST(GraphicsResponse, ErrorMessages) {
    EXPECT_EQ(graphicsErrorMessage(Error::TemporaryFileNotNamedCorrectly), "EINVAL: temporary file not named correctly");
    EXPECT_EQ(graphicsErrorMessage(Error::InsufficientData), "ENODATA: insufficient data");
    EXPECT_EQ(graphicsErrorMessage(Error::UnsupportedDepth), "EINVAL: unsupported pixel depth");
    // Errors without their own text fall through to the out-of-memory reply.
    EXPECT_EQ(graphicsErrorMessage(Error::WuffsError), "ENOMEM: out of memory");
    EXPECT_EQ(graphicsErrorMessage(Error::FileNotFound), "ENOMEM: out of memory");
}

}  // namespace
}  // namespace vessa
