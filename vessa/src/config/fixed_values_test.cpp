/*
 * Table tests for the fixed-value parsers: each row pairs an optional input, where absent stands
 * for a key given with no value, with the value or error expected, and expectParses checks the
 * rows one by one. Rows probe the edges: letter case, signs, base prefixes, blanks, overflow by
 * one, and which error wins when several parts are bad.
 */
#include "config/fixed_values.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

// Runs a table of {text, expected value or error} rows through one parser.
template <typename T, typename Parse>
void expectParses(
    Parse parse,
    std::initializer_list<std::pair<std::optional<std::string_view>, std::expected<T, Error>>> cases) {
    for (const auto& [text, expected] : cases) {
        // Absent input is labelled <absent> so a failing row can be told apart from an empty
        // string.
        std::string label{text.value_or("<absent>")};
        EXPECT_EQ(parse(text), expected) << label;
    }
}

TEST(FixedValues, UnlimitedCount) {
    // 18446744073709551616 is one past the largest 64-bit value, so overflow reports InvalidValue;
    // Unlimited fails because the keyword is case-sensitive.
    expectParses<UnlimitedCount>(UnlimitedCount::parse,
                                 {
                                     {"unlimited", UnlimitedCount{UnlimitedCount::kUnlimited}},
                                     {"0x1000", UnlimitedCount{4096}},
                                     {"100_000", UnlimitedCount{100000}},
                                     {"Unlimited", std::unexpected(Error::InvalidValue)},
                                     {"-5", std::unexpected(Error::InvalidValue)},
                                     {"18446744073709551616", std::unexpected(Error::InvalidValue)},
                                     {std::nullopt, std::unexpected(Error::ValueRequired)},
                                 });
}

TEST(FixedValues, MetricAdjustment) {
    using M = MetricAdjustment;
    // -150% and -100% both give a factor of 0; 2147483648 is one past the largest 32-bit signed
    // value, so it is refused.
    expectParses<M>(M::parse, {
                                  {"20%", M{M::Kind::Percent, 1.2, 0}},
                                  {"-50%", M{M::Kind::Percent, 0.5, 0}},
                                  {"-150%", M{M::Kind::Percent, 0.0, 0}},
                                  {"-100%", M{M::Kind::Percent, 0.0, 0}},
                                  {"-2", M{M::Kind::Absolute, 1.0, -2}},
                                  {"+3", M{M::Kind::Absolute, 1.0, 3}},
                                  {"2px", std::unexpected(Error::InvalidFormat)},
                                  {"0x10", std::unexpected(Error::InvalidFormat)},
                                  {"%", std::unexpected(Error::InvalidFormat)},
                                  {"", std::unexpected(Error::InvalidFormat)},
                                  {"2147483648", std::unexpected(Error::InvalidFormat)},
                                  {std::nullopt, std::unexpected(Error::ValueRequired)},
                              });
}

TEST(FixedValues, WindowPadding) {
    // 1,2,3 fails because the second part read is 2,3; 0x4 fails because sides are decimal only.
    expectParses<WindowPadding>(WindowPadding::parse,
                                {
                                    {"4, 8", WindowPadding{4, 8}},
                                    {"6", WindowPadding{6, 6}},
                                    {" 6\t", WindowPadding{6, 6}},
                                    {"-1", std::unexpected(Error::InvalidValue)},
                                    {"1,2,3", std::unexpected(Error::InvalidValue)},
                                    {",2", std::unexpected(Error::InvalidValue)},
                                    {"0x4", std::unexpected(Error::InvalidValue)},
                                    {std::nullopt, std::unexpected(Error::ValueRequired)},
                                });
}

TEST(FixedValues, WindowDecoration) {
    // Enum names are case-sensitive, so Client fails while client parses; f is a boolean spelling
    // and gives none.
    expectParses<config::WindowDecoration>(parseWindowDecoration,
                                           {
                                               {std::nullopt, config::WindowDecoration::auto_},
                                               {"true", config::WindowDecoration::auto_},
                                               {"f", config::WindowDecoration::none},
                                               {"server", config::WindowDecoration::server},
                                               {"client", config::WindowDecoration::client},
                                               {"Client", std::unexpected(Error::InvalidValue)},
                                           });
}

TEST(FixedValues, BackgroundBlur) {
    using B = BackgroundBlur;
    // 1 reads as the boolean true, 0x20 as radius 32, and 300 overflows the eight-bit radius.
    expectParses<B>(B::parse, {
                                  {std::nullopt, B{B::Kind::True, 0}},
                                  {"false", B{B::Kind::False, 0}},
                                  {"1", B{B::Kind::True, 0}},
                                  {"20", B{B::Kind::Radius, 20}},
                                  {"0x20", B{B::Kind::Radius, 32}},
                                  {"300", std::unexpected(Error::InvalidValue)},
                                  {"radius", std::unexpected(Error::InvalidValue)},
                                  {"macos-glass-regular", B{B::Kind::MacosGlassRegular, 0}},
                                  {"macos-glass-clear", B{B::Kind::MacosGlassClear, 0}},
                              });
}

TEST(FixedValues, QuickTerminalSize) {
    using Q = QuickTerminalSize;
    using D = Q::Dimension;
    // A dimension keeps only the field of its own unit; the other stays zero, and equality
    // compares both.
    const D percent50{D::Unit::Percent, 50, 0};
    const D pixels500{D::Unit::Pixels, 0, 500};
    // 10%,20,30% reports MissingUnit, not TooManyArguments, because the second part fails before
    // the count is checked; px alone leaves an empty number, which is InvalidValue.
    expectParses<Q>(Q::parse, {
                                  {"50%,500px", Q{percent50, pixels500}},
                                  {" 500px ", Q{pixels500, std::nullopt}},
                                  {"40", std::unexpected(Error::MissingUnit)},
                                  {"10%,20%,30%", std::unexpected(Error::TooManyArguments)},
                                  {"10%,20,30%", std::unexpected(Error::MissingUnit)},
                                  {",50%", std::unexpected(Error::ValueRequired)},
                                  {"50%,", std::unexpected(Error::ValueRequired)},
                                  {"-5%", std::unexpected(Error::InvalidValue)},
                                  {"px", std::unexpected(Error::InvalidValue)},
                                  {"-1px", std::unexpected(Error::InvalidValue)},
                                  {std::nullopt, std::unexpected(Error::ValueRequired)},
                              });
}

}  // namespace
}  // namespace vessa
