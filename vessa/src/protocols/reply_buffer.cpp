/*
 * Fills a fixed array and turns the first append that does not fit into a lasting overflow flag,
 * which status reports. After that, or after terminate, every append is ignored, so the NUL stays
 * last.
 */
#include "protocols/reply_buffer.h"

#include <algorithm>

#include <fmt/format.h>

namespace vessa {

void ReplyBuffer::append(std::string_view bytes) {
    if (overflowed_ || terminated_) return;
    // The subtraction cannot wrap because length_ never exceeds kCapacity.
    if (bytes.size() > kCapacity - length_) {
        overflowed_ = true;
        return;
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += bytes.size();
}

void ReplyBuffer::appendDecimal(std::uint64_t value) {
    const fmt::format_int text(value);
    append({text.data(), text.size()});
}

void ReplyBuffer::appendHex(std::uint64_t value) {
    std::array<char, 16> text;
    // Sixteen hex digits hold any 64-bit value, so the output is never cut.
    const auto end = fmt::format_to_n(text.data(), text.size(), "{:x}", value);
    append({text.data(), end.size});
}

std::expected<void, Error> ReplyBuffer::status() const {
    if (overflowed_) return std::unexpected(Error::NoSpaceLeft);
    return {};
}

bool ReplyBuffer::terminate() {
    // A full buffer leaves no slot for the NUL.
    if (overflowed_ || length_ == kCapacity) return false;
    // Because appends stop once terminated, a second call finds the NUL already in place.
    if (!terminated_) bytes_[length_] = '\0';
    terminated_ = true;
    return true;
}

}  // namespace vessa
