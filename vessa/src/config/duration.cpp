/*
 * Parses and prints durations written as a sum of number-and-unit parts, such as "1h 30m", held as
 * nanoseconds (here 3600e9 + 1800e9 = 5.4e12). parse skips whitespace between parts, reads a digit
 * run, then takes the longest unit name that matches, adding number times unit and saturating at
 * the 64-bit maximum instead of failing. format walks the same table from the largest unit to the
 * smallest.
 */
#include "config/duration.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "os/ascii.h"

namespace vessa {

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t ns;
};

// Table order is also the format order; "µs" before "us" makes format write "µs".
constexpr std::array<Unit, 10> kUnits{{
    {"y", 365ull * 24 * 3600 * 1'000'000'000},
    {"w", 7ull * 24 * 3600 * 1'000'000'000},
    {"d", 24ull * 3600 * 1'000'000'000},
    {"h", 3600ull * 1'000'000'000},
    {"m", 60ull * 1'000'000'000},
    {"s", 1'000'000'000},
    {"ms", 1'000'000},
    {"\xC2\xB5s", 1'000},
    {"us", 1'000},
    {"ns", 1},
}};

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::expected<Duration, Error> Duration::parse(std::optional<std::string_view> text) {
    // An absent or empty text is ValueRequired; so is text made only of whitespace, caught at the
    // end of the loop.
    if (!text || text->empty()) return std::unexpected(Error::ValueRequired);
    std::string_view rest = *text;
    std::uint64_t total = 0;
    bool readPart = false;
    while (true) {
        while (!rest.empty() && isAsciiWhitespace(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) {
            if (!readPart) return std::unexpected(Error::ValueRequired);
            return Duration{total};
        }
        if (!isDigit(rest.front())) return std::unexpected(Error::InvalidValue);
        // The number is the longest digit run whose value still fits in 64 bits.
        std::uint64_t number = 0;
        std::size_t length = 0;
        // The digit run stops at the first digit that would overflow, leaving it unread. In
        // "18446744073709551616s" the run stops before the final 6, "6s" then matches no unit, and
        // the result is InvalidValue.
        while (length < rest.size() && isDigit(rest[length])) {
            std::uint64_t next;
            if (__builtin_mul_overflow(number, 10u, &next) ||
                __builtin_add_overflow(next, static_cast<std::uint64_t>(rest[length] - '0'), &next)) {
                break;
            }
            number = next;
            ++length;
        }
        rest.remove_prefix(length);
        readPart = true;
        // A part ending in a bare 0 discards everything read so far: "1h 0" parses to 0 ns.
        if (rest.empty()) {
            // A bare number is allowed only as zero, and then zeroes the whole value.
            if (number != 0) return std::unexpected(Error::InvalidValue);
            return Duration{0};
        }
        const Unit* unit = nullptr;
        // Keeps the longest matching name, so "5ms" reads as 5 milliseconds, not 5 minutes
        // followed by a stray "s".
        for (const Unit& candidate : kUnits) {
            if (rest.starts_with(candidate.name) &&
                (unit == nullptr || candidate.name.size() > unit->name.size())) {
                unit = &candidate;
            }
        }
        if (unit == nullptr) return std::unexpected(Error::InvalidValue);
        rest.remove_prefix(unit->name.size());
        std::uint64_t product;
        // Once total hits the maximum it stays there, and an overflow in either the product or the
        // sum saturates it instead of wrapping.
        if (total == kSaturated || __builtin_mul_overflow(number, unit->ns, &product) ||
            __builtin_add_overflow(total, product, &total)) {
            total = kSaturated;
        }
    }
}

// Writes each unit that fits into what remains, then keeps the remainder. For 90 s, 60e9 fits
// once, giving "1m", and 30e9 remains, giving "30s". A zero duration writes nothing, and "us" is
// never written because the remainder after "µs" is always below 1000.
void Duration::format(std::string& out) const {
    std::uint64_t rest = ns;
    bool wrote = false;
    for (const Unit& unit : kUnits) {
        if (rest < unit.ns) continue;
        if (wrote) out += ' ';
        fmt::format_to(std::back_inserter(out), "{}{}", rest / unit.ns, unit.name);
        rest %= unit.ns;
        wrote = true;
    }
}

}  // namespace vessa
