/*
 * Reads scrollback limits off a default-constructed configuration, giving an absent value wherever
 * a limit is unlimited.
 */
#include "default_scrollback.h"

#include "config/config.h"

namespace wendlow::bench {

ScrollbackLimits default_scrollback_limits() {
    const vessa::Config defaults;
    auto limit = [](vessa::UnlimitedCount count) -> std::optional<std::uint64_t> {
        // The unlimited sentinel becomes nullopt, so terminal options get no limit.
        if (count.count == vessa::UnlimitedCount::kUnlimited) return std::nullopt;
        return count.count;
    };
    return {limit(defaults.scrollback_limit_bytes), limit(defaults.scrollback_limit_lines)};
}

}  // namespace wendlow::bench
