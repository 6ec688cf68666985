#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "os/errors.h"
#include "screen/page_memory.h"

namespace vessa {

// One bit per column: columns below 512 inline, the rest in a heap array sized for the width.
class Tabstops {
  public:
    static constexpr std::size_t kInlineColumns = 512;
    static constexpr std::size_t kDefaultInterval = 8;

    // Columns with the default stops (every 8 columns, none at 0 or at the last column); the
    // part beyond the inline columns comes from memory.
    static std::expected<Tabstops, Error> init(std::size_t cols, PageMemory& memory = PageMemory::system());

    std::size_t cols() const { return cols_; }
    std::size_t dynamicBytes() const { return dynamicLength_; }
    bool get(std::size_t col) const;
    void set(std::size_t col);
    void unset(std::size_t col);
    void clearAll();
    void setDefaults();

  private:
    std::uint8_t* byteOf(std::size_t col);
    const std::uint8_t* byteOf(std::size_t col) const { return const_cast<Tabstops*>(this)->byteOf(col); }

    std::size_t cols_ = 0;
    struct Release {
        PageMemory* memory;
        std::size_t length;
        void operator()(std::uint8_t* bytes) const { memory->deallocate(bytes, length); }
    };
    std::unique_ptr<std::uint8_t[], Release> dynamic_;
    std::size_t dynamicLength_ = 0;
    std::array<std::uint8_t, kInlineColumns / 8> inline_{};
};

}  // namespace vessa
