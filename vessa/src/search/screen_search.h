#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "screen/screen.h"
#include "search/sliding_window.h"

namespace vessa {

// The search of one screen: the matches in the active area, rebuilt whenever the terminal's
// content changes, and the matches in the scrollback, collected page by page from the active area
// upwards. Match indexes count the active matches from the bottom first, then the scrollback
// matches nearest to the active area first. Every call needs the terminal's state lock except
// tick() and the accessors, which read only what the search owns.
class ScreenSearch {
public:
    enum class State : std::uint8_t {
        SearchActive = 0,      // the active area was not searched yet
        SearchScrollback = 1,  // scrollback matches are waiting in the window
        NeedScrollback = 2,    // the window is searched; older pages must be fed
        Complete = 3,
    };

    static std::expected<std::unique_ptr<ScreenSearch>, Error> init(Screen& screen, std::string_view needle);
    ScreenSearch(const ScreenSearch&) = delete;
    ScreenSearch& operator=(const ScreenSearch&) = delete;
    // Leaves tracked pins alone: call release() first while the screen still exists.
    ~ScreenSearch() = default;

    // Untracks every pin of this search from the screen's page list.
    void release();

    std::expected<void, Error> reloadActive();
    void searchActive();
    // Appends older scrollback pages until at least needle-length bytes were added.
    std::expected<void, Error> feedScrollback();
    // One step without the terminal: searches the active window, or collects scrollback matches.
    // Reports whether it made progress.
    bool tick();
    std::expected<bool, Error> select(bool downward);
    void pruneMatches();

    State state() const { return state_; }
    std::uint64_t activeCount() const { return active_.size(); }
    std::uint64_t scrollbackCount() const { return scrollback_.size(); }
    std::uint64_t total() const { return active_.size() + scrollback_.size(); }
    const MatchHighlight& match(std::uint64_t index) const;
    std::optional<std::uint64_t> selectedIndex() const { return selected_; }
    const MatchHighlight* selectedMatch() const {
        return selected_ && *selected_ < total() ? &match(*selected_) : nullptr;
    }
    Screen& screen() const { return screen_; }
    const std::string& needle() const { return needle_; }

private:
    ScreenSearch(Screen& screen, std::string_view needle);
    void reset();
    void releaseScrollback();
    void clearSelection();
    void restartScrollback(PageNode* top);
    bool matchAlive(const MatchHighlight& match) const;
    void setSelection(std::uint64_t index);

    Screen& screen_;
    std::string needle_;
    SlidingWindow activeWindow_;
    std::vector<MatchHighlight> active_;
    std::unique_ptr<SlidingWindow> scrollbackWindow_;
    Pin* scrollbackPin_ = nullptr;
    Pin* boundaryPin_ = nullptr;
    bool noOlderPages_ = false;
    std::vector<MatchHighlight> scrollback_;
    std::optional<std::uint64_t> selected_;
    Pin* selectedStart_ = nullptr;
    Pin* selectedEnd_ = nullptr;
    std::uint16_t rows_ = 0;
    std::uint16_t cols_ = 0;
    State state_ = State::SearchActive;
};

// Appends one page to a window with its last row's wrap flag, reading a compressed page through a
// private copy so that it is never restored in place. Returns the bytes appended.
std::expected<std::size_t, Error> appendReadablePage(SlidingWindow& window, PageList& list, PageNode* node);

// Whether a page's last row continues on the next page, read the same way (false when a compressed
// page cannot be read).
bool endsInSoftWrap(PageList& list, PageNode* node);

}  // namespace vessa
