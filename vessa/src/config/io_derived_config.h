#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "config/color_values.h"
#include "config/config.h"
#include "config/enums.h"
#include "color/rgb.h"

namespace vessa {

// What the terminal I/O thread needs of a configuration, copied out so that the thread never
// refers to the record it came from.
struct IoDerivedConfig {
    std::uint64_t image_storage_limit = 0;
    std::string enquiry_response;
    std::array<Rgb, 256> palette{};  // with the extended entries when palette-generate is on
    config::CursorStyle cursor_style = config::CursorStyle::block;
    std::optional<bool> cursor_blink;
    std::optional<ColorOrCell> cursor_color;
    Rgb foreground;
    Rgb background;
    config::OscColorReportFormat osc_color_report_format = config::OscColorReportFormat::v16_bit;
    config::ClipboardAccess clipboard_write = config::ClipboardAccess::allow;
    ConditionalState conditional_state;

    // Errors: OutOfMemory (copying the enquiry response).
    static std::expected<IoDerivedConfig, Error> init(const Config& config);
};

}  // namespace vessa
