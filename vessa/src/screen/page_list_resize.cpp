// Resizing a page list: the entry point that picks reflow or a plain geometric resize, and the
// plain resize itself (columns cut or padded, rows added or removed at the bottom).
#include <cstring>

#include "os/log.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

constexpr LogScope kPageListResizeLog{"page_list"};

// How often a row that will not copy may push the copy into yet another page before giving up.
constexpr int kCopyAttempts = 16;

}  // namespace

void PageList::updateMinimumLimits(std::uint16_t rows) {
    const std::uint64_t rowsPerPage = standardCapacity().rows;
    minMaxBytes_ = rows <= rowsPerPage ? 2 * pageBytes_ : 2 * pageBytes_ + ((rows - 1u) / rowsPerPage) * pageBytes_;
    minMaxLines_ = rowsPerPage;
}

void PageList::activateViewportIfInActiveArea() {
    if (viewport_ == ViewportMode::Pin && pinInActiveArea(*viewportPin_)) setViewport(ViewportMode::Active);
}

std::expected<void, Error> PageList::resize(const ResizeOptions& options) {
    noteModified();
    compressLastSerial_.reset();
    viewportPinRowOffset_.reset();
    if (!options.reflow) {
        if (auto resized = resizeWithoutReflow(options); !resized) return resized;
        pruneToLineLimit();
        return {};
    }
    const auto saved = std::tuple{maxBytes_, minMaxBytes_, maxLines_, minMaxLines_};
    auto restore = [&] { std::tie(maxBytes_, minMaxBytes_, maxLines_, minMaxLines_) = saved; };
    const std::uint16_t newCols = options.cols.value_or(cols_);
    const std::uint16_t newRows = options.rows.value_or(rows_);
    {
        const std::uint16_t keptCols = cols_;
        cols_ = newCols;
        updateMinimumLimits(newRows);
        cols_ = keptCols;
    }
    std::expected<void, Error> result;
    if (newCols > cols_) {
        result = reflow(newCols, options.cursor);
        if (result) result = resizeWithoutReflow(options);
    } else if (newCols < cols_) {
        ResizeOptions rowsOnly = options;
        rowsOnly.cols = cols_;
        result = resizeWithoutReflow(rowsOnly);
        if (result) result = reflow(newCols, options.cursor);
    } else {
        result = resizeWithoutReflow(options);
    }
    if (!result) {
        restore();
        return result;
    }
    activateViewportIfInActiveArea();
    pruneToLineLimit();
    return {};
}

std::expected<void, Error> PageList::resizeWithoutReflow(const ResizeOptions& options) {
    const auto saved = std::tuple{maxBytes_, minMaxBytes_, maxLines_, minMaxLines_};
    auto restore = [&] { std::tie(maxBytes_, minMaxBytes_, maxLines_, minMaxLines_) = saved; };
    if (options.cols && *options.cols != cols_) {
        if (*options.cols > cols_) {
            if (auto grown = growCols(*options.cols); !grown) {
                restore();
                return grown;
            }
        } else {
            shrinkCols(*options.cols);
        }
    }
    if (!options.reflow) updateMinimumLimits(options.rows.value_or(rows_));
    if (options.rows && *options.rows != rows_) {
        if (*options.rows > rows_) {
            const std::uint16_t oldRows = rows_;
            const bool fromScrollback = !options.cursor || options.cursor->y + 1 >= oldRows;
            rows_ = *options.rows;
            std::uint64_t missing = *options.rows - oldRows;
            if (fromScrollback) missing = totalRows_ >= rows_ ? 0 : rows_ - totalRows_;
            for (std::uint64_t i = 0; i < missing; ++i) {
                if (auto grown = grow(); !grown) {
                    // Drop the blank rows grown so far, so the active area is the old one again.
                    rows_ = static_cast<std::uint16_t>(oldRows + i);
                    shrinkRows(oldRows, options.cursor, {});
                    restore();
                    return std::unexpected(grown.error());
                }
            }
            activateViewportIfInActiveArea();
        } else {
            shrinkRows(*options.rows, options.cursor, options.placed);
        }
    }
    return {};
}

std::expected<void, Error> PageList::growCols(std::uint16_t newCols) {
    const std::uint16_t oldCols = cols_;
    PageNode* node = first_;
    while (node != nullptr) {
        PageNode* following = node->next;
        Page& page = node->page();
        bool spacerHead = false;
        for (std::uint16_t y = 0; y < page.size.rows && !spacerHead && oldCols > 0; ++y) {
            spacerHead = page.cell(y, oldCols - 1).wide() == Cell::Wide::SpacerHead;
        }
        if (page.capacity.cols >= newCols && !spacerHead) {
            // The page's rows already have the room: the new cells are its zeroed memory.
            page.size.cols = newCols;
            node = following;
            continue;
        }
        if (auto rebuilt = rebuildPage(node, newCols); !rebuilt) {
            // Put the pages already widened back to the old width, so that every page keeps
            // the list's width. Their capacity holds the old width, and the cells beyond it
            // are still blank.
            for (PageNode* widened = first_; widened != nullptr; widened = widened->next) {
                widened->page().size.cols = oldCols;
            }
            cols_ = oldCols;
            return rebuilt;
        }
        node = following;
    }
    cols_ = newCols;
    return {};
}

std::expected<void, Error> PageList::rebuildPage(PageNode* node, std::uint16_t newCols) {
    Page& old = node->page();
    PageCapacity capacity;
    if (auto adjusted = old.capacity.adjust(newCols)) {
        capacity = *adjusted;
    } else {
        capacity = old.capacity;
        capacity.cols = newCols;
        capacity.rows = std::max<std::uint16_t>(1, std::min(old.capacity.rows, old.size.rows));
    }
    // New pages with the first old row each holds, so that pins can go back on failure.
    std::vector<std::pair<PageNode*, std::uint16_t>> made;
    auto undo = [&] {
        for (auto [created, firstRow] : made) {
            for (Pin* pin : trackedPins_) {
                if (pin->node == created) *pin = Pin{node, static_cast<std::uint16_t>(firstRow + pin->y), pin->x, pin->garbage};
            }
            unlink(created);
            destroyNode(created);
        }
    };
    std::uint16_t y = 0;
    int attempts = 0;
    while (y < old.size.rows) {
        auto created = createNode(capacity, {newCols, 0});
        if (!created) {
            undo();
            return std::unexpected(Error::OutOfMemory);
        }
        PageNode* fresh = *created;
        made.push_back({fresh, y});
        linkAfter(node->prev, fresh);
        const std::uint16_t first = y;
        while (y < old.size.rows && fresh->page_.size.rows < capacity.rows) {
            Page& page = fresh->page_;
            ++page.size.rows;
            auto cloned = page.cloneRowFrom(old, static_cast<std::uint16_t>(page.size.rows - 1), y, 0, old.size.cols);
            if (!cloned) {
                kPageListResizeLog.warning("unexpected cloneRowFrom failure during resizeWithoutReflowGrowCols: {}",
                             errorName(cloned.error()));
                page.resetRow(static_cast<std::uint16_t>(page.size.rows - 1));
                --page.size.rows;
                break;
            }
            ++y;
        }
        for (Pin* pin : trackedPins_) {
            if (pin->node == node && pin->y >= first && pin->y < y) *pin = Pin{fresh, static_cast<std::uint16_t>(pin->y - first), pin->x, pin->garbage};
        }
        if (y == first) {
            made.pop_back();
            unlink(fresh);
            destroyNode(fresh);
        }
        if (y == first && ++attempts >= kCopyAttempts) {
            // A row that does not fit even an empty page: stop instead of making pages forever.
            undo();
            return std::unexpected(Error::OutOfMemory);
        }
    }
    unlink(node);
    destroyNode(node);
    return {};
}

void PageList::shrinkCols(std::uint16_t newCols) {
    for (PageNode* node = first_; node != nullptr; node = node->next) {
        Page& page = node->page();
        for (std::uint16_t y = 0; y < page.size.rows; ++y) {
            Row& row = page.row(y);
            page.clearCells(row, newCols, page.size.cols, false);
            // A wide character whose tail was cut cannot stay: blank it.
            Cell& last = page.cells(row)[newCols - 1];
            if (last.wide() == Cell::Wide::Wide) page.clearCells(row, static_cast<std::uint16_t>(newCols - 1), newCols, false);
        }
        page.size.cols = newCols;
    }
    for (Pin* pin : trackedPins_) {
        if (pin->x >= newCols) pin->x = static_cast<std::uint16_t>(newCols - 1);
    }
    cols_ = newCols;
}

void PageList::shrinkRows(std::uint16_t newRows, const std::optional<ResizeOptions::Cursor>& cursor,
                          std::span<ResizeOptions::Placed> placed) {
    std::uint16_t toRemove = rows_ - newRows;
    while (toRemove > 0) {
        PageNode* node = last_;
        Page& page = node->page();
        if (page.size.rows == 0) break;
        const auto y = static_cast<std::uint16_t>(page.size.rows - 1);
        bool occupied = false;
        const Cell* cells = page.cells(page.row(y));
        for (std::uint16_t x = 0; x < page.size.cols && !occupied; ++x) occupied = cells[x].hasText();
        // With a cursor, a pin on a blank row (a click, a selection's end) must not keep that row:
        // it would push the rows above, the prompt among them, into scrollback. Such pins ride up
        // onto the row above instead; a position a program chose goes with its row, and its pin,
        // which still needs a cell, rides up marked garbage. Without a cursor, every pinned row stays.
        bool pinned = false;
        for (Pin* pin : trackedPins_) {
            if (pin->node != node || pin->y != y) continue;
            pinned = true;
            occupied |= !cursor || pin == cursor->pin;
        }
        if (occupied) break;
        for (ResizeOptions::Placed& position : pinned ? placed : std::span<ResizeOptions::Placed>{}) {
            if (position.pin->node == node && position.pin->y == y) {
                position.pin->garbage = true;
                position.givenUp = true;
            }
        }
        if (page.size.rows > 1) {
            renewSerial(node);
            page.resetRow(y);
            --page.size.rows;
            for (Pin* pin : trackedPins_) {
                if (pin->node == node && pin->y == y) pin->y = static_cast<std::uint16_t>(y - 1);
            }
        } else if (first_ != last_) {
            PageNode* heir = node->prev;
            const auto heirRow = static_cast<std::uint16_t>(heir->page().size.rows - 1);
            for (Pin* pin : trackedPins_) {
                if (pin->node == node) *pin = Pin{heir, heirRow, pin->x, pin->garbage};
            }
            unlink(node);
            destroyNode(node);
        } else {
            break;
        }
        --totalRows_;
        --toRemove;
    }
    rows_ = newRows;
}

}  // namespace vessa
