/*
 * Keeps one bit per column for tab stops. The first 512 columns sit in a fixed inline array and
 * any further columns sit in a zeroed block from PageMemory, which the Release deleter returns
 * when the object goes away. get, set and unset all go through byteOf, so a column past the block
 * reads as no stop and writes to it are dropped.
 */
#include "terminal/tabstops.h"

#include <algorithm>

namespace vessa {

std::expected<Tabstops, Error> Tabstops::init(std::size_t cols, PageMemory& memory) {
    Tabstops stops;
    stops.cols_ = cols;
    if (cols > kInlineColumns) {
        // Bytes for the columns past the inline ones, rounded up: 520 columns needs 1 byte and 521
        // columns needs 2.
        stops.dynamicLength_ = ((cols - (kInlineColumns + 1)) >> 3) + 1;
        auto* bytes = static_cast<std::uint8_t*>(memory.allocate(stops.dynamicLength_));
        if (!bytes) return std::unexpected(Error::OutOfMemory);
        std::fill_n(bytes, stops.dynamicLength_, std::uint8_t{0});
        stops.dynamic_ = std::unique_ptr<std::uint8_t[], Release>(bytes, Release{&memory, stops.dynamicLength_});
    }
    stops.setDefaults();
    return stops;
}

std::uint8_t* Tabstops::byteOf(std::size_t col) {
    if (col < kInlineColumns) return &inline_[col / 8];
    const std::size_t index = col / 8 - kInlineColumns / 8;
    return index < dynamicLength_ ? &dynamic_[index] : nullptr;
}

bool Tabstops::get(std::size_t col) const {
    const std::uint8_t* byte = byteOf(col);
    // Column 9 is bit 1 of byte 1, since the low three bits pick the bit within the byte.
    return byte != nullptr && (*byte & (1u << (col & 7))) != 0;
}

void Tabstops::set(std::size_t col) {
    if (std::uint8_t* byte = byteOf(col)) *byte = static_cast<std::uint8_t>(*byte | (1u << (col & 7)));
}

void Tabstops::unset(std::size_t col) {
    if (std::uint8_t* byte = byteOf(col)) *byte = static_cast<std::uint8_t>(*byte & ~(1u << (col & 7)));
}

void Tabstops::clearAll() {
    inline_.fill(0);
    if (dynamic_) std::fill_n(dynamic_.get(), dynamicLength_, std::uint8_t{0});
}

void Tabstops::setDefaults() {
    clearAll();
    // With 20 columns this sets stops at 8 and 16. The col + 1 < cols_ test keeps a stop off the
    // last column.
    for (std::size_t col = kDefaultInterval; col + 1 < cols_; col += kDefaultInterval) set(col);
}

}  // namespace vessa
