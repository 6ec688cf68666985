// Viewport scrolling: which rows the renderer shows.
#include "screen/page_list.h"

namespace vessa {

// Chooses the mode for a pin. A pin inside the active area becomes Active, row 0 of the first node
// becomes Top, and any other pin is copied into viewportPin_ with its garbage flag cleared.
void PageList::setViewportCandidate(const Pin& candidate) {
    if (pinInActiveArea(candidate)) {
        setViewport(ViewportMode::Active);
    } else if (candidate.node == first_ && candidate.y == 0) {
        setViewport(ViewportMode::Top);
    } else {
        *viewportPin_ = candidate;
        viewportPin_->garbage = false;
        setViewport(ViewportMode::Pin);
    }
}

void PageList::scroll(const ViewportScroll& request) {
    // This path returns before the end of the function, so noteModified() and the reset of
    // compressLastSerial_ are skipped here.
    if (noScrollbackLimit()) {
        setViewport(ViewportMode::Active);
        return;
    }
    switch (request.tag) {
    case ViewportScroll::Tag::ToActive: setViewport(ViewportMode::Active); break;
    case ViewportScroll::Tag::ToTop: setViewport(ViewportMode::Top); break;
    case ViewportScroll::Tag::ToRow: {
        const auto row = static_cast<std::uint64_t>(request.delta);
        if (row == 0) {
            setViewport(ViewportMode::Top);
            break;
        }
        // Rows from totalRows_ - rows_ onward lie in the last screenful. With 100 total rows and
        // 24 screen rows, row 76 or later gives Active.
        if (row >= totalRows_ - rows_) {
            setViewport(ViewportMode::Active);
            break;
        }
        // When the current pin's absolute row is known, the target becomes a relative ByRows
        // scroll. A pin at row 40 and a request for row 50 become byRows(10). The recursive call
        // does its own bookkeeping, so this returns.
        if (viewport_ == ViewportMode::Pin && viewportPinRowOffset_) {
            scroll(ViewportScroll::byRows(static_cast<std::int64_t>(row) - static_cast<std::int64_t>(*viewportPinRowOffset_)));
            return;
        }
        // Walk from the nearer end.
        std::optional<Pin> target;
        // Of 1000 rows, row 10 walks down 10 from the top. Row 990 walks up 1000 - 1 - 990 = 9
        // from the last row of the last node.
        if (row < totalRows_ / 2) {
            const PinMove moved = Pin{first_, 0, 0, false}.down(row);
            if (!moved.overflow) target = moved.pin;
        } else {
            const PinMove moved =
                Pin{last_, static_cast<std::uint16_t>(last_->header().size.rows - 1), 0, false}.up(totalRows_ - 1 - row);
            if (!moved.overflow) target = moved.pin;
        }
        if (!target) {
            setViewport(ViewportMode::Active);
            break;
        }
        *viewportPin_ = *target;
        // Passing the row records the pin's absolute offset, which the shortcut above relies on.
        setViewport(ViewportMode::Pin, row);
        break;
    }
    case ViewportScroll::Tag::ByRows: {
        const std::int64_t delta = request.delta;
        if (delta == 0) break;
        switch (viewport_) {
        case ViewportMode::Active: {
            // Active is already the bottom, so positive deltas do nothing. Upward moves start at
            // the active area's first row, and overflowing past the top clamps to the first row.
            if (delta > 0) break;
            auto [node, y] = activeAreaStart();
            const PinMove moved = Pin{node, y, 0, false}.up(static_cast<std::size_t>(-delta));
            setViewportCandidate(moved.overflow ? Pin{first_, 0, 0, false} : moved.pin);
            break;
        }
        case ViewportMode::Top: {
            // Top cannot move further up.
            if (delta < 0) break;
            const PinMove moved = Pin{first_, 0, 0, false}.down(static_cast<std::size_t>(delta));
            setViewportCandidate(moved.pin);
            break;
        }
        case ViewportMode::Pin: {
            if (delta < 0) {
                const PinMove moved = viewportPin_->up(static_cast<std::size_t>(-delta));
                if (moved.overflow) {
                    setViewport(ViewportMode::Top);
                    break;
                }
                *viewportPin_ = moved.pin;
                // The offset moves with the pin so a later ToRow can still take the relative path.
                if (viewportPinRowOffset_) *viewportPinRowOffset_ -= static_cast<std::uint64_t>(-delta);
            } else {
                const PinMove moved = viewportPin_->down(static_cast<std::size_t>(delta));
                // Running off the end or into the active area snaps to Active instead of pinning
                // there.
                if (moved.overflow || pinInActiveArea(moved.pin)) {
                    setViewport(ViewportMode::Active);
                    break;
                }
                *viewportPin_ = moved.pin;
                if (viewportPinRowOffset_) *viewportPinRowOffset_ += static_cast<std::uint64_t>(delta);
            }
            break;
        }
        }
        break;
    }
    case ViewportScroll::Tag::ByPrompts: {
        const std::int64_t delta = request.delta;
        if (delta == 0) break;
        Pin start = topLeft(PointTag::Viewport);
        start.x = 0;
        std::optional<Pin> from;
        if (delta > 0) {
            PinMove below = start.down(1);
            // If the viewport's top row is itself a prompt, its continuation rows are skipped so
            // the forward search starts past it.
            if (start.node->page().row(start.y).semanticPrompt() != Row::SemanticPrompt::None) {
                // The prompt already at the top of the viewport is not found again.
                while (!below.overflow &&
                       below.pin.node->page().row(below.pin.y).semanticPrompt() == Row::SemanticPrompt::PromptContinuation) {
                    below = below.pin.down(1);
                }
            }
            if (!below.overflow) from = below.pin;
        } else {
            const PinMove above = start.up(1);
            if (!above.overflow) from = above.pin;
        }
        if (!from) break;
        PromptIterator prompts(delta > 0 ? Direction::Forward : Direction::Backward, *from, std::nullopt);
        std::optional<Pin> target;
        const std::uint64_t wanted = static_cast<std::uint64_t>(delta > 0 ? delta : -delta);
        // Up to |delta| prompts are taken. If fewer exist, the last one found is used: asking for
        // 5 when only 3 follow lands on the third.
        for (std::uint64_t i = 0; i < wanted; ++i) {
            auto found = prompts.next();
            if (!found) break;
            target = found;
        }
        if (!target) break;
        if (pinInActiveArea(*target)) {
            setViewport(ViewportMode::Active);
        } else {
            *viewportPin_ = Pin{target->node, target->y, 0, false};
            setViewport(ViewportMode::Pin);
        }
        break;
    }
    case ViewportScroll::Tag::ToPin: setViewportCandidate(request.pin); break;
    }
    // Every case that breaks out of the switch reaches this point, including no-op requests such
    // as delta 0. The list is marked modified and compressLastSerial_ is cleared.
    noteModified();
    compressLastSerial_.reset();
}

}  // namespace vessa
