#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "os/errors.h"
#include "screen/charset_state.h"
#include "screen/keyboard_flag_stack.h"
#include "screen/image_storage.h"
#include "screen/page_list.h"
#include "screen/prompt_redraw_mode.h"
#include "screen/selection.h"
#include "screen/sgr_attribute.h"
#include "screen/style.h"

namespace vessa {

// The hyperlink being printed, owned by the screen: explicit id bytes or an implicit number.
struct CursorHyperlink {
    Hyperlink::Kind kind = Hyperlink::Kind::Implicit;
    std::uint32_t implicitId = 0;
    std::string explicitId;
    std::string uri;

    HyperlinkView view() const { return {kind, implicitId, explicitId, uri}; }
};

struct ScreenCursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    Pin* pagePin = nullptr;
    Row* pageRow = nullptr;
    Cell* pageCell = nullptr;
    Style style;
    std::uint16_t styleId = 0;
    std::unique_ptr<CursorHyperlink> hyperlink;
    std::uint16_t hyperlinkId = 0;
    std::uint32_t implicitHyperlinkId = 0;
    bool pendingWrap = false;
    bool protectedMode = false;
    Cell::SemanticContent semanticContent = Cell::SemanticContent::Output;
    // The input being typed ends at the end of the line (the shell's input mark said so).
    bool semanticEndOfLine = false;
};

// How a click on the shell's input line moves the cursor, as the shell's prompt mark asked.
struct SemanticClick {
    enum class Tag : std::uint8_t { none = 0, click_events = 1, cl = 2 };
    Tag tag = Tag::none;
    std::uint8_t value = 0;

    bool operator==(const SemanticClick&) const = default;
};

// The cursor state the terminal saves and restores.
struct SavedCursor {
    bool present = false;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    Style style;
    bool protectedMode = false;
    bool pendingWrap = false;
    bool originMode = false;
};

struct ScreenOptions {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::optional<std::uint64_t> maxScrollbackBytes;
    std::optional<std::uint64_t> maxScrollbackLines;
    std::uint64_t imageStorageLimit = 320 * 1000 * 1000;
    MediumOptions mediumOptions;
    PageCapacity pageCapacity = PageCapacity::standard();  // see PageListOptions
};

// What a line selection starts from and how it trims.
struct SelectLine {
    Pin pin;
    std::optional<std::span<const std::uint32_t>> whitespace;  // absent: no trimming
    bool semanticPromptBoundary = false;
};

// A request to move a screen's viewport.
struct ScreenScroll {
    enum class Tag : std::uint8_t { ToTop = 0, ToActive = 1, ByRows = 2, ToRow = 3 };
    Tag tag = Tag::ToActive;
    std::int64_t value = 0;
};

// What one SGR attribute does to a style.
void applySgrAttribute(Style& style, const SgrAttribute& attribute);

// One terminal screen: its rows, the cursor that writes into them, and the state kept beside it.
class Screen {
public:
    static std::expected<std::unique_ptr<Screen>, Error> init(PageMemory& memory, const ScreenOptions& options);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    PageList& pages() { return *pages_; }
    const PageList& pages() const { return *pages_; }
    ScreenCursor cursor;
    SavedCursor savedCursor;
    ImageStorage images;
    bool noScrollback = false;
    CharsetState charsets;
    KeyboardFlagStack keyboardFlags;
    // A shell has marked a prompt on this screen.
    bool promptSeen = false;
    SemanticClick semanticClick;

    // Cursor movement and scrolling.
    void cursorAbsolute(std::uint16_t x, std::uint16_t y);
    void cursorHorizontalAbsolute(std::uint16_t x);
    std::expected<void, Error> cursorDownScroll();
    void cursorDownInsertRow(PageNode* newPage);
    void cursorScrollRegionUp(std::uint16_t n);
    void cursorReload();
    void clearCells(Page& page, Row& row, std::uint16_t first, std::uint16_t count);
    PageNode* cloneRowFromPage(PageNode* destination, std::uint16_t destinationRow, Page& source,
                               std::uint16_t sourceRow, std::uint16_t first, std::uint16_t end);

    // Style and hyperlinks.
    std::expected<void, Error> setAttribute(const SgrAttribute& attribute);
    // Gives the cursor a style, with one update of its page's style set: what several
    // attributes folded with applySgrAttribute come to. On an error the cursor keeps its style.
    std::expected<void, Error> setCursorStyle(const Style& style);
    // The same update for a caller that changed cursor.style in place from `previous` (which
    // spares copying a freshly written style); on an error the cursor is back at `previous`.
    std::expected<void, Error> cursorStyleChanged(const Style& previous);
    std::expected<void, Error> manualStyleUpdate();
    std::expected<PageNode*, Error> increaseCapacity(PageNode* node, std::optional<CapacityDimension> dimension);
    std::expected<void, Error> splitCursorPage(const Pin& pin);
    std::expected<void, Error> startHyperlink(std::string_view uri, std::optional<std::string_view> explicitId);
    std::expected<void, Error> startHyperlinkOnce(const CursorHyperlink& link);
    std::expected<void, Error> cursorSetHyperlink();
    void endHyperlink();

    void scrollViewport(const ScreenScroll& request);

    // Starts over with fresh pages for the given size and limits, in this same record: cursor
    // home with the default style, no saved cursor, default character sets, no selection.
    std::expected<void, Error> reset(const ScreenOptions& options);

    // Edits the terminal's erase, insert and print operations build on.
    // Adds a code point to the grapheme of a cell in the cursor's row, growing the page once.
    std::expected<void, Error> appendGrapheme(Cell& cell, std::uint32_t codepoint);
    // Clears pending wrap and undoes the soft wrap of the cursor's row.
    void cursorUnwrapRow();
    // Erases a wide character that a boundary just left of column x would cut, in the cursor's row.
    void clearWideCharAtBoundary(std::uint16_t x);
    // Clears whole rows from top to bottom (the end of top's space when absent); with
    // spareProtected only the unprotected runs are cleared and row flags stay.
    void clearRowRange(const Point& top, std::optional<Point> bottom, bool spareProtected);

    // Resizing, carrying the cursor's style, hyperlink and saved position through rebuilt pages.
    std::expected<void, Error> resize(std::uint16_t cols, std::uint16_t rows, bool reflow, PromptRedrawMode mode);
    void clearPromptForResize(PromptRedrawMode mode);
    bool dirty = false;

    // Selections.
    std::optional<Selection> selection;
    std::optional<Selection> selectAll();
    std::optional<Selection> selectLine(const SelectLine& options);
    std::optional<Selection> selectWord(const Pin& pin, std::span<const std::uint32_t> boundary);
    // The output of the command around a cell (a stream selection); none on prompt and input cells.
    std::optional<Selection> selectOutput(const Pin& pin);
    // The word of the first cell, walking from `start` towards `end` (included), that is in a word.
    std::optional<Selection> selectWordBetween(const Pin& start, const Pin& end,
                                               std::span<const std::uint32_t> boundary);
    // Arrow presses that move the shell's cursor to a clicked input cell, when the prompt asked for
    // arrow-key clicks: left presses for a cell before the cursor, right presses for one after it.
    struct PromptClickMoves {
        std::uint64_t left = 0;
        std::uint64_t right = 0;
        bool operator==(const PromptClickMoves&) const = default;
    };
    PromptClickMoves promptClickMoves(const Pin& clicked) const;

    // The blank cell that erasing writes under the cursor's style.
    Cell blankCell() const;
    Page& cursorPage() { return cursor.pagePin->node->page(); }

private:
    explicit Screen(std::unique_ptr<PageList> pages) : pages_(std::move(pages)) {}
    void refreshCursorReferences();
    // The cursor's style and hyperlink taken back after a resize rebuilt its pages.
    void restoreCursorStyle(const Style& style);
    void restoreCursorLink(std::unique_ptr<CursorHyperlink> link);
    void cursorChangePin(const Pin& pin);
    void markDirty(const Pin& pin);
    void fillBackground(Row& row, Page& page);
    // Rotations of row words inside one page, keeping tracked pins on their rows' content.
    void rotateDown(PageNode* node, std::uint16_t first, std::uint16_t last);
    void rotateUp(PageNode* node, std::uint16_t first, std::uint16_t last);

    std::unique_ptr<PageList> pages_;
};

}  // namespace vessa
