/*
 * Parses the text forms of small fixed-size config values into their structs, each returning the
 * value or an Error. The text is optional because a key may appear without a value: most parsers
 * reject that with ValueRequired, while window-decoration and background-blur read it as enabled.
 * Numbers and trimming come from the shared scalar helpers, and QuickTerminalSize runs its private
 * dimension parser once per comma-separated part.
 */
#include "config/fixed_values.h"

#include "os/ascii.h"
#include "config/scalar_text.h"

namespace vessa {

std::expected<UnlimitedCount, Error> UnlimitedCount::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    // Matched exactly and case-sensitively before any number parse; other text uses parseInteger's
    // default base, which also accepts prefixed and underscore forms.
    if (*text == "unlimited") return UnlimitedCount{kUnlimited};
    auto count = parseInteger<std::uint64_t>(*text);
    if (!count) return std::unexpected(Error::InvalidValue);
    return UnlimitedCount{*count};
}

std::expected<MetricAdjustment, Error> MetricAdjustment::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    // Checked first because back() on an empty view is not allowed.
    if (text->empty()) return std::unexpected(Error::InvalidFormat);
    if (text->back() == '%') {
        auto number = parseFloat<double>(text->substr(0, text->size() - 1));
        if (!number) return std::unexpected(Error::InvalidFormat);
        // Stored as a multiplier: 20% gives 1.2 and -50% gives 0.5, while -100% gives a fraction
        // of -1.0, which fails the strict test and stores 0.
        double fraction = *number / 100.0;
        // A reduction of 100 % or more shrinks the metric to nothing rather than below it.
        return MetricAdjustment{Kind::Percent, fraction > -1.0 ? fraction + 1.0 : 0.0, 0};
    }
    // Plain decimal with an optional sign; any suffix or base prefix fails, and every failure in
    // this parser is InvalidFormat rather than InvalidValue.
    auto pixels = parseInteger<std::int32_t>(*text, IntegerBase::Decimal);
    if (!pixels) return std::unexpected(Error::InvalidFormat);
    return MetricAdjustment{Kind::Absolute, 1.0, *pixels};
}

std::expected<WindowPadding, Error> WindowPadding::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    auto side = [](std::string_view part) {
        return parseInteger<std::uint32_t>(trimBlanks(part), IntegerBase::Decimal);
    };
    // One number pads both sides; otherwise the text splits at the first comma only, so 1,2,3
    // fails when 2,3 is read as the second side.
    auto comma = text->find(',');
    if (comma == std::string_view::npos) {
        auto both = side(*text);
        if (!both) return std::unexpected(Error::InvalidValue);
        return WindowPadding{*both, *both};
    }
    auto first = side(text->substr(0, comma));
    auto second = side(text->substr(comma + 1));
    if (!first || !second) return std::unexpected(Error::InvalidValue);
    return WindowPadding{*first, *second};
}

std::expected<config::WindowDecoration, Error> parseWindowDecoration(std::optional<std::string_view> text) {
    if (!text) return config::WindowDecoration::auto_;
    // Booleans are tried before enum names, so true and false map onto auto_ and none.
    if (auto flag = parseBoolText(*text))
        return *flag ? config::WindowDecoration::auto_ : config::WindowDecoration::none;
    if (auto value = parseEnumValue<config::WindowDecoration>(*text)) return *value;
    return std::unexpected(Error::InvalidValue);
}

std::expected<BackgroundBlur, Error> BackgroundBlur::parse(std::optional<std::string_view> text) {
    if (!text) return BackgroundBlur{Kind::True, 0};
    // The boolean check comes first, so 1 means enabled rather than a radius of 1; a radius must
    // fit in eight bits.
    if (auto flag = parseBoolText(*text)) return BackgroundBlur{*flag ? Kind::True : Kind::False, 0};
    if (*text == "macos-glass-regular") return BackgroundBlur{Kind::MacosGlassRegular, 0};
    if (*text == "macos-glass-clear") return BackgroundBlur{Kind::MacosGlassClear, 0};
    auto radius = parseInteger<std::uint8_t>(*text);
    if (!radius) return std::unexpected(Error::InvalidValue);
    return BackgroundBlur{Kind::Radius, *radius};
}

namespace {

std::expected<QuickTerminalSize::Dimension, Error> parseDimension(std::string_view text) {
    using Dimension = QuickTerminalSize::Dimension;
    text = trimBlanks(text);
    // An empty part, as in ,50% or 50%, with nothing after the comma, reports ValueRequired.
    if (text.empty()) return std::unexpected(Error::ValueRequired);
    if (text.size() >= 2 && text.ends_with("px")) {
        auto pixels = parseInteger<std::uint32_t>(text.substr(0, text.size() - 2), IntegerBase::Decimal);
        if (!pixels) return std::unexpected(Error::InvalidValue);
        return Dimension{Dimension::Unit::Pixels, 0, *pixels};
    }
    if (!text.ends_with('%')) return std::unexpected(Error::MissingUnit);
    auto percent = parseFloat<float>(text.substr(0, text.size() - 1));
    // Negative percentages are refused here; pixel counts are unsigned, so a leading minus fails
    // in parseInteger.
    if (!percent || *percent < 0) return std::unexpected(Error::InvalidValue);
    return Dimension{Dimension::Unit::Percent, *percent, 0};
}

}  // namespace

std::expected<QuickTerminalSize, Error> QuickTerminalSize::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    QuickTerminalSize size;
    auto comma = text->find(',');
    // substr with npos takes the whole text when there is no comma, which leaves secondary unset.
    auto primary = parseDimension(text->substr(0, comma));
    if (!primary) return std::unexpected(primary.error());
    size.primary = *primary;
    if (comma == std::string_view::npos) return size;
    std::string_view rest = text->substr(comma + 1);
    auto next = rest.find(',');
    auto secondary = parseDimension(rest.substr(0, next));
    if (!secondary) return std::unexpected(secondary.error());
    size.secondary = *secondary;
    // Only once both dimensions read is a third one an error of its own.
    if (next != std::string_view::npos) return std::unexpected(Error::TooManyArguments);
    return size;
}

}  // namespace vessa
