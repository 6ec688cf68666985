/*
 * Copies the settings the terminal I/O thread needs out of a Config into an IoDerivedConfig. The
 * 256-entry palette is computed rather than copied. Any allocation failure during the copies
 * becomes an OutOfMemory result instead of an exception.
 */
#include "config/io_derived_config.h"

#include <new>

#include "config/extended_palette.h"

namespace vessa {

std::expected<IoDerivedConfig, Error> IoDerivedConfig::init(const Config& config) {
    // A partly filled derived record is discarded if any copy throws bad_alloc.
    try {
        IoDerivedConfig derived;
        derived.image_storage_limit = config.image_storage_limit;
        derived.enquiry_response = config.enquiry_response;
        // Writes the palette into derived.palette from the base palette, background, foreground
        // and the two generation switches.
        generateExtendedPalette({config.palette, config.background, config.foreground, config.palette_generate,
                                 config.palette_harmonious},
                                derived.palette);
        derived.cursor_style = config.cursor_style;
        derived.cursor_blink = config.cursor_style_blink;
        derived.cursor_color = config.cursor_color;
        derived.foreground = config.foreground;
        derived.background = config.background;
        derived.osc_color_report_format = config.osc_color_report_format;
        derived.clipboard_write = config.clipboard_write;
        derived.conditional_state = config._conditional_state;
        return derived;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
