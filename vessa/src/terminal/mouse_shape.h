#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vessa {

// The pointer shape an application asks for with OSC 22; the terminal keeps the current one and
// the surface reads it from there.
struct MouseShape {
    enum Value : std::uint8_t {
        default_ = 0,
        context_menu = 1,
        help = 2,
        pointer = 3,
        progress = 4,
        wait = 5,
        cell = 6,
        crosshair = 7,
        text = 8,
        vertical_text = 9,
        alias = 10,
        copy = 11,
        move = 12,
        no_drop = 13,
        not_allowed = 14,
        grab = 15,
        grabbing = 16,
        all_scroll = 17,
        col_resize = 18,
        row_resize = 19,
        n_resize = 20,
        e_resize = 21,
        s_resize = 22,
        w_resize = 23,
        ne_resize = 24,
        nw_resize = 25,
        se_resize = 26,
        sw_resize = 27,
        ew_resize = 28,
        ns_resize = 29,
        nesw_resize = 30,
        nwse_resize = 31,
        zoom_in = 32,
        zoom_out = 33,
    };

    Value value = text;

    // The shape of a CSS or X cursor name, compared case-sensitively; nothing for a name we do not know.
    static std::optional<MouseShape> fromName(std::string_view name);

    bool operator==(const MouseShape&) const = default;
};

}  // namespace vessa
