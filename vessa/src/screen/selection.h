#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "screen/pin.h"

namespace vessa {

class PageList;

enum class SelectionOrder : std::uint8_t { Forward = 0, Reverse = 1, MirroredForward = 2, MirroredReverse = 3 };

enum class SelectionAdjustment : std::uint8_t {
    Left = 0,
    Right = 1,
    Up = 2,
    Down = 3,
    Home = 4,
    End = 5,
    PageUp = 6,
    PageDown = 7,
    BeginningOfLine = 8,
    EndOfLine = 9,
};

// A range of cells: in reading order from start to end, or a block of rows and columns. The
// ends are plain pins, or tracked pins of the page list that follow their cells.
class Selection {
public:
    static Selection untracked(Pin start, Pin end, bool rectangle = false) { return Selection(start, end, rectangle); }
    // Both ends tracked by the list; none when the list cannot track them.
    static std::optional<Selection> tracked(PageList& list, Pin start, Pin end, bool rectangle = false);
    // Untracks the ends of a tracked selection.
    void untrack(PageList& list);

    const Pin& start() const { return trackedStart_ ? *trackedStart_ : start_; }
    const Pin& end() const { return trackedEnd_ ? *trackedEnd_ : end_; }
    Pin& end() { return trackedEnd_ ? *trackedEnd_ : end_; }
    bool rectangle = false;
    bool isTracked() const { return trackedStart_ != nullptr; }

    SelectionOrder order(const PageList& list) const;
    Pin topLeft(const PageList& list) const;
    Pin bottomRight(const PageList& list) const;
    bool contains(const PageList& list, const Pin& pin) const;
    void adjust(const PageList& list, SelectionAdjustment adjustment);

private:
    Selection(Pin start, Pin end, bool rectangle) : rectangle(rectangle), start_(start), end_(end) {}
    Pin start_;
    Pin end_;
    Pin* trackedStart_ = nullptr;
    Pin* trackedEnd_ = nullptr;
};

// The row of a pin counted from the first row of the list.
std::uint64_t absoluteRow(const PageList& list, const Pin& pin);

}  // namespace vessa
