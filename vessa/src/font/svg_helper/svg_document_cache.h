#pragma once

// The documents the SVG glyph helper keeps parsed for the glyphs that come next, within a budget of the memory
// librsvg holds for them. A document's cost is measured, not guessed: what the heap grew by while it was
// parsed and each time it was drawn (librsvg keeps decoded images, for one), since its elements, paths and
// style rules each cost librsvg a different amount.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "font/grid/svg_glyph.h"

namespace vessa::font {

class SvgDocumentCache {
  public:
    // A document as the client named it: parsed, or the reason it was refused (so that its other glyphs are
    // refused at once).
    using Entry = std::variant<std::unique_ptr<SvgDocument>, std::string>;
    // The bytes of the heap in use now.
    using HeapInUse = std::function<std::size_t()>;

    SvgDocumentCache(std::size_t budget_bytes, HeapInUse heap_in_use = processHeapInUse);

    // The document held under the key, or null; it becomes the most recently used.
    Entry* find(std::uint64_t key);
    // The document screened and parsed from its bytes, held under the key in place of any other.
    Entry& add(std::uint64_t key, std::span<const std::uint8_t> bytes);
    // Once the request that found or added a document is answered and its reply freed: what the heap grew by
    // since is charged to that document, and documents are let go, least recently used first, until the
    // rest fit the budget. A document that alone exceeds it is let go at once, having been drawn.
    void settle();

    // The keys held, most recently used first.
    std::vector<std::uint64_t> keys() const;

    // The heap in use as the C library's allocator counts it, for every thread.
    static std::size_t processHeapInUse();

  private:
    struct Held {
        std::uint64_t key = 0;
        Entry entry;
        std::size_t cost = 0;
    };
    std::size_t budget_;
    HeapInUse heap_in_use_;
    std::list<Held> held_;
    std::size_t held_bytes_ = 0;
    // Whether a request found or added a document since the last settle, which is then the front one, and
    // the heap in use when it began.
    bool answering_ = false;
    std::size_t heap_at_start_ = 0;
};

}  // namespace vessa::font
