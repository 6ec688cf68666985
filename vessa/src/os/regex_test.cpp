/*
 * Exercises the Regex wrapper end to end. It covers compile errors, whole and offset searches with
 * their byte registers, the byte-wise encoding, and the sharing of one compilation between live
 * Regex objects of the same pattern, options and encoding. It also covers concurrent searches of
 * one pattern and the mapping of every engine status to an Error. Fixture tests initialise the
 * engine first; the status test only converts numbers and needs no engine.
 */
#include "os/regex.h"

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

class RegexTest : public ::testing::Test {
  protected:
    // regexInit returns its first result on later calls, so repeating it before each test only
    // returns the stored result and lets each test run on its own.
    void SetUp() override { ASSERT_TRUE(regexInit()); }
};

TEST_F(RegexTest, SearchFromAnOffset) {
    struct Case {
        std::string_view pattern;
        std::string_view haystack;
        std::size_t from;
        std::optional<std::pair<int, int>> match;  // of the whole haystack
    };
    // Traces: "ab" from 1 skips the match at 0 and finds 3..5. "a" from 2 on a two-byte text has
    // nothing left to search. From 9, past the end, it is a Mismatch too rather than some other
    // error.
    const Case cases[] = {
        {"ab", "ab ab", 1, std::pair{3, 5}},
        {"^ab", "ab ab", 1, std::nullopt},  // the start of the text stays where it is
        {"(?<=x)a", "xa", 1, std::pair{1, 2}},  // look-behind sees the bytes before the offset
        {"a", "aa", 2, std::nullopt},
        {"a", "aa", 9, std::nullopt},
    };
    for (const auto& c : cases) {
        auto regex = Regex::init(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        const auto region = regex->searchFrom(c.haystack, c.from);
        // A case without a match must fail with Mismatch, the error callers read as not found.
        if (!c.match) {
            ASSERT_FALSE(region) << c.pattern;
            EXPECT_EQ(region.error(), Error::Mismatch);
            continue;
        }
        ASSERT_TRUE(region) << c.pattern;
        EXPECT_EQ(std::pair(region->start(0), region->end(0)), *c.match) << c.pattern;
    }
}

TEST_F(RegexTest, MatchRegisters) {
    struct Case {
        std::string_view pattern;
        std::string_view haystack;
        std::vector<std::pair<int, int>> registers;
    };
    // Traces: in "mail me@host now" the five bytes "mail " put the match at 5..12. For "(a)|(b)"
    // on "b", group 1 takes no part and reports -1,-1. A named group is numbered like any other,
    // here register 1. In "caféé!", "caf" ends at 3 and the two é end at 7.
    const Case cases[] = {
        {"b", "abc", {{1, 2}}},
        {"(\\w+)@(\\w+)", "mail me@host now", {{5, 12}, {5, 7}, {8, 12}}},
        {"(a)|(b)", "b", {{0, 1}, {-1, -1}, {0, 1}}},
        {"é+", "caféé!", {{3, 7}}},  // offsets are bytes
        {"(?<scheme>https?)://", "see https://x", {{4, 12}, {4, 9}}},
        {"a", "\xff\xfe a", {{3, 4}}},  // stray bytes count as single characters
    };
    for (const auto& c : cases) {
        auto regex = Regex::init(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        const auto region = regex->search(c.haystack);
        ASSERT_TRUE(region) << c.pattern << " " << errorName(region.error());
        std::vector<std::pair<int, int>> registers;
        // Registers are compared as a whole list in order, so an extra or missing group fails the
        // case as well as a wrong offset.
        for (int i = 0; i < region->count(); ++i) registers.emplace_back(region->start(i), region->end(i));
        EXPECT_EQ(registers, c.registers) << c.pattern;
    }
}

TEST_F(RegexTest, SearchErrors) {
    struct Case {
        std::string_view pattern;
        std::string_view haystack;
        Error error;
    };
    // An empty haystack gives Mismatch even for a pattern with groups. The haystack with an
    // invalid UTF-8 tail is refused as a whole, although "a" occurs at its offset 0.
    const Case cases[] = {
        {"x", "abc", Error::Mismatch},
        {"(a)(b)", "", Error::Mismatch},
        {"a", "a\xe2\x82", Error::InvalidCodePointValue},  // truncated sequence at the end
    };
    for (const auto& c : cases) {
        auto regex = Regex::init(c.pattern);
        ASSERT_TRUE(regex);
        const auto region = regex->search(c.haystack);
        ASSERT_FALSE(region) << c.pattern;
        EXPECT_EQ(region.error(), c.error) << c.pattern << " " << errorName(region.error());
    }
}

// Byte-wise patterns read protocol lines whose data may be any bytes: a truncated or invalid UTF-8
// sequence is data, and '.' stops only at a line feed.
TEST_F(RegexTest, AsciiPatternsMatchAnyBytes) {
    struct Case {
        std::string_view pattern;
        std::string_view haystack;
        std::vector<std::pair<int, int>> registers;
    };
    // Traces: the first haystack is 14 bytes, with the number at 9..10 and the data at 11..14. In
    // "x a\nb" the match ends at 3, before the line feed. The last haystack is built with an
    // explicit length because it holds a zero byte that a plain literal would end at.
    const Case cases[] = {
        {"^%output %([0-9]+) (.+)$", "%output %1 a\xe2\x82", {{0, 14}, {9, 10}, {11, 14}}},
        {"^x (.+)$", "x \xff\xfe\x80\x7f", {{0, 6}, {2, 6}}},
        {"^x (.+)$", "x a\nb", {{0, 3}, {2, 3}}},
        {"^(.*)$", std::string_view("\0\x9c", 2), {{0, 2}, {0, 2}}},
    };
    for (const auto& c : cases) {
        const auto regex = Regex::init(c.pattern, 0, RegexEncoding::Ascii);
        ASSERT_TRUE(regex) << c.pattern;
        const auto region = regex->search(c.haystack);
        std::vector<std::pair<int, int>> registers;
        // On a Mismatch the register list stays empty, so a case expecting no match lists no
        // registers.
        if (region) {
            for (int i = 0; i < region->count(); ++i) registers.emplace_back(region->start(i), region->end(i));
        } else {
            EXPECT_EQ(region.error(), Error::Mismatch);
        }
        EXPECT_EQ(registers, c.registers) << c.pattern;
    }
}

// Each malformed pattern must fail at init with the error named for the engine's compile status; a
// pattern that is not valid UTF-8 is refused at compile time as a haystack is at search time.
TEST_F(RegexTest, CompileErrors) {
    struct Case {
        std::string_view pattern;
        Error error;
    };
    const Case cases[] = {
        {"a)", Error::UnmatchedCloseParenthesis},         {"(a", Error::EndPatternWithUnmatchedParenthesis},
        {"[a", Error::PrematureEndOfCharClass},           {"a{100001}", Error::TooBigNumberForRepeatRange},
        {"*", Error::TargetOfRepeatOperatorNotSpecified}, {"\\k<nope>", Error::UndefinedNameReference},
        {"a\xe2\x82", Error::InvalidCodePointValue},  // truncated sequence
    };
    for (const auto& c : cases) {
        const auto regex = Regex::init(c.pattern);
        ASSERT_FALSE(regex) << c.pattern;
        EXPECT_EQ(regex.error(), c.error) << c.pattern << " " << errorName(regex.error());
    }
}

TEST_F(RegexTest, LivePatternsAreCompiledOnceAndSearchedFromSeveralThreads) {
    // first and same share text, options and encoding, so they must share one compiled pattern.
    // The other three each differ from first in one of these and must each get their own, which
    // the set of four distinct pointers checks.
    auto first = Regex::init("https?://[a-z.]+");
    auto same = Regex::init("https?://[a-z.]+");
    // Oniguruma's ignore-case bit; its header clashes with the C library's <regex.h> that GoogleTest includes.
    constexpr std::uint32_t kIgnoreCase = 1;
    auto ignoringCase = Regex::init("https?://[a-z.]+", kIgnoreCase);
    auto bytes = Regex::init("https?://[a-z.]+", 0, RegexEncoding::Ascii);
    auto other = Regex::init("https?://[a-z]+");
    ASSERT_TRUE(first && same && ignoringCase && bytes && other);
    EXPECT_EQ(first->value(), same->value());
    const std::set<re_pattern_buffer*> distinct{first->value(), ignoringCase->value(), bytes->value(),
                                                other->value()};
    EXPECT_EQ(distinct.size(), 4u);

    // A holder going away leaves the others' pattern working; a later init of a pattern nobody holds any
    // more compiles it afresh.
    { const Regex gone = std::move(*same); }
    EXPECT_TRUE(first->search("see http://a.b").has_value());
    { const Regex gone = std::move(*other); }
    auto again = Regex::init("https?://[a-z]+");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->search("x https://ab.c")->end(0), 12);  // stops at the dot, unlike the first pattern

    // Every thread sees its own match in one shared pattern.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            const std::string text = std::string(t + 1, ' ') + "http://host.example rest";
            for (int i = 0; i < 300; ++i) {
                const auto region = first->search(text);
                if (!region || region->start(0) != static_cast<int>(t + 1) || region->end(0) != static_cast<int>(t + 20))
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(RegexStatus, ConvertsEveryStatus) {
    struct Case {
        int status;
        std::expected<int, Error> expected;
    };
    // 0 and 17 are match offsets and pass through unchanged. -4 lies between named statuses but
    // has no name of its own, and -100000 lies outside them; both become Unknown.
    const Case cases[] = {
        {0, 0},
        {17, 17},
        {-1, std::unexpected(Error::Mismatch)},
        {-2, std::unexpected(Error::NoSupportConfig)},
        {-3, std::unexpected(Error::Abort)},
        {-5, std::unexpected(Error::Memory)},
        {-200, std::unexpected(Error::TooBigNumber)},
        {-400, std::unexpected(Error::InvalidCodePointValue)},
        {-500, std::unexpected(Error::LibraryIsNotInitialized)},
        {-4, std::unexpected(Error::Unknown)},
        {-100000, std::unexpected(Error::Unknown)},
    };
    for (const auto& c : cases) EXPECT_EQ(regexCheckStatus(c.status), c.expected) << c.status;

    // Each of the engine's statuses has a name of its own.
    std::set<Error> seen;
    // Every named result in -600..-1 must come from one status only. 81 is the number of named
    // statuses there, so adding or removing a mapping changes the count.
    for (int status = -600; status < 0; ++status) {
        const Error error = regexStatusError(status);
        if (error == Error::Unknown) continue;
        EXPECT_TRUE(seen.insert(error).second) << status;
    }
    EXPECT_EQ(seen.size(), 81u);
}

}  // namespace
}  // namespace vessa
