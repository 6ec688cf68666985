/*
 * Implements the owning holders that let io messages carry heap bytes and configuration records,
 * and builds write messages. OwnedBytes and OwnedConfig keep a pointer together with its release
 * function. A move hands both over and clears the source, so at most one holder releases; reset
 * releases and clears. ioWriteMessage chooses the inline WriteSmall form for up to 38 bytes and an
 * owned heap copy beyond that.
 */
#include "io/io_message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vessa {

namespace {
// Matches the Release signature; delete[] needs no length.
void releaseHeapBytes(std::byte* data, std::size_t) {
    delete[] data;
}
}  // namespace

std::expected<OwnedBytes, Error> OwnedBytes::copy(std::span<const std::byte> bytes) {
    // An empty input gives an empty holder: nothing is allocated, and reset will release nothing.
    if (bytes.empty()) return OwnedBytes{};
    auto* data = new (std::nothrow) std::byte[bytes.size()];
    if (data == nullptr) return std::unexpected(Error::OutOfMemory);
    std::memcpy(data, bytes.data(), bytes.size());
    return OwnedBytes(data, bytes.size(), releaseHeapBytes);
}

std::expected<OwnedBytes, Error> OwnedBytes::copy(std::string_view text) {
    return copy(std::as_bytes(std::span(text.data(), text.size())));
}

OwnedBytes& OwnedBytes::operator=(OwnedBytes&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
        release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
}

void OwnedBytes::reset() {
    // A zero length or a missing release function skips the release, which keeps empty buffers
    // from ever being given back.
    if (length_ != 0 && release_ != nullptr) release_(data_, length_);
    data_ = nullptr;
    length_ = 0;
    release_ = nullptr;
}

OwnedConfig& OwnedConfig::operator=(OwnedConfig&& other) noexcept {
    if (this != &other) {
        reset();
        config_ = std::exchange(other.config_, nullptr);
        release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
}

// The release function is cleared first, so a later reset or the destructor never frees what the
// caller now owns.
IoDerivedConfig* OwnedConfig::take() {
    release_ = nullptr;
    return std::exchange(config_, nullptr);
}

void OwnedConfig::reset() {
    if (config_ != nullptr && release_ != nullptr) release_(config_);
    config_ = nullptr;
    release_ = nullptr;
}

std::span<const std::byte> io_message::WriteSmall::bytes() const {
    // The low 6 bits allow up to 63, then the cap of 38 applies: a len of 40 reads as 38 bytes.
    return std::span(data).first(std::min<std::size_t>(len & 0x3F, kCapacity));
}

std::expected<IoMessage, Error> ioWriteMessage(std::span<const std::byte> bytes) {
    // 38 bytes still go inline; 39 need a heap copy.
    if (bytes.size() <= io_message::WriteSmall::kCapacity) {
        io_message::WriteSmall small;
        std::copy(bytes.begin(), bytes.end(), small.data.begin());
        small.len = static_cast<std::uint8_t>(bytes.size());
        return IoMessage(small);
    }
    auto owned = OwnedBytes::copy(bytes);
    if (!owned) return std::unexpected(owned.error());
    return IoMessage(io_message::WriteAlloc{std::move(*owned)});
}

std::expected<IoMessage, Error> ioWriteMessage(std::string_view bytes) {
    return ioWriteMessage(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace vessa
