/*
 * Tests the configuration's key table, the value messages built from it, the defaults of a new
 * record, and how setField turns a key and an optional text into a field value. Each test gets its
 * record from newConfig or Config::initDefault, drives it with setField, then checks both the
 * returned Error and the field. expectSetField runs its cases in order against one record, so
 * later cases see what earlier ones set. An absent value (nullopt) and an empty text are different
 * inputs: these tests pin, kind by kind, which one is an error, which means true and which resets
 * the field.
 */
#include "config/config.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/value_messages.h"
#include "config/config_test_support.h"

namespace vessa {
namespace {


// Pins the table's size and neighbouring names at 36/37, 75/76 and 140/141 as well as both ends,
// so adding, removing or reordering a key breaks this test. Every name must be unique and use only
// lowercase ASCII letters, digits and hyphens. findConfigKey is compared by address, so it must
// hand back the table's own entry.
TEST(ConfigKeys, TableHasEveryKeyOnceInRecordOrder) {
    auto keys = configKeys();
    ASSERT_EQ(keys.size(), 208u);
    EXPECT_EQ(keys.front().name, "language");
    EXPECT_EQ(keys[36].name, "freetype-load-flags");
    EXPECT_EQ(keys[37].name, "theme");
    EXPECT_EQ(keys[75].name, "search-selected-background");
    EXPECT_EQ(keys[76].name, "command");
    EXPECT_EQ(keys[140].name, "click-repeat-interval");
    EXPECT_EQ(keys[141].name, "config-file");
    EXPECT_EQ(keys.back().name, "auto-update-channel");
    std::set<std::string_view> seen;
    for (const ConfigKey& key : keys) {
        EXPECT_TRUE(seen.insert(key.name).second) << "duplicate " << key.name;
        for (char c : key.name) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << key.name;
        }
        EXPECT_EQ(findConfigKey(key.name), &key);
    }
    // Lookup is case-sensitive, and an empty name matches no key; both return nullptr.
    EXPECT_EQ(findConfigKey("Font-size"), nullptr);
    EXPECT_EQ(findConfigKey(""), nullptr);
}

// Names, in table order, every key whose validValues list is non-empty. Comparing the vectors also
// compares their order, so moving a listed key in the table, or giving another key a list, means
// updating this vector. font-size and macos-option-as-alt are absent, and ValidValueLists shows
// that they write no list.
TEST(ConfigKeys, OnlyPlainEnumerationsHaveValidValueLists) {
    const std::vector<std::string_view> expected{"alpha-blending",
                                                 "grapheme-width-method",
                                                 "background-image-position",
                                                 "background-image-fit",
                                                 "cursor-style",
                                                 "mouse-shift-capture",
                                                 "notify-on-command-finish",
                                                 "scrollbar",
                                                 "link-previews",
                                                 "fullscreen",
                                                 "window-padding-balance",
                                                 "window-padding-color",
                                                 "window-decoration",
                                                 "window-subtitle",
                                                 "window-theme",
                                                 "window-colorspace",
                                                 "window-save-state",
                                                 "window-new-tab-position",
                                                 "window-show-tab-bar",
                                                 "drag-handle",
                                                 "resize-overlay",
                                                 "resize-overlay-position",
                                                 "clipboard-read",
                                                 "clipboard-write",
                                                 "copy-on-select",
                                                 "right-click-action",
                                                 "middle-click-action",
                                                 "confirm-close-surface",
                                                 "quick-terminal-position",
                                                 "gtk-quick-terminal-layer",
                                                 "quick-terminal-screen",
                                                 "quick-terminal-space-behavior",
                                                 "quick-terminal-keyboard-interactivity",
                                                 "shell-integration",
                                                 "osc-color-report-format",
                                                 "custom-shader-animation",
                                                 "macos-non-native-fullscreen",
                                                 "macos-window-buttons",
                                                 "macos-titlebar-style",
                                                 "macos-titlebar-proxy-icon",
                                                 "macos-dock-drop-behavior",
                                                 "macos-hidden",
                                                 "macos-icon",
                                                 "macos-icon-frame",
                                                 "macos-shortcuts",
                                                 "linux-cgroup",
                                                 "gtk-single-instance",
                                                 "gtk-tabs-location",
                                                 "gtk-toolbar-style",
                                                 "gtk-titlebar-style",
                                                 "async-backend"};
    // Walks the table in order, so actual comes out in the same order as expected.
    std::vector<std::string_view> actual;
    for (const ConfigKey& key : configKeys()) {
        if (!key.validValues.empty()) actual.push_back(key.name);
    }
    EXPECT_EQ(actual, expected);
}

// writeValidValues appends ", valid values are: " and then the names joined by ", " in each
// enumeration's own order. For example, cursor-style gives bar, block, underline, block_hollow.
// Names are written as the user types them (block_hollow, io_uring). A key without a list, an
// unknown key and a wrongly cased key all append nothing.
TEST(ValueMessages, ValidValueLists) {
    struct Case {
        std::string_view key;
        std::string_view list;
    };
    const Case cases[] = {
        {"cursor-style", ", valid values are: bar, block, underline, block_hollow"},
        {"window-theme", ", valid values are: auto, system, light, dark, vessa"},
        {"window-decoration", ", valid values are: auto, client, server, none"},
        {"background-image-position",
         ", valid values are: top-left, top-center, top-right, center-left, center-center, center-right, "
         "bottom-left, bottom-center, bottom-right, center"},
        {"resize-overlay-position",
         ", valid values are: center, top-left, top-center, top-right, bottom-left, bottom-center, "
         "bottom-right"},
        {"mouse-shift-capture", ", valid values are: false, true, always, never"},
        {"async-backend", ", valid values are: auto, epoll, io_uring"},
        {"grapheme-width-method", ", valid values are: legacy, unicode"},
        {"font-size", ""},
        {"macos-option-as-alt", ""},
        {"bell-features", ""},
        {"no-such-key", ""},
        {"Cursor-style", ""},
    };
    // out starts empty for each case, so the comparison covers exactly what writeValidValues
    // appended.
    for (const Case& c : cases) {
        std::string out;
        Config::writeValidValues(c.key, out);
        EXPECT_EQ(out, c.list) << c.key;
    }
}

// Keys whose fields use one enumeration must print the same list. Each group first checks that its
// first key writes a non-empty list, then that every key in the group, the first included, writes
// that same text.
TEST(ValueMessages, KeysSharingAnEnumerationShareTheirList) {
    const std::vector<std::vector<std::string_view>> groups{
        {"confirm-close-surface", "custom-shader-animation"},
        {"clipboard-read", "clipboard-write", "macos-shortcuts"},
        {"window-show-tab-bar", "drag-handle"},
        {"macos-window-buttons", "macos-titlebar-proxy-icon"},
    };
    for (const auto& group : groups) {
        std::string first;
        Config::writeValidValues(group[0], first);
        EXPECT_FALSE(first.empty());
        for (std::string_view key : group) {
            std::string list;
            Config::writeValidValues(key, list);
            EXPECT_EQ(list, first) << key;
        }
    }
}

TEST(ValueMessages, RequiredAndInvalidTexts) {
    EXPECT_EQ(valueRequiredMessage("font-size"), "value required");
    EXPECT_EQ(valueRequiredMessage("scrollbar"), "value required, valid values are: system, never");
    EXPECT_EQ(invalidValueMessage("font-size", "x"), "invalid value \"x\"");
    EXPECT_EQ(invalidValueMessage("font-thicken", std::nullopt), "invalid value \"null\"");
    EXPECT_EQ(invalidValueMessage("cursor-style", "blok"),
              "invalid value \"blok\", valid values are: bar, block, underline, block_hollow");
    EXPECT_EQ(invalidValueMessage("term", "a\"b,c\\"), "invalid value \"a\"b,c\\\"");
}

// Pins a fresh record: no diagnostics, no replay steps, no conditional bits set, a light theme and
// "linux" as the OS name. The link rule and the palette are checked through sizes and sample
// entries rather than whole values.
TEST(Config, NewRecordHoldsTheDefaults) {
    Config config = newConfig();
    EXPECT_TRUE(config._diagnostics.empty());
    EXPECT_TRUE(config._replay_steps.empty());
    EXPECT_EQ(config._conditional_set, 0);
    EXPECT_EQ(config._conditional_state.theme, ConditionalState::Theme::Light);
    EXPECT_EQ(config._conditional_state.osName(), "linux");
    ASSERT_EQ(config.link.rules.size(), 1u);
    EXPECT_EQ(config.link.rules[0].regex.size(), 675u);
    EXPECT_EQ(config.link.rules[0].highlight, 8);
    EXPECT_EQ(config.link.rules[0].highlightKind, 3);
    EXPECT_EQ(config.link.rules[0].action, 0);
    EXPECT_EQ(config.font_size, 13.0f);
    EXPECT_EQ(config.background, (Rgb{0x28, 0x2c, 0x34}));
    EXPECT_EQ(config.term, "xterm-vessa");
    EXPECT_EQ(config.gtk_quick_terminal_namespace, "vessa-quick-terminal");
    // Scrollback is unlimited by default, marked by the kUnlimited count rather than by a number
    // of lines.
    EXPECT_EQ(config.scrollback_limit_lines.count, UnlimitedCount::kUnlimited);
    // 5'000'000'000 ns is five seconds.
    EXPECT_EQ(config.notify_on_command_finish_after.ns, 5'000'000'000u);
    EXPECT_EQ(config.window_padding_x, (WindowPadding{2, 2}));
    EXPECT_EQ(config.background_image_position, config::BackgroundImagePosition::center);
    // center sits after the nine corner and edge positions (top-left, index 0, through
    // bottom-right, index 8), so its underlying value is 9.
    EXPECT_EQ(static_cast<int>(config.background_image_position), 9);
    EXPECT_FALSE(config.cursor_style_blink.has_value());
    EXPECT_FALSE(config.command.has_value());
    EXPECT_TRUE(config.font_family.items.empty());
    EXPECT_TRUE(config.env.entries.empty());
    // The default word-separator set holds 20 code points, and index 5 is U+2502.
    EXPECT_EQ(config.selection_word_chars.codePoints.size(), 20u);
    EXPECT_EQ(config.selection_word_chars.codePoints[5], U'\u2502');
    EXPECT_EQ(config.palette.colors[1], (Rgb{0xcc, 0x66, 0x66}));
    // 16 + 36*5 + 6*1 + 2 = 204 is the xterm-style 6x6x6 cube entry with coordinates 5, 1, 2;
    // those levels map to 255, 95, 135.
    EXPECT_EQ(config.palette.colors[16 + 36 * 5 + 6 * 1 + 2], (Rgb{255, 95, 135}));
    EXPECT_EQ(config.palette.colors[255], (Rgb{238, 238, 238}));
    // userSet starts as four zero 64-bit words.
    EXPECT_EQ(config.palette.userSet, (std::array<std::uint64_t, 4>{}));
}

// A record's values go with the record that holds them: moving them out leaves nothing behind (leak
// checking catches a value neither record frees).
TEST(Config, MovedOutValuesLeaveNothingBehind) {
    Config config = newConfig();
    config.setField("font-family", "A very long family name that does not fit in place");
    const Config taken = std::move(config);
    EXPECT_EQ(taken.font_family.items.size(), 1u);
    EXPECT_FALSE(taken.link.rules.empty());
    // The source's lists must come out empty after the move, while taken holds the one font family
    // and the default link rule.
    EXPECT_TRUE(config.font_family.items.empty());
    EXPECT_TRUE(config.link.rules.empty());
}

// One setField call and the Error it must return. A nullopt value means the key was given with no
// value at all, which differs from an empty text.
struct SetCase {
    std::string_view key;
    std::optional<std::string_view> value;
    Error error;
};

// All cases share config and run in order, so each one sees what the earlier ones set. On failure
// the message prints the key and value, with "<absent>" for nullopt so it cannot be mistaken for
// an empty text.
void expectSetField(Config& config, std::initializer_list<SetCase> cases) {
    for (const SetCase& c : cases) {
        EXPECT_EQ(config.setField(c.key, c.value), c.error)
            << c.key << " = " << (c.value ? std::string{*c.value} : "<absent>");
    }
}

// A wrongly cased name, an empty key and a member name like _diagnostics all give InvalidField.
// For font-size, an absent value gives ValueRequired and "x" gives InvalidValue; neither disturbs
// the 20 set before them. An empty text then restores the default 13.
TEST(SetField, UnknownKeysAndEmptyValueResetsToTheDefault) {
    Config config = newConfig();
    expectSetField(config, {
                               {"Font-size", "12", Error::InvalidField},
                               {"", "12", Error::InvalidField},
                               {"_diagnostics", "", Error::InvalidField},
                               {"font-size", "20", Error::None},
                               {"font-size", std::nullopt, Error::ValueRequired},
                               {"font-size", "x", Error::InvalidValue},
                           });
    EXPECT_EQ(config.font_size, 20.0f);
    expectSetField(config, {{"font-size", "", Error::None}});
    EXPECT_EQ(config.font_size, 13.0f);
}

// For a plain bool, an absent value means true and an empty one resets to false. "T" is accepted
// as true, while "yes" is rejected and leaves true in place. For the optional bool
// cursor-style-blink, an empty value resets to nullopt rather than to false.
TEST(SetField, Booleans) {
    Config config = newConfig();
    expectSetField(config, {{"font-thicken", std::nullopt, Error::None}});
    EXPECT_TRUE(config.font_thicken);
    expectSetField(config, {{"font-thicken", "", Error::None}});
    EXPECT_FALSE(config.font_thicken);
    expectSetField(config,
                   {{"font-thicken", "T", Error::None}, {"font-thicken", "yes", Error::InvalidValue}});
    EXPECT_TRUE(config.font_thicken);

    expectSetField(config, {{"cursor-style-blink", std::nullopt, Error::None}});
    EXPECT_EQ(config.cursor_style_blink, true);
    expectSetField(config, {{"cursor-style-blink", "false", Error::None}});
    EXPECT_EQ(config.cursor_style_blink, false);
    expectSetField(config, {{"cursor-style-blink", "", Error::None}});
    EXPECT_EQ(config.cursor_style_blink, std::nullopt);
}

// Integers accept 0x and 0b prefixes and underscores between digits, and floats take a leading +.
// 256 for font-thicken-strength and 40000 for window-position-y are rejected, and the y position
// stays nullopt. Enumeration names are case-sensitive ("Block" fails), and confirm-close-surface
// does not take "1". Emptying an optional field sets it to nullopt.
TEST(SetField, NumbersAndEnumerations) {
    Config config = newConfig();
    expectSetField(config, {
                               {"font-thicken-strength", "0x10", Error::None},
                               {"font-thicken-strength", "256", Error::InvalidValue},
                               {"window-position-x", "-5", Error::None},
                               {"window-position-y", "40000", Error::InvalidValue},
                               {"abnormal-command-exit-runtime", "1_000", Error::None},
                               {"linux-cgroup-memory-limit", "0b1010", Error::None},
                               {"minimum-contrast", "+2.5", Error::None},
                               {"cursor-style", "Block", Error::InvalidValue},
                               {"cursor-style", "bar", Error::None},
                               {"confirm-close-surface", "1", Error::InvalidValue},
                               {"confirm-close-surface", "always", Error::None},
                               {"cursor-style", std::nullopt, Error::ValueRequired},
                               {"macos-option-as-alt", "left", Error::None},
                               {"auto-update", "nope", Error::InvalidValue},
                           });
    EXPECT_EQ(config.font_thicken_strength, 16);
    EXPECT_EQ(config.window_position_x, -5);
    EXPECT_EQ(config.window_position_y, std::nullopt);
    EXPECT_EQ(config.abnormal_command_exit_runtime, 1000u);
    EXPECT_EQ(config.linux_cgroup_memory_limit, 10u);
    EXPECT_EQ(config.minimum_contrast, 2.5);
    EXPECT_EQ(config.cursor_style, config::CursorStyle::bar);
    EXPECT_EQ(config.confirm_close_surface, config::ConfirmCloseSurface::always);
    EXPECT_EQ(config.macos_option_as_alt, config::OptionAsAlt::left);
    expectSetField(config,
                   {{"macos-option-as-alt", "", Error::None}, {"window-position-x", "", Error::None}});
    EXPECT_EQ(config.macos_option_as_alt, std::nullopt);
    EXPECT_EQ(config.window_position_x, std::nullopt);
}

// Some kinds read an absent value their own way. background-blur takes it as true.
// window-decoration takes it as auto, while "false" means none. link answers NotImplemented to
// both a text and an absent value, and only an empty value clears it, leaving no rules at all
// rather than the default rule.
TEST(SetField, KindsWithTheirOwnAbsentAndEmptyRules) {
    Config config = newConfig();
    expectSetField(config, {{"background-blur", std::nullopt, Error::None}});
    EXPECT_EQ(config.background_blur.kind, BackgroundBlur::Kind::True);
    expectSetField(config, {{"background-blur", "", Error::None}});
    EXPECT_EQ(config.background_blur.kind, BackgroundBlur::Kind::False);

    expectSetField(config, {{"window-decoration", "none", Error::None},
                            {"window-decoration", std::nullopt, Error::None}});
    EXPECT_EQ(config.window_decoration, config::WindowDecoration::auto_);
    expectSetField(config, {{"window-decoration", "false", Error::None}});
    EXPECT_EQ(config.window_decoration, config::WindowDecoration::none);
    expectSetField(config, {{"window-decoration", "", Error::None}});
    EXPECT_EQ(config.window_decoration, config::WindowDecoration::auto_);

    expectSetField(config,
                   {{"link", "x", Error::NotImplemented}, {"link", std::nullopt, Error::NotImplemented}});
    EXPECT_EQ(config.link.rules.size(), 1u);
    expectSetField(config, {{"link", "", Error::None}});
    EXPECT_TRUE(config.link.rules.empty());

    // An absent key-remap value empties the map, dropping the ctrl=super entry set just before it.
    expectSetField(config,
                   {{"key-remap", "ctrl=super", Error::None}, {"key-remap", std::nullopt, Error::None}});
    EXPECT_TRUE(config.key_remap.map.empty());

    // A leading "?" marks a path as not required, and surrounding quotes are stripped. An empty
    // quoted path leaves bell-audio-path unset. An absent value leaves an already-set
    // background-image in place; only an empty value clears it.
    expectSetField(config, {
                               {"background-image", std::nullopt, Error::None},
                               {"background-image", "?\"bg.png\"", Error::None},
                               {"bell-audio-path", "\"\"", Error::None},
                           });
    ASSERT_TRUE(config.background_image.has_value());
    EXPECT_EQ(config.background_image->path, "bg.png");
    EXPECT_FALSE(config.background_image->required);
    EXPECT_FALSE(config.bell_audio_path.has_value());
    expectSetField(config, {{"background-image", std::nullopt, Error::None}});
    EXPECT_TRUE(config.background_image.has_value());
    expectSetField(config, {{"background-image", "", Error::None}});
    EXPECT_FALSE(config.background_image.has_value());

    // keybind and config-file require a value, while command-palette-entry accepts an absent one.
    // Each config-file value appends a path, required unless it starts with "?", and an empty
    // value clears the whole list.
    expectSetField(config, {
                               {"keybind", std::nullopt, Error::ValueRequired},
                               {"keybind", "", Error::None},
                               {"command-palette-entry", std::nullopt, Error::None},
                               {"command-palette-entry", "", Error::None},
                               {"config-file", std::nullopt, Error::ValueRequired},
                               {"config-file", "a.conf", Error::None},
                               {"config-file", "?b.conf", Error::None},
                           });
    ASSERT_EQ(config.config_file.paths.size(), 2u);
    EXPECT_TRUE(config.config_file.paths[0].required);
    EXPECT_FALSE(config.config_file.paths[1].required);
    expectSetField(config, {{"config-file", "", Error::None}});
    EXPECT_TRUE(config.config_file.paths.empty());
}

// Texts are stored exactly, including surrounding spaces, "=" and control bytes. Emptying term
// restores "xterm-vessa", while title, which defaults to nullopt, goes back to nullopt.
TEST(SetField, TextsAreCopiedByteForByte) {
    Config config = newConfig();
    expectSetField(config, {
                               {"title", " a=b ", Error::None},
                               {"term", std::nullopt, Error::ValueRequired},
                               {"term", "xterm-256color", Error::None},
                               {"enquiry-response", "\x05", Error::None},
                           });
    EXPECT_EQ(config.title, " a=b ");
    EXPECT_EQ(config.term, "xterm-256color");
    EXPECT_EQ(config.enquiry_response, "\x05");
    expectSetField(config, {{"term", "", Error::None}, {"title", "", Error::None}});
    EXPECT_EQ(config.term, "xterm-vessa");
    EXPECT_EQ(config.title, std::nullopt);
}

// Each font-feature value becomes one item, commas included, so "ss01, ss02" is not split. An
// empty value clears the list.
TEST(SetField, ListsAccumulateUntilAnEmptyValue) {
    Config config = newConfig();
    expectSetField(config,
                   {{"font-feature", "-calt", Error::None}, {"font-feature", "ss01, ss02", Error::None}});
    EXPECT_EQ(config.font_feature.items, (std::vector<std::string>{"-calt", "ss01, ss02"}));
    expectSetField(config, {{"font-feature", "", Error::None}});
    EXPECT_TRUE(config.font_feature.items.empty());
}

// A rejected value leaves the field exactly as it was, even when its first part parsed: #111111
// and U+E001 are not kept. Index 256 lies past the last palette entry, 255, and gives Overflow.
// One bad flag in bell-features leaves the default flags untouched.
TEST(SetField, AFailedValueKeepsTheWholePreviousValue) {
    Config config = newConfig();
    expectSetField(config, {
                               {"macos-icon-screen-color", "#000000,#ffffff", Error::None},
                               {"macos-icon-screen-color", "#111111,nope", Error::InvalidValue},
                               {"font-codepoint-map", "U+E000=Symbols", Error::None},
                               {"font-codepoint-map", "U+E001,U+ZZ=Other", Error::InvalidValue},
                               {"clipboard-codepoint-map", "U+2500=+", Error::None},
                               {"clipboard-codepoint-map", "U+2501,U+2502-U+2500=-", Error::InvalidValue},
                               {"palette", "256=#ff0000", Error::Overflow},
                               {"bell-features", "no-title,bogus", Error::InvalidValue},
                           });
    ASSERT_TRUE(config.macos_icon_screen_color.has_value());
    EXPECT_EQ(config.macos_icon_screen_color->colors, (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}));
    EXPECT_EQ(config.font_codepoint_map.ranges, (std::vector<CodepointRange>{{0xE000, 0xE000}}));
    EXPECT_EQ(config.font_codepoint_map.requests.size(), 1u);
    EXPECT_EQ(config.clipboard_codepoint_map.ranges.size(), 1u);
    EXPECT_EQ(config.clipboard_codepoint_map.replacements.size(), 1u);
    EXPECT_EQ(config.palette, Palette{});
    EXPECT_EQ(config.bell_features, config::BellFeatures{});
}

// The keybind value through the configuration: edited in place, owning its texts, copied and moved
// with the record.
TEST(ConfigKeybind, LinesCopiesAndMoves) {
    // Built on the heap so that source can be destroyed before the copy is read. The line buffer
    // is reassigned after each set and finally overwritten with '#', so the stored bindings must
    // own their text rather than point into it.
    auto source = std::make_unique<Config>(*Config::initDefault());
    {
        std::string line = "super+t=text:hi";
        ASSERT_EQ(source->setField("keybind", line), Error::None);
        line = "vim/j>k=set_tab_title:deep";
        ASSERT_EQ(source->setField("keybind", line), Error::None);
        line = "chain=esc:x";
        ASSERT_EQ(source->setField("keybind", line), Error::None);
        line.assign(line.size(), '#');
    }
    // A malformed trigger gives InvalidFormat, an unknown action gives InvalidAction, and an
    // absent value gives ValueRequired.
    EXPECT_EQ(source->setField("keybind", "super+t>=quit"), Error::InvalidFormat);
    EXPECT_EQ(source->setField("keybind", "super+q=no_such_action"), Error::InvalidAction);
    EXPECT_EQ(source->setField("keybind", std::nullopt), Error::ValueRequired);

    const Config copy = *source;
    source.reset();
    std::string written;
    // Formats the super+t leaf back to text. It must still read text:hi after both the line buffer
    // and source are gone.
    const auto* entry = copy.keybind.root.find(*BindingTrigger::parse("super+t"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(BindingAction::format(std::get<BindingLeaf>(entry->value).action, written), Error::None);
    EXPECT_EQ(written, "text:hi");
    // The root count includes the default bindings, so changing the defaults changes this 93.
    EXPECT_EQ(copy.keybind.root.size(), 93u);
    // The "vim/" prefix puts j>k in a table named vim, separate from the root.
    ASSERT_NE(copy.keybind.table("vim"), nullptr);
    EXPECT_EQ(copy.keybind.checkInvariants(), "");

    Config moving = *Config::initDefault();
    ASSERT_EQ(moving.setField("keybind", "super+y=reset"), Error::None);
    Config moved = std::move(moving);
    // The chain is set after the move, yet it must reach the super+y binding made before it,
    // turning that entry into a BindingChain. So the move has to carry the record's notion of the
    // last binding.
    ASSERT_EQ(moved.setField("keybind", "chain=quit"), Error::None);
    EXPECT_TRUE(std::holds_alternative<BindingChain>(moved.keybind.root.find(*BindingTrigger::parse("super+y"))->value));

    // An empty value restores the default bindings, equal to a fresh record's, and drops every
    // named table.
    ASSERT_EQ(moved.setField("keybind", ""), Error::None);
    EXPECT_EQ(moved.keybind, Config::initDefault()->keybind);
    EXPECT_TRUE(moved.keybind.tables.empty());
}

}  // namespace
}  // namespace vessa
