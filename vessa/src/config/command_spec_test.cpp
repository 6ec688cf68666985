/*
 * Table tests for CommandSpec::parse, the decimal debug form and WorkingDirectory::parse. The
 * helpers build the expected values, and each result is compared whole, errors included, with the
 * input or "<absent>" in the message.
 */
#include "config/command_spec.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

using Words = std::vector<std::string>;

// Builds an expected direct command; the shell line stays empty.
CommandSpec direct(Words words) {
    return CommandSpec{CommandSpec::Kind::Direct, std::move(words), {}};
}
CommandSpec shell(std::string line) {
    return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(line)};
}

TEST(CommandSpec, Parse) {
    struct Case {
        std::optional<std::string_view> text;
        std::expected<CommandSpec, Error> expected;
    };
    // The cases show two spaces giving an empty word, a tab not splitting words, a case-sensitive
    // prefix and outer spaces trimmed while tabs stay.
    const Case cases[] = {
        {"direct:/bin/ls -la", direct({"/bin/ls", "-la"})},
        {"direct:a  b", direct({"a", "", "b"})},
        {"direct:", direct({""})},
        {"  direct:  x  ", direct({"x"})},
        {"direct:\ta", direct({"\ta"})},
        {"shell: vim", shell("vim")},
        {"shell:", shell("")},
        {"echo a:b", shell("echo a:b")},
        {"Shell:vim", shell("Shell:vim")},
        {" vim -p a b ", shell("vim -p a b")},
        {"\tvim\t", shell("\tvim\t")},
        {"   ", std::unexpected(Error::ValueRequired)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
    };
    // Absent inputs print as "<absent>", since a nullopt has no text to show.
    for (const Case& c : cases)
        EXPECT_EQ(CommandSpec::parse(c.text), c.expected) << c.text.value_or("<absent>");
}

TEST(CommandSpec, DebugFormatWritesBytesInDecimal) {
    struct Case {
        CommandSpec spec;
        std::string_view text;
    };
    // Each argument is its own brace group of decimal bytes inside the direct group.
    const Case cases[] = {
        {shell("sh"), ".{ .shell = { 115, 104 } }"},
        {direct({"ls", "-l"}), ".{ .direct = { { 108, 115 }, { 45, 108 } } }"},
        {shell("\xE9"), ".{ .shell = { 233 } }"},
    };
    for (const Case& c : cases) {
        std::string text;
        c.spec.formatDebug(text);
        EXPECT_EQ(text, c.text);
    }
}

TEST(WorkingDirectory, Parse) {
    using W = WorkingDirectory;
    struct Case {
        std::optional<std::string_view> text;
        std::expected<W, Error> expected;
    };
    // Keywords match with their case, so "Home" is a path; quotes around a keyword still give the
    // keyword.
    const Case cases[] = {
        {"home", W{W::Kind::Home, {}}},
        {"\"home\"", W{W::Kind::Home, {}}},
        {" inherit\n", W{W::Kind::Inherit, {}}},
        {"~", W{W::Kind::Path, "~"}},
        {"/", W{W::Kind::Path, "/"}},
        {"\"", W{W::Kind::Path, "\""}},
        {"\"\"", W{W::Kind::Path, ""}},
        {"~/src", W{W::Kind::Path, "~/src"}},
        {"Home", W{W::Kind::Path, "Home"}},
        {" \t ", std::unexpected(Error::ValueRequired)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
    };
    for (const Case& c : cases) EXPECT_EQ(W::parse(c.text), c.expected) << c.text.value_or("<absent>");
}

}  // namespace
}  // namespace vessa
