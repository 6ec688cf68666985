/*
 * Checks that Config::clone yields a record sharing no memory with its source, and that each
 * allocation failure while cloning surfaces as OutOfMemory. richConfig builds the source through
 * config_load::applyInput, using one input per memory-owning kind, two bad inputs and a recorded
 * diagnostic, then adds a conditional replay step by hand. The first test destroys the source
 * before reading the copy, so any text still pointing into it would be read after free. The second
 * test uses the allocation counter to fail each allocation in turn.
 */
#include "config/config_clone.h"

#include <cstring>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_load.h"
#include "support/allocation_counter.h"

namespace vessa {
namespace {

// A record holding a value of every kind that owns memory, with diagnostics and replay steps.
Config richConfig() {
    Config config = *Config::initDefault();
    const char* inputs[] = {
        "--font-family=Mono One",
        "--font-style=Heavy",
        "--font-variation=wght=700",
        "--font-codepoint-map=U+E000-U+E0FF=Symbols",
        "--clipboard-codepoint-map=U+2500=+",
        "--clipboard-codepoint-map=U+2501=line",
        "--config-file=?/tmp/extra.conf",
        "--custom-shader=/tmp/a.glsl",
        "--background-image=/tmp/bg.png",
        "--theme=light:Day,dark:Night",
        "--working-directory=/tmp",
        "--command=direct:/bin/echo hi",
        "--env=NAME=value",
        "--input=raw:echo hello",
        "--keybind=ctrl+a=text:hello",
        "--keybind=ctrl+b>x=csi:A",
        "--command-palette-entry=title:Say,description:\"Say, hello\",action:\"text:hi\\n\"",
        "--key-remap=right_ctrl=alt",
        "--selection-word-chars=abc",
        "--macos-icon-screen-color=#112233",
        "--title=My Title",
        "--not-a-key=1",
        "--font-size=big",
    };
    for (const char* input : inputs) {
        // Every input must return None, including the unknown key and "big" as a font size,
        // because applyInput turns bad inputs into diagnostics and stops only on OutOfMemory.
        // Together with the recorded problem below, that makes the three diagnostics the first
        // test asserts.
        EXPECT_EQ(config_load::applyInput(config, input, FileLocation{"/tmp/user.conf", 1}), Error::None)
            << input;
    }
    EXPECT_EQ(config_load::addRecordedDiagnostic(config, {{}, {}, "recorded problem"}), Error::None);
    // This step is pushed straight into the list rather than parsed, so the clone must copy a
    // ConditionalArg step together with its condition list. Theme Dark and bit 0 of
    // _conditional_set mark the values as depending on the appearance.
    config._replay_steps.push_back({ReplayStep::Kind::ConditionalArg,
                                    "--foreground=#010203",
                                    {{"dark", ReplayCondition::Key::theme, ReplayCondition::Operator::eq}}});
    config._conditional_state.theme = ConditionalState::Theme::Dark;
    config._conditional_set = 1;
    return config;
}

TEST(ConfigClone, ACloneOutlivesItsSourceWithEveryTextItsOwn) {
    std::optional<Config> source = richConfig();
    // This gives the source spare capacity. The later check that the copy's capacity equals its
    // size shows the copy does not carry over the source's buffer layout.
    source->font_family.items.reserve(16);
    ASSERT_EQ(source->_diagnostics.size(), 3u);
    // The reference is a second clone taken while the source is alive. Comparisons after the reset
    // therefore read two independent copies, never freed memory.
    const Config reference = *Config::clone(*source);
    Config copy = *Config::clone(*source);
    source.reset();

    // Everything below reads texts of the copy; any left pointing into the source is a use after free.
    EXPECT_EQ(copy._diagnostics.records(), reference._diagnostics.records());
    EXPECT_EQ(copy._diagnostics.texts(), reference._diagnostics.texts());
    EXPECT_EQ(copy._replay_steps, reference._replay_steps);
    EXPECT_EQ(copy._conditional_state, reference._conditional_state);
    EXPECT_EQ(copy._conditional_set, 1);
    EXPECT_EQ(copy.keybind, reference.keybind);
    EXPECT_EQ(copy.keybind.checkInvariants(), "");
    EXPECT_EQ(copy.font_family, reference.font_family);
    EXPECT_EQ(copy.font_family.items.capacity(), copy.font_family.items.size());
    EXPECT_EQ(copy.font_style, reference.font_style);
    EXPECT_EQ(copy.font_variation, reference.font_variation);
    EXPECT_EQ(copy.font_codepoint_map, reference.font_codepoint_map);
    EXPECT_EQ(copy.clipboard_codepoint_map, reference.clipboard_codepoint_map);
    EXPECT_EQ(copy.config_file, reference.config_file);
    EXPECT_EQ(copy.custom_shader, reference.custom_shader);
    EXPECT_EQ(copy.background_image, reference.background_image);
    EXPECT_EQ(copy.theme, reference.theme);
    EXPECT_EQ(copy.working_directory, reference.working_directory);
    EXPECT_EQ(copy.command, reference.command);
    EXPECT_EQ(copy.env, reference.env);
    EXPECT_EQ(copy.input, reference.input);
    EXPECT_EQ(copy.key_remap, reference.key_remap);
    EXPECT_EQ(copy.selection_word_chars, reference.selection_word_chars);
    EXPECT_EQ(copy.macos_icon_screen_color, reference.macos_icon_screen_color);
    EXPECT_EQ(copy.title, reference.title);
    EXPECT_EQ(copy.link, reference.link);

    const CommandPaletteList& palette = copy.command_palette_entry;
    EXPECT_EQ(palette, reference.command_palette_entry);
    // The count includes the entry added by richConfig's input, which comes last; that is why the
    // checks after the loop read back().
    ASSERT_EQ(palette.entries.size(), 92u);
    ASSERT_EQ(palette.cEntries.size(), palette.entries.size());
    for (std::size_t i = 0; i < palette.entries.size(); ++i) {
        const CommandPaletteEntry& entry = palette.entries[i];
        const CommandPaletteCEntry& c = palette.cEntries[i];
        // This compares pointers, not text: each C title and description must point into the
        // copy's own string, because the source's strings have been freed.
        EXPECT_EQ(c.title, entry.title.data()) << i;
        EXPECT_EQ(c.description, entry.description.data()) << i;
        // The action is compared by content with the reference's C entry, since the test does not
        // expect it to be a view of a field of the entry.
        EXPECT_STREQ(c.action, reference.command_palette_entry.cEntries[i].action) << i;
        EXPECT_STREQ(c.action_name, BindingAction::name(entry.action.tag)) << i;
    }
    EXPECT_STREQ(palette.cEntries.back().description, "Say, hello");
    // The quoted value is decoded: the action carries a real line feed.
    EXPECT_STREQ(palette.cEntries.back().action, "text:hi\n");
}

TEST(ConfigClone, EveryFailedAllocationGivesOutOfMemoryAndLeavesNothing) {
    const Config source = richConfig();
    long allocations = 0;
    // Each attempt fails the failAt-th allocation. Once a clone makes fewer allocations than
    // failAt it succeeds, so failAt minus one at that point is the number of allocations a full
    // clone makes. That count must then exceed 100, showing that many failure points were
    // exercised.
    for (long failAt = 1;; ++failAt) {
        wendlow::test_support::start_counting_allocations();
        wendlow::test_support::fail_allocation_at(failAt);
        auto clone = Config::clone(source);
        wendlow::test_support::stop_counting_allocations();
        if (clone) {
            allocations = failAt - 1;
            break;
        }
        ASSERT_EQ(clone.error(), Error::OutOfMemory) << failAt;
    }
    // Leaks of the failed attempts show up under LeakSanitizer when the program ends.
    EXPECT_GT(allocations, 100);

    // The three value clones share one failure counter, so failAt counts allocations across all
    // three in call order. Any failure ends the attempt, and the error of the first failed result
    // in call order must be OutOfMemory.
    for (long failAt = 1;; ++failAt) {
        wendlow::test_support::start_counting_allocations();
        wendlow::test_support::fail_allocation_at(failAt);
        auto paths = source.config_file.clone();
        auto remaps = source.key_remap.clone();
        auto replacements = source.clipboard_codepoint_map.clone();
        wendlow::test_support::stop_counting_allocations();
        if (paths && remaps && replacements) {
            EXPECT_EQ(*paths, source.config_file);
            EXPECT_EQ(*remaps, source.key_remap);
            EXPECT_EQ(*replacements, source.clipboard_codepoint_map);
            break;
        }
        const Error error = !paths ? paths.error() : !remaps ? remaps.error() : replacements.error();
        ASSERT_EQ(error, Error::OutOfMemory) << failAt;
    }
}

}  // namespace
}  // namespace vessa
