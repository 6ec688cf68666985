/*
 * Checks CommaSplitter by collecting every item of a value into strings with a small helper, then
 * comparing against a table of expected items or the first error. The cases pin down empty items,
 * blanks that are kept, commas protected by quotes or by escapes, and each kind of escape or
 * quoting failure.
 */
#include "config/comma_splitter.h"

#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

// Stops at the first error or at the end; items are copied out because they are only views into
// value.
std::expected<std::vector<std::string>, Error> split(std::string_view value) {
    CommaSplitter splitter{value};
    std::vector<std::string> items;
    while (true) {
        auto item = splitter.next();
        if (!item) return std::unexpected(item.error());
        if (!*item) return items;
        items.emplace_back(**item);
    }
}

using Items = std::vector<std::string>;

TEST(CommaSplitter, Items) {
    struct Case {
        std::string_view value;
        std::expected<Items, Error> expected;
    };
    const Case cases[] = {
        {"a,b", Items{"a", "b"}},
        {"a,", Items{"a"}},
        {",a", Items{"", "a"}},
        {"a,,b", Items{"a", "", "b"}},
        {"", Items{}},
        {",", Items{""}},
        {" a , b ", Items{" a ", " b "}},
        {"title:\"x,y\",action:text:z", Items{"title:\"x,y\"", "action:text:z"}},
        {"a\"b,c\"d,e", Items{"a\"b,c\"d", "e"}},
        {"\"a\\\"b,c\",d", Items{"\"a\\\"b,c\"", "d"}},
        {"\\\"a,b", Items{"\\\"a", "b"}},
        {"\"abc", std::unexpected(Error::UnclosedQuote)},
        {"abc\\", std::unexpected(Error::UnfinishedEscape)},
        {"a\\q", std::unexpected(Error::IllegalEscape)},
        {"\\u{}", std::unexpected(Error::IllegalEscape)},
        {"\\u{110000}", std::unexpected(Error::IllegalEscape)},
        {"\\x4", std::unexpected(Error::UnfinishedEscape)},
        {"\"a\\", std::unexpected(Error::UnfinishedEscape)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.value), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace vessa
