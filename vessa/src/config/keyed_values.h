#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// Values written as comma-separated "field:value" items; a value in double quotes may hold
// commas and escapes.

// The theme for the light and for the dark appearance.
struct Theme {
    std::string light;
    std::string dark;

    // One name for both, or "light:NAME,dark:NAME" (both required).
    static std::expected<Theme, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(const Theme&, const Theme&) = default;
};

struct MouseScrollMultiplier {
    double precision = 1.0;
    double discrete = 3.0;

    // One number for both, or "precision:N,discrete:N"; fields not named keep their value.
    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const MouseScrollMultiplier&, const MouseScrollMultiplier&) = default;
};

}  // namespace vessa
