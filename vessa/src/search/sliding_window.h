#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "screen/page.h"
#include "screen/page_list.h"
#include "screen/screen_formatter.h"

namespace vessa {

// A match in screen terms: one chunk per page it touches, in screen order.
struct MatchHighlight {
    struct Chunk {
        PageNode* node = nullptr;
        std::uint64_t serial = 0;
        std::uint16_t start = 0;  // first row
        std::uint16_t end = 0;    // exclusive
        bool operator==(const Chunk&) const = default;
    };
    std::vector<Chunk> chunks;
    std::uint16_t firstX = 0;
    std::uint16_t lastX = 0;
    bool operator==(const MatchHighlight&) const = default;
};

// The texts of consecutive pages with, per byte, the cell it came from, searched for one needle
// with ASCII letters folded. Matches may span page boundaries and overlap. A reversed window holds
// every page's text backwards and takes pages newest first, which lets the scrollback be searched
// from the active area upwards; the needle is reversed to match.
class SlidingWindow {
public:
    SlidingWindow(std::string_view needle, bool reverse);

    struct Appended {
        std::size_t bytes = 0;
        bool wrapped = false;
    };
    // Adds a page's text after (or, reversed, logically above) the pages already held. `wrapped`
    // says the page's last row continues on the next page: then no line end is added.
    std::expected<Appended, Error> appendPage(PageNode* node, const Page& page, bool wrapped);

    // The next match at or after the search offset; valid until the next call.
    const MatchHighlight* next();

    void clear();

    std::size_t pageCount() const { return pages_.size(); }
    std::size_t textLength() const { return text_.size() - head_; }
    bool reverse() const { return reverse_; }
    const std::string& needle() const { return needle_; }

private:
    struct PageEntry {
        PageNode* node = nullptr;
        std::uint64_t serial = 0;
        std::vector<PinMap::Entry> entries;  // one per byte of the page's text
        std::uint16_t rows = 0;
    };

    std::optional<std::size_t> find(std::size_t from) const;
    void dropFront();
    void compact();
    const MatchHighlight* highlight(std::size_t position);

    // Text of the held pages starting at head_ (bytes before it belong to dropped pages).
    std::string text_;
    std::size_t head_ = 0;
    std::deque<PageEntry> pages_;
    std::string needle_;
    std::uint64_t offset_ = 0;  // from the oldest held byte
    bool reverse_ = false;
    MatchHighlight match_;
};

// ASCII-only case folding, the comparison every search uses.
inline char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool equalFoldingAscii(std::string_view a, std::string_view b);

}  // namespace vessa
