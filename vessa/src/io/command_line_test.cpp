/*
 * Tests CommandArgIterator's splitting rules case by case, and again against 400 command lines
 * joined by Python's subprocess.list2cmdline. It tests quoteShellWord and CommandLineBuilder by
 * having a real bash read the built text back through printf. The Python and bash tests run
 * /usr/bin/python3 and /bin/bash through run_child. Both seed their random choices with 28, so
 * every run sees the same inputs.
 */
#include "io/command_line.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "io/io_test_support.h"

namespace vessa {
namespace {

using test_support::shell;

using Words = std::vector<std::string>;

// Collects every word the iterator yields for one command, copying each view before the next call
// can overwrite it.
Words words(const CommandSpec& command) {
    Words result;
    CommandArgIterator iterator(command);
    while (const auto word = iterator.next()) result.emplace_back(*word);
    return result;
}


TEST(CommandArgIterator, SplitsShellText) {
    struct Case {
        std::string text;
        Words expected;
    };
    // The texts are written with C++ escapes; for example "a\\\"b" is the text a, one backslash, a
    // quote, b, which splits into a"b.
    const Case cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"/bin/zsh -l", {"/bin/zsh", "-l"}},
        {"  a \t b\n\rc  ", {"a", "b", "c"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"'/usr/local/bin/fish'", {"'/usr/local/bin/fish'"}},  // single quotes are ordinary
        {"'a b'", {"'a", "b'"}},
        {"a\\b", {"a\\b"}},               // backslashes before anything but a quote are literal
        {"a\\\\b", {"a\\\\b"}},
        {"a\\\"b", {"a\"b"}},            // odd run: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},   // even run: halved, the quote opens a run
        {"a\\\\\\\"b", {"a\\\"b"}},     // three: one backslash and a literal quote
        {"\"unclosed run", {"unclosed run"}},
        {"trailing\\", {"trailing\\"}},
        {std::string("before\0after", 12), {"before"}},  // NUL ends the text
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(words(shell(text)), expected) << '"' << text << '"';
    }
}

// Direct items come back verbatim: quotes in them are not interpreted, and an empty item is still
// a word.
TEST(CommandArgIterator, WalksDirectArguments) {
    const CommandSpec command{CommandSpec::Kind::Direct, {"/usr/bin/top", "a \"b\"", ""}, {}};
    EXPECT_EQ(words(command), (Words{"/usr/bin/top", "a \"b\"", ""}));
}

// A field of "-" stands for the empty string, because fields split on whitespace cannot be empty;
// every two hex digits make one byte, and an odd last digit is dropped.
std::string fromHex(std::string_view hex) {
    std::string bytes;
    if (hex == "-") return bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16));
    }
    return bytes;
}

// Python's list2cmdline writes the quoting conventions the iterator reads; whatever list it encodes must
// come back word for word.
TEST(CommandArgIterator, SplitsWhatList2cmdlineJoined) {
    // The pool mixes separators, both kinds of quote, backslashes and the two-byte é. Each output
    // line holds the joined text in hex, followed by each argument in hex.
    const char* program = R"(
import random, subprocess
random.seed(28)
pool = ['a', 'b', ' ', '\t', '"', '\\', "'", '$', '*', 'é']
for _ in range(400):
    args = [''.join(random.choice(pool) for _ in range(random.randint(0, 7)))
            for _ in range(random.randint(1, 5))]
    print(subprocess.list2cmdline(args).encode().hex() or '-', ' '.join(a.encode().hex() or '-' for a in args))
)";
    const auto result = wendlow::test_support::run_child({"/usr/bin/python3", "-c", program});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string encoded;
        fields >> encoded;
        Words expected;
        for (std::string hex; fields >> hex;) expected.push_back(fromHex(hex));
        const std::string text = fromHex(encoded);
        EXPECT_EQ(words(shell(text)), expected) << text;
        ++checked;
    }
    // All 400 lines must arrive; otherwise a short output would pass with fewer checks.
    EXPECT_EQ(checked, 400);
}

// ~ is not a plain character, so it is quoted and the shell does not expand it to a home
// directory.
TEST(QuoteShellWord, QuotesAllButPlainWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain-word_1.2/x:y=z@a%b+c,d", "plain-word_1.2/x:y=z@a%b+c,d"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$(id)", "'$(id)'"},
        {"a;b", "'a;b'"},
        {"*", "'*'"},
        {"~", "'~'"},
        {"use vessa *", "'use vessa *'"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(quoteShellWord(word), expected) << word;
}

// Empty words are dropped at the start and in the middle alike, leaving no leading or doubled
// space.
TEST(CommandLineBuilder, SeparatesWordsWithOneSpaceAndSkipsEmptyOnes) {
    CommandLineBuilder builder;
    ASSERT_TRUE(builder.appendArg(""));
    EXPECT_EQ(builder.text(), "");
    ASSERT_TRUE(builder.appendArg("bash"));
    EXPECT_EQ(builder.text(), "bash");
    ASSERT_TRUE(builder.appendArg(""));
    EXPECT_EQ(builder.text(), "bash");
    ASSERT_TRUE(builder.appendArg("--posix"));
    ASSERT_TRUE(builder.appendArg("my file"));
    EXPECT_EQ(builder.text(), "bash --posix 'my file'");
}

// The rebuilt command is read by a real shell again: every word, however hostile, must reach the program as
// it was, and nothing in it may run.
TEST(CommandLineBuilder, BashReadsBackEveryWord) {
    // Words are built from shell metacharacters and expansions. Each word has at least one part,
    // so none is empty, appendArg adds every one, and the expected list matches one to one.
    const std::string pool[] = {"a", "Z", "0", " ", "\t", "\n", "'", "\"", "$", "`", ";", "*", "?", "\\", "(",
                                ")", "[", "]", "{", "}", "|", "&", "<", ">", "~", "#", "!", "=", "%", "é",
                                "$(touch pwned)", "${HOME}"};
    std::mt19937 random(28);
    for (int round = 0; round < 40; ++round) {
        Words expected;
        CommandLineBuilder builder;
        const int count = 1 + static_cast<int>(random() % 6);
        for (int index = 0; index < count; ++index) {
            std::string word;
            const int length = 1 + static_cast<int>(random() % 6);
            for (int part = 0; part < length; ++part) word += pool[random() % std::size(pool)];
            ASSERT_TRUE(builder.appendArg(word));
            expected.push_back(word);
        }
        // printf '%s\0' writes each argument followed by a NUL byte, so the words come back split
        // exactly, with any spaces and newlines inside them kept.
        const auto result =
            wendlow::test_support::run_child({"/bin/bash", "-c", "printf '%s\\0' " + builder.text()});
        ASSERT_EQ(result.status, 0) << builder.text() << "\n" << result.err;
        const Words received = wendlow::test_support::nul_terminated_fields(result.out);
        EXPECT_EQ(received, expected) << builder.text();
    }
}

// An empty part still gets its colon, so two empty parts give ":".
TEST(JoinPathList, KeepsEmptyParts) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/usr/bin", "/opt/bin", "/usr/bin:/opt/bin"},
        {"/usr/bin", "", "/usr/bin:"},
        {"", "/opt/man", ":/opt/man"},
        {"", "", ":"},
    };
    for (const auto& [first, second, expected] : cases) EXPECT_EQ(joinPathList(first, second), expected);
}

}  // namespace
}  // namespace vessa
