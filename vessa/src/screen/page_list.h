#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "os/errors.h"
#include "screen/page.h"
#include "screen/page_capacity.h"
#include "screen/page_iterator.h"
#include "screen/page_memory.h"
#include "screen/pin.h"
#include "screen/point.h"

namespace vessa {

class PageList;

// Compressed bytes of an idle page; the page's block stays mapped but reclaimable meanwhile.
struct CompressedPage {
    std::byte* bytes = nullptr;
    std::size_t length = 0;
    PageMemory* allocator = nullptr;
};

// One page of a page list. Its page is only reached through page(), which restores a
// compressed page first; header() gives the sizes and capacity, which never compress.
struct PageNode {
    PageNode* prev = nullptr;
    PageNode* next = nullptr;
    std::uint64_t serial = 0;
    bool largeMemory = false;

    Page& page() { return compressed() ? restoreCompressed() : page_; }
    // For a node about to be destroyed or reinitialised: drops compressed bytes undecoded.
    Page& pageDiscardingCompressed();
    // The node's page, or a decoded copy in a block of its own when it is compressed.
    std::expected<Page, Error> readablePage(PageMemory& memory) const;
    // Frees a copy made by readablePage (a no-op for the node's own page).
    void freeReadablePage(PageMemory& memory, const Page& readable) const;

    const Page& header() const { return page_; }
    bool compressed() const { return compressed_.bytes != nullptr; }
    std::size_t compressedLength() const { return compressed_.length; }

private:
    friend class PageList;
    Page& restoreCompressed();
    Page page_;
    CompressedPage compressed_;
};

// A column clamped to the node's last one (0 for a page without columns).
inline std::uint16_t clampColumn(const PageNode* node, std::uint16_t x) {
    const std::uint16_t cols = node->header().size.cols;
    return cols == 0 ? 0 : std::min<std::uint16_t>(x, cols - 1);
}

// Ends the process after a failure that would leave the page list inconsistent.
[[noreturn]] void abortPageList(const char* message);

// The dimension of a page's capacity that an operation ran out of.
enum class CapacityDimension : std::uint8_t { Styles, GraphemeBytes, HyperlinkBytes, StringBytes };

// The dimension to grow for an error of the page-local structures; none means rebuild at the
// same capacity (dead set items go away). A rebuild keeps the ids of copied items, so a set whose free
// ids lie below its highest living one still needs a rehash afterwards: once `rebuilt` is set, that set
// grows instead, and a loop that rebuilds and retries always ends.
std::optional<CapacityDimension> capacityDimensionFor(Error error, bool rebuilt = false);

enum class ViewportMode : std::uint8_t { Active = 0, Top = 1, Pin = 2 };

// A request to move the viewport.
struct ViewportScroll {
    enum class Tag : std::uint8_t { ToActive = 0, ToTop = 1, ToRow = 2, ByRows = 3, ByPrompts = 4, ToPin = 5 };
    Tag tag = Tag::ToActive;
    std::int64_t delta = 0;  // by_rows, by_prompts; to_row as a row index
    Pin pin;                 // to_pin

    static ViewportScroll toActive() { return {Tag::ToActive, 0, {}}; }
    static ViewportScroll toTop() { return {Tag::ToTop, 0, {}}; }
    static ViewportScroll toRow(std::uint64_t row) { return {Tag::ToRow, static_cast<std::int64_t>(row), {}}; }
    static ViewportScroll byRows(std::int64_t rows) { return {Tag::ByRows, rows, {}}; }
    static ViewportScroll byPrompts(std::int64_t prompts) { return {Tag::ByPrompts, prompts, {}}; }
    static ViewportScroll toPin(Pin pin) { return {Tag::ToPin, 0, pin}; }
};

// What a resize changes; the cursor is the screen cursor's tracked pin and its active position.
struct ResizeOptions {
    struct Cursor {
        Pin* pin = nullptr;
        std::uint16_t x = 0;
        std::uint16_t y = 0;
    };
    // A position a program chose: a saved cursor, an image's place. A click or a selection's end on
    // a blank row that shrinking rows gives up rides up onto the row above; such a position must not
    // (the rows above hold the prompt): its pin is marked garbage instead and reported given up.
    struct Placed {
        Pin* pin = nullptr;
        bool givenUp = false;
    };
    std::optional<Cursor> cursor;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    bool reflow = false;
    std::span<Placed> placed;
};

struct PageListOptions {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::optional<std::uint64_t> maxBytes;  // scrollback limit in bytes; unlimited when absent
    std::optional<std::uint64_t> maxLines;  // scrollback limit in lines; unlimited when absent
    // What a fresh page holds; its block length is the length of every pooled block. Test
    // programs make it small so that a short run builds and checks its pages cheaply and
    // crosses page boundaries often.
    PageCapacity pageCapacity = PageCapacity::standard();
};

// The rows of a screen, active area and scrollback, as a list of pages, with pooled memory and
// scrollback bounded by bytes and lines.
class PageList {
public:
    static std::expected<std::unique_ptr<PageList>, Error> create(PageMemory& memory, const PageListOptions& options);
    ~PageList();
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;

    // Adds a row at the bottom: the new last node when a page was added or recycled, none when
    // the last page had room.
    std::expected<PageNode*, Error> grow();
    void pruneToLineLimit();
    std::expected<PageNode*, Error> increaseCapacity(PageNode* node, std::optional<CapacityDimension> dimension);
    // Clones a row into a node's page, growing the page until it fits; never fails.
    void cloneRowGrowing(PageNode*& node, std::uint16_t destinationRow, Page& source, std::uint16_t sourceRow);
    void destroyNode(PageNode* node, bool countBytes = true);

    // Idle compression: 1 call again, 2 done.
    int compressStep();
    bool compressNode(PageNode* node);

    // A pin the list keeps valid while rows move; null when memory runs out.
    Pin* trackPin(const Pin& pin);
    void untrackPin(Pin* pin);
    const std::vector<Pin*>& trackedPins() const { return trackedPins_; }

    // Coordinates.
    std::optional<Pin> pin(const Point& point) const;
    std::optional<Point> pointFromPin(PointTag tag, const Pin& pin) const;
    Pin topLeft(PointTag tag) const;
    std::optional<Pin> bottomRight(PointTag tag) const;
    PageIterator pageIterator(Direction direction, const Pin& topLeftPin, const std::optional<Pin>& bottomRightPin) const;
    CellIterator cellIterator(Direction direction) const;
    PromptIterator promptIterator(Direction direction, const Pin& start, std::optional<Pin> limit) const;

    // Removes whole rows; an erased part of the active area is grown back.
    void eraseRows(const Point& topLeftPoint, std::optional<Point> bottomRightPoint = std::nullopt);

    // Pushes the non-empty part of the active area into the scrollback, one grown row at a time.
    std::expected<void, Error> scrollClear();

    // Changes the column and row count, re-wrapping soft-wrapped lines with the reflow flag.
    std::expected<void, Error> resize(const ResizeOptions& options);
    std::expected<void, Error> resizeWithoutReflow(const ResizeOptions& options);
    std::expected<void, Error> reflow(std::uint16_t newCols, const std::optional<ResizeOptions::Cursor>& cursor);

    // Moves the viewport.
    void scroll(const ViewportScroll& request);
    // Whether the scrollback byte limit was given as 0.
    bool noScrollbackLimit() const { return maxBytes_ == 0; }

    PageNode* first() const { return first_; }
    PageNode* last() const { return last_; }
    std::uint16_t cols() const { return cols_; }
    std::uint16_t rows() const { return rows_; }
    std::uint64_t totalRows() const { return totalRows_; }
    std::uint64_t totalPageBytes() const { return totalPageBytes_; }
    std::uint64_t modificationCount() const { return modificationCounter_; }
    std::uint64_t nextSerial() const { return nextSerial_; }

    std::uint64_t maxBytes() const { return std::max(maxBytes_, minMaxBytes_); }
    // How many more bytes of blocks the list takes before it reuses its oldest pages.
    std::uint64_t headroom() const { return maxBytes() > totalPageBytes_ ? maxBytes() - totalPageBytes_ : 0; }
    std::uint64_t maxLines() const { return std::max(maxLines_, minMaxLines_); }
    std::uint64_t minMaxBytes() const { return minMaxBytes_; }
    std::uint64_t minMaxLines() const { return minMaxLines_; }

    ViewportMode viewport() const { return viewport_; }
    Pin* viewportPin() const { return viewportPin_; }
    std::optional<std::uint64_t> viewportPinRowOffset() const { return viewportPinRowOffset_; }
    void setViewport(ViewportMode mode, std::optional<std::uint64_t> rowOffset = std::nullopt) {
        viewport_ = mode;
        viewportPinRowOffset_ = rowOffset;
    }

    PageMemory& memory() const { return memory_; }
    // The length of a pooled page block, and the capacity it was laid out for.
    std::size_t pageBytes() const { return pageBytes_; }
    const PageCapacity& pageCapacity() const { return pageCapacity_; }
    // The capacity of a fresh page of this list.
    PageCapacity standardCapacity() const;
    // The capacity of the next page grow adds at the end: the standard one, or the larger one
    // the last page had to grow to.
    PageCapacity nextPageCapacity() const;
    void renewSerial(PageNode* node) { node->serial = nextSerial_++; }
    void noteModified() { modificationCounter_ = (modificationCounter_ + 1) & ((1ull << 48) - 1); }

    // Pool sizes, for tests and benchmarks.
    std::size_t freePoolBlocks() const { return freeBlocks_.size(); }
    std::size_t mappedPoolBlocks() const { return poolBlocks_.size(); }

    // Node creation and linking, for the operations of the screen built on the list.
    std::expected<PageNode*, Error> createNode(const PageCapacity& capacity, PageSize size);
    void linkAfter(PageNode* anchor, PageNode* node);
    void unlink(PageNode* node);
    void setSpare(PageNode* node);
    // The node and row where the active area begins.
    std::pair<PageNode*, std::uint16_t> activeAreaStart() const;
    bool pinInActiveArea(const Pin& pin) const;
    void addTotalRows(std::int64_t delta) { totalRows_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(totalRows_) + delta); }

private:
    explicit PageList(PageMemory& memory);

    std::expected<void, Error> initPages(std::uint16_t cols, std::uint16_t rows);
    PageNode* takeNode();
    void returnNode(PageNode* node);
    std::byte* takeBlock();
    void returnBlock(std::byte* block);
    void releaseBlock(PageNode* node);
    std::uint64_t blockBytes(const PageNode* node) const;
    PageNode* activeAreaNode() const;
    std::pair<PageNode*, std::uint16_t> topLeftRow(PointTag tag) const;
    void removeRows(PageNode* node, std::uint16_t start, std::uint16_t end);
    void setViewportCandidate(const Pin& candidate);
    void updateMinimumLimits(std::uint16_t rows);
    void activateViewportIfInActiveArea();
    std::expected<void, Error> growCols(std::uint16_t newCols);
    std::expected<void, Error> rebuildPage(PageNode* node, std::uint16_t newCols);
    void shrinkCols(std::uint16_t newCols);
    void shrinkRows(std::uint16_t newRows, const std::optional<ResizeOptions::Cursor>& cursor,
                    std::span<ResizeOptions::Placed> placed);
    PageCapacity capacityForCols(const PageCapacity& source, std::uint16_t sourceRows, std::uint16_t newCols) const;
    void dropCompressed(PageNode* node);

    PageMemory& memory_;
    PageCapacity pageCapacity_ = PageCapacity::standard();
    std::size_t pageBytes_ = kStandardPageBytes;
    // Pools: nodes and pins come from chunks of general memory, page blocks from the system.
    std::vector<PageNode*> freeNodes_;
    std::vector<void*> nodeChunks_;
    std::vector<std::byte*> freeBlocks_;
    std::vector<std::byte*> poolBlocks_;
    std::vector<Pin*> freePins_;
    std::vector<void*> pinChunks_;

    PageNode* first_ = nullptr;
    PageNode* last_ = nullptr;
    PageNode* spare_ = nullptr;
    std::uint64_t nextSerial_ = 0;
    std::uint64_t totalPageBytes_ = 0;
    std::uint64_t modificationCounter_ = 0;
    std::uint64_t maxBytes_ = UINT64_MAX;
    std::uint64_t minMaxBytes_ = 0;
    std::uint64_t maxLines_ = UINT64_MAX;
    std::uint64_t minMaxLines_ = 0;
    std::uint64_t totalRows_ = 0;
    std::vector<Pin*> trackedPins_;
    Pin* viewportPin_ = nullptr;
    std::optional<std::uint64_t> viewportPinRowOffset_;
    ViewportMode viewport_ = ViewportMode::Active;
    std::uint16_t cols_ = 0;
    std::uint16_t rows_ = 0;

    // Idle compression progress.
    std::optional<std::uint64_t> compressLastSerial_;
    std::uint64_t compressSerialLimit_ = 0;
    std::uint8_t compressPassFlags_ = 0;
};

}  // namespace vessa
