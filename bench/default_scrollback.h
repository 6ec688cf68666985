#pragma once

#include <cstdint>
#include <optional>

namespace wendlow::bench {

// The scrollback limits a pane gets from the default configuration (absent: unlimited). The
// terminals of vt_feed and its benchmark use them, so that long output costs what it costs in a
// pane: at the limit old pages are recycled rather than new ones allocated without end.
struct ScrollbackLimits {
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> lines;
};

ScrollbackLimits default_scrollback_limits();

}  // namespace wendlow::bench
