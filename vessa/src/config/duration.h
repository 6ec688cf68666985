#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// A length of time in nanoseconds, written as numbers with units ("1h 30m", "2s500ms").
struct Duration {
    std::uint64_t ns = 0;

    static std::expected<Duration, Error> parse(std::optional<std::string_view> text);
    // Appends the text form, largest unit first; a zero duration writes nothing.
    void format(std::string& out) const;

    friend bool operator==(Duration, Duration) = default;
};

}  // namespace vessa
