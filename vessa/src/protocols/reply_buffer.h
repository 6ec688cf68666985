#pragma once
// Replies of the graphics and glyph protocols are built in one fixed buffer and dropped whole
// when they do not fit, so a reply is never sent cut short.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "os/errors.h"

namespace vessa {

class ReplyBuffer {
  public:
    static constexpr std::size_t kCapacity = 1024;

    void append(std::string_view bytes);
    void appendDecimal(std::uint64_t value);
    // Lower-case, without leading zeros.
    void appendHex(std::uint64_t value);

    // NoSpaceLeft once anything did not fit.
    std::expected<void, Error> status() const;
    // Adds the NUL that reply callbacks expect after the bytes; false when there is no room for it.
    bool terminate();
    // The reply without its NUL.
    std::string_view text() const { return {bytes_.data(), length_}; }

  private:
    std::array<char, kCapacity> bytes_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
    bool terminated_ = false;
};

}  // namespace vessa
