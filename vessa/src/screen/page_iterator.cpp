/*
 * Walks the rows of a linked list of pages at three levels. PageIterator hands out runs of rows
 * within one page, CellIterator steps cell by cell through those runs, and PromptIterator moves
 * row by row to find where shell prompts begin. A PageIterator stops at a limit row, after a row
 * count or at the end of the list, and CellIterator pulls a new run only when the current one is
 * used up. Each keeps its position as an optional Pin and signals the end with an empty optional,
 * after which further calls stay empty.
 */
#include "screen/page_iterator.h"

#include <algorithm>

#include "screen/page_list.h"

namespace vessa {
namespace {

std::uint16_t rowsOf(const PageNode* node) { return node->header().size.rows; }

// Skips pages with zero rows, so a returned node always has a row to point at; past the end of the
// list it returns null.
PageNode* nextNonEmpty(PageNode* node) {
    for (node = node->next; node != nullptr && rowsOf(node) == 0; node = node->next) {
    }
    return node;
}

PageNode* previousNonEmpty(PageNode* node) {
    for (node = node->prev; node != nullptr && rowsOf(node) == 0; node = node->prev) {
    }
    return node;
}

Row::SemanticPrompt markOf(const Pin& row) { return row.node->page().row(row.y).semanticPrompt(); }

}  // namespace

PageIterator PageIterator::toRow(Direction direction, Pin start, Pin limit) {
    PageIterator iterator(direction, start);
    iterator.limit_ = Limit::Row;
    iterator.limitRow_ = limit;
    return iterator;
}

PageIterator PageIterator::withCount(Direction direction, Pin start, std::size_t count) {
    // A count of zero starts with no position, so the first next() already returns empty.
    PageIterator iterator(direction, count == 0 ? std::nullopt : std::optional<Pin>(start));
    iterator.limit_ = Limit::Count;
    iterator.count_ = count;
    return iterator;
}

std::optional<RowChunk> PageIterator::next() {
    if (!row_) return std::nullopt;
    PageNode* node = row_->node;
    const std::uint16_t y = row_->y;
    const std::uint16_t rows = rowsOf(node);
    const bool forward = direction_ == Direction::Forward;

    // The limit lies on this page, so the last run goes up to and including the limit row and the
    // walk ends. Forward from row 2 with the limit at row 5 gives rows 2 to 5 (end 6), and a start
    // past the limit gives nothing.
    if (limit_ == Limit::Row && limitRow_.node == node) {
        row_.reset();
        if (forward) {
            if (y > limitRow_.y) return std::nullopt;
            return RowChunk{node, y, static_cast<std::uint16_t>(limitRow_.y + 1)};
        }
        if (y < limitRow_.y) return std::nullopt;
        return RowChunk{node, limitRow_.y, static_cast<std::uint16_t>(y + 1)};
    }
    if (limit_ == Limit::Count) {
        if (forward) {
            // On a 10-row page from row 2 with count 5, taken = min(8, 5) = 5, the run is rows 2
            // to 6 and the walk ends. With count 20 the run is rows 2 to 9, 12 remain, and the
            // walk resumes at row 0 of the next page with rows, its column passed through
            // clampColumn.
            const std::size_t taken = std::min<std::size_t>(rows - y, count_);
            count_ -= taken;
            RowChunk chunk{node, y, static_cast<std::uint16_t>(y + taken)};
            PageNode* following = count_ == 0 ? nullptr : nextNonEmpty(node);
            row_ = following ? std::optional<Pin>(Pin{following, 0, clampColumn(following, row_->x), false})
                             : std::nullopt;
            return chunk;
        }
        // Backward, at most y + 1 rows are taken. From row 3 with count 10 the run is rows 0 to 3,
        // 6 remain, and the walk resumes at the last row of the previous page with rows.
        const std::size_t taken = std::min<std::size_t>(std::size_t{y} + 1, count_);
        count_ -= taken;
        RowChunk chunk{node, static_cast<std::uint16_t>(y + 1 - taken), static_cast<std::uint16_t>(y + 1)};
        PageNode* preceding = count_ == 0 ? nullptr : previousNonEmpty(node);
        row_ = preceding ? std::optional<Pin>(Pin{preceding, static_cast<std::uint16_t>(rowsOf(preceding) - 1),
                                                  clampColumn(preceding, row_->x), false})
                         : std::nullopt;
        return chunk;
    }
    // With no count or distant limit, a run covers the rest of the page in the walking direction,
    // and the walk moves to row 0 of the next node or to the last row of the previous one.
    if (forward) {
        RowChunk chunk{node, y, rows};
        row_ = node->next ? std::optional<Pin>(Pin{node->next, 0, 0, false}) : std::nullopt;
        return chunk;
    }
    RowChunk chunk{node, 0, static_cast<std::uint16_t>(y + 1)};
    // Backward stops at a previous page with no rows, since it has no last row to point at.
    row_ = node->prev && rowsOf(node->prev) > 0
               ? std::optional<Pin>(Pin{node->prev, static_cast<std::uint16_t>(rowsOf(node->prev) - 1), 0, false})
               : std::nullopt;
    return chunk;
}

CellIterator::CellIterator(PageIterator rows, Direction direction, std::optional<Pin> first)
    : rows_(rows), direction_(direction) {
    // The first run is fetched at once; an explicit first cell, when given, replaces the run's own
    // starting position.
    chunk_ = rows_.next();
    if (chunk_ && first) {
        cell_ = first;
    } else if (chunk_) {
        cell_ = Pin{chunk_->node, direction_ == Direction::Forward ? chunk_->start : static_cast<std::uint16_t>(chunk_->end - 1),
                    0, false};
    }
}

std::optional<Pin> CellIterator::next() {
    std::optional<Pin> result = cell_;
    if (cell_) advance();
    return result;
}

void CellIterator::advance() {
    Pin& cell = *cell_;
    const std::uint16_t cols = cell.node->header().size.cols;
    // Forward order: the next column, then column 0 of the next row in the run, then the first row
    // of the next run.
    if (direction_ == Direction::Forward) {
        if (cell.x + 1 < cols) {
            ++cell.x;
            return;
        }
        if (cell.y + 1 < chunk_->end) {
            cell = Pin{cell.node, static_cast<std::uint16_t>(cell.y + 1), 0, false};
            return;
        }
        chunk_ = rows_.next();
        if (!chunk_) {
            cell_.reset();
            return;
        }
        cell = Pin{chunk_->node, chunk_->start, 0, false};
        return;
    }
    // Backward mirrors it: the previous column, then the last column of the row above within the
    // run, then the last cell of the next run.
    if (cell.x > 0) {
        --cell.x;
        return;
    }
    if (cell.y > chunk_->start) {
        const auto y = static_cast<std::uint16_t>(cell.y - 1);
        cell = Pin{cell.node, y, static_cast<std::uint16_t>(cell.node->header().size.cols - 1), false};
        return;
    }
    if (cell.y > 0) {
        // The chunk ended above row 0: a row limit was met.
        cell_.reset();
        return;
    }
    chunk_ = rows_.next();
    if (!chunk_) {
        cell_.reset();
        return;
    }
    const auto y = static_cast<std::uint16_t>(chunk_->end - 1);
    cell = Pin{chunk_->node, y, static_cast<std::uint16_t>(chunk_->node->header().size.cols - 1), false};
}

bool PromptIterator::atLimit(const Pin& row) const {
    // The limit must match row and column exactly; a pin on the limit row at another column does
    // not reach it.
    return limit_ && limit_->node == row.node && limit_->y == row.y && limit_->x == row.x;
}

std::optional<Pin> PromptIterator::next() {
    if (!current_) return std::nullopt;
    return direction_ == Direction::Forward ? nextForward() : nextBackward();
}

namespace {

std::optional<Pin> rowBelow(const Pin& row) {
    // Keeps the column within a page. Across a page boundary it skips pages without rows and
    // passes the column through clampColumn.
    if (row.y + 1 < rowsOf(row.node)) return Pin{row.node, static_cast<std::uint16_t>(row.y + 1), row.x, false};
    PageNode* following = nextNonEmpty(row.node);
    if (!following) return std::nullopt;
    return Pin{following, 0, clampColumn(following, row.x), false};
}

std::optional<Pin> rowAbove(const Pin& row) {
    if (row.y > 0) return Pin{row.node, static_cast<std::uint16_t>(row.y - 1), row.x, false};
    PageNode* preceding = previousNonEmpty(row.node);
    if (!preceding) return std::nullopt;
    return Pin{preceding, static_cast<std::uint16_t>(rowsOf(preceding) - 1), clampColumn(preceding, row.x), false};
}

}  // namespace

std::optional<Pin> PromptIterator::nextForward() {
    std::optional<Pin> row = current_;
    // Skips unmarked rows; meeting the limit first ends the iteration with nothing found.
    while (row && markOf(*row) == Row::SemanticPrompt::None) {
        if (atLimit(*row)) {
            current_.reset();
            return std::nullopt;
        }
        row = rowBelow(*row);
    }
    if (!row) {
        current_.reset();
        return std::nullopt;
    }
    // Every result points at column 0 of its prompt row.
    const Pin found{row->node, row->y, 0, false};
    if (atLimit(*row)) {
        current_.reset();
        return found;
    }
    // Steps past the continuation rows that follow, so the next call starts below the whole prompt
    // and a prompt of several rows is yielded once.
    std::optional<Pin> after = rowBelow(*row);
    while (after && markOf(*after) == Row::SemanticPrompt::PromptContinuation) {
        if (atLimit(*after)) {
            after.reset();
            break;
        }
        after = rowBelow(*after);
    }
    current_ = after;
    return found;
}

std::optional<Pin> PromptIterator::nextBackward() {
    std::optional<Pin> row = current_;
    while (row && markOf(*row) == Row::SemanticPrompt::None) {
        if (atLimit(*row)) {
            current_.reset();
            return std::nullopt;
        }
        row = rowAbove(*row);
    }
    if (!row) {
        current_.reset();
        return std::nullopt;
    }
    const Pin found{row->node, row->y, 0, false};
    // Walking up, the first marked row is the bottom of a prompt. Any mark other than continuation
    // is taken as the prompt's first row and yielded at once.
    if (markOf(*row) != Row::SemanticPrompt::PromptContinuation) {
        current_ = atLimit(*row) ? std::nullopt : rowAbove(*row);
        return found;
    }
    if (atLimit(*row)) {
        current_.reset();
        return found;
    }
    // On a continuation row, climb toward the prompt's start. An unmarked row above means there is
    // no start mark, so the topmost continuation row is yielded and the walk resumes at the
    // unmarked row; a start mark is yielded and the walk resumes above it.
    Pin topmost = found;
    std::optional<Pin> above = rowAbove(*row);
    while (above) {
        if (atLimit(*above)) break;
        const Row::SemanticPrompt mark = markOf(*above);
        if (mark == Row::SemanticPrompt::None) {
            current_ = above;
            return topmost;
        }
        if (mark != Row::SemanticPrompt::PromptContinuation) {
            current_ = rowAbove(*above);
            return Pin{above->node, above->y, 0, false};
        }
        topmost = Pin{above->node, above->y, 0, false};
        above = rowAbove(*above);
    }
    // Reaching the limit or the top of the list ends the iteration and yields the row the climb
    // began from.
    current_.reset();
    return found;
}

}  // namespace vessa
