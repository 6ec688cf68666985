/*
 * Table-driven tests for Theme::parse and MouseScrollMultiplier::parse. They cover the
 * single-value form and the field form with blanks, repeats, empty and quoted values. They also
 * check the errors that the splitter, the quote decoder and the parsers each produce.
 */
#include "config/keyed_values.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(Theme, Parse) {
    struct Case {
        std::optional<std::string_view> text;
        std::expected<Theme, Error> expected;
    };
    // Errors other than InvalidValue and ValueRequired come from the comma splitter, which
    // Theme::parse returns unchanged.
    const Case cases[] = {
        {"Solarized", Theme{"Solarized", "Solarized"}},
        {"  Builtin Dark\t", Theme{"Builtin Dark", "Builtin Dark"}},
        {"light:A,dark:B", Theme{"A", "B"}},
        {" dark : B , light : A ", Theme{"A", "B"}},
        {"light:A,dark:B,light:C", Theme{"C", "B"}},
        {"light:,dark:B", Theme{"", "B"}},
        {"light:\"My, Theme\",dark:\"x\\u{e9}\"", Theme{"My, Theme", "x\xC3\xA9"}},
        {"dark:B", std::unexpected(Error::InvalidValue)},
        {"light=A,dark=B", std::unexpected(Error::InvalidValue)},
        {"light:A,dusk:B", std::unexpected(Error::InvalidValue)},
        {"light:A,dark:\"\\u{d800}\"", std::unexpected(Error::InvalidValue)},
        {"light:A,dark:\"B", std::unexpected(Error::UnclosedQuote)},
        {"light:A\\q,dark:B", std::unexpected(Error::IllegalEscape)},
        {"a=b", std::unexpected(Error::InvalidValue)},
        {"", std::unexpected(Error::ValueRequired)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
    };
    // The streamed text, or "<absent>" for no value, names the failing case.
    for (const Case& c : cases) EXPECT_EQ(Theme::parse(c.text), c.expected) << c.text.value_or("<absent>");
}

// Starting values of 7 and 9 differ from the defaults 1 and 3, so a case can tell a kept value
// from one reset by an empty field.
TEST(MouseScrollMultiplier, Parse) {
    struct Case {
        std::optional<std::string_view> text;
        Error error;
        double precision;
        double discrete;
    };
    // Each case starts from precision 7, discrete 9: fields not named keep their value.
    const Case cases[] = {
        {"2", Error::None, 2, 2},
        {"precision:0.5", Error::None, 0.5, 9},
        {"discrete:", Error::None, 7, 3},
        {"precision:,discrete:4", Error::None, 1, 4},
        {"discrete:x", Error::InvalidValue, 7, 9},
        {"speed:2", Error::InvalidValue, 7, 9},
        {"x", Error::InvalidValue, 7, 9},
        {"precision:\"2\"", Error::None, 2, 9},
        {"precision:\"2", Error::UnclosedQuote, 7, 9},
        {std::nullopt, Error::ValueRequired, 7, 9},
    };
    for (const Case& c : cases) {
        // The candidate is parsed and copied back only on success, as a caller applying a setting
        // would, so error cases expect 7 and 9 whatever the candidate holds.
        MouseScrollMultiplier value{7, 9};
        MouseScrollMultiplier candidate = value;
        Error error = candidate.parse(c.text);
        EXPECT_EQ(error, c.error) << c.text.value_or("<absent>");
        if (error == Error::None) value = candidate;
        EXPECT_EQ(value, (MouseScrollMultiplier{c.precision, c.discrete})) << c.text.value_or("<absent>");
    }
}

}  // namespace
}  // namespace vessa
