/*
 * Checks `base64url` against the encodings of `""` through `"foobar"` without padding, plus bytes
 * that select the last two alphabet entries.
 */
#include "text/base64url.h"

#include <gtest/gtest.h>

namespace wendlow::text {
namespace {

TEST(Base64url, UnpaddedUrlAlphabet) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "-_-_"},  // the two characters that differ from plain base64
    };
    for (const auto& [bytes, expected] : cases) {
        // Views the string's chars as `uint8_t`, so bytes above 0x7F are passed as their unsigned
        // values.
        EXPECT_EQ(base64url({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), expected) << expected;
    }
}

}  // namespace
}  // namespace wendlow::text
