// Idle page compression: the page list's compression pass and the restore on first access.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/log.h"
#include "screen/lz4_block.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

constexpr LogScope kPageCompressionLog{"page_list"};
constexpr LogScope kMemoryLog{"terminal_mem"};

// Compression is kept only when it saves at least this much.
constexpr std::size_t kMinimumSaving = 33;
// Nodes looked at per compressStep call. Nodes already compressed count toward it; viewport nodes
// do not.
constexpr int kNodesPerStep = 8;

}  // namespace

Page& PageNode::restoreCompressed() {
    // The block was released lazily when it was compressed, so it is marked for reuse before being
    // decoded into.
    madviseReusePageMemory(page_.memory, page_.memoryLength);
    if (auto decoded = lz4DecompressBlock(compressed_.bytes, compressed_.length, page_.memory, page_.memoryLength);
        !decoded) {
        kPageCompressionLog.error("failed to restore compressed page err={}", decoded.error());
        abortPageList("failed to restore compressed terminal page");
    }
    compressed_.allocator->deallocate(compressed_.bytes, compressed_.length);
    compressed_ = {};
    return page_;
}

Page& PageNode::pageDiscardingCompressed() {
    // The page memory is made reusable, but nothing is decoded into it, so the cells it held are
    // not restored.
    if (compressed()) {
        madviseReusePageMemory(page_.memory, page_.memoryLength);
        compressed_.allocator->deallocate(compressed_.bytes, compressed_.length);
        compressed_ = {};
    }
    return page_;
}

// Leaves the node compressed: the page is decoded into a new block from `memory`, and a copy of
// the Page pointing at that block is returned. freeReadablePage gives it back, unmapping only such
// a decoded copy.
std::expected<Page, Error> PageNode::readablePage(PageMemory& memory) const {
    if (!compressed()) return page_;
    std::byte* block = memory.mapBlock(page_.memoryLength);
    if (block == nullptr) return std::unexpected(Error::OutOfMemory);
    if (auto decoded = lz4DecompressBlock(compressed_.bytes, compressed_.length, block, page_.memoryLength);
        !decoded) {
        memory.unmapBlock(block, page_.memoryLength);
        kPageCompressionLog.error("failed to clone compressed page err={}", decoded.error());
        abortPageList("failed to clone compressed terminal page");
    }
    Page copy = page_;
    copy.memory = block;
    return copy;
}

void PageNode::freeReadablePage(PageMemory& memory, const Page& readable) const {
    if (readable.memory != page_.memory) memory.unmapBlock(readable.memory, readable.memoryLength);
}

void PageList::dropCompressed(PageNode* node) { node->pageDiscardingCompressed(); }

bool PageList::compressNode(PageNode* node) {
    if (node->compressed()) return false;
    Page& page = node->page_;
    const std::size_t length = page.memoryLength;
    // The length must exceed kMinimumSaving, or the output bound below would wrap around.
    if (length <= kMinimumSaving || length > kLz4MaxInput) return false;

    // Output is capped at length − 33, so compression succeeds only if it saves at least 33 bytes.
    // A pool block serves as scratch when that bound fits in it: a 409600-byte page with
    // 409600-byte pool blocks needs 409567 bytes and takes one.
    const bool pooledScratch = length - kMinimumSaving <= pageBytes_;
    std::byte* scratch = pooledScratch ? takeBlock() : memory_.mapBlock(length);
    if (scratch == nullptr) return false;
    auto giveBack = [&] {
        if (pooledScratch) {
            returnBlock(scratch);
        } else {
            memory_.unmapBlock(scratch, length);
        }
    };

    std::uint32_t table[kLz4HashEntries];
    auto compressedLength = lz4CompressBlock(page.memory, length, scratch, length - kMinimumSaving, table);
    if (!compressedLength) {
        giveBack();
        return false;
    }
    auto* bytes = static_cast<std::byte*>(memory_.allocate(*compressedLength));
    if (bytes == nullptr) {
        giveBack();
        return false;
    }
    std::memcpy(bytes, scratch, *compressedLength);
    giveBack();

    // Only the compressed bytes stay resident: a lazily freed block still counts until memory runs short.
    if (!releaseIdlePageMemory(page.memory, length)) {
        kMemoryLog.warning("madvise(FREE_REUSABLE) failed err={}", errorFromErrno(errno));
        memory_.deallocate(bytes, *compressedLength);
        return false;
    }
    node->compressed_ = {bytes, *compressedLength, &memory_};
    return true;
}

int PageList::compressStep() {
    PageNode* const active = activeAreaNode();

    // The rows on screen stay uncompressed: the first and last row of the viewport.
    std::pair<PageNode*, std::uint16_t> viewportStart;
    switch (viewport_) {
    case ViewportMode::Active: viewportStart = activeAreaStart(); break;
    case ViewportMode::Top: viewportStart = {first_, 0}; break;
    case ViewportMode::Pin: viewportStart = {viewportPin_->node, viewportPin_->y}; break;
    }
    PageNode* viewportFirst = viewportStart.first;
    PageNode* viewportLast = viewportFirst;
    {
        // Walks from the viewport's first row down rows_ − 1 rows. Starting at row 200 of a
        // 215-row node with 24 rows, 200 + 23 ≥ 215, so 15 rows are used up, 8 remain, and the
        // last row falls in the next node.
        std::uint64_t below = rows_ > 0 ? rows_ - 1u : 0u;
        std::uint64_t y = viewportStart.second;
        while (viewportLast != nullptr && y + below >= viewportLast->page_.size.rows && viewportLast->next != nullptr) {
            below -= viewportLast->page_.size.rows - y;
            y = 0;
            viewportLast = viewportLast->next;
        }
    }
    auto onScreen = [&](const PageNode* node) { return node == viewportFirst || node == viewportLast; };

    PageNode* node = first_;
    // Resumes after the node the previous step stopped at, found by serial. Viewport nodes are
    // skipped, since the loop below never records them. The search ends at the first serial at or
    // above the limit the previous step set.
    if (compressLastSerial_) {
        bool found = false;
        for (PageNode* n = first_; n != nullptr && n != active; n = n->next) {
            if (n->serial >= compressSerialLimit_) break;
            if (onScreen(n)) continue;
            if (n->serial == *compressLastSerial_) {
                node = n->next;
                found = true;
                break;
            }
        }
        if (!found) {
            // The node we stopped at is gone (pruned, erased or replaced): start over.
            compressLastSerial_.reset();
            node = first_;
        }
    }
    compressSerialLimit_ = nextSerial_;

    int examined = 0;
    while (node != nullptr && node != active && examined < kNodesPerStep) {
        if (onScreen(node)) {
            node = node->next;
            continue;
        }
        ++examined;
        compressLastSerial_ = node->serial;
        if (!node->compressed()) {
            if (compressNode(node)) compressPassFlags_ |= 1;
            // One compression attempt per step, whether it is kept or not. The cursor already
            // names this node, so the next step moves past it.
            return 1;
        }
        node = node->next;
    }
    if (node != nullptr && node != active) return 1;

    compressLastSerial_.reset();
    compressSerialLimit_ = 0;
    // Bit 1 marks a node compressed during the pass. A pass ending with the flags other than
    // exactly 2 starts another pass and returns 1. The step returns 2 only when a whole pass
    // compressed nothing since the previous pass ended.
    if (compressPassFlags_ != 2) {
        compressPassFlags_ = 2;
        return 1;
    }
    compressPassFlags_ = 0;
    return 2;
}

}  // namespace vessa
