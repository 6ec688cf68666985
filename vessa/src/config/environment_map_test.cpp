/*
 * Drives one EnvironmentMap and one InputList through sequences of parse calls, checking the
 * stored entries or items after each step. This includes the errors that must leave them
 * untouched.
 */
#include "config/environment_map.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(EnvironmentMap, SetReplaceRemoveAndEmpty) {
    EnvironmentMap map;
    // Spaces around the name and the '=' are trimmed, while the space inside "bar baz" is kept.
    EXPECT_EQ(map.parse("FOO = bar baz"), Error::None);
    EXPECT_EQ(map.parse("A=1"), Error::None);
    EXPECT_EQ(map.parse("B=x=y"), Error::None);
    EXPECT_EQ(map.entries, (Entries{{"FOO", "bar baz"}, {"A", "1"}, {"B", "x=y"}}));
    EXPECT_EQ(map.parse("FOO=again"), Error::None);
    EXPECT_EQ(map.entries, (Entries{{"FOO", "again"}, {"A", "1"}, {"B", "x=y"}}));
    // A whitespace-only value trims to empty, so "MISSING= " removes a name that was never set and
    // changes nothing.
    EXPECT_EQ(map.parse("A="), Error::None);
    EXPECT_EQ(map.parse("MISSING= "), Error::None);
    EXPECT_EQ(map.entries, (Entries{{"FOO", "again"}, {"B", "x=y"}}));
    // Without '=' the text is rejected and the map stays as it was, which the find below confirms.
    EXPECT_EQ(map.parse("FOO"), Error::ValueRequired);
    EXPECT_EQ(map.parse(std::nullopt), Error::ValueRequired);
    ASSERT_NE(map.find("B"), nullptr);
    EXPECT_EQ(*map.find("B"), "x=y");
    EXPECT_EQ(map.parse(""), Error::None);
    EXPECT_TRUE(map.entries.empty());
}

TEST(InputList, Items) {
    using K = InputItem::Kind;
    struct Case {
        std::optional<std::string_view> text;
        Error error;
        InputItem item;
    };
    // Escapes are validated but stored as written, so "hello\\n" keeps its backslash. An unknown
    // prefix such as "hello" keeps the whole text as raw input.
    const Case cases[] = {
        {"path:~/in.txt", Error::None, {K::Path, "~/in.txt"}},
        {"raw:hello\\n", Error::None, {K::Raw, "hello\\n"}},
        {"hello:world", Error::None, {K::Raw, "hello:world"}},
        {" raw : x ", Error::None, {K::Raw, " x "}},
        {"path", Error::None, {K::Path, ""}},
        {"plain", Error::None, {K::Raw, "plain"}},
        {"abc\\", Error::InvalidString, {}},
        {"raw:\\u{d800}", Error::Utf8CannotEncodeSurrogateHalf, {}},
        {std::nullopt, Error::ValueRequired, {}},
    };
    for (const Case& c : cases) {
        InputList list;
        EXPECT_EQ(list.parse(c.text), c.error) << c.text.value_or("<absent>");
        if (c.error == Error::None) {
            ASSERT_EQ(list.items.size(), 1u);
            EXPECT_EQ(list.items[0], c.item) << *c.text;
        } else {
            EXPECT_TRUE(list.items.empty());
        }
    }
    // Items accumulate across calls until an empty text clears them.
    InputList list;
    list.parse("a");
    list.parse("b");
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.parse(""), Error::None);
    EXPECT_TRUE(list.items.empty());
}

}  // namespace
}  // namespace vessa
