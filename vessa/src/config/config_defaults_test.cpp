// A snapshot of every default of a new record, one "key = value" line per key in record order.
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.h"

namespace vessa {
namespace {

// The describe overloads turn each field type into a short, stable text for the snapshot. Several
// show only a size or a marker instead of the contents, so the snapshot does not pin those values.
std::string describe(bool value) {
    return value ? "true" : "false";
}
template <value_kinds::Integer T>
std::string describe(T value) {
    return fmt::format("{}", value);
}
template <std::floating_point T>
std::string describe(T value) {
    return fmt::format("{}", value);
}
// This uses the enumeration's own configuration name, so renaming a value changes the snapshot.
template <ConfigEnum E>
std::string describe(E value) {
    return std::string{enumName(value)};
}
std::string describe(const std::string& value) {
    return fmt::format("\"{}\"", value);
}
std::string describe(Rgb value) {
    return fmt::format("#{:02x}{:02x}{:02x}", value.r, value.g, value.b);
}

// The set bits are named in bit order and joined by commas. For example, bits 0b101 with names {a,
// b, c} give "a,c". An empty set prints "(no flags)" so its line still shows a value.
template <ConfigFlagSet T>
std::string describe(T value) {
    std::string out;
    for (std::size_t bit = 0; bit < T::names.size(); ++bit) {
        if (!((value.bits >> bit) & 1u)) continue;
        if (!out.empty()) out += ',';
        out += T::names[bit];
    }
    return out.empty() ? "(no flags)" : out;
}

// Only the two cell kinds get their own words; any other kind prints its color.
std::string describe(const ColorOrCell& value) {
    switch (value.kind) {
        case ColorOrCell::Kind::CellForeground:
            return "cell-foreground";
        case ColorOrCell::Kind::CellBackground:
            return "cell-background";
        default:
            return describe(value.color);
    }
}
std::string describe(const BoldColor& value) {
    return value.kind == BoldColor::Kind::Bright ? "bright" : describe(value.color);
}
std::string describe(Duration value) {
    std::string out;
    value.format(out);
    return out;
}
// The kUnlimited sentinel prints as "unlimited"; any other count prints as a number.
std::string describe(UnlimitedCount value) {
    return value.count == UnlimitedCount::kUnlimited ? "unlimited" : describe(value.count);
}
std::string describe(WindowPadding value) {
    return fmt::format("{},{}", value.first, value.second);
}
// Four kinds have names, and any other kind prints the blur radius instead.
std::string describe(const BackgroundBlur& value) {
    switch (value.kind) {
        case BackgroundBlur::Kind::False:
            return "false";
        case BackgroundBlur::Kind::True:
            return "true";
        case BackgroundBlur::Kind::MacosGlassRegular:
            return "macos-glass-regular";
        case BackgroundBlur::Kind::MacosGlassClear:
            return "macos-glass-clear";
        default:
            return describe(value.radius);
    }
}
// Only whether either dimension is given is recorded, not the sizes themselves.
std::string describe(const QuickTerminalSize& value) {
    return value.primary || value.secondary ? "(given)" : "(not given)";
}
// Default and False print as words; any other kind prints the style name it holds.
std::string describe(const FontStyleSetting& value) {
    switch (value.kind) {
        case FontStyleSetting::Kind::Default:
            return "default";
        case FontStyleSetting::Kind::False:
            return "false";
        default:
            return value.name;
    }
}
// Each code point prints as U+ followed by at least four uppercase hex digits, separated by
// spaces. For example, 0x2D gives U+002D and 0x1F600 gives U+1F600.
std::string describe(const WordCharacters& value) {
    std::string out;
    for (char32_t codePoint : value.codePoints)
        out += fmt::format("{}U+{:04X}", out.empty() ? "" : " ", static_cast<std::uint32_t>(codePoint));
    return out;
}
// All colors print in order, followed by one marker for whether any word of the userSet bitmask is
// non-zero. Which entries are user-set is not shown.
std::string describe(const Palette& value) {
    std::string out;
    for (Rgb color : value.colors) out += (out.empty() ? "" : " ") + describe(color);
    bool anySet = false;
    for (auto word : value.userSet) anySet = anySet || word != 0;
    return out + (anySet ? " (user-set entries)" : " (no user-set entries)");
}
std::string describe(const MouseScrollMultiplier& value) {
    return fmt::format("precision:{},discrete:{}", value.precision, value.discrete);
}
// Each rule is shown by the byte length of its pattern and its three settings, not the pattern
// text, with rules separated by "; ". No rules prints "(empty)".
std::string describe(const LinkList& value) {
    std::string out;
    for (const LinkRule& rule : value.rules) {
        out += fmt::format("{}rule of {} bytes, highlight {} kind {}, action {}", out.empty() ? "" : "; ",
                           rule.regex.size(), rule.highlight, rule.highlightKind, rule.action);
    }
    return out.empty() ? "(empty)" : out;
}

// Lists and maps: the defaults are all empty.
template <typename T>
std::string describeSize(const T& container) {
    // Only emptiness and count are shown, so a non-empty value would print as "(N entries)" with
    // no contents.
    return container.empty() ? "(empty)" : fmt::format("({} entries)", container.size());
}
std::string describe(const StringList& value) {
    return describeSize(value.items);
}
std::string describe(const FontVariationList& value) {
    return describeSize(value.items);
}
std::string describe(const CodepointFontMap& value) {
    return describeSize(value.ranges);
}
std::string describe(const CodepointReplacementMap& value) {
    return describeSize(value.ranges);
}
std::string describe(const EnvironmentMap& value) {
    return describeSize(value.entries);
}
std::string describe(const InputList& value) {
    return describeSize(value.items);
}
std::string describe(const KeyRemapSet& value) {
    return describeSize(value.map);
}
std::string describe(const RepeatablePath& value) {
    return describeSize(value.paths);
}
// Only counts are shown: the root bindings and the key tables.
std::string describe(const Keybinds& value) {
    return fmt::format("{} bindings, {} key tables", value.root.size(), value.tables.size());
}
// This is a fixed text, so the palette's default entries are not covered by the snapshot at all.
std::string describe(const CommandPaletteList&) {
    return "(palette defaults)";
}

// The Percent kind shows its factor with an x prefix; any other kind shows pixels. For example,
// factor 1.5 gives "x1.5".
std::string describe(const MetricAdjustment& value) {
    return value.kind == MetricAdjustment::Kind::Percent ? fmt::format("x{}", value.factor)
                                                         : fmt::format("{}px", value.pixels);
}
std::string describe(const Theme& value) {
    return fmt::format("light:{},dark:{}", value.light, value.dark);
}
std::string describe(const PathValue& value) {
    return value.path;
}
std::string describe(const CommandSpec& value) {
    std::string out;
    value.formatDebug(out);
    return out;
}
std::string describe(const WorkingDirectory& value) {
    return value.path;
}
std::string describe(const ColorList& value) {
    return describeSize(value.colors);
}

// An absent optional prints "none"; a present one uses the overload for the contained type.
template <typename T>
std::string describe(const std::optional<T>& value) {
    return value ? describe(*value) : "none";
}

std::string snapshot(const Config& config) {
    std::string out;
// The macro expands once per key in record order, giving one "key = value" line per key. A field
// type without a describe overload stops the build here.
#define VESSA_DESCRIBE(field, key, Type, ...) out += fmt::format("{} = {}\n", key, describe(config.field));
    VESSA_CONFIG_KEYS(VESSA_DESCRIBE)
#undef VESSA_DESCRIBE
    return out;
}

TEST(ConfigDefaults, Snapshot) {
    auto config = Config::initDefault();
    ASSERT_TRUE(config.has_value());
    // The expected text is kept in an include file, so any change to a default or to a describe
    // format must be matched there.
    const std::string expected =
#include "config/config_defaults_snapshot.inc"
        ;
    EXPECT_EQ(snapshot(*config), expected);
}

TEST(ConfigDefaults, AnEmptyValueRestoresEveryKeysDefault) {
    const Config defaults = *Config::initDefault();
    const std::string expected = snapshot(defaults);
    for (const ConfigKey& key : configKeys()) {
        // Each key starts from a fresh copy of the defaults, so one key's change cannot leak into
        // another key's check. Setting "" must succeed and leave the whole snapshot unchanged.
        Config config = defaults;
        ASSERT_EQ(config.setField(key.name, ""), Error::None) << key.name;
        if (key.name == "link") {
            // The one exception: an empty value switches the built-in link rule off.
            EXPECT_TRUE(config.link.rules.empty());
            continue;
        }
        EXPECT_EQ(snapshot(config), expected) << key.name;
    }
}

// Each key is set with no value at all (nullopt) on a fresh default record, and the returned error
// is checked against the key's group.
TEST(ConfigDefaults, WhatAKeyWithoutAValueDoes) {
    const std::set<std::string_view> booleans{"font-thicken",
                                              "background-image-repeat",
                                              "selection-clear-on-typing",
                                              "selection-clear-on-copy",
                                              "palette-generate",
                                              "palette-harmonious",
                                              "cursor-click-to-move",
                                              "mouse-hide-while-typing",
                                              "mouse-reporting",
                                              "background-opacity-cells",
                                              "wait-after-command",
                                              "scrollback-compression",
                                              "link-url",
                                              "link-osc8",
                                              "maximize",
                                              "window-vsync",
                                              "window-inherit-working-directory",
                                              "tab-inherit-working-directory",
                                              "split-inherit-working-directory",
                                              "window-inherit-font-size",
                                              "window-step-resize",
                                              "focus-follows-mouse",
                                              "clipboard-trim-trailing-spaces",
                                              "clipboard-paste-protection",
                                              "clipboard-paste-bracketed-safe",
                                              "title-report",
                                              "config-default-files",
                                              "quit-after-last-window-closed",
                                              "initial-window",
                                              "quick-terminal-autohide",
                                              "vt-kam-allowed",
                                              "macos-window-shadow",
                                              "macos-auto-secure-input",
                                              "macos-secure-input-indication",
                                              "macos-applescript",
                                              "linux-cgroup-hard-fail",
                                              "gtk-opengl-debug",
                                              "gtk-titlebar",
                                              "gtk-titlebar-hide-when-maximized",
                                              "gtk-wide-tabs",
                                              "gtk-horizontal-tab-scroll",
                                              "desktop-notifications",
                                              "progress-style"};
    const std::set<std::string_view> otherAccepting{
        "cursor-style-blink",    "background-blur",  "window-decoration", "key-remap",
        "command-palette-entry", "background-image", "bell-audio-path"};
    // This pins the list's size. A set drops duplicates, so a name entered twice shows up as a
    // count below 43.
    ASSERT_EQ(booleans.size(), 43u);
    for (const ConfigKey& key : configKeys()) {
        Config config = *Config::initDefault();
        Error expected = Error::ValueRequired;
        // With no value, the listed booleans and the seven other keys accept the input, link
        // reports NotImplemented, and every remaining key reports ValueRequired.
        if (booleans.contains(key.name) || otherAccepting.contains(key.name)) expected = Error::None;
        if (key.name == "link") expected = Error::NotImplemented;
        EXPECT_EQ(config.setField(key.name, std::nullopt), expected) << key.name;
        // For the booleans, a missing value means true, which is checked through that key's line
        // in the snapshot.
        if (booleans.contains(key.name)) {
            EXPECT_NE(snapshot(config).find("\n" + std::string{key.name} + " = true\n"), std::string::npos)
                << key.name;
        }
    }
}

}  // namespace
}  // namespace vessa
