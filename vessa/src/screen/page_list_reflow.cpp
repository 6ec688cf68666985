// Reflow: the list is rebuilt at a new width, soft-wrapped lines re-cut, hard line ends kept,
// and every tracked pin carried to the cell that now holds its content.
#include "os/log.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

constexpr LogScope kPageListReflowLog{"page_list"};

bool isBlank(const Cell& cell) {
    // Content bits and the colour tag bit; style alone does not count.
    return (cell.word & ((1ull << 26) - 1) & ~1ull) == 0 && (cell.word & 2) == 0 && cell.wide() == Cell::Wide::Narrow;
}

}  // namespace

PageCapacity PageList::capacityForCols(const PageCapacity& source, std::uint16_t sourceRows, std::uint16_t newCols) const {
    if (auto adjusted = source.adjust(newCols)) return *adjusted;
    PageCapacity capacity = source;
    capacity.cols = newCols;
    capacity.rows = std::max<std::uint16_t>(1, std::min<std::uint16_t>(sourceRows, 215));
    return capacity;
}

namespace {

// Where the next cell of the rebuilt list goes.
struct ReflowWriter {
    PageNode* node = nullptr;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool pendingWrap = false;
    std::uint64_t pendingBreaks = 0;
    std::uint64_t rowsWritten = 0;
};

}  // namespace

std::expected<void, Error> PageList::reflow(std::uint16_t newCols, const std::optional<ResizeOptions::Cursor>& cursor) {
    // Preparation: where the cursor is, and how many wrapped rows lie above it on screen.
    Pin* cursorPin = nullptr;
    bool temporaryCursorPin = false;
    std::uint64_t continuationsBefore = 0;
    std::uint64_t rowsBelowBefore = 0;
    auto continuationsAboveCursor = [&]() -> std::uint64_t {
        std::uint64_t count = 0;
        auto [node, y] = activeAreaStart();
        Pin row{node, y, 0, false};
        for (;;) {
            if (row.node == cursorPin->node && row.y == cursorPin->y) break;
            if (row.node->page().row(row.y).wrapContinuation()) ++count;
            const PinMove next = row.down(1);
            if (next.overflow) break;
            row = next.pin;
        }
        if (cursorPin->node->page().row(cursorPin->y).wrapContinuation()) ++count;
        return count;
    };
    if (cursor) {
        if (cursor->pin) {
            cursorPin = cursor->pin;
        } else if (auto at = pin(Point{PointTag::Active, cursor->x, cursor->y})) {
            cursorPin = trackPin(*at);
            if (!cursorPin) return std::unexpected(Error::OutOfMemory);
            temporaryCursorPin = true;
        }
        if (cursorPin) {
            continuationsBefore = continuationsAboveCursor();
            rowsBelowBefore = rows_ > cursor->y + 1u ? rows_ - (cursor->y + 1u) : 0;
        }
    }

    const std::uint16_t oldCols = cols_;
    PageNode* source = first_;
    // The first new page is made before anything changes, so that failing here changes nothing.
    PageCapacity capacity = capacityForCols(source->header().capacity, source->header().size.rows, newCols);
    auto firstPage = createNode(capacity, {newCols, 1});
    if (!firstPage) {
        if (temporaryCursorPin) untrackPin(cursorPin);
        return std::unexpected(Error::OutOfMemory);
    }
    cols_ = newCols;
    first_ = last_ = nullptr;
    const std::uint64_t oldTotalRows = totalRows_;
    totalRows_ = 0;

    const Page* capacitySource = nullptr;
    ReflowWriter writer;

    // Gives back the source pages not walked yet; their pins go to the last new row.
    auto abandon = [&](PageNode* from) {
        while (from != nullptr) {
            PageNode* following = from->next;
            for (Pin* tracked : trackedPins_) {
                if (tracked->node == from && last_ != nullptr) {
                    *tracked = Pin{last_, static_cast<std::uint16_t>(last_->header().size.rows - 1), 0, true};
                }
            }
            destroyNode(from);
            from = following;
        }
        if (temporaryCursorPin) untrackPin(cursorPin);
        if (spare_ != nullptr) {
            PageNode* spare = spare_;
            spare_ = nullptr;
            destroyNode(spare);
        }
        // Keep what was built, and at least a full screen of rows.
        totalRows_ = writer.rowsWritten;
        while (totalRows_ < rows_) {
            if (!grow()) break;
        }
    };

    auto startPage = [&]() -> std::expected<void, Error> {
        auto created = createNode(capacity, {newCols, 1});
        if (!created) return std::unexpected(Error::OutOfMemory);
        linkAfter(last_, *created);
        writer.node = *created;
        writer.y = 0;
        return {};
    };
    auto newRow = [&]() -> std::expected<void, Error> {
        Page& page = writer.node->page();
        if (writer.y + 1 < page.capacity.rows) {
            ++page.size.rows;
            ++writer.y;
        } else if (auto started = startPage(); !started) {
            return started;
        }
        writer.x = 0;
        writer.pendingWrap = false;
        ++writer.rowsWritten;
        return {};
    };

    linkAfter(nullptr, *firstPage);
    writer.node = *firstPage;
    writer.rowsWritten = 1;

    // Copies one source cell to the writer, growing the destination page when it runs out of room.
    auto writeCell = [&](Page& from, const Cell& cell) -> std::expected<void, Error> {
        for (int attempt = 0;; ++attempt) {
            Page& page = writer.node->page();
            Row& row = page.row(writer.y);
            Cell& target = page.cells(row)[writer.x];
            auto copied = page.cloneCellFrom(from, cell, row, target);
            if (copied) return {};
            if (attempt >= 8) {
                kPageListReflowLog.warning("reflowRow OutOfSpace on first row, discarding cell managed memory");
                return {};
            }
            auto grown = increaseCapacity(writer.node, capacityDimensionFor(copied.error(), attempt > 0));
            if (!grown) {
                if (grown.error() == Error::OutOfSpace) {
                    kPageListReflowLog.warning("reflowRow OutOfSpace on first row, discarding cell managed memory");
                    return {};
                }
                return std::unexpected(grown.error());
            }
            writer.node = *grown;
        }
    };
    auto movePins = [&](PageNode* node, std::uint16_t y, std::uint16_t x) {
        for (Pin* tracked : trackedPins_) {
            if (tracked->node == node && tracked->y == y && tracked->x == x) {
                *tracked = Pin{writer.node, writer.y, writer.x, tracked->garbage};
            }
        }
    };
    auto wrapIfPending = [&](Row::SemanticPrompt prompt) -> std::expected<void, Error> {
        if (!writer.pendingWrap) return {};
        writer.node->page().row(writer.y).set(Row::kWrap, true);
        if (auto moved = newRow(); !moved) return moved;
        Row& row = writer.node->page().row(writer.y);
        row.set(Row::kWrapContinuation, true);
        row.setSemanticPrompt(prompt);
        return {};
    };
    auto advance = [&] {
        if (writer.x + 1 < newCols) {
            ++writer.x;
        } else {
            writer.pendingWrap = true;
        }
    };

    while (source != nullptr) {
        PageNode* following = source->next;
        Page& from = source->page();
        if (capacitySource != &from) {
            capacity = capacityForCols(from.capacity, from.size.rows, newCols);
            capacitySource = &from;
        }
        for (std::uint16_t y = 0; y < from.size.rows; ++y) {
            const Row row = from.row(y);
            const Cell* cells = from.cells(row);
            std::uint16_t length = 0;
            if (row.wrap()) {
                length = from.size.cols;
            } else {
                for (std::uint16_t x = from.size.cols; x > 0; --x) {
                    if (!isBlank(cells[x - 1])) {
                        length = x;
                        break;
                    }
                }
            }
            // Pins right of the text keep the line long enough to hold them. Other pins than
            // the cursor's move left so that they stay on the destination row the line starts
            // on; the cursor keeps its distance from the text.
            const std::uint16_t startColumn = writer.pendingBreaks > 0 || writer.pendingWrap ? 0 : writer.x;
            for (Pin* tracked : trackedPins_) {
                if (tracked->node != source || tracked->y != y || tracked->x < length) continue;
                if (tracked != cursorPin && startColumn < newCols) {
                    tracked->x = std::min<std::uint16_t>(tracked->x, static_cast<std::uint16_t>(newCols - 1 - startColumn));
                }
                length = std::max<std::uint16_t>(
                    length, static_cast<std::uint16_t>(std::min<std::uint32_t>(tracked->x + 1u, from.size.cols)));
            }
            if (length == 0) {
                // A blank row takes a line of its own, except a blank continuation, which
                // disappears; when that continuation ended its line, the line end stays.
                if (!row.wrapContinuation() || !row.wrap()) ++writer.pendingBreaks;
                continue;
            }
            for (; writer.pendingBreaks > 0; --writer.pendingBreaks) {
                if (auto moved = newRow(); !moved) {
                    abandon(source);
                    return moved;
                }
            }
            // A continuation goes on the row its line already reached: that row keeps the mark the line's
            // first row gave it (a joined prompt stays a prompt start, not a continuation or nothing).
            Row& destination = writer.node->page().row(writer.y);
            if (!row.wrapContinuation() || destination.semanticPrompt() == Row::SemanticPrompt::None) {
                destination.setSemanticPrompt(row.semanticPrompt());
            }
            for (std::uint16_t x = 0; x < length; ++x) {
                const Cell& cell = cells[x];
                if (cell.wide() == Cell::Wide::SpacerHead) {
                    movePins(source, y, x);
                    continue;
                }
                if (cell.wide() == Cell::Wide::SpacerTail) continue;  // written with its wide cell
                if (auto wrapped = wrapIfPending(row.semanticPrompt()); !wrapped) {
                    abandon(source);
                    return wrapped;
                }
                if (cell.wide() == Cell::Wide::Wide) {
                    if (newCols == 1) {
                        // No room for two columns: the character becomes a blank cell.
                        movePins(source, y, x);
                        if (x + 1 < from.size.cols) movePins(source, y, static_cast<std::uint16_t>(x + 1));
                        advance();
                        continue;
                    }
                    if (writer.x + 1 == newCols) {
                        Page& page = writer.node->page();
                        page.cells(page.row(writer.y))[writer.x] = Cell{};
                        page.cells(page.row(writer.y))[writer.x].setWide(Cell::Wide::SpacerHead);
                        writer.pendingWrap = true;
                        if (auto wrapped = wrapIfPending(row.semanticPrompt()); !wrapped) {
                            abandon(source);
                            return wrapped;
                        }
                    }
                }
                if (auto written = writeCell(from, cell); !written) {
                    abandon(source);
                    return written;
                }
                movePins(source, y, x);
                if (cell.wide() == Cell::Wide::Wide) {
                    ++writer.x;
                    if (x + 1 < from.size.cols && cells[x + 1].wide() == Cell::Wide::SpacerTail) {
                        if (auto written = writeCell(from, cells[x + 1]); !written) {
                            abandon(source);
                            return written;
                        }
                        movePins(source, y, static_cast<std::uint16_t>(x + 1));
                    } else {
                        Page& page = writer.node->page();
                        page.cells(page.row(writer.y))[writer.x] = Cell{};
                        page.cells(page.row(writer.y))[writer.x].setWide(Cell::Wide::SpacerTail);
                    }
                }
                advance();
            }
            if (!row.wrap()) {
                ++writer.pendingBreaks;
                writer.pendingWrap = false;
            }
        }
        // Anything still pointing into this page goes to where the writer stands.
        for (Pin* tracked : trackedPins_) {
            if (tracked->node == source) {
                *tracked = Pin{writer.node, writer.y, std::min<std::uint16_t>(tracked->x, newCols - 1), tracked->garbage};
            }
        }
        if (spare_ == nullptr && !source->largeMemory) {
            dropCompressed(source);
            source->prev = source->next = nullptr;
            spare_ = source;
        } else {
            destroyNode(source);
        }
        source = following;
    }
    (void)oldCols;
    (void)oldTotalRows;

    totalRows_ = writer.rowsWritten;
    while (totalRows_ < rows_) {
        if (auto grown = grow(); !grown) {
            if (temporaryCursorPin) untrackPin(cursorPin);
            return std::unexpected(grown.error());
        }
    }
    activateViewportIfInActiveArea();

    if (cursorPin && pinInActiveArea(*cursorPin)) {
        const std::uint64_t continuationsAfter = continuationsAboveCursor();
        const auto point = pointFromPin(PointTag::Active, *cursorPin);
        const std::uint64_t newY = point ? point->y : 0;
        const std::uint64_t rowsBelowAfter = rows_ > newY + 1 ? rows_ - (newY + 1) : 0;
        const std::uint64_t extra = continuationsAfter > continuationsBefore ? continuationsAfter - continuationsBefore : 0;
        const std::uint64_t target = rowsBelowBefore > extra ? rowsBelowBefore - extra : 0;
        for (std::uint64_t i = rowsBelowAfter; i < target; ++i) {
            if (auto grown = grow(); !grown) {
                if (temporaryCursorPin) untrackPin(cursorPin);
                return std::unexpected(grown.error());
            }
        }
    }
    if (spare_ != nullptr) {
        PageNode* spare = spare_;
        spare_ = nullptr;
        destroyNode(spare);
    }
    if (temporaryCursorPin) untrackPin(cursorPin);
    return {};
}

}  // namespace vessa
