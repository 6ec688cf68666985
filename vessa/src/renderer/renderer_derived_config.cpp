/*
 * Turns a parsed Config into a RendererDerivedConfig. init creates the arena and runs build, which
 * copies lists and paths into it, compiles each link pattern and converts the scalar settings.
 * build only fills what init created, so it must run after the arena exists. Allocation failures
 * arrive as std::bad_alloc from the pmr containers and are caught once in init rather than checked
 * at each step. On any failure, everything is freed before the error is returned.
 */
#include "renderer/renderer_derived_config.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vessa {

// std::clamp passes NaN through unchanged because every comparison with it is false, so NaN is
// caught first and treated as opaque.
double clampOpacity(double value) {
    if (std::isnan(value)) return 1.0;
    return std::clamp(value, 0.0, 1.0);
}

// Rounds up after scaling, then clamps before the cast so the cast always gets a value in [0,
// 255]: 0.5 gives ceil(127.5) = 128, 0.001 gives 1, 1.7 gives 434 clamped to 255, and -0.2 gives
// 0.
std::uint8_t faintOpacityByte(double value) {
    if (std::isnan(value)) return 255;
    return static_cast<std::uint8_t>(std::clamp(std::ceil(value * 255.0), 0.0, 255.0));
}

namespace {

// The string is copied into arena memory, and the flag is inverted, so a required path becomes
// optional = false.
RendererDerivedConfig::Path copyPath(std::pmr::memory_resource* arena, const std::string& path,
                                     bool required) {
    return {std::pmr::string(path, arena), !required};
}

// Any kind other than False enables the style.
bool styleEnabled(const FontStyleSetting& style) {
    return style.kind != FontStyleSetting::Kind::False;
}

// Steps in order; any allocation in them throws, which init turns into OutOfMemory.
std::expected<void, Error> build(RendererDerivedConfig& derived, const Config& config) {
    RendererDerivedConfig::Arena& lists = *derived.arena;
    // The copied strings draw from the same monotonic resource as the arena's vectors, so
    // resetting the arena frees them together.
    std::pmr::memory_resource* arena = &lists.memory;

    lists.custom_shaders.reserve(config.custom_shader.paths.size());
    for (const PathValue& shader : config.custom_shader.paths) {
        lists.custom_shaders.push_back(copyPath(arena, shader.path, shader.required));
    }
    if (config.background_image) {
        lists.background_image =
            copyPath(arena, config.background_image->path, config.background_image->required);
    }
    lists.font_features.reserve(config.font_feature.items.size());
    for (const std::string& feature : config.font_feature.items)
        lists.font_features.emplace_back(std::string_view(feature));

    // Regular is always enabled; only bold, italic and bold italic follow the configuration.
    derived.font_styles = {true, styleEnabled(config.font_style_bold), styleEnabled(config.font_style_italic),
                           styleEnabled(config.font_style_bold_italic)};

    lists.links.reserve(config.link.rules.size());
    for (const LinkRule& rule : config.link.rules) {
        // A pattern that fails to compile stops the loop; patterns already compiled stay in
        // lists.links and are freed when init resets the arena.
        auto regex = Regex::init(rule.regex);
        if (!regex) return std::unexpected(regex.error());
        // The highlight modifiers go in the low bits and the two low bits of highlightKind go at
        // 16-17: highlight 0x0005 with kind 2 gives 0x20005, and kind 7 is masked to 3.
        const std::uint32_t options = std::uint32_t{rule.highlight} | (std::uint32_t{rule.highlightKind} & 3u)
                                                                          << 16;
        lists.links.push_back({std::move(*regex), options});
    }

    // None of the scalar conversions below allocate.
    derived.cursor_opacity = clampOpacity(config.cursor_opacity);
    derived.background_opacity = clampOpacity(config.background_opacity);
    derived.custom_shader_animation = static_cast<std::uint32_t>(config.custom_shader_animation);
    derived.background_image_opacity = config.background_image_opacity;
    derived.min_contrast = static_cast<float>(config.minimum_contrast);
    derived.background = config.background;
    derived.bold_color = config.bold_color;
    derived.foreground = config.foreground;
    derived.search_selected_foreground = config.search_selected_foreground;
    derived.selection_foreground = config.selection_foreground;
    derived.search_background = config.search_background;
    derived.search_foreground = config.search_foreground;
    derived.search_selected_background = config.search_selected_background;
    derived.selection_background = config.selection_background;
    derived.background_opacity_cells = config.background_opacity_cells;
    derived.faint_opacity = faintOpacityByte(config.faint_opacity);
    derived.cursor_text = config.cursor_text;
    // The enum values are masked to the widths the renderer stores them in: two bits here and for
    // fit and blending, four for image position.
    derived.padding_color = static_cast<std::uint8_t>(config.window_padding_color) & 3u;
    derived.cursor_color = config.cursor_color;
    derived.shaping_break_cursor = config.font_shaping_break.has(decltype(config.font_shaping_break)::cursor);
    derived.background_image_position = static_cast<std::uint8_t>(config.background_image_position) & 15u;
    derived.background_image_fit = static_cast<std::uint8_t>(config.background_image_fit) & 3u;
    derived.background_image_repeat = config.background_image_repeat;
    derived.font_thicken_strength = config.font_thicken_strength;
    derived.vsync = config.window_vsync;
    derived.display_p3 = static_cast<std::uint8_t>(config.window_colorspace) == 1;
    derived.alpha_blending = static_cast<std::uint8_t>(config.alpha_blending) & 3u;
    derived.background_blur = config.background_blur;
    derived.scroll_to_bottom_on_output =
        config.scroll_to_bottom.has(decltype(config.scroll_to_bottom)::output);
    derived.font_thicken = config.font_thicken;
    return {};
}

}  // namespace

std::expected<RendererDerivedConfig, Error> RendererDerivedConfig::init(std::pmr::memory_resource* allocator,
                                                                        const Config& config) {
    // Default-constructed, so the error paths can call deinit on it even before the arena exists.
    RendererDerivedConfig derived;
    try {
        // The Arena object itself comes from the global heap; only its monotonic resource draws
        // from allocator.
        derived.arena = std::make_unique<RendererDerivedConfig::Arena>(allocator);
        // Regex errors come back as a value, not an exception, so they take this path and keep
        // their own error code.
        if (auto built = build(derived, config); !built) {
            derived.deinit();
            return std::unexpected(built.error());
        }
    } catch (const std::bad_alloc&) {
        // If make_unique itself threw, arena is still null and deinit resets an empty pointer.
        derived.deinit();
        return std::unexpected(Error::OutOfMemory);
    }
    // Returning moves the arena pointer, so every address inside the arena stays valid in the
    // returned value.
    return derived;
}

}  // namespace vessa
