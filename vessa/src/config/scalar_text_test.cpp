/*
 * Table tests for the scalar text parsers: booleans, parseInteger with detected and decimal bases
 * over several widths, floats, and enum names.
 */
#include "config/scalar_text.h"

#include <gtest/gtest.h>

#include "config/enum_value.h"
#include "config/enums.h"

namespace vessa {
namespace {

// "True", "TRUE", " true" and "01" all fail. There is no case folding, no trimming and no numeric
// reading beyond "0" and "1".
TEST(ParseBool, AcceptsOnlyTheEightExactSpellings) {
    struct Case {
        std::string_view text;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"true", true},         {"1", true},           {"t", true},        {"T", true},
        {"false", false},       {"0", false},          {"f", false},       {"F", false},
        {"True", std::nullopt}, {"yes", std::nullopt}, {"", std::nullopt}, {" true", std::nullopt},
        {"TRUE", std::nullopt}, {"01", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = parseBool(c.text);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_EQ(*result, *c.expected) << c.text;
        } else {
            EXPECT_EQ(result, std::unexpected(Error::InvalidValue)) << c.text;
        }
    }
}

struct IntegerCase {
    std::string_view text;
    std::expected<std::int64_t, Error> expected;
};

// Each result is widened to int64 before comparing. Errors must match in kind, not just in
// failure.
template <typename T>
void expectIntegers(std::initializer_list<IntegerCase> cases, IntegerBase base = IntegerBase::Detect) {
    for (const IntegerCase& c : cases) {
        auto result = parseInteger<T>(c.text, base);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << c.text;
            EXPECT_EQ(static_cast<std::int64_t>(*result), *c.expected) << c.text;
        } else {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error(), c.expected.error()) << c.text;
        }
    }
}

// "0o17" is octal 15, but "017" is 17, so a bare leading zero is not an octal prefix. Underscores
// may sit between digits, even doubled, but not first, last or right after a prefix. "-0" is
// accepted for an unsigned target, while "-1" is Overflow, not InvalidCharacter.
TEST(ParseInteger, UnsignedBaseZeroForms) {
    expectIntegers<std::uint32_t>({
        {"42", 42},
        {"+42", 42},
        {"0x1000", 4096},
        {"0X1f", 31},
        {"0o17", 15},
        {"0O17", 15},
        {"0b101", 5},
        {"0B11", 3},
        {"1_000", 1000},
        {"1__0", 10},
        {"0x_10", std::unexpected(Error::InvalidCharacter)},
        {"_1", std::unexpected(Error::InvalidCharacter)},
        {"1_", std::unexpected(Error::InvalidCharacter)},
        {"-0", 0},
        {"-0x0", 0},
        {"-1", std::unexpected(Error::Overflow)},
        {"4294967295", 4294967295},
        {"4294967296", std::unexpected(Error::Overflow)},
        {"", std::unexpected(Error::InvalidCharacter)},
        {"+", std::unexpected(Error::InvalidCharacter)},
        {"0x", std::unexpected(Error::InvalidCharacter)},
        {"12a", std::unexpected(Error::InvalidCharacter)},
        {" 1", std::unexpected(Error::InvalidCharacter)},
        {"0b2", std::unexpected(Error::InvalidCharacter)},
        {"017", 17},
        {"+-1", std::unexpected(Error::InvalidCharacter)},
        {"99999999999999999999999", std::unexpected(Error::Overflow)},
    });
}

TEST(ParseInteger, WidthAndSignOfTheTarget) {
    expectIntegers<std::uint8_t>({{"255", 255}, {"256", std::unexpected(Error::Overflow)}, {"0xff", 255}});
    expectIntegers<std::int16_t>({{"-32768", -32768},
                                  {"32767", 32767},
                                  {"-32769", std::unexpected(Error::Overflow)},
                                  {"32768", std::unexpected(Error::Overflow)},
                                  {"-0x10", -16}});
    // The uint64 maximum widens to int64 as -1, which is why that case expects -1.
    expectIntegers<std::uint64_t>(
        {{"18446744073709551615", -1}, {"18446744073709551616", std::unexpected(Error::Overflow)}});
}

// In decimal base "0x10" fails at the x, and "010" is ten, not octal.
TEST(ParseInteger, DecimalBaseTakesNoPrefix) {
    expectIntegers<std::int32_t>(
        {{"-2", -2}, {"0x10", std::unexpected(Error::InvalidCharacter)}, {"010", 10}}, IntegerBase::Decimal);
}

// "+2" passes because of the plus strip. "+-1" is rejected and not read as -1.
TEST(ParseFloat, DecimalForms) {
    EXPECT_EQ(parseFloat<double>("1.5"), 1.5);
    EXPECT_EQ(parseFloat<double>("+2"), 2.0);
    EXPECT_EQ(parseFloat<double>("-1e2"), -100.0);
    EXPECT_EQ(parseFloat<float>(".25"), 0.25f);
    EXPECT_FALSE(parseFloat<double>("").has_value());
    EXPECT_FALSE(parseFloat<double>("1.5x").has_value());
    EXPECT_FALSE(parseFloat<double>(" 1").has_value());
    EXPECT_FALSE(parseFloat<double>("+-1").has_value());
}

// Enum names match exactly, with no case folding or trimming. "true" is an ordinary name for
// ConfirmCloseSurface, while "1" and "t" are not taken as boolean aliases.
TEST(ParseEnumValue, MatchesNamesExactlyAndBooleanLookingNamesAreOrdinary) {
    EXPECT_EQ(parseEnumValue<config::CursorStyle>("block_hollow"), config::CursorStyle::block_hollow);
    EXPECT_EQ(parseEnumValue<config::CursorStyle>("Block"), std::nullopt);
    EXPECT_EQ(parseEnumValue<config::CursorStyle>("block "), std::nullopt);
    EXPECT_EQ(parseEnumValue<config::ConfirmCloseSurface>("true"), config::ConfirmCloseSurface::true_);
    EXPECT_EQ(parseEnumValue<config::ConfirmCloseSurface>("1"), std::nullopt);
    EXPECT_EQ(parseEnumValue<config::MouseShiftCapture>("t"), std::nullopt);
    // "center" and "center-center" are distinct values at the two ends of the list.
    EXPECT_EQ(static_cast<int>(*parseEnumValue<config::BackgroundImagePosition>("center")), 9);
    EXPECT_EQ(static_cast<int>(*parseEnumValue<config::BackgroundImagePosition>("center-center")), 4);
}

}  // namespace
}  // namespace vessa
