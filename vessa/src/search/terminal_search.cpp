/*
 * Keeps one ScreenSearch per screen key of a terminal and a SlidingWindow that holds the text
 * around the active screen's viewport. feed() is the only step that changes state: it drops
 * searches whose screen was replaced, creates missing ones, reloads the active area on new output,
 * rebuilds the viewport window when needed, then feeds scrollback to every search. A screen counts
 * as the same only while both its pointer and its generation match what slots_ recorded when its
 * search was created. teardown() drops every search and empties the viewport state.
 */
#include "search/terminal_search.h"

#include <string_view>

#include "os/log.h"
#include "screen/page_iterator.h"

namespace vessa {
namespace {

constexpr LogScope kTerminalSearchLog{"search_thread"};

// Used only to name the key in log lines.
std::string_view screenKeyName(ScreenKey key) { return key == ScreenKey::Primary ? "primary" : "alternate"; }

// The terminal's screen of the key, or null while it has none.
Screen* screenOf(TerminalState& terminal, ScreenKey key) {
    TerminalScreen* entry = terminal.screenFor(key);
    return entry ? entry->screen.get() : nullptr;
}

// screenGenerations is indexed by the key's numeric value, as searches_ and slots_ are.
std::uint64_t generationOf(const TerminalState& terminal, ScreenKey key) {
    return terminal.screenGenerations[static_cast<std::size_t>(key)];
}

}  // namespace

TerminalSearch::TerminalSearch(std::string_view needle) : needle_(needle), viewportWindow_(needle, false) {}

// A pointer match alone is not enough, since a new screen may take the old one's address; the
// generation recorded at creation must also match.
bool TerminalSearch::sameScreen(TerminalState& terminal, ScreenKey key) const {
    const Slot& slot = slots_[static_cast<std::size_t>(key)];
    Screen* screen = screenOf(terminal, key);
    return screen != nullptr && screen == slot.screen && generationOf(terminal, key) == slot.generation;
}

// Pins are released only on screens the terminal still has; a replaced screen took them with it.
void TerminalSearch::teardown(TerminalState& terminal) {
    for (ScreenKey key : kScreenKeys) {
        auto& search = searches_[static_cast<std::size_t>(key)];
        if (!search) continue;
        if (sameScreen(terminal, key)) search->release();
        search.reset();
    }
    // Emptying viewportPages_ means the next non-empty page list differs, so the next feed
    // rebuilds the window.
    viewportWindow_.clear();
    viewportPages_.clear();
}

void TerminalSearch::feed(TerminalState& terminal) {
    // After a switch between screens the page list is cleared so the viewport is rebuilt even if
    // the new page list compares equal.
    if (activeKey_ != terminal.activeKey) {
        viewportPages_.clear();
        activeKey_ = terminal.activeKey;
    }
    for (ScreenKey key : kScreenKeys) {
        const auto k = static_cast<std::size_t>(key);
        // A screen that is gone or was replaced takes its pins with it: nothing to untrack.
        if (searches_[k] && !sameScreen(terminal, key)) searches_[k].reset();
        Screen* screen = screenOf(terminal, key);
        // A key with no screen, or a search that already exists, needs no init.
        if (searches_[k] || !screen) continue;
        auto created = ScreenSearch::init(*screen, needle_);
        // On failure the search stays null, so the next feed tries init again.
        if (!created) {
            kTerminalSearchLog.warning("error initializing screen search for key={} err={}", screenKeyName(key), created.error());
            continue;
        }
        searches_[k] = std::move(*created);
        // Records what sameScreen compares against later.
        slots_[k] = Slot{screen, generationOf(terminal, key)};
    }

    const bool contentChanged = terminal.flags.has(TerminalFlags::kSearchViewportDirty);
    if (contentChanged) {
        if (ScreenSearch* active = search(terminal.activeKey)) {
            if (auto reloaded = active->reloadActive(); !reloaded) {
                kTerminalSearchLog.warning("error reloading active area for screen key={} err={}", screenKeyName(terminal.activeKey),
                             reloaded.error());
            }
        }
        // The flag is cleared even when the reload failed, so that reload is not retried.
        terminal.flags.set(TerminalFlags::kSearchViewportDirty, false);
    }
    // contentChanged forces a rebuild even when the viewport shows the same pages.
    updateViewport(terminal, contentChanged);

    // Runs after the viewport update, for both keys, not only the active one.
    for (ScreenKey key : kScreenKeys) {
        ScreenSearch* screenSearch = search(key);
        if (!screenSearch) continue;
        if (auto fed = screenSearch->feedScrollback(); !fed) {
            kTerminalSearchLog.warning("error feeding screen search key={} err={}", screenKeyName(key), fed.error());
        }
    }
}

void TerminalSearch::updateViewport(TerminalState& terminal, bool contentChanged) {
    // The viewport always follows the active key's screen.
    Screen* screen = screenOf(terminal, terminal.activeKey);
    if (!screen) return;
    PageList& list = screen->pages();
    std::vector<std::pair<PageNode*, std::uint64_t>> pages;
    // Each row yields its page; the serial goes with the node so that a changed page compares
    // unequal.
    PageIterator rows = PageIterator::withCount(Direction::Forward, list.topLeft(PointTag::Viewport), list.rows());
    while (auto chunk = rows.next()) pages.emplace_back(chunk->node, chunk->node->serial);
    // New output changes the text of pages that stay where they are, so it rebuilds as well.
    if (pages.empty() || (pages == viewportPages_ && !contentChanged)) return;

    // From here the window is rebuilt from scratch.
    viewportWindow_.clear();
    const std::size_t n = needle_.size();
    // Pages above whose last line runs into the viewport, then the viewport's, then pages below
    // into which its last line runs on, each only while a match can still cross into the viewport.
    std::vector<PageNode*> above;
    // Walks upward only while the page before ends in a soft wrap, stopping at the first page with
    // at least n cells. Example: with n = 5 and 80 columns, a single one-row page gives 80 >= 5,
    // so one page is enough.
    for (PageNode* node = pages.front().first->prev; node && endsInSoftWrap(list, node); node = node->prev) {
        above.push_back(node);
        if (node->header().size.rows * static_cast<std::size_t>(list.cols()) >= n) break;
    }
    // Logs and yields nullopt on failure; otherwise yields the byte count that was appended.
    auto append = [&](PageNode* node) -> std::optional<std::size_t> {
        auto bytes = appendReadablePage(viewportWindow_, list, node);
        if (!bytes) {
            kTerminalSearchLog.warning("error updating viewport search err={}", bytes.error());
            return std::nullopt;
        }
        return *bytes;
    };
    // above was collected nearest-first, so it is appended in reverse to keep text order.
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        // An early return leaves viewportPages_ and viewportChanged as they were.
        if (!append(*it)) return;
    }
    for (const auto& page : pages) {
        if (!append(page.first)) return;
    }
    std::size_t below = 0;
    // A match that crosses into the viewport has at most n - 1 bytes below it. Example: with n = 4
    // it stops once 3 bytes have been appended below.
    for (PageNode* node = pages.back().first; node->next && endsInSoftWrap(list, node) && below + 1 < n; node = node->next) {
        auto bytes = append(node->next);
        if (!bytes) return;
        below += *bytes;
    }
    // Recorded only after every append succeeded.
    viewportPages_ = std::move(pages);
    viewportChanged = true;
}

}  // namespace vessa
