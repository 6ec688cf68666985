#include "text/white_space.h"

#include <gtest/gtest.h>

namespace wendlow::text {
namespace {

TEST(WhiteSpace, FindsAndTrimsUnicodeWhiteSpace) {
    EXPECT_TRUE(contains_white_space("/My Shell/fish"));
    EXPECT_TRUE(contains_white_space("a\u00a0b"));
    EXPECT_TRUE(contains_white_space("a\u3000"));
    EXPECT_FALSE(contains_white_space("/bin/zsh"));
    EXPECT_FALSE(contains_white_space("\u200b"));  // zero width space is not white space
    EXPECT_FALSE(contains_white_space("\xe2\x80"));  // truncated sequence
    EXPECT_FALSE(contains_white_space("a\xa0" "b"));  // a stray byte, not U+00A0

    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  text \n", "text"},
        {"\u2028\u00a0a b\u3000\t", "a b"},
        {" \n\t ", ""},
        {"", ""},
        {"\xff x \xff", "\xff x \xff"},
        {"\xc3\xa9 ", "\xc3\xa9"},
        {"\xa0x\x85", "\xa0x\x85"},  // stray bytes are not the spaces U+00A0 and U+0085
        {" \xe2\x80 ", "\xe2\x80"},
    };
    for (const auto& [input, trimmed] : cases) EXPECT_EQ(trim_white_space(input), trimmed) << input;
}

}  // namespace
}  // namespace wendlow::text
