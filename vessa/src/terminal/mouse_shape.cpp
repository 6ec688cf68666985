/*
 * Resolves pointer names to shapes through a table of CSS names and the X cursor names that mean
 * the same. At compile time the table is grouped by name length with ByLengthIndex. A lookup first
 * checks the length against the table's bounds and then compares only the names that ofLength
 * gives for that length. Matches are byte for byte, so case matters.
 */
#include "terminal/mouse_shape.h"

#include <array>
#include <cstddef>

#include "os/by_length_index.h"

namespace vessa {
namespace {

// One table row: a name and the shape it selects. Several rows share a value when an X name has
// the same meaning as a CSS name.
struct NamedShape {
    std::string_view name;
    MouseShape::Value value;
};

// Each shape's own (CSS) name first, then the X cursor names that mean the same.
constexpr std::array<NamedShape, 56> kNames{{
    {"default", MouseShape::default_},
    {"left_ptr", MouseShape::default_},
    {"context-menu", MouseShape::context_menu},
    {"help", MouseShape::help},
    {"question_arrow", MouseShape::help},
    {"pointer", MouseShape::pointer},
    {"hand", MouseShape::pointer},
    {"progress", MouseShape::progress},
    {"left_ptr_watch", MouseShape::progress},
    {"wait", MouseShape::wait},
    {"watch", MouseShape::wait},
    {"cell", MouseShape::cell},
    {"crosshair", MouseShape::crosshair},
    {"cross", MouseShape::crosshair},
    {"text", MouseShape::text},
    {"xterm", MouseShape::text},
    {"vertical-text", MouseShape::vertical_text},
    {"alias", MouseShape::alias},
    {"dnd-link", MouseShape::alias},
    {"copy", MouseShape::copy},
    {"dnd-copy", MouseShape::copy},
    {"move", MouseShape::move},
    {"dnd-move", MouseShape::move},
    {"no-drop", MouseShape::no_drop},
    {"dnd-no-drop", MouseShape::no_drop},
    {"not-allowed", MouseShape::not_allowed},
    {"crossed_circle", MouseShape::not_allowed},
    {"grab", MouseShape::grab},
    {"hand1", MouseShape::grab},
    {"grabbing", MouseShape::grabbing},
    {"all-scroll", MouseShape::all_scroll},
    {"fleur", MouseShape::all_scroll},
    {"col-resize", MouseShape::col_resize},
    {"row-resize", MouseShape::row_resize},
    {"n-resize", MouseShape::n_resize},
    {"top_side", MouseShape::n_resize},
    {"e-resize", MouseShape::e_resize},
    {"right_side", MouseShape::e_resize},
    {"s-resize", MouseShape::s_resize},
    {"bottom_side", MouseShape::s_resize},
    {"w-resize", MouseShape::w_resize},
    {"left_side", MouseShape::w_resize},
    {"ne-resize", MouseShape::ne_resize},
    {"top_right_corner", MouseShape::ne_resize},
    {"nw-resize", MouseShape::nw_resize},
    {"top_left_corner", MouseShape::nw_resize},
    {"se-resize", MouseShape::se_resize},
    {"bottom_right_corner", MouseShape::se_resize},
    {"sw-resize", MouseShape::sw_resize},
    {"bottom_left_corner", MouseShape::sw_resize},
    {"ew-resize", MouseShape::ew_resize},
    {"ns-resize", MouseShape::ns_resize},
    {"nesw-resize", MouseShape::nesw_resize},
    {"nwse-resize", MouseShape::nwse_resize},
    {"zoom-in", MouseShape::zoom_in},
    {"zoom-out", MouseShape::zoom_out},
}};

// The table's length bounds: "text" and "help" are 4 bytes long, and "bottom_right_corner" is 19
// bytes long.
constexpr std::size_t kShortest = 4;
constexpr std::size_t kLongest = 19;

// The template arguments are the element type, the row count and the longest length, so the index
// has a group for each length up to 19.
constexpr auto kByLength = ByLengthIndex<NamedShape, kNames.size(), kLongest>::build(kNames);
// The build fails if this check on the index does not hold. Per its message, a name added outside
// 4 to 19 bytes needs kShortest or kLongest changed.
static_assert(kByLength.complete() && kByLength.first[kShortest] == 0, "every name is 4 to 19 bytes long");

}  // namespace

std::optional<MouseShape> MouseShape::fromName(std::string_view name) {
    // This length test keeps ofLength inside its groups. It answers the empty string and the
    // 20-byte "bottom_right_cornerx" without any comparison.
    if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
    for (const NamedShape& named : kByLength.ofLength(name.size())) {
        // The first row with this exact name gives the shape.
        if (named.name == name) return MouseShape{named.value};
    }
    return std::nullopt;
}

}  // namespace vessa
