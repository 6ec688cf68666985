#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>

#include "config/enums.h"
#include "os/errors.h"

namespace vessa {

// Small fixed-size value kinds. Every parse builds the whole value before it is stored, so a
// failed input never changes the field.

// A count where "unlimited" means the largest 64-bit value.
struct UnlimitedCount {
    static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t count = 0;

    static std::expected<UnlimitedCount, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(UnlimitedCount, UnlimitedCount) = default;
};

// A font metric change: a percentage (stored as the factor to multiply by) or absolute pixels.
struct MetricAdjustment {
    enum class Kind : std::uint8_t { Percent, Absolute };
    Kind kind = Kind::Absolute;
    double factor = 1.0;      // Percent
    std::int32_t pixels = 0;  // Absolute

    static std::expected<MetricAdjustment, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(const MetricAdjustment&, const MetricAdjustment&) = default;
};

// Padding on two sides: left and right for window-padding-x, top and bottom for window-padding-y.
struct WindowPadding {
    std::uint32_t first = 0;
    std::uint32_t second = 0;

    static std::expected<WindowPadding, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(WindowPadding, WindowPadding) = default;
};

// window-decoration also takes booleans: true is auto, false is none.
std::expected<config::WindowDecoration, Error> parseWindowDecoration(std::optional<std::string_view> text);

struct BackgroundBlur {
    enum class Kind : std::uint8_t { False, True, MacosGlassRegular, MacosGlassClear, Radius };
    Kind kind = Kind::False;
    std::uint8_t radius = 0;  // Radius

    static std::expected<BackgroundBlur, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(BackgroundBlur, BackgroundBlur) = default;
};

struct QuickTerminalSize {
    struct Dimension {
        enum class Unit : std::uint8_t { Percent, Pixels };
        Unit unit = Unit::Percent;
        float percent = 0;
        std::uint32_t pixels = 0;
        friend bool operator==(const Dimension&, const Dimension&) = default;
    };
    std::optional<Dimension> primary;
    std::optional<Dimension> secondary;

    static std::expected<QuickTerminalSize, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(const QuickTerminalSize&, const QuickTerminalSize&) = default;
};

}  // namespace vessa
