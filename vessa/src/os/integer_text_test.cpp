/*
 * Runs parseInteger over a table of decimal and hexadecimal inputs, comparing each full result,
 * value or error, then checks how an unsigned type takes a leading minus.
 */
#include "os/integer_text.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

// The detecting base is covered with the configuration values that use it; these are the plain
// bases of the terminal's protocols.
TEST(IntegerText, PlainDecimalAndHexadecimal) {
    struct Case {
        const char* text;
        IntegerBase base;
        std::expected<std::int64_t, Error> value;
    };
    // "-8000000000000000" in hexadecimal is a magnitude of 2^63, exactly int64 max plus one, so it
    // passes the negative range check and becomes INT64_MIN; without the sign the same magnitude
    // overflows. "0x10" fails in both plain bases because only Detect strips a prefix.
    const Case cases[] = {
        {"+7", IntegerBase::Decimal, 7},
        {"-5", IntegerBase::Decimal, -5},
        {"1__0", IntegerBase::Decimal, 10},
        {"_1", IntegerBase::Decimal, std::unexpected(Error::InvalidCharacter)},
        {"1_", IntegerBase::Decimal, std::unexpected(Error::InvalidCharacter)},
        {"+_1", IntegerBase::Decimal, std::unexpected(Error::InvalidCharacter)},
        {"-", IntegerBase::Decimal, std::unexpected(Error::InvalidCharacter)},
        {"0x10", IntegerBase::Decimal, std::unexpected(Error::InvalidCharacter)},
        {"e0_0A", IntegerBase::Hexadecimal, 0xE00A},
        {"0x10", IntegerBase::Hexadecimal, std::unexpected(Error::InvalidCharacter)},
        {"-8000000000000000", IntegerBase::Hexadecimal, INT64_MIN},
        {"8000000000000000", IntegerBase::Hexadecimal, std::unexpected(Error::Overflow)},
        {"g", IntegerBase::Hexadecimal, std::unexpected(Error::InvalidCharacter)},
    };
    for (const Case& c : cases) EXPECT_EQ(parseInteger<std::int64_t>(c.text, c.base), c.value) << c.text;
    // A zero magnitude returns before the unsigned check, so "-0" is 0 while "-1" is an overflow.
    EXPECT_EQ(parseInteger<std::uint32_t>("-0", IntegerBase::Decimal), 0u);
    EXPECT_EQ(parseInteger<std::uint32_t>("-1", IntegerBase::Decimal), std::unexpected(Error::Overflow));
}

}  // namespace
}  // namespace vessa
