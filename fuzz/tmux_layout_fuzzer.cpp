// Arbitrary bytes as a tmux window layout: as they come (mostly a checksum mismatch) and with
// their own checksum put in front, so that the tree grammar is reached. A layout that parses
// must parse again from the text of its tree to the same tree.
#include <cstdlib>
#include <memory_resource>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tmux/control/tmux_layout.h"
#include "tmux/control/tmux_layout_test_support.h"

using vessa::tmux::test_support::bodyOf;
using vessa::tmux::test_support::withChecksum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::pmr::monotonic_buffer_resource arena;
    (void)vessa::tmux::TmuxLayout::parse(arena, input);
    const auto layout = vessa::tmux::TmuxLayout::parse(arena, withChecksum(input));
    if (!layout) return 0;
    const auto again = vessa::tmux::TmuxLayout::parse(arena, withChecksum(bodyOf(*layout)));
    if (!again || !(*again == *layout)) std::abort();
    return 0;
}
