/*
 * Searches one screen's pages for a needle in two parts. reloadActive rebuilds the active-area
 * matches from scratch each time. A second window grows upward one older page at a time and keeps
 * its matches until the active area's top page changes. tick drains whichever window the state
 * points at, and feedScrollback prepends older pages under the terminal lock when tick reports no
 * progress in NeedScrollback. pruneMatches drops matches whose pages were freed or rewritten, and
 * the selection is held as tracked pins so it can be found again by cell after a rebuild.
 */
#include "search/screen_search.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "os/log.h"

namespace vessa {
namespace {

constexpr LogScope kScreenSearchLog{"search_screen"};

// False for a page with no rows, so an empty page never counts as continuing into the next.
bool lastRowWrapped(const Page& page) { return page.size.rows > 0 && page.row(page.size.rows - 1).wrap(); }

}  // namespace

std::expected<std::size_t, Error> appendReadablePage(SlidingWindow& window, PageList& list, PageNode* node) {
    auto page = node->readablePage(list.memory());
    if (!page) return std::unexpected(page.error());
    auto appended = window.appendPage(node, *page, lastRowWrapped(*page));
    // Freed before the append result is checked, so the readable page is released whether or not
    // the append failed.
    node->freeReadablePage(list.memory(), *page);
    if (!appended) return std::unexpected(appended.error());
    return appended->bytes;
}

bool endsInSoftWrap(PageList& list, PageNode* node) {
    auto page = node->readablePage(list.memory());
    // An unreadable page counts as not wrapped, so callers stop extending there instead of
    // failing.
    if (!page) return false;
    const bool wrapped = lastRowWrapped(*page);
    node->freeReadablePage(list.memory(), *page);
    return wrapped;
}

ScreenSearch::ScreenSearch(Screen& screen, std::string_view needle)
    : screen_(screen), needle_(needle), activeWindow_(needle, false) {}

std::expected<std::unique_ptr<ScreenSearch>, Error> ScreenSearch::init(Screen& screen, std::string_view needle) {
    std::unique_ptr<ScreenSearch> search;
    try {
        // Allocated inside try so that a failed allocation becomes Error::OutOfMemory instead of
        // an exception.
        search.reset(new ScreenSearch(screen, needle));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Recorded before the first reload so reloadActive's size check matches and does not reset at
    // once.
    search->rows_ = screen.pages().rows();
    search->cols_ = screen.pages().cols();
    if (auto reloaded = search->reloadActive(); !reloaded) {
        // The destructor leaves tracked pins alone, so pins taken during a partial reload are
        // untracked before the unique_ptr frees the search.
        search->release();
        return std::unexpected(reloaded.error());
    }
    return search;
}

void ScreenSearch::release() {
    releaseScrollback();
    clearSelection();
}

void ScreenSearch::releaseScrollback() {
    PageList& list = screen_.pages();
    if (scrollbackPin_) list.untrackPin(scrollbackPin_);
    if (boundaryPin_) list.untrackPin(boundaryPin_);
    scrollbackPin_ = nullptr;
    boundaryPin_ = nullptr;
    scrollbackWindow_.reset();
    scrollback_.clear();
    // state_ is left as it is; restartScrollback and reset set it themselves.
    noOlderPages_ = false;
}

void ScreenSearch::clearSelection() {
    PageList& list = screen_.pages();
    if (selectedStart_) list.untrackPin(selectedStart_);
    if (selectedEnd_) list.untrackPin(selectedEnd_);
    selectedStart_ = nullptr;
    selectedEnd_ = nullptr;
    selected_.reset();
}

void ScreenSearch::reset() {
    // Drops the scrollback matches and the selection too, so after a resize every index starts
    // over.
    release();
    activeWindow_.clear();
    active_.clear();
    rows_ = screen_.pages().rows();
    cols_ = screen_.pages().cols();
    state_ = State::SearchActive;
}

const MatchHighlight& ScreenSearch::match(std::uint64_t index) const {
    const std::uint64_t activeCount = active_.size();
    // Reverses active_, which holds matches in the order the active window yields them, so index 0
    // is the lowest. With 3 active matches, index 0 reads active_[2], index 2 reads active_[0] and
    // index 3 reads scrollback_[0]. No bounds check: index must be below total().
    return index < activeCount ? active_[activeCount - 1 - index] : scrollback_[index - activeCount];
}

bool ScreenSearch::matchAlive(const MatchHighlight& match) const {
    for (const auto& chunk : match.chunks) {
        bool found = false;
        // A chunk is alive only if its node is still in the list with the serial it had when
        // matched, so a reused node at the same address fails.
        for (PageNode* node = screen_.pages().first(); node && !found; node = node->next) {
            found = node == chunk.node && node->serial == chunk.serial;
        }
        if (!found) return false;
    }
    return true;
}

std::expected<void, Error> ScreenSearch::reloadActive() {
    PageList& list = screen_.pages();
    // A resized screen has other rows and pages: start again.
    if (list.rows() != rows_ || list.cols() != cols_) reset();

    // Where the selection is, to find it again among the rebuilt matches.
    std::optional<std::pair<Pin, Pin>> selectedAt;
    // A garbage pin means its page was freed and the match cannot be located again. Only
    // selectedStart_ is null-checked because setSelection sets both pins together.
    if (selectedStart_ && !selectedStart_->garbage && !selectedEnd_->garbage) {
        selectedAt = {*selectedStart_, *selectedEnd_};
    }
    // Even with live pins, a selection whose stored match has chunks on vanished or rewritten
    // pages is not restored.
    if (const MatchHighlight* selected = selectedMatch(); !selected || !matchAlive(*selected)) selectedAt.reset();

    // The pages under the active area, bottom up; then pages above it whose last line continues
    // into it, while a match could still reach down into the active area.
    const auto [top, topRow] = list.activeAreaStart();
    std::vector<PageNode*> pages;
    std::size_t rowsCovered = 0;
    // Walks up from the last page until it reaches the active area's top page or covers as many
    // rows as the screen has. With 24 rows and 10-row pages it takes at most three pages.
    for (PageNode* node = list.last(); node; node = node->prev) {
        pages.push_back(node);
        rowsCovered += node->header().size.rows;
        if (node == top || rowsCovered >= list.rows()) break;
    }
    std::size_t aboveBytes = 0;
    const std::size_t n = needle_.size();
    // At most needle length minus one bytes above can belong to a match reaching into the active
    // area. With "needle" the loop stops once 5 or more bytes were taken, and a one-byte needle
    // takes none. The probe window is thrown away and only counts each page's bytes.
    for (PageNode* node = pages.back()->prev; node && n > 1 && aboveBytes < n - 1; node = node->prev) {
        if (!endsInSoftWrap(list, node)) break;
        SlidingWindow probe(needle_, false);
        auto bytes = appendReadablePage(probe, list, node);
        if (!bytes) return std::unexpected(bytes.error());
        aboveBytes += *bytes;
        pages.push_back(node);
    }
    // Screen order, so that text runs on across page seams as it does on the screen.
    activeWindow_.clear();
    // pages is in bottom-up order, so reverse iteration feeds the topmost page first.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        if (auto appended = appendReadablePage(activeWindow_, list, *it); !appended) {
            return std::unexpected(appended.error());
        }
    }

    // The scrollback walk restarts, discarding its matches, only when there is none yet or its
    // boundary no longer sits on the active area's first page. Otherwise the collected scrollback
    // matches are kept.
    if (!scrollbackWindow_ || !boundaryPin_ || boundaryPin_->garbage || boundaryPin_->node != top) {
        try {
            restartScrollback(top);
        } catch (const std::bad_alloc&) {
            releaseScrollback();
            return std::unexpected(Error::OutOfMemory);
        }
        // Seeding with the top page lets a match that starts in an older page and runs into it be
        // found once that page is prepended.
        auto appended = appendReadablePage(*scrollbackWindow_, list, top);
        if (!appended) {
            releaseScrollback();
            return std::unexpected(appended.error());
        }
    }
    searchActive();

    // Find the selected match again by where it lies.
    const std::optional<std::uint64_t> previous = selected_;
    clearSelection();
    if (previous && selectedAt) {
        for (std::uint64_t index = 0; index < total(); ++index) {
            const MatchHighlight& m = match(index);
            // Built as setSelection builds its pins (rows from chunk start and end minus one,
            // columns from firstX and lastX), so sameCellAs compares like with like.
            const Pin start{m.chunks.front().node, m.chunks.front().start, m.firstX, false};
            const Pin end{m.chunks.back().node, static_cast<std::uint16_t>(m.chunks.back().end - 1), m.lastX, false};
            if (start.sameCellAs(selectedAt->first) && end.sameCellAs(selectedAt->second)) {
                setSelection(index);
                break;
            }
        }
        // A lost selection is only logged; the reload still succeeds with nothing selected.
        if (!selected_) kScreenSearchLog.info("reload failed to reset search selection err={}", Error::SearchMatchGone);
    }
    return {};
}

void ScreenSearch::restartScrollback(PageNode* top) {
    releaseScrollback();
    PageList& list = screen_.pages();
    scrollbackWindow_ = std::make_unique<SlidingWindow>(needle_, true);
    const Page& page = top->header();
    // boundaryPin_ marks the active area's first page. scrollbackPin_ marks the oldest page fed so
    // far at its last cell, and feedScrollback steps from its node to the previous one.
    boundaryPin_ = list.trackPin(Pin{top, 0, 0, false});
    // A page with zero rows or columns gets 0 instead of a wrapped uint16 subtraction.
    scrollbackPin_ = list.trackPin(Pin{top, static_cast<std::uint16_t>(page.size.rows ? page.size.rows - 1 : 0),
                                       static_cast<std::uint16_t>(page.size.cols ? page.size.cols - 1 : 0), false});
    state_ = State::SearchActive;
}

void ScreenSearch::searchActive() {
    // Matches that start above the top page belong to the scrollback, which finds them too.
    PageNode* top = screen_.pages().activeAreaStart().first;
    std::vector<PageNode*> activePages;
    // Only the top page and those after it; pages reloadActive added above the top are left out.
    for (PageNode* node = top; node; node = node->next) activePages.push_back(node);
    active_.clear();
    while (const MatchHighlight* found = activeWindow_.next()) {
        // Matches starting above the top page are skipped, since the scrollback window reports
        // them.
        if (std::find(activePages.begin(), activePages.end(), found->chunks.front().node) == activePages.end()) continue;
        active_.push_back(*found);
    }
    // Only SearchActive advances, so a search already in NeedScrollback or Complete keeps its
    // scrollback progress after a reload.
    if (state_ == State::SearchActive) state_ = State::SearchScrollback;
}

bool ScreenSearch::tick() {
    switch (state_) {
    case State::SearchActive:
        searchActive();
        return true;
    case State::SearchScrollback: {
        // Without a scrollback window there is nothing older to search.
        if (!scrollbackWindow_) {
            state_ = State::Complete;
            return true;
        }
        PageNode* boundary = boundaryPin_ ? boundaryPin_->node : nullptr;
        while (const MatchHighlight* found = scrollbackWindow_->next()) {
            // Matches starting on the boundary page belong to the active matches; keeping them
            // here would count them twice.
            if (found->chunks.front().node == boundary) continue;
            scrollback_.push_back(*found);
        }
        // Complete once feedScrollback found no older page; otherwise tick waits for
        // feedScrollback, which needs the terminal lock.
        state_ = noOlderPages_ ? State::Complete : State::NeedScrollback;
        return true;
    }
    case State::NeedScrollback:
    // Both need a feedScrollback call or nothing more, so tick reports no progress.
    case State::Complete:
        return false;
    }
    return false;
}

std::expected<void, Error> ScreenSearch::feedScrollback() {
    // Nothing to do once complete, before the scrollback was started, or after the oldest page was
    // reached.
    if (state_ == State::Complete || !scrollbackWindow_ || noOlderPages_) return {};
    PageList& list = screen_.pages();
    std::size_t added = 0;
    // Keeps prepending until at least needle-length bytes were added. With a 6-byte needle and
    // pages of 2 and 5 bytes, both pages are fed in one call.
    while (added < needle_.size()) {
        // A garbage pin means its page was freed, which is treated as reaching the oldest page.
        PageNode* older = scrollbackPin_->garbage ? nullptr : scrollbackPin_->node->prev;
        if (!older) {
            noOlderPages_ = true;
            // A search still in SearchScrollback keeps that state, so the next tick collects the
            // last matches and then completes through noOlderPages_.
            if (state_ == State::NeedScrollback) state_ = State::Complete;
            pruneMatches();
            return {};
        }
        auto bytes = appendReadablePage(*scrollbackWindow_, list, older);
        if (!bytes) return std::unexpected(bytes.error());
        added += *bytes;
        const Page& page = older->header();
        *scrollbackPin_ = Pin{older, static_cast<std::uint16_t>(page.size.rows ? page.size.rows - 1 : 0),
                              static_cast<std::uint16_t>(page.size.cols ? page.size.cols - 1 : 0), false};
    }
    // Sends tick back to collect the matches the new pages produced.
    if (state_ == State::NeedScrollback) state_ = State::SearchScrollback;
    return {};
}

void ScreenSearch::setSelection(std::uint64_t index) {
    // The old pins are untracked first, so only one pair is tracked at a time.
    clearSelection();
    const MatchHighlight& m = match(index);
    PageList& list = screen_.pages();
    selectedStart_ = list.trackPin(Pin{m.chunks.front().node, m.chunks.front().start, m.firstX, false});
    selectedEnd_ = list.trackPin(
        Pin{m.chunks.back().node, static_cast<std::uint16_t>(m.chunks.back().end - 1), m.lastX, false});
    selected_ = index;
}

std::expected<bool, Error> ScreenSearch::select(bool downward) {
    // Reloaded first so that indexes refer to the current active matches.
    if (auto reloaded = reloadActive(); !reloaded) return std::unexpected(reloaded.error());
    pruneMatches();
    const std::uint64_t count = total();
    // With no matches the selection is left as it was.
    if (count == 0) return false;
    std::uint64_t index = 0;
    if (downward) {
        // Downward moves toward lower indexes, which are lower on screen. From nothing or from 0
        // it wraps to the oldest match: with 3 matches, 1 goes to 0 and 0 goes to 2.
        index = !selected_ ? count - 1 : (*selected_ == 0 ? count - 1 : *selected_ - 1);
    } else {
        // Upward starts at the lowest match and wraps past the oldest: with 3 matches, nothing
        // goes to 0 and 2 goes to 0.
        index = !selected_ ? 0 : (*selected_ + 1) % count;
    }
    // False only when the same index is selected again, e.g. stepping with a single match already
    // selected.
    const bool changed = selected_ != index;
    setSelection(index);
    return changed;
}

void ScreenSearch::pruneMatches() {
    // Serials of every page now in the list, so each chunk check is a single lookup.
    std::unordered_map<const PageNode*, std::uint64_t> serials;
    for (PageNode* node = screen_.pages().first(); node; node = node->next) serials.emplace(node, node->serial);
    auto gone = [&](const MatchHighlight& m) {
        for (const auto& chunk : m.chunks) {
            auto it = serials.find(chunk.node);
            if (it == serials.end() || it->second != chunk.serial) return true;
        }
        return false;
    };
    // Only scrollback matches are pruned; each reload rebuilds the active matches.
    const std::uint64_t activeCount = active_.size();
    std::vector<MatchHighlight> kept;
    kept.reserve(scrollback_.size());
    // Removed indexes are compared against the old selected_ while this copy is decremented. With
    // 2 active matches and selection 6, removing scrollback_[1] and [2] (indexes 3 and 4) leaves
    // selection 4, still the same match.
    std::optional<std::uint64_t> selected = selected_;
    bool selectionGone = false;
    for (std::size_t j = 0; j < scrollback_.size(); ++j) {
        if (!gone(scrollback_[j])) {
            kept.push_back(std::move(scrollback_[j]));
            continue;
        }
        const std::uint64_t index = activeCount + j;
        if (selected_ && *selected_ == index) selectionGone = true;
        if (selected_ && index < *selected_) --*selected;
    }
    scrollback_ = std::move(kept);
    if (selectionGone) {
        // The selected match itself is gone, so its pins are untracked and nothing stays selected.
        clearSelection();
    } else {
        selected_ = selected;
    }
}

}  // namespace vessa
