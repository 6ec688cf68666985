#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "os/errors.h"
#include "screen/cell.h"
#include "screen/pin.h"
#include "screen/point.h"
#include "color/rgb.h"
#include "screen/style.h"

namespace vessa {

class Page;
class PageList;
class TerminalState;
struct MatchHighlight;

// A style to write into cells [startX, endX) of one viewport row. A background-only cell becomes a
// run whose style holds just that background.
struct StyleRun {
    Style style;
    std::uint16_t row = 0;
    std::uint16_t startX = 0;
    std::uint16_t endX = 0;  // exclusive

    bool operator==(const StyleRun& other) const {
        return row == other.row && startX == other.startX && endX == other.endX && style.eql(other.style);
    }
};

// A search match on one row; endX is inclusive.
struct RowHighlight {
    enum class Tag : std::uint8_t { SearchMatch = 0, SelectedSearchMatch = 1 };
    std::uint16_t startX = 0;
    std::uint16_t endX = 0;
    Tag tag = Tag::SearchMatch;

    bool operator==(const RowHighlight&) const = default;
};

// The selected columns of one row, both inclusive.
struct SelectionSpan {
    std::uint16_t startX = 0;
    std::uint16_t endX = 0;

    bool operator==(const SelectionSpan&) const = default;
};

// The cells to draw as a link in one frame, in insertion order without repeats.
class LinkCellSet {
public:
    struct Coord {
        std::uint16_t x = 0;
        std::uint32_t y = 0;
        bool operator==(const Coord&) const = default;
    };
    // False when the cell was in the set already.
    bool insert(Coord coord);
    bool contains(Coord coord) const;
    std::span<const Coord> items() const { return items_; }
    void clear();

private:
    std::vector<Coord> items_;
    std::vector<std::uint32_t> slots_;  // index + 1 into items_, 0 empty; open addressing
};

struct Scrollbar {
    std::uint64_t total = 0;
    std::uint64_t offset = 0;  // rows above the viewport
    std::uint64_t visible = 0;

    bool operator==(const Scrollbar&) const = default;
};

// What the cell rebuild receives besides the render state.
struct FrameInput {
    struct PreeditCodepoint {
        std::uint32_t codepoint = 0;
        bool wide = false;
    };
    struct Mouse {
        Point point;
        std::uint8_t modifiers = 0;
    };
    std::optional<std::vector<PreeditCodepoint>> preedit;
    Scrollbar scrollbar;
    std::vector<std::uint8_t> overlayFeatures;
    std::optional<Mouse> mouse;
};

// Selection helpers of the render state: the ends of a selection are kept as plain pins.
struct RenderSelection {
    Pin start;
    Pin end;
    bool rectangle = false;

    static bool eql(const RenderSelection& a, const RenderSelection& b) {
        return a.start == b.start && a.end == b.end && a.rectangle == b.rectangle;
    }
    // The part of the row at rowPin that a selection with these ordered corners covers, as pins in
    // that row; none when the row lies outside it. The points are the pins' screen points.
    struct RowPins {
        Pin start;
        Pin end;
    };
    static std::optional<RowPins> containedRow(bool rectangle, const Pin& topLeft, const Pin& bottomRight,
                                               const Pin& rowPin, const Point& topLeftPoint,
                                               const Point& bottomRightPoint, const Point& rowPoint,
                                               std::uint16_t cols);
};

enum class RenderCursorShape : std::uint8_t { Bar = 0, Block = 1, Underline = 2, HollowBlock = 3 };

// One viewport row as the renderer last copied it.
struct RenderStateRow {
    // Where a cell's extra code points sit in the row's arena.
    struct GraphemeRef {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };

    // The row's variable data: the cells' extra code points.
    std::vector<std::uint32_t> arena;
    PageNode* node = nullptr;  // null until the row is pinned to a page row
    std::uint16_t y = 0;
    std::uint64_t serial = 0;
    Row raw;
    std::vector<Cell> cells;
    std::vector<GraphemeRef> graphemes;
    std::vector<Style> styles;
    std::vector<RowHighlight> highlights;
    // The runs last written into styles.
    std::vector<StyleRun> styleRuns;
    std::optional<SelectionSpan> selection;
    bool dirty = true;
    // Copied in the current update; its pending runs still have to be compared and expanded.
    bool expandPending = false;

    std::span<const std::uint32_t> grapheme(std::size_t x) const {
        const GraphemeRef ref = graphemes[x];
        return {arena.data() + ref.offset, ref.length};
    }
};

// The renderer's copy of the visible terminal. update runs with the terminal mutex held and only
// copies; expandStyleRuns and addHighlights run after it is released.
class RenderState {
public:
    enum class Dirty : std::uint8_t { None = 0, Partial = 1, Full = 2 };

    struct CursorState {
        Cell cell;
        std::uint16_t x = 0;
        std::uint32_t y = 0;
        Style style;
        RenderCursorShape shape = RenderCursorShape::Block;
        bool passwordInput = false;
        bool visible = true;
        bool blinking = false;
    };
    struct CursorInViewport {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        bool wideLeft = false;  // the cursor is on the right half of a wide character

        bool operator==(const CursorInViewport&) const = default;
    };
    struct Viewport {
        PageNode* node = nullptr;
        std::uint16_t y = 0;
        std::uint16_t x = 0;
        bool operator==(const Viewport&) const = default;
    };

    std::expected<void, Error> update(TerminalState& terminal);
    void expandStyleRuns();
    std::expected<void, Error> addHighlights(RowHighlight::Tag tag, std::span<const MatchHighlight> highlights);

    // Copies one page row into viewport row viewportY.
    void copyRow(const Page& page, std::uint16_t pageY, std::uint16_t viewportY);
    static void resetRow(std::vector<RenderStateRow>& rows, std::size_t index);

    CursorState cursor;
    std::optional<CursorInViewport> cursorInViewport;
    std::vector<RenderStateRow> rows;
    std::optional<Viewport> viewport;
    std::uint16_t rowCount = 0;
    std::uint16_t cols = 0;
    std::uint8_t screenKey = 0;
    std::optional<RenderSelection> selection;
    Pin selectionTopLeft;
    Pin selectionBottomRight;
    std::vector<StyleRun> pendingRuns;
    Rgb background;
    Rgb foreground;
    std::optional<Rgb> cursorColor;
    std::array<Rgb, 256> palette{};
    Dirty dirty = Dirty::None;
    // Rows copied by the last update, for tests and benchmarks.
    std::uint32_t lastCopiedRows = 0;

private:
    void recomputeSelectionSpans(const PageList& pages);
};

}  // namespace vessa
