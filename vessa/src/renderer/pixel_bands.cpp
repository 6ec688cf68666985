/*
 * Keeps a sorted list of disjoint half-open row bands, or a whole-frame flag that overrides them.
 * add finds its place by binary search and merges in one splice, so no two held bands overlap or
 * touch. Once whole, every later add is ignored until clear. coarsened works on a copy: it first
 * joins near neighbours, then the closest pairs until few enough remain.
 */
#include "renderer/pixel_bands.h"

#include <algorithm>
#include <limits>

namespace vessa {

PixelBands PixelBands::wholeFrame() {
    PixelBands bands;
    bands.whole_ = true;
    return bands;
}

PixelBands::Band PixelBands::span() const {
    if (whole_ || bands_.empty()) return {};
    return {bands_.front().top, bands_.back().bottom};
}

void PixelBands::add(std::int64_t top, std::int64_t bottom) {
    if (whole_ || top >= bottom) return;
    // The first band that ends at or after the new one's top; everything from it that starts at or before
    // the new one's bottom merges into one.
    auto first = std::lower_bound(bands_.begin(), bands_.end(), top,
                                  [](const Band& band, std::int64_t at) { return band.bottom < at; });
    auto last = first;
    while (last != bands_.end() && last->top <= bottom) {
        top = std::min(top, last->top);
        bottom = std::max(bottom, last->bottom);
        ++last;
    }
    // erase returns the position after the removed bands, which is where the merged band keeps the
    // list sorted.
    first = bands_.erase(first, last);
    bands_.insert(first, Band{top, bottom});
}

void PixelBands::add(const PixelBands& other) {
    if (other.whole_) {
        setWhole();
        return;
    }
    for (const Band& band : other.bands_) add(band.top, band.bottom);
}

void PixelBands::setWhole() {
    whole_ = true;
    bands_.clear();
}

void PixelBands::clear() {
    whole_ = false;
    bands_.clear();
}

PixelBands PixelBands::coarsened(std::int64_t gap, std::size_t count) const {
    PixelBands result = *this;
    if (whole_) return result;
    std::vector<Band>& bands = result.bands_;
    // Band i takes its neighbour's bottom; this relies on the bands being sorted and disjoint.
    const auto joinAt = [&bands](std::size_t i) {
        bands[i].bottom = bands[i + 1].bottom;
        bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    };
    for (std::size_t i = 0; i + 1 < bands.size();) {
        if (bands[i + 1].top - bands[i].bottom < gap) {
            // i does not advance, so the grown band is also compared with the band that now
            // follows it.
            joinAt(i);
        } else {
            ++i;
        }
    }
    // A count of 0 is treated as 1.
    count = std::max<std::size_t>(count, 1);
    while (bands.size() > count) {
        std::size_t closest = 0;
        std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i + 1 < bands.size(); ++i) {
            const std::int64_t between = bands[i + 1].top - bands[i].bottom;
            // The strict < picks the first of several equal gaps.
            if (between < smallest) {
                smallest = between;
                closest = i;
            }
        }
        joinAt(closest);
    }
    return result;
}

}  // namespace vessa
