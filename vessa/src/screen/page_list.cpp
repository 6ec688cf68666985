/*
 * Keeps a terminal's pages in a doubly linked list and owns the memory behind them. Nodes and
 * tracked pins come from fixed-size chunks kept on free lists, standard page blocks come from a
 * pool of mapped blocks, and a page that needs more room gets a block mapped just for it. grow
 * adds a row, appending or recycling a page when the last one is full, and drops the oldest pages
 * to stay within the byte and line limits. increaseCapacity rebuilds a page at a larger capacity
 * when a row does not fit, and whenever a page is dropped or replaced the tracked pins on it are
 * moved to a live node.
 */
#include "screen/page_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "os/log.h"

namespace vessa {

// Failures the list cannot recover from, such as a row that will not copy into a rebuilt page,
// print the message and end the process.
void abortPageList(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

namespace {

constexpr LogScope kPageListLog{"page_list"};

// Nodes and pins are allocated in chunks of these sizes. The chunks are handed back only when the
// list is destroyed.
constexpr std::size_t kNodesPerChunk = 8;
constexpr std::size_t kPinsPerChunk = 16;
// The largest block a new page starts with when it takes over the capacity of the page before,
// in pooled blocks.
constexpr std::uint64_t kMaxCarriedPageBlocks = 8;

// Doubles a u16 dimension, saturating at its maximum; none when it is at the maximum already.
std::optional<std::uint16_t> grow16(std::uint16_t value, std::uint16_t fromZero) {
    // For example, 0 gives fromZero, 0x1000 gives 0x2000, 0x9000 saturates to 0xFFFF, and 0xFFFF
    // gives none, which callers report as OutOfSpace.
    if (value == 0) return fromZero;
    if (value == 0xFFFF) return std::nullopt;
    if (value >= 0x8000) return 0xFFFF;
    return static_cast<std::uint16_t>(value * 2);
}

std::optional<std::uint32_t> grow32(std::uint32_t value, std::uint32_t fromZero) {
    // The same rule on 32 bits: 0x9000'0000 saturates to 0xFFFF'FFFF.
    if (value == 0) return fromZero;
    if (value == 0xFFFF'FFFF) return std::nullopt;
    if (value >= 0x8000'0000u) return 0xFFFF'FFFFu;
    return value * 2;
}

// Takes a standard block out of the list's pool and gives it back to the system.
void releasePoolBlock(std::vector<std::byte*>& pool, PageMemory& memory, std::byte* block, std::size_t length) {
    // Erasing the block from the pool first keeps the destructor from unmapping it a second time.
    std::erase(pool, block);
    memory.unmapBlock(block, length);
}

}  // namespace

// Maps a failed write to the capacity that would make room for it. A set that only needs rehashing
// gets none on the first try, so increaseCapacity copies the page into a fresh block at the same
// capacity; only if that rebuilt page fails again does the capacity grow. Errors not listed here
// also get none.
std::optional<CapacityDimension> capacityDimensionFor(Error error, bool rebuilt) {
    switch (error) {
    case Error::StyleSetNeedsRehash:
        if (rebuilt) return CapacityDimension::Styles;
        return std::nullopt;
    case Error::SetNeedsRehash:
    case Error::HyperlinkSetNeedsRehash:
        if (rebuilt) return CapacityDimension::HyperlinkBytes;
        return std::nullopt;
    case Error::StyleSetOutOfMemory: return CapacityDimension::Styles;
    case Error::GraphemeAllocOutOfMemory:
    case Error::GraphemeMapOutOfMemory: return CapacityDimension::GraphemeBytes;
    case Error::HyperlinkSetOutOfMemory:
    case Error::HyperlinkMapOutOfMemory: return CapacityDimension::HyperlinkBytes;
    case Error::StringAllocOutOfMemory: return CapacityDimension::StringBytes;
    default: return std::nullopt;
    }
}

PageList::PageList(PageMemory& memory) : memory_(memory) {}

PageList::~PageList() {
    // Every standard block, whether in use, free or spare, is listed in poolBlocks_ and is
    // unmapped once below, so the node loop unmaps only large blocks.
    trackedPins_.clear();
    for (PageNode* node = first_; node != nullptr; node = node->next) {
        dropCompressed(node);
        if (node->largeMemory) memory_.unmapBlock(node->page_.memory, node->page_.memoryLength);
    }
    // A spare node always holds a pool block, which goes with the pool.
    for (std::byte* block : poolBlocks_) memory_.unmapBlock(block, pageBytes_);
    for (void* chunk : nodeChunks_) memory_.deallocate(chunk, kNodesPerChunk * sizeof(PageNode));
    for (void* chunk : pinChunks_) memory_.deallocate(chunk, kPinsPerChunk * sizeof(Pin));
}

std::expected<std::unique_ptr<PageList>, Error> PageList::create(PageMemory& memory, const PageListOptions& options) {
    // A page capacity with no columns or no rows is rejected before anything is allocated.
    if (options.pageCapacity.cols == 0 || options.pageCapacity.rows == 0) return std::unexpected(Error::InvalidArgument);
    std::unique_ptr<PageList> list(new (std::nothrow) PageList(memory));
    if (!list) return std::unexpected(Error::OutOfMemory);
    list->pageCapacity_ = options.pageCapacity;
    // Every standard block has this length: the block size of a page at the configured capacity.
    list->pageBytes_ = static_cast<std::size_t>(Page::layout(options.pageCapacity).blockLength);
    // Preheat the node pool with four nodes. Page blocks are mapped as pages need them: a mapped block is
    // faulted in whole, and a terminal that never grows past its first page would hold the others for
    // nothing.
    {
        std::vector<PageNode*> nodes;
        for (int i = 0; i < 4; ++i) {
            PageNode* node = list->takeNode();
            if (!node) {
                for (PageNode* n : nodes) list->returnNode(n);
                return std::unexpected(Error::OutOfMemory);
            }
            nodes.push_back(node);
        }
        for (PageNode* n : nodes) list->returnNode(n);
    }
    list->cols_ = options.cols;
    list->rows_ = options.rows;
    if (auto pages = list->initPages(options.cols, options.rows); !pages) return std::unexpected(pages.error());

    const std::uint64_t rowsPerPage = list->standardCapacity().rows;
    // The byte floor is two pages plus one more for each further page the screen rows fill. With
    // 100 rows and 40 rows per page, (100 - 1) / 40 = 2, so the floor is four blocks.
    list->minMaxBytes_ = 2 * list->pageBytes_ + list->pageBytes_ * ((std::max<std::uint16_t>(options.rows, 1) - 1) / rowsPerPage);
    list->minMaxLines_ = rowsPerPage;
    list->maxBytes_ = options.maxBytes.value_or(UINT64_MAX);
    list->maxLines_ = options.maxLines.value_or(UINT64_MAX);
    list->totalRows_ = options.rows;

    // The viewport pin is tracked like any other pin, so pruning moves it; untrackPin refuses to
    // release it.
    Pin* viewport = list->trackPin(Pin{list->first_, 0, 0, false});
    if (!viewport) return std::unexpected(Error::OutOfMemory);
    list->viewportPin_ = viewport;
    list->viewport_ = ViewportMode::Active;
    return list;
}

PageCapacity PageList::standardCapacity() const {
    // The configured capacity is refitted to the current column count. If adjust gives nothing,
    // the capacity is kept with only its columns replaced.
    if (auto adjusted = pageCapacity_.adjust(cols_)) return *adjusted;
    PageCapacity capacity = pageCapacity_;
    capacity.cols = cols_;
    return capacity;
}

PageCapacity PageList::nextPageCapacity() const {
    PageCapacity capacity = standardCapacity();
    // Only a last page of the current width passes its room on; otherwise the standard capacity is
    // used.
    if (last_ == nullptr || last_->page_.size.cols != cols_) return capacity;
    const Page& previous = last_->page_;
    const std::byte* memory = previous.memory;
    // A stream that needed more room for styles, graphemes or hyperlinks in the page before
    // most likely needs it in this one too: starting there saves a rebuild per doubling.
    // A dimension the previous page used less than a quarter of shrinks by half each page.
    auto carried = [](auto standard, auto grown, bool underused) -> decltype(standard) {
        if (grown <= standard) return standard;
        return underused ? std::max<decltype(standard)>(standard, grown / 2) : grown;
    };
    // For example, with standard styles of 128 and a previous page of 512 holding 100 live styles,
    // 400 < 512 marks it underused and gives max(128, 256) = 256. With 200 live styles it keeps
    // 512.
    capacity.styles = carried(capacity.styles, previous.capacity.styles,
                              std::uint64_t{previous.styles.living()} * 4 < previous.styles.itemsCapacity());
    // The grapheme allocator keeps its chunks in 64-bit words, so words times 64 is its chunk
    // count.
    const std::uint64_t graphemeChunks = previous.graphemeAlloc.words() * std::uint64_t{64};
    const std::uint64_t usedGraphemeChunks = graphemeChunks - previous.graphemeAlloc.freeChunks(memory);
    capacity.grapheme_bytes =
        carried(capacity.grapheme_bytes, previous.capacity.grapheme_bytes, usedGraphemeChunks * 4 < graphemeChunks);
    const bool linked = previous.hyperlinkSet.living() > 0;
    // Hyperlink and string room shrink together when the previous page held no live hyperlink.
    capacity.hyperlink_bytes = carried(capacity.hyperlink_bytes, previous.capacity.hyperlink_bytes, !linked);
    capacity.string_bytes = carried(capacity.string_bytes, previous.capacity.string_bytes, !linked);
    // Bounded: a page that had to grow further than this starts again from the standard.
    if (Page::layout(capacity).blockLength > kMaxCarriedPageBlocks * pageBytes_) return standardCapacity();
    return capacity;
}

std::expected<void, Error> PageList::initPages(std::uint16_t cols, std::uint16_t rows) {
    const PageCapacity capacity = standardCapacity();
    // At least one row is made even for zero rows, and the rows are cut into pages of the
    // capacity's height: 100 rows at 40 per page give pages of 40, 40 and 20.
    std::uint32_t remaining = std::max<std::uint16_t>(rows, 1);
    while (remaining > 0) {
        const auto pageRows = static_cast<std::uint16_t>(std::min<std::uint32_t>(remaining, capacity.rows));
        auto node = createNode(capacity, {cols, pageRows});
        if (!node) {
            // On failure every page made so far is destroyed, which leaves the list empty.
            while (first_ != nullptr) {
                PageNode* dead = first_;
                unlink(dead);
                destroyNode(dead);
            }
            return std::unexpected(Error::OutOfMemory);
        }
        linkAfter(last_, *node);
        remaining -= pageRows;
    }
    return {};
}

PageNode* PageList::takeNode() {
    if (freeNodes_.empty()) {
        void* chunk = memory_.allocate(kNodesPerChunk * sizeof(PageNode));
        if (chunk == nullptr) return nullptr;
        nodeChunks_.push_back(chunk);
        auto* nodes = static_cast<PageNode*>(chunk);
        freeNodes_.reserve(freeNodes_.size() + kNodesPerChunk);
        // Slots are pushed last to first, so the chunk's first slot is handed out first.
        for (std::size_t i = kNodesPerChunk; i-- > 0;) freeNodes_.push_back(nodes + i);
    }
    PageNode* node = freeNodes_.back();
    freeNodes_.pop_back();
    // A slot holds raw memory until this placement new; returnNode runs the destructor before the
    // slot goes back on the free list.
    return new (node) PageNode();
}

void PageList::returnNode(PageNode* node) {
    node->~PageNode();
    freeNodes_.push_back(node);
}

std::byte* PageList::takeBlock() {
    if (!freeBlocks_.empty()) {
        std::byte* block = freeBlocks_.back();
        freeBlocks_.pop_back();
        // A pooled block was zeroed when it was returned, so it needs no clearing here.
        madviseReusePageMemory(block, pageBytes_);
        return block;
    }
    std::byte* block = memory_.mapBlockWithin(pageBytes_, headroom());
    if (block == nullptr) return nullptr;
    // poolBlocks_ records every standard block mapped, whether in use or free. Reserving
    // freeBlocks_ to the pool's size keeps room for each pooled block, so returning one needs no
    // allocation.
    poolBlocks_.push_back(block);
    freeBlocks_.reserve(poolBlocks_.size());
    return block;
}

void PageList::returnBlock(std::byte* block) {
    if (last_ != nullptr && last_->largeMemory) {
        // The list makes large pages now (a stream that needs more room than a standard page
        // gives): a standard block kept for reuse would stay resident unused.
        releasePoolBlock(poolBlocks_, memory_, block, pageBytes_);
        return;
    }
    // Dropping the pages zeroes the block without writing it: zeroing it by hand would make every byte
    // resident, and Linux counts lazily freed pages as resident until it runs short of memory.
    if (!releasePageMemory(block, pageBytes_)) {
        // When the pages cannot be dropped, the block is cleared by hand and then marked reusable.
        std::memset(block, 0, pageBytes_);
        madviseReusable(block, pageBytes_);
    }
    freeBlocks_.push_back(block);
}

std::uint64_t PageList::blockBytes(const PageNode* node) const {
    // A large page owns a block of its own length; every other page counts as one standard block.
    return node->largeMemory ? node->page_.memoryLength : pageBytes_;
}

std::expected<PageNode*, Error> PageList::createNode(const PageCapacity& capacity, PageSize size) {
    const PageLayout layout = Page::layout(capacity);
    PageNode* node = nullptr;
    std::byte* block = nullptr;
    std::size_t length = 0;
    bool large = false;
    // The spare is reused only for a page that fits a standard block. It keeps its old bytes, so
    // the block is cleared here, and this path adds nothing to totalPageBytes_.
    if (layout.blockLength <= pageBytes_ && spare_ != nullptr) {
        node = spare_;
        spare_ = nullptr;
        block = node->page_.memory;
        std::memset(block, 0, pageBytes_);
        length = pageBytes_;
        node->prev = node->next = nullptr;
    } else {
        node = takeNode();
        if (node == nullptr) return std::unexpected(Error::OutOfMemory);
        if (layout.blockLength <= pageBytes_) {
            block = takeBlock();
            length = pageBytes_;
        } else {
            length = static_cast<std::size_t>(layout.blockLength);
            // A capacity larger than a standard block gets its own mapping of exactly the layout's
            // length.
            block = memory_.mapBlockWithin(length, headroom());
            large = true;
            // New pages now carry a grown capacity: the standard blocks waiting in the pool would
            // stay resident unused.
            for (std::byte* idle : freeBlocks_) releasePoolBlock(poolBlocks_, memory_, idle, pageBytes_);
            freeBlocks_.clear();
        }
        // If the mapping fails, the node is handed back so the node pool loses nothing.
        if (block == nullptr) {
            returnNode(node);
            return std::unexpected(Error::OutOfMemory);
        }
        totalPageBytes_ += length;
    }
    node->largeMemory = large;
    node->compressed_ = {};
    node->page_ = Page::init(block, length, capacity);
    node->page_.size = size;
    // Each fresh or recycled page takes the next serial.
    node->serial = nextSerial_++;
    return node;
}

// Inserts node after anchor, or at the front when anchor is null, and updates first_ or last_ when
// the node lands at either end.
void PageList::linkAfter(PageNode* anchor, PageNode* node) {
    node->prev = anchor;
    node->next = anchor ? anchor->next : first_;
    if (node->next) {
        node->next->prev = node;
    } else {
        last_ = node;
    }
    if (anchor) {
        anchor->next = node;
    } else {
        first_ = node;
    }
}

void PageList::unlink(PageNode* node) {
    if (node->prev) {
        node->prev->next = node->next;
    } else {
        first_ = node->next;
    }
    if (node->next) {
        node->next->prev = node->prev;
    } else {
        last_ = node->prev;
    }
    node->prev = node->next = nullptr;
}

void PageList::setSpare(PageNode* node) {
    // At most one spare is kept, and only one with a standard block; any other node is destroyed.
    // Keeping a spare leaves totalPageBytes_ unchanged.
    if (spare_ != nullptr || node->largeMemory) {
        destroyNode(node);
        return;
    }
    dropCompressed(node);
    spare_ = node;
}

void PageList::destroyNode(PageNode* node, bool countBytes) {
    dropCompressed(node);
    if (countBytes) totalPageBytes_ -= blockBytes(node);
    if (node->largeMemory) {
        memory_.unmapBlock(node->page_.memory, node->page_.memoryLength);
    } else {
        returnBlock(node->page_.memory);
    }
    returnNode(node);
}

Pin* PageList::trackPin(const Pin& pin) {
    // Pins come from 16-slot chunks that never move, so a tracked pin's address stays usable until
    // it is untracked.
    if (freePins_.empty()) {
        void* chunk = memory_.allocate(kPinsPerChunk * sizeof(Pin));
        if (chunk == nullptr) return nullptr;
        pinChunks_.push_back(chunk);
        auto* pins = static_cast<Pin*>(chunk);
        for (std::size_t i = kPinsPerChunk; i-- > 0;) freePins_.push_back(pins + i);
    }
    Pin* tracked = freePins_.back();
    freePins_.pop_back();
    *tracked = pin;
    trackedPins_.push_back(tracked);
    return tracked;
}

void PageList::untrackPin(Pin* pin) {
    if (pin == nullptr || pin == viewportPin_) return;
    auto found = std::find(trackedPins_.begin(), trackedPins_.end(), pin);
    if (found == trackedPins_.end()) return;
    *found = trackedPins_.back();
    trackedPins_.pop_back();
    freePins_.push_back(pin);
}

// Walks back from the last page until the screen rows are covered. With 24 rows, a 10-row last
// page and a 40-row page before it, 14 rows remain at the second page, giving row 40 - 14 = 26.
// With fewer rows than the screen, the start is row 0 of the first page.
std::pair<PageNode*, std::uint16_t> PageList::activeAreaStart() const {
    std::uint64_t remaining = rows_;
    for (PageNode* node = last_; node != nullptr; node = node->prev) {
        const std::uint16_t rows = node->page_.size.rows;
        if (rows >= remaining) return {node, static_cast<std::uint16_t>(rows - remaining)};
        remaining -= rows;
    }
    return {first_, 0};
}

PageNode* PageList::activeAreaNode() const { return activeAreaStart().first; }

bool PageList::pinInActiveArea(const Pin& pin) const {
    const auto [node, y] = activeAreaStart();
    // On the start page, pins count from the start row on; pins on any later page are inside the
    // active area.
    if (pin.node == node) return pin.y >= y;
    for (PageNode* n = node->next; n != nullptr; n = n->next) {
        if (n == pin.node) return true;
    }
    return false;
}

std::expected<PageNode*, Error> PageList::grow() {
    noteModified();
    // The last page still has spare rows, so it grows by one row and null is returned because no
    // page was made.
    if (last_->page_.size.rows < last_->page_.capacity.rows) {
        last_->page_.takeRow();
        ++totalRows_;
        pruneToLineLimit();
        return nullptr;
    }
    const PageCapacity capacity = nextPageCapacity();
    const std::uint64_t layoutBytes = Page::layout(capacity).blockLength;
    // A page never takes less than one standard block, so the byte check counts at least that
    // much.
    const std::uint64_t newBytes = std::max<std::uint64_t>(layoutBytes, pageBytes_);

    if (first_ != last_ && totalPageBytes_ + newBytes > maxBytes()) {
        PageNode* oldest = first_;
        const std::uint64_t prunedRows = oldest->page_.size.rows;
        unlink(oldest);
        totalRows_ -= prunedRows;
        // The +1 is the row being added. If the rows left would still fall short of the screen,
        // the page goes back to the front and the list grows past the byte limit.
        if (totalRows_ + 1 < rows_) {
            // What is left would not hold the active area: keep the page.
            linkAfter(nullptr, oldest);
            totalRows_ += prunedRows;
        } else {
            // A viewport pinned by row offset moves up by the pruned rows, or falls back to the
            // top if its row went with the page.
            if (viewport_ == ViewportMode::Pin && viewportPinRowOffset_) {
                if (*viewportPinRowOffset_ < prunedRows) {
                    viewport_ = ViewportMode::Top;
                    viewportPinRowOffset_.reset();
                } else {
                    *viewportPinRowOffset_ -= prunedRows;
                }
            }
            for (Pin* pin : trackedPins_) {
                // Pins on the dropped page move to row 0 of the new first page and are flagged
                // garbage; the viewport pin's flag is then cleared.
                if (pin->node == oldest) *pin = Pin{first_, 0, 0, true};
            }
            viewportPin_->garbage = false;
            // A block of the same length is recycled. A different length, from a capacity that
            // grew or shrank, is freed and a new node is made below.
            if (blockBytes(oldest) == newBytes) {
                // Recycle the oldest block in place: at the limit, scrolling allocates nothing.
                dropCompressed(oldest);
                // The recycled page starts empty and then takes its single row.
                oldest->page_ = Page::initRecycled(oldest->page_.memory, static_cast<std::size_t>(newBytes), capacity);
                oldest->page_.size = {cols_, 0};
                oldest->page_.takeRow();
                oldest->serial = nextSerial_++;
                linkAfter(last_, oldest);
                ++totalRows_;
                pruneToLineLimit();
                return oldest;
            }
            destroyNode(oldest);
        }
    }

    auto node = createNode(capacity, {cols_, 1});
    if (!node) return std::unexpected(node.error());
    linkAfter(last_, *node);
    ++totalRows_;
    pruneToLineLimit();
    return *node;
}

void PageList::pruneToLineLimit() {
    // Scrollback is the rows past the screen height, and nothing happens while it stays within
    // maxLines().
    if (totalRows_ <= rows_ || totalRows_ - rows_ <= maxLines()) return;
    std::uint64_t pruned = 0;
    while (totalRows_ - rows_ > maxLines()) {
        // The page holding the start of the active area is never dropped, even if scrollback stays
        // over the limit.
        if (activeAreaNode() == first_) break;
        if (pruned == 0) noteModified();
        PageNode* oldest = first_;
        for (Pin* pin : trackedPins_) {
            // Pins on the dropped page move to row 0 of the page after it and are flagged garbage.
            if (pin->node == oldest) *pin = Pin{oldest->next, 0, 0, true};
        }
        unlink(oldest);
        totalRows_ -= oldest->page_.size.rows;
        pruned += oldest->page_.size.rows;
        destroyNode(oldest);
    }
    if (pruned == 0) return;
    viewportPin_->garbage = false;
    // A top viewport with no scrollback left becomes active. A pinned viewport becomes active once
    // its pin lies in the active area; otherwise its row offset moves as in grow.
    if (viewport_ == ViewportMode::Top && totalRows_ <= rows_) viewport_ = ViewportMode::Active;
    if (viewport_ == ViewportMode::Pin) {
        if (pinInActiveArea(*viewportPin_)) {
            viewport_ = ViewportMode::Active;
            viewportPinRowOffset_.reset();
        } else if (viewportPinRowOffset_) {
            if (*viewportPinRowOffset_ < pruned) {
                viewport_ = ViewportMode::Top;
                viewportPinRowOffset_.reset();
            } else {
                *viewportPinRowOffset_ -= pruned;
            }
        }
    }
}

std::expected<PageNode*, Error> PageList::increaseCapacity(PageNode* node, std::optional<CapacityDimension> dimension) {
    Page& old = node->page();
    PageCapacity capacity = old.capacity;
    if (dimension) {
        switch (*dimension) {
        case CapacityDimension::Styles: {
            auto doubled = grow16(capacity.styles, 16);
            if (!doubled) return std::unexpected(Error::OutOfSpace);
            std::uint16_t styles = *doubled;
            // Many live styles in a partly used page: size for the whole page at this density.
            if (old.styles.living() > 0 && old.size.rows > 0) {
                // For example, 40 live styles in 50 of 200 rows give 40 * 200 / 50 = 160, plus a
                // quarter makes 200. The estimate is capped at 32 times the current capacity and
                // at 0xFFFF, and is used only if it beats the doubled value and the layout still
                // fits its offsets.
                std::uint64_t estimate = std::uint64_t{old.styles.living()} * old.capacity.rows / old.size.rows;
                estimate += estimate / 4;
                estimate = std::min<std::uint64_t>({estimate, std::uint64_t{capacity.styles} * 32, 0xFFFF});
                PageCapacity estimated = capacity;
                estimated.styles = static_cast<std::uint16_t>(estimate);
                if (estimate > styles && Page::layout(estimated).fitsOffsets()) styles = estimated.styles;
            }
            capacity.styles = styles;
            break;
        }
        case CapacityDimension::GraphemeBytes: {
            auto doubled = grow32(capacity.grapheme_bytes, 1024);
            if (!doubled) return std::unexpected(Error::OutOfSpace);
            capacity.grapheme_bytes = *doubled;
            break;
        }
        case CapacityDimension::HyperlinkBytes: {
            auto doubled = grow16(capacity.hyperlink_bytes, 192);
            if (!doubled) return std::unexpected(Error::OutOfSpace);
            capacity.hyperlink_bytes = *doubled;
            break;
        }
        case CapacityDimension::StringBytes: {
            auto doubled = grow32(capacity.string_bytes, 2048);
            if (!doubled) return std::unexpected(Error::OutOfSpace);
            capacity.string_bytes = *doubled;
            break;
        }
        }
    }
    // This is reached with no dimension too, in which case the page is copied at its current
    // capacity.
    if (!Page::layout(capacity).fitsOffsets()) return std::unexpected(Error::OutOfSpace);
    kPageListLog.info("adjusting page capacity={}", capacity.format());

    // The replacement has the same size, so every row keeps its index and tracked pins need only
    // their node changed.
    auto created = createNode(capacity, old.size);
    if (!created) return std::unexpected(created.error());
    PageNode* replacement = *created;
    Page& page = replacement->page_;
    for (std::uint16_t y = 0; y < old.size.rows; ++y) {
        // The new page has at least the old page's room, so a failed copy here is treated as
        // fatal.
        if (auto cloned = page.cloneRowFrom(old, y, y, 0, old.size.cols); !cloned) {
            kPageListLog.error("increaseCapacity clone failed err={}", cloned.error());
            abortPageList("unexpected clone failure");
        }
    }
    page.dirty = old.dirty;
    for (Pin* pin : trackedPins_) {
        if (pin->node == node) pin->node = replacement;
    }
    // The replacement takes the old node's place in the list before the old node is unlinked and
    // destroyed.
    linkAfter(node->prev, replacement);
    unlink(node);
    destroyNode(node);
    noteModified();
    return replacement;
}

void PageList::cloneRowGrowing(PageNode*& node, std::uint16_t destinationRow, Page& source, std::uint16_t sourceRow) {
    // Retries until the row copies. The first failure grows by its error's dimension with rebuilt
    // false and every later one with rebuilt true, so a rehash error first rebuilds at the same
    // capacity and then grows.
    for (bool rebuilt = false;; rebuilt = true) {
        Page& page = node->page();
        auto cloned = page.cloneRowFrom(source, destinationRow, sourceRow, 0, page.size.cols);
        if (cloned) return;
        auto grown = increaseCapacity(node, capacityDimensionFor(cloned.error(), rebuilt));
        if (!grown) {
            abortPageList(grown.error() == Error::OutOfMemory ? "increaseCapacity system allocator OOM"
                                                            : "increaseCapacity OutOfSpace");
        }
        // node is updated through the reference, so the caller ends up holding the replacement
        // page.
        node = *grown;
    }
}

}  // namespace vessa
