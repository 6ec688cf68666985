#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vessa {

// Rows of pixels of a frame: disjoint bands [top, bottom), top to bottom, or the whole frame. What a
// frame changed, and what a frame slot must draw again.
class PixelBands {
public:
    struct Band {
        std::int64_t top = 0;
        std::int64_t bottom = 0;
        bool operator==(const Band&) const = default;
    };

    static PixelBands wholeFrame();

    bool whole() const { return whole_; }
    bool empty() const { return !whole_ && bands_.empty(); }
    // Empty when whole: a whole frame has no bands of its own.
    std::span<const Band> bands() const { return bands_; }
    // The smallest band holding every band; {0, 0} when empty or whole.
    Band span() const;

    // Joins the band to those already held, merging those it overlaps or touches. Empty bands add nothing.
    void add(std::int64_t top, std::int64_t bottom);
    void add(const PixelBands& other);
    void setWhole();
    void clear();

    // Fewer, larger bands: neighbours less than `gap` rows apart are joined, then the closest neighbours
    // until at most `count` (at least 1) remain.
    PixelBands coarsened(std::int64_t gap, std::size_t count) const;

private:
    bool whole_ = false;
    std::vector<Band> bands_;
};

}  // namespace vessa
