#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/screen_search.h"
#include "search/sliding_window.h"
#include "terminal/terminal_state.h"

namespace vessa {

// The search of all screens of one terminal for one needle, with the matches of the viewport.
// feed() and teardown() need the terminal's state lock; the rest reads only what this owns.
class TerminalSearch {
public:
    explicit TerminalSearch(std::string_view needle);

    // One step over the terminal: follows replaced screens, new output, a moved viewport, and
    // feeds older scrollback pages to every search that needs them.
    void feed(TerminalState& terminal);
    // Drops every screen search, untracking its pins from screens the terminal still has.
    void teardown(TerminalState& terminal);

    ScreenSearch* search(ScreenKey key) const { return searches_[static_cast<std::size_t>(key)].get(); }
    SlidingWindow& viewportWindow() { return viewportWindow_; }
    const std::string& needle() const { return needle_; }
    std::optional<ScreenKey> activeKey() const { return activeKey_; }
    // Set when the viewport window was rebuilt; the reader clears it.
    bool viewportChanged = true;

private:
    struct Slot {
        Screen* screen = nullptr;
        std::uint64_t generation = 0;
    };
    bool sameScreen(TerminalState& terminal, ScreenKey key) const;
    void updateViewport(TerminalState& terminal, bool contentChanged);

    std::string needle_;
    std::array<std::unique_ptr<ScreenSearch>, 2> searches_;
    std::array<Slot, 2> slots_{};
    SlidingWindow viewportWindow_;
    std::vector<std::pair<PageNode*, std::uint64_t>> viewportPages_;
    std::optional<ScreenKey> activeKey_;
};

}  // namespace vessa
