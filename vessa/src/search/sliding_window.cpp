/*
 * Implements the folding search window: appendPage turns each page into plain text plus one
 * cell-map entry per byte and appends both (reversed for a reversed window) behind a moving head_.
 * next scans from offset_ and either turns a hit into a MatchHighlight or drops pages that can no
 * longer hold a match's start. highlight maps a window position back to pages and cells; offset_
 * counts from head_, so dropping pages must lower it, while compacting text_ need not.
 */
#include "search/sliding_window.h"

#include <algorithm>
#include <new>

namespace vessa {

bool equalFoldingAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

// Folding once here lets find compare folded text bytes straight against the needle; reversing it
// matches the backwards text of a reversed window.
SlidingWindow::SlidingWindow(std::string_view needle, bool reverse) : needle_(needle), reverse_(reverse) {
    for (char& c : needle_) c = foldAscii(c);
    if (reverse_) std::reverse(needle_.begin(), needle_.end());
}

std::expected<SlidingWindow::Appended, Error> SlidingWindow::appendPage(PageNode* node, const Page& page,
                                                                        bool wrapped) {
    try {
        std::string text;
        PinMap map;
        PageFormatter formatter;
        formatter.page = &page;
        formatter.options.format = FormatterFormat::Plain;
        formatter.options.joinWrappedRows = true;
        formatter.options.trimSpaces = true;
        formatter.pinMap = &map;
        formatter.format(text);
        // A hard line end becomes '\n' so no match joins separate lines; it reuses the previous
        // byte's cell (or a default one on an empty page) to keep one entry per byte.
        if (!wrapped) {
            text.push_back('\n');
            map.entries.push_back(map.entries.empty() ? PinMap::Entry{} : map.entries.back());
        }
        // Text and map are reversed together, so byte i still maps to entry i.
        if (reverse_) {
            std::reverse(text.begin(), text.end());
            std::reverse(map.entries.begin(), map.entries.end());
        }
        compact();
        text_ += text;
        pages_.push_back(PageEntry{node, node ? node->serial : 0, std::move(map.entries), page.size.rows});
        // highlight emits at most one chunk per held page, so this reservation, made inside the
        // try, keeps its push_back from reallocating.
        if (match_.chunks.capacity() < pages_.size()) match_.chunks.reserve(pages_.size() * 2);
        return Appended{text.size(), wrapped};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

void SlidingWindow::clear() {
    text_.clear();
    head_ = 0;
    pages_.clear();
    offset_ = 0;
}

void SlidingWindow::compact() {
    // Erasing only once over 4096 dropped bytes make up more than half of text_ keeps the cost
    // amortised: head_ 5000 of 8000 erases, 5000 of 12000 waits.
    if (head_ > 4096 && head_ * 2 > text_.size()) {
        text_.erase(0, head_);
        head_ = 0;
    }
}

void SlidingWindow::dropFront() {
    head_ += pages_.front().entries.size();
    pages_.pop_front();
}

std::optional<std::size_t> SlidingWindow::find(std::size_t from) const {
    const std::size_t n = needle_.size();
    const std::string_view text = std::string_view(text_).substr(head_);
    if (text.size() < n) return std::nullopt;
    // Needs a non-empty needle, which next checks; needle_ is already folded, so comparing raw
    // bytes with its first byte and that byte's uppercase form skips most positions cheaply.
    const char first = needle_.front();
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
    for (std::size_t i = from; i + n <= text.size(); ++i) {
        if (text[i] != first && text[i] != firstUpper) continue;
        std::size_t j = 1;
        while (j < n && foldAscii(text[i + j]) == needle_[j]) ++j;
        if (j == n) return i;
    }
    return std::nullopt;
}

const MatchHighlight* SlidingWindow::next() {
    const std::size_t n = needle_.size();
    if (n == 0 || textLength() < n) return nullptr;
    if (auto hit = find(offset_)) return highlight(*hit);
    // A one-byte needle has no partial match to carry into the next page, so the whole window is
    // emptied.
    if (n == 1) {
        clear();
        return nullptr;
    }
    // Keep only the pages holding the last n - 1 bytes: a match can still end in the next page.
    while (pages_.size() > 1 && textLength() - pages_.front().entries.size() >= n - 1) dropFront();
    // offset_ is recomputed rather than adjusted for dropped pages: with pages of 40 and 10 bytes
    // and n = 6, 50 − 40 = 10 ≥ 5 drops the first, leaving offset_ 10 − 5 = 5.
    const std::size_t left = textLength();
    offset_ = left >= n - 1 ? left - (n - 1) : 0;
    return nullptr;
}

const MatchHighlight* SlidingWindow::highlight(std::size_t position) {
    const std::size_t n = needle_.size();
    // Page index and byte within that page of a window position.
    auto locate = [this](std::size_t at) {
        std::size_t index = 0;
        while (at >= pages_[index].entries.size()) {
            at -= pages_[index].entries.size();
            ++index;
        }
        return std::pair{index, at};
    };
    const auto [startPage, startByte] = locate(position);
    const auto [endPage, endByte] = locate(position + n - 1);
    // In screen order: a reversed window holds the screen's later text first.
    std::size_t firstPage = startPage, lastPage = endPage;
    PinMap::Entry first = pages_[startPage].entries[startByte];
    PinMap::Entry last = pages_[endPage].entries[endByte];
    if (reverse_) {
        std::swap(firstPage, lastPage);
        std::swap(first, last);
    }
    match_.chunks.clear();
    // Reversed, firstPage is the higher window index, the older and upper page, so the chunks walk
    // down the indices.
    const std::size_t count = (reverse_ ? firstPage - lastPage : lastPage - firstPage) + 1;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t index = reverse_ ? firstPage - k : firstPage + k;
        const PageEntry& page = pages_[index];
        MatchHighlight::Chunk chunk{page.node, page.serial, 0, page.rows};
        if (k == 0) chunk.start = static_cast<std::uint16_t>(first.y);
        if (k + 1 == count) chunk.end = static_cast<std::uint16_t>(last.y + 1);
        match_.chunks.push_back(chunk);
    }
    match_.firstX = first.x;
    match_.lastX = last.x;

    // Restarting one byte past the start allows overlapping matches; pages before the start page
    // are dropped and their bytes taken off offset_.
    offset_ = position + 1;
    for (std::size_t k = 0; k < startPage; ++k) {
        offset_ -= pages_.front().entries.size();
        dropFront();
    }
    return &match_;
}

}  // namespace vessa
