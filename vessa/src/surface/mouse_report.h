#pragma once

#include <cstdint>
#include <optional>

#include "io/io_message.h"
#include "surface/mouse_state.h"

namespace vessa {

// The code a report carries for a button; none for the buttons that are never reported (unknown and ten).
std::optional<std::uint8_t> mouseButtonCode(MouseButton button);

// One mouse event as the application may see it; the position in surface pixels.
struct MouseReportEvent {
    std::optional<MouseButton> button;
    MouseAction action = MouseAction::press;
    std::uint16_t mods = 0;
    float x = 0.0f;
    float y = 0.0f;
};

// The report of `event` in the application's mode and format, or none when the mode filters it out, the
// pointer is outside without a button held, motion stays in the last reported cell, or the format cannot
// hold the cell. Every event that reaches the encoding moves the last reported cell of `mouse`.
std::optional<io_message::WriteSmall> encodeMouseReport(MouseEvent mode, MouseFormat format,
                                                        const MouseReportEvent& event, const SurfaceSize& size,
                                                        MouseState& mouse);

}  // namespace vessa
