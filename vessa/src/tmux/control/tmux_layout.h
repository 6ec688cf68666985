#pragma once
// tmux's window layout: a checksum, a comma and a tree of cells whose leaves are panes, for
// example "b25e,80x24,0,0,1" or "5311,159x48,0,0{79x48,0,0,79,79x48,80,0,80}".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa::tmux {

struct TmuxLayout {
    // A leaf pane, or cells side by side (written in braces) or stacked (in brackets).
    enum class Content : std::uint8_t { pane = 0, horizontal = 1, vertical = 2 };

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    Content content = Content::pane;
    std::uint64_t pane = 0;             // the pane id of a leaf
    std::pmr::vector<TmuxLayout> children;  // the cells of a list, in order

    // Nesting deeper than this is refused: no real window splits this often, and the parser
    // recurses once per level.
    static constexpr std::size_t kMaxDepth = 256;

    // Every node comes from `memory`, which releases the tree as a whole (the viewer gives each
    // window an arena). Errors: SyntaxError, ChecksumMismatch, OutOfMemory.
    static std::expected<TmuxLayout, Error> parse(std::pmr::memory_resource& memory, std::string_view layout);
    // One node of `body` at `position`, which is left just after it.
    static std::expected<TmuxLayout, Error> parseNode(std::pmr::memory_resource& memory, std::string_view body,
                                                      std::size_t& position, std::size_t depth = 0);
    // The 16-bit checksum of a layout body: rotate right by one bit, then add the byte.
    static std::uint16_t checksum(std::string_view body);

    bool operator==(const TmuxLayout&) const = default;
};

}  // namespace vessa::tmux
