#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "config/color_values.h"
#include "config/config.h"
#include "config/fixed_values.h"
#include "os/errors.h"
#include "os/regex.h"
#include "color/rgb.h"

namespace vessa {

// The part of the configuration the renderer uses, copied and converted once on the sender's thread so
// that the renderer never reads configuration while it draws. Lists and strings live in one arena; link
// patterns are compiled. Move-only.
struct RendererDerivedConfig {
    struct Link {
        Regex regex;
        std::uint32_t options = 0;  // bits 0-15 highlight modifiers, 16-17 highlight mode
    };
    struct Path {
        std::pmr::string path;  // NUL-terminated, as every std::string is
        bool optional = false;
    };

    // One block of memory from the allocator given to init, holding every list and string. The lists sit
    // next to the memory they use, so moving the configuration never moves them; they go before it.
    struct Arena {
        explicit Arena(std::pmr::memory_resource* upstream) : memory(upstream) {}
        std::pmr::monotonic_buffer_resource memory;
        std::pmr::vector<Link> links{&memory};
        std::pmr::vector<std::pmr::string> font_features{&memory};
        std::optional<Path> background_image;
        std::pmr::vector<Path> custom_shaders{&memory};
    };

    std::unique_ptr<Arena> arena;
    double cursor_opacity = 1.0;                // in [0, 1]
    double background_opacity = 1.0;            // in [0, 1]
    std::uint32_t custom_shader_animation = 1;  // 0 false, 1 true, 2 always
    float background_image_opacity = 1.0f;
    float min_contrast = 1.0f;
    Rgb background;
    std::optional<BoldColor> bold_color;
    Rgb foreground;
    ColorOrCell search_selected_foreground;
    std::optional<ColorOrCell> selection_foreground;
    ColorOrCell search_background;
    ColorOrCell search_foreground;
    ColorOrCell search_selected_background;
    std::optional<ColorOrCell> selection_background;
    bool background_opacity_cells = false;
    std::uint8_t faint_opacity = 128;  // ceil(faint-opacity x 255)
    std::optional<ColorOrCell> cursor_text;
    std::uint8_t padding_color = 0;  // 0 background, 1 extend, 2 extend-always
    std::optional<ColorOrCell> cursor_color;
    bool shaping_break_cursor = true;
    std::array<bool, 4> font_styles{true, true, true, true};  // regular, bold, italic, bold italic
    std::uint8_t background_image_position = 4;               // the BgImagePosition order; 9-15 are centred
    std::uint8_t background_image_fit = 0;                    // the BgImageFit order, unshifted
    bool background_image_repeat = false;
    std::uint8_t font_thicken_strength = 255;
    bool vsync = true;
    bool display_p3 = false;
    std::uint8_t alpha_blending = 0;  // 0 native, 1 linear, 2 linear with correction
    BackgroundBlur background_blur;
    bool scroll_to_bottom_on_output = false;
    bool font_thicken = false;

    // Errors: OutOfMemory, or the regex binding's error for the first link pattern that does not compile.
    // On failure the compiled patterns are freed, then the arena: nothing stays allocated.
    static std::expected<RendererDerivedConfig, Error> init(std::pmr::memory_resource* allocator,
                                                            const Config& config);

    // Frees every compiled pattern, then the arena. Safe to call twice; the destructor does it too.
    void deinit() { arena.reset(); }
};

// An opacity clamped to [0, 1]; NaN counts as fully opaque.
double clampOpacity(double value);
// The byte of a faint opacity: the smallest integer at or above value x 255, within [0, 255].
std::uint8_t faintOpacityByte(double value);

}  // namespace vessa
