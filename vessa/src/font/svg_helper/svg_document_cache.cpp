#include "font/svg_helper/svg_document_cache.h"

#include <malloc.h>

#include <algorithm>

#include "font/svg_helper/svg_document_filter.h"

namespace vessa::font {
namespace {

// What a document counts for at least, its reason or its handle and its place in the list: a document whose
// parsing the heap hardly shows still takes room, so the budget bounds how many are held.
constexpr std::size_t kLeastCost = 1024;

SvgDocumentCache::Entry parse(std::span<const std::uint8_t> bytes) {
    auto screened = screenSvgDocument(bytes);
    if (!screened) return screened.error();
    auto parsed = SvgDocument::parse(*screened);
    if (!parsed) return parsed.error();
    return std::make_unique<SvgDocument>(std::move(*parsed));
}

}  // namespace

SvgDocumentCache::SvgDocumentCache(std::size_t budget_bytes, HeapInUse heap_in_use)
    : budget_(budget_bytes), heap_in_use_(std::move(heap_in_use)) {}

SvgDocumentCache::Entry* SvgDocumentCache::find(std::uint64_t key) {
    const auto found = std::ranges::find(held_, key, &Held::key);
    if (found == held_.end()) return nullptr;
    held_.splice(held_.begin(), held_, found);
    answering_ = true;
    heap_at_start_ = heap_in_use_();
    return &held_.front().entry;
}

SvgDocumentCache::Entry& SvgDocumentCache::add(std::uint64_t key, std::span<const std::uint8_t> bytes) {
    if (const auto found = std::ranges::find(held_, key, &Held::key); found != held_.end()) {
        held_bytes_ -= found->cost;
        held_.erase(found);
    }
    // Measured once the document it replaces is gone, so that only this one's parsing counts.
    answering_ = true;
    heap_at_start_ = heap_in_use_();
    held_.push_front({.key = key, .entry = parse(bytes), .cost = 0});
    return held_.front().entry;
}

void SvgDocumentCache::settle() {
    if (!answering_) return;
    answering_ = false;
    Held& latest = held_.front();
    const std::size_t now = heap_in_use_();
    // Only growth counts: what the heap gave back may have been anyone's.
    const std::size_t grown = now > heap_at_start_ ? now - heap_at_start_ : 0;
    const std::size_t cost = std::max(latest.cost + grown, kLeastCost);
    held_bytes_ += cost - latest.cost;
    latest.cost = cost;
    if (latest.cost > budget_) {
        held_bytes_ -= latest.cost;
        held_.pop_front();
    }
    while (held_bytes_ > budget_) {
        held_bytes_ -= held_.back().cost;
        held_.pop_back();
    }
}

std::vector<std::uint64_t> SvgDocumentCache::keys() const {
    std::vector<std::uint64_t> keys;
    for (const Held& held : held_) keys.push_back(held.key);
    return keys;
}

std::size_t SvgDocumentCache::processHeapInUse() {
    const struct mallinfo2 heap = ::mallinfo2();
    // Chunks in the arenas and those mapped on their own (large ones, as librsvg's big buffers are).
    return heap.uordblks + heap.hblkhd;
}

}  // namespace vessa::font
