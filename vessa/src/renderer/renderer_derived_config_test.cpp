/*
 * Exercises RendererDerivedConfig::init against a default configuration. It covers the clamping
 * and rounding of opacities, the copying of lists, paths and converted settings, and the packing
 * of link options. It also checks that every failure and every teardown returns all memory to the
 * allocator. The memory checks use CountingResource, whose allocation count, outstanding count and
 * fail_at setting let a test see how much init took and whether it gave it back. Each test edits
 * config_ through setField or by direct assignment before calling init.
 */
#include "renderer/renderer_derived_config.h"

#include <cmath>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#include "os/regex.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::CountingResource;

// The defaults of every key, parsed once per test.
using RendererDerivedConfigTest = gpu_test::DefaultConfigTest;

// One input drives all three fields, and the expectations trace clampOpacity and faintOpacityByte.
// For example, 0.001 stays 0.001 as an opacity but rounds up to a faint byte of 1, and NaN becomes
// 1.0 and 255.
TEST_F(RendererDerivedConfigTest, OpacitiesAreClampedAndFaintRoundsUp) {
    struct Case {
        double value;
        double opacity;
        std::uint8_t faint;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.5, 0.5, 128}, {0.0, 0.0, 0},   {1.0, 1.0, 255},   {1.7, 1.0, 255},
        {-0.2, 0.0, 0},  {nan, 1.0, 255}, {0.001, 0.001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        config_.cursor_opacity = c.value;
        config_.background_opacity = c.value;
        config_.faint_opacity = c.value;
        auto derived = RendererDerivedConfig::init(std::pmr::new_delete_resource(), config_);
        ASSERT_TRUE(derived.has_value());
        EXPECT_EQ(derived->cursor_opacity, c.opacity);
        EXPECT_EQ(derived->background_opacity, c.opacity);
        EXPECT_EQ(derived->faint_opacity, c.faint);
    }
}

// Sets one value per converted field, then checks the copies; a leading ? in a path makes the
// entry optional, as the background image and the second shader show.
TEST_F(RendererDerivedConfigTest, CopiesListsPathsAndValues) {
    ASSERT_EQ(config_.setField("font-feature", "-calt"), Error::None);
    ASSERT_EQ(config_.setField("font-feature", "ss01"), Error::None);
    ASSERT_EQ(config_.setField("background-image", "?/tmp/back.png"), Error::None);
    ASSERT_EQ(config_.setField("custom-shader", "/tmp/a.glsl"), Error::None);
    ASSERT_EQ(config_.setField("custom-shader", "?/tmp/b.glsl"), Error::None);
    ASSERT_EQ(config_.setField("font-style-italic", "false"), Error::None);
    ASSERT_EQ(config_.setField("minimum-contrast", "3.25"), Error::None);
    ASSERT_EQ(config_.setField("window-padding-color", "extend-always"), Error::None);
    ASSERT_EQ(config_.setField("background-image-position", "bottom-right"), Error::None);
    ASSERT_EQ(config_.setField("background-image-fit", "none"), Error::None);
    ASSERT_EQ(config_.setField("window-colorspace", "display-p3"), Error::None);
    ASSERT_EQ(config_.setField("alpha-blending", "linear-corrected"), Error::None);
    ASSERT_EQ(config_.setField("scroll-to-bottom", "output"), Error::None);
    ASSERT_EQ(config_.setField("font-shaping-break", "no-cursor"), Error::None);
    ASSERT_EQ(config_.setField("cursor-color", "cell-foreground"), Error::None);

    auto derived = RendererDerivedConfig::init(std::pmr::new_delete_resource(), config_);
    ASSERT_TRUE(derived.has_value());
    const auto& lists = *derived->arena;
    ASSERT_EQ(lists.font_features.size(), 2u);
    EXPECT_EQ(lists.font_features[1], "ss01");
    ASSERT_TRUE(lists.background_image.has_value());
    EXPECT_TRUE(lists.background_image->path.ends_with("back.png"));
    // Reads the character just past the last one through c_str to confirm the copy ends in NUL.
    EXPECT_EQ(lists.background_image->path.c_str()[lists.background_image->path.size()], '\0');
    EXPECT_TRUE(lists.background_image->optional);
    ASSERT_EQ(lists.custom_shaders.size(), 2u);
    EXPECT_FALSE(lists.custom_shaders[0].optional);
    EXPECT_TRUE(lists.custom_shaders[1].optional);
    // Only italic was turned off; regular stays true whatever the configuration.
    EXPECT_EQ(derived->font_styles, (std::array<bool, 4>{true, true, false, true}));
    EXPECT_EQ(derived->min_contrast, 3.25f);
    EXPECT_EQ(derived->padding_color, 2);
    // Position and fit are compared as the masked enum values build stores, not as names.
    EXPECT_EQ(derived->background_image_position, 8);
    EXPECT_EQ(derived->background_image_fit, 3);
    EXPECT_TRUE(derived->display_p3);
    EXPECT_EQ(derived->alpha_blending, 2);
    EXPECT_TRUE(derived->scroll_to_bottom_on_output);
    EXPECT_FALSE(derived->shaping_break_cursor);
    ASSERT_TRUE(derived->cursor_color.has_value());
    EXPECT_EQ(derived->cursor_color->kind, ColorOrCell::Kind::CellForeground);
    EXPECT_EQ(derived->background, config_.background);
    // The built-in link rule, compiled, with its highlight in the options word.
    ASSERT_EQ(lists.links.size(), config_.link.rules.size());
    ASSERT_FALSE(lists.links.empty());
    const LinkRule& rule = config_.link.rules[0];
    EXPECT_EQ(lists.links[0].options,
              std::uint32_t{rule.highlight} | std::uint32_t{rule.highlightKind & 3u} << 16);
    // Matching a URL shows the pattern was compiled, not just stored.
    EXPECT_TRUE(lists.links[0].regex.search("see https://example.com/x now").has_value());
}

TEST_F(RendererDerivedConfigTest, LinkOptionsPackModifiersAndMode) {
    // Traced through build: 0x0005 | (2 & 3) << 16 = 0x20005, and 0xFFFF | (7 & 3) << 16 =
    // 0x3FFFF, so kind 7 keeps only its two low bits and cannot spill past bit 17.
    config_.link.rules = {{"ab+", 0x0005, 2, 0}, {"c", 0xFFFF, 7, 0}};
    auto derived = RendererDerivedConfig::init(std::pmr::new_delete_resource(), config_);
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(derived->arena->links[0].options, 0x20005u);
    EXPECT_EQ(derived->arena->links[1].options, 0x3FFFFu);
}

TEST_F(RendererDerivedConfigTest, ABadLinkPatternFailsAndLeavesNothingAllocated) {
    // The first pattern compiles and the second does not, so a compiled pattern and the font
    // feature already sit in the arena when init fails.
    config_.link.rules = {{"fine", 0, 0, 0}, {"(unclosed", 0, 0, 0}};
    ASSERT_EQ(config_.setField("font-feature", "-calt"), Error::None);
    CountingResource memory;
    auto derived = RendererDerivedConfig::init(&memory, config_);
    ASSERT_FALSE(derived.has_value());
    EXPECT_EQ(derived.error(), Error::EndPatternWithUnmatchedParenthesis);
    // Proves something was allocated, so the zero outstanding count below shows it was freed
    // rather than never taken.
    EXPECT_GT(memory.allocations, 0);
    EXPECT_EQ(memory.outstanding, 0u);
}

TEST_F(RendererDerivedConfigTest, RunningOutOfMemoryAnywhereLeavesNothingAllocated) {
    // Strings this long cannot sit inside the string object, so copying them allocates from the
    // arena and adds failure points.
    ASSERT_EQ(config_.setField("font-feature", "a-feature-long-enough-to-need-memory-of-its-own"),
              Error::None);
    ASSERT_EQ(config_.setField("custom-shader", "/a/path/long/enough/to/need/memory/of/its/own/shader.glsl"),
              Error::None);
    // A successful run counts the allocations init makes; the loop then fails each one in turn and
    // expects OutOfMemory with nothing left outstanding.
    CountingResource probe;
    ASSERT_TRUE(RendererDerivedConfig::init(&probe, config_).has_value());
    ASSERT_GT(probe.allocations, 0);
    for (int fail_at = 1; fail_at <= probe.allocations; ++fail_at) {
        SCOPED_TRACE(fail_at);
        CountingResource memory;
        memory.fail_at = fail_at;
        auto derived = RendererDerivedConfig::init(&memory, config_);
        ASSERT_FALSE(derived.has_value());
        EXPECT_EQ(derived.error(), Error::OutOfMemory);
        EXPECT_EQ(memory.outstanding, 0u);
    }
}

// Moving the result leaves the original with no arena, so only installed frees; the second deinit
// and both destructors must free nothing more.
TEST_F(RendererDerivedConfigTest, AMovedConfigurationKeepsItsListsAndFreesOnce) {
    CountingResource memory;
    {
        auto derived = RendererDerivedConfig::init(&memory, config_);
        ASSERT_TRUE(derived.has_value());
        RendererDerivedConfig installed = std::move(*derived);
        EXPECT_FALSE(installed.arena->links.empty());
        // The compiled pattern still works after the move because the arena, and the links inside
        // it, stayed where they were.
        EXPECT_TRUE(installed.arena->links[0].regex.search("file:///etc/hosts").has_value());
        installed.deinit();
        installed.deinit();
        EXPECT_EQ(memory.outstanding, 0u);
    }
    EXPECT_EQ(memory.outstanding, 0u);
}

}  // namespace
}  // namespace vessa
