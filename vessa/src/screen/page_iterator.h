#pragma once

#include <cstddef>
#include <optional>

#include "screen/pin.h"
#include "screen/point.h"

namespace vessa {

// Runs of rows, one page at a time, forward or backward, up to a row, a count or the end.
class PageIterator {
public:
    struct CountLimit {
        std::size_t rows;
    };

    PageIterator() = default;
    PageIterator(Direction direction, std::optional<Pin> start) : row_(start), direction_(direction) {}
    static PageIterator toRow(Direction direction, Pin start, Pin limit);
    static PageIterator withCount(Direction direction, Pin start, std::size_t count);

    std::optional<RowChunk> next();

private:
    enum class Limit : std::uint8_t { None, Count, Row };
    std::optional<Pin> row_;
    Direction direction_ = Direction::Forward;
    Limit limit_ = Limit::None;
    std::size_t count_ = 0;
    Pin limitRow_;
};

// Single cells in reading order or its reverse.
class CellIterator {
public:
    CellIterator(PageIterator rows, Direction direction, std::optional<Pin> first);
    std::optional<Pin> next();

private:
    void advance();
    PageIterator rows_;
    Direction direction_;
    std::optional<RowChunk> chunk_;
    std::optional<Pin> cell_;
};

// Rows where a shell prompt starts; a prompt of several rows is yielded once, at its first row.
class PromptIterator {
public:
    PromptIterator(Direction direction, std::optional<Pin> start, std::optional<Pin> limit)
        : current_(start), limit_(limit), direction_(direction) {}
    std::optional<Pin> next();

private:
    bool atLimit(const Pin& row) const;
    std::optional<Pin> nextForward();
    std::optional<Pin> nextBackward();
    std::optional<Pin> current_;
    std::optional<Pin> limit_;
    Direction direction_;
};

}  // namespace vessa
