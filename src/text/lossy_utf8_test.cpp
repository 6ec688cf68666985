#include "text/lossy_utf8.h"

#include <gtest/gtest.h>

namespace wendlow::text {
namespace {

struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
};

TEST(LossyUtf8, ValidatesAndReplacesEachIllFormedSubsequence) {
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\xFFz", false, "a\xEF\xBF\xBDz"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong slash
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x80", false, "\xEF\xBF\xBD"},  // truncated at the end: one replacement
        {"\xE2\x80x", false, "\xEF\xBF\xBDx"},
        {std::string_view("\0x", 2), true, std::string_view("\0x", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
    }
}

}  // namespace
}  // namespace wendlow::text
