#pragma once
// For tests and fuzzers: the text of a layout tree, and a body with its checksum in front.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tmux/control/tmux_layout.h"

namespace vessa::tmux::test_support {

// The layout body of a tree, in tmux's own form.
inline std::string bodyOf(const TmuxLayout& node) {
    std::string out = fmt::format("{}x{},{},{}", node.width, node.height, node.x, node.y);
    if (node.content == TmuxLayout::Content::pane) return out + fmt::format(",{}", node.pane);
    const bool horizontal = node.content == TmuxLayout::Content::horizontal;
    out += horizontal ? '{' : '[';
    for (std::size_t i = 0; i < node.children.size(); ++i) out += (i ? "," : "") + bodyOf(node.children[i]);
    out += horizontal ? '}' : ']';
    return out;
}

inline std::string withChecksum(std::string_view body) {
    return fmt::format("{:04x},{}", TmuxLayout::checksum(body), body);
}

}  // namespace vessa::tmux::test_support
