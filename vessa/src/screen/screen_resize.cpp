// Resizing a screen: the page list resize wrapped so that the cursor's style, hyperlink and
// saved position survive rebuilt pages, and the prompt a shell will redraw is cleared.
#include <algorithm>
#include <new>
#include <vector>

#include "os/log.h"
#include "screen/screen.h"

namespace vessa {
namespace {

constexpr LogScope kScreenResizeLog{"screen"};

}  // namespace

std::expected<void, Error> Screen::resize(std::uint16_t cols, std::uint16_t rows, bool reflow, PromptRedrawMode mode) {
    PageList& list = *pages_;
    Pin* savedPin = nullptr;
    if (savedCursor.present) {
        if (auto at = list.pin(Point{PointTag::Active, savedCursor.x, savedCursor.y})) {
            savedPin = list.trackPin(*at);
            if (!savedPin) return std::unexpected(Error::OutOfMemory);
        }
    }
    // Positions a program chose on the blank rows below the prompt go with those rows when a
    // shrink gives them up, instead of riding up onto the prompt. Only fewer rows give any up.
    std::vector<ResizeOptions::Placed> placed;
    if (rows < list.rows()) {
        try {
            placed.reserve(images.placements.size() + 1);
        } catch (const std::bad_alloc&) {
            if (savedPin) list.untrackPin(savedPin);
            return std::unexpected(Error::OutOfMemory);
        }
        if (savedPin) placed.push_back({savedPin});
        for (auto& [key, placement] : images.placements) {
            if (Pin* pin = placement.pin()) placed.push_back({pin});
        }
    }
    // A placement whose row was given up is gone: its image would otherwise cover the prompt.
    const auto dropGivenUpPlacements = [&] {
        const auto givenUp = [&](const ResizeOptions::Placed& at) { return at.givenUp && at.pin != savedPin; };
        if (std::ranges::any_of(placed, givenUp)) images.deleteGarbagePlacements(list);
    };
    // The cursor gives up its style and link references for the resize and takes them again
    // afterwards in whatever page it ends up in.
    const Style style = cursor.style;
    cursor.style = Style{};
    (void)manualStyleUpdate();
    std::unique_ptr<CursorHyperlink> link = std::move(cursor.hyperlink);
    if (cursor.hyperlinkId != 0) {
        Page& page = cursorPage();
        page.hyperlinkSet.release(page.memory, cursor.hyperlinkId);
        cursor.hyperlinkId = 0;
    }

    ResizeOptions options;
    options.cursor = ResizeOptions::Cursor{cursor.pagePin, cursor.x, cursor.y};
    options.cols = cols;
    options.rows = rows;
    options.reflow = reflow;
    options.placed = placed;
    if (auto resized = list.resize(options); !resized) {
        dropGivenUpPlacements();
        // Give back what this call took, so a failed resize leaks nothing, and let the cursor
        // keep the style and link it had.
        cursorReload();
        restoreCursorStyle(style);
        restoreCursorLink(std::move(link));
        if (savedPin) list.untrackPin(savedPin);
        return resized;
    }

    dirty = true;
    if (noScrollback) {
        if (list.bottomRight(PointTag::History)) list.eraseRows(Point{PointTag::History, 0, 0});
    }
    cursorReload();
    clearPromptForResize(mode);

    restoreCursorStyle(style);
    dropGivenUpPlacements();

    // A saved cursor whose row was given up keeps its coordinates, beyond the last row until the
    // rows come back; a restore clamps them meanwhile.
    const bool savedGivenUp = savedPin && !placed.empty() && placed.front().givenUp;
    if (savedPin && !savedGivenUp) {
        if (list.pinInActiveArea(*savedPin) && !savedPin->garbage) {
            const auto point = list.pointFromPin(PointTag::Active, *savedPin);
            savedCursor.x = point ? point->x : 0;
            savedCursor.y = static_cast<std::uint16_t>(point ? point->y : 0);
            if (savedCursor.pendingWrap && savedCursor.x + 1 < list.cols()) {
                savedCursor.pendingWrap = false;
                ++savedCursor.x;
            }
        } else {
            savedCursor.x = 0;
            savedCursor.y = 0;
            savedCursor.pendingWrap = false;
        }
    }

    restoreCursorLink(std::move(link));
    if (savedPin) list.untrackPin(savedPin);
    return {};
}

void Screen::restoreCursorStyle(const Style& style) {
    cursor.style = style;
    if (auto updated = manualStyleUpdate(); !updated) {
        kScreenResizeLog.error("failed to update style on cursor reload err={}", updated.error());
        cursor.style = Style{};
        cursor.styleId = 0;
    }
}

void Screen::restoreCursorLink(std::unique_ptr<CursorHyperlink> link) {
    if (!link) return;
    std::optional<std::string_view> explicitId;
    if (link->kind == Hyperlink::Kind::Explicit) explicitId = link->explicitId;
    auto started = explicitId ? startHyperlink(link->uri, explicitId) : startHyperlinkOnce(*link);
    if (!started) kScreenResizeLog.error("failed to update hyperlink on resize err={}", started.error());
}

void Screen::clearPromptForResize(PromptRedrawMode mode) {
    if (mode == PromptRedrawMode::None) return;
    if (cursor.semanticContent == Cell::SemanticContent::Output) return;
    if (mode == PromptRedrawMode::LastLine) {
        clearCells(cursorPage(), *cursor.pageRow, 0, cursorPage().size.cols);
        return;
    }
    PromptIterator prompts = pages_->promptIterator(Direction::Backward, *cursor.pagePin, std::nullopt);
    auto start = prompts.next();
    if (!start) {
        kScreenResizeLog.warning("cursor on prompt line but promptIterator found no prompt");
        return;
    }
    PageIterator rows(Direction::Forward, *start);
    while (auto chunk = rows.next()) {
        Page& page = chunk->node->page();
        for (std::uint16_t y = chunk->start; y < chunk->end; ++y) clearCells(page, page.row(y), 0, page.size.cols);
    }
}

}  // namespace vessa
