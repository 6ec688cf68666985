/*
 * Compresses and decompresses raw LZ4 blocks. lz4CompressBlock walks the input once and hashes the
 * four bytes at each position into the caller's table, where each entry keeps the two latest
 * positions for its bucket as 16-bit halves. A verified hit is widened backwards and forwards and
 * handed to Writer, which checks for room before emitting the sequence, and a literal-only
 * sequence holding whatever follows the last match closes the block. lz4DecompressBlock reads the
 * same token, literals, offset and match layout back, checks each length against both buffers and
 * requires the output to be filled exactly.
 */
#include "screen/lz4_block.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vessa {
namespace {

// Shortest match the format encodes; the stored match code is the real length minus this.
constexpr std::size_t kMinMatch = 4;
// No match starts in the last 12 bytes and the last 5 bytes are always literals.
constexpr std::size_t kMatchStartMargin = 12;
constexpr std::size_t kLastLiterals = 5;
// A table half holding this value marks an empty slot, so a position whose low 16 bits equal it is
// never stored.
constexpr std::uint32_t kEmptyHalf = 0xFFFF;

std::uint32_t read32(const std::byte* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

std::uint64_t read64(const std::byte* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// The 32-bit product shifted right by 20 keeps 12 bits, one index into the 4096-entry table.
std::uint32_t hashOf(std::uint32_t value) { return (value * 2654435761u) >> 20; }

// Extension bytes after a saturated nibble: 14 needs none, 15 needs one (0), 270 needs two (255,
// 0).
std::size_t extensionBytes(std::size_t length) { return length < 15 ? 0 : (length - 15) / 255 + 1; }

// Appends sequences to a fixed buffer; position_ never passes capacity_ because each sequence is
// sized in full before any byte of it is written.
class Writer {
public:
    Writer(std::byte* output, std::size_t capacity) : output_(output), capacity_(capacity) {}

    bool sequence(const std::byte* literals, std::size_t literalCount, std::size_t offset, std::size_t matchLength,
                  bool last) {
        // The closing sequence has no match, so its code is forced to zero instead of computing 0
        // - 4 in unsigned arithmetic.
        const std::size_t matchCode = last ? 0 : matchLength - kMinMatch;
        const std::size_t needed = 1 + extensionBytes(literalCount) + literalCount +
                                   (last ? 0 : 2 + extensionBytes(matchCode));
        // Nothing of this sequence has been written when this fails, and the compressor then gives
        // up with OutputTooSmall.
        if (capacity_ - position_ < needed) return false;
        std::byte& token = output_[position_++];
        // The literal count fills the high nibble, saturating at 15, with the rest in extension
        // bytes right after the token.
        token = std::byte(static_cast<std::uint8_t>((literalCount < 15 ? literalCount : 15) << 4));
        writeExtension(literalCount);
        if (literalCount > 0) std::memcpy(output_ + position_, literals, literalCount);
        position_ += literalCount;
        if (last) return true;
        // The match code joins the token's low nibble only now, after the literals; the offset
        // follows little-endian, then the match extension.
        token |= std::byte(static_cast<std::uint8_t>(matchCode < 15 ? matchCode : 15));
        output_[position_++] = std::byte(offset & 0xFF);
        output_[position_++] = std::byte(offset >> 8);
        writeExtension(matchCode);
        return true;
    }

    std::size_t size() const { return position_; }

private:
    // Writes length - 15 as a run of 255s and a final byte below 255, the count extensionBytes
    // predicts.
    void writeExtension(std::size_t length) {
        if (length < 15) return;
        length -= 15;
        while (length >= 255) {
            output_[position_++] = std::byte(255);
            length -= 255;
        }
        output_[position_++] = std::byte(static_cast<std::uint8_t>(length));
    }

    std::byte* output_;
    std::size_t capacity_;
    std::size_t position_ = 0;
};

}  // namespace

std::expected<std::size_t, Error> lz4CompressBlock(const std::byte* input, std::size_t inputLength,
                                                   std::byte* output, std::size_t outputCapacity,
                                                   std::uint32_t* table) {
    // Checked before any input byte is read.
    if (inputLength > kLz4MaxInput) return std::unexpected(Error::InputTooLarge);
    Writer writer(output, outputCapacity);
    std::size_t anchor = 0;
    // Inputs under 13 bytes skip the search and become one literal sequence, leaving the table
    // untouched.
    if (inputLength >= kMatchStartMargin + 1) {
        // Both halves of every entry start empty, whatever the scratch table held before.
        for (std::size_t i = 0; i < kLz4HashEntries; ++i) table[i] = 0xFFFF'FFFFu;
        const std::size_t matchStartLimit = inputLength - kMatchStartMargin;
        const std::size_t matchEndLimit = inputLength - kLastLiterals;
        auto insert = [&](std::size_t position) {
            if ((position & 0xFFFF) == kEmptyHalf) return;
            std::uint32_t& entry = table[hashOf(read32(input + position))];
            // The previous newest position moves to the high half and the older one drops out.
            entry = (entry << 16) | static_cast<std::uint32_t>(position & 0xFFFF);
        };
        // A stored 16-bit position names the latest position with those low bits at most
        // 65,535 bytes back.
        auto candidate = [&](std::size_t position, std::uint32_t half) -> std::optional<std::size_t> {
            if (half == kEmptyHalf) return std::nullopt;
            // Recovers the full position from low bits: at 70,000 (low bits 4,464) a stored 4,000
            // gives distance 464 and candidate 69,536. Distance 0 would mean 65,536 or more back,
            // beyond a two-byte offset.
            const std::size_t distance = (static_cast<std::uint32_t>(position) - half) & 0xFFFF;
            if (distance == 0 || distance > position) return std::nullopt;
            return position - distance;
        };

        std::size_t position = 0;
        std::size_t failures = 0;
        while (position < matchStartLimit) {
            const std::uint32_t current = read32(input + position);
            const std::uint32_t entry = table[hashOf(current)];
            std::optional<std::size_t> match;
            // A candidate may be a stale position that only shares the hash or low bits, so its
            // bytes are compared before it is used.
            if (auto newest = candidate(position, entry & 0xFFFF); newest && read32(input + *newest) == current) {
                match = newest;
            } else if (auto older = candidate(position, entry >> 16);
                       older && read32(input + *older) == current && input[*older + 4] == input[position + 4]) {
                // The older slot is taken only when a fifth byte also agrees.
                match = older;
            }
            // Inserted after the lookup so a position never matches itself.
            insert(position);
            if (!match) {
                // After 1023 misses in a row the step grows by one per 64 further misses, 2 at
                // 1087; skipped positions are never hashed.
                ++failures;
                // Skip faster through data that does not compress.
                position += failures > 1023 ? 1 + ((failures - 1023) >> 6) : 1;
                continue;
            }
            // Widens the match backwards over equal bytes, but not past anchor, where the pending
            // literals begin.
            std::size_t start = position;
            std::size_t from = *match;
            while (start > anchor && from > 0 && input[start - 1] == input[from - 1]) {
                --start;
                --from;
            }
            std::size_t end = position + kMinMatch;
            std::size_t source = *match + kMinMatch;
            // Eight bytes at a time while the word stays before matchStartLimit, then byte by byte
            // up to matchEndLimit, so the last five bytes always stay literals.
            while (end + 8 <= matchStartLimit && read64(input + end) == read64(input + source)) {
                end += 8;
                source += 8;
            }
            while (end < matchEndLimit && input[end] == input[source]) {
                ++end;
                ++source;
            }
            // The offset is at most 65,535 by the candidate rule, and the length at least
            // kMinMatch because end began at position + 4.
            if (!writer.sequence(input + anchor, start - anchor, start - from, end - start, false)) {
                return std::unexpected(Error::OutputTooSmall);
            }
            anchor = end;
            position = end;
            failures = 0;
            // Hashes a position inside the match, within the range the loop itself hashes, so
            // later data can refer back into it.
            if (end - 2 < matchStartLimit) insert(end - 2);
        }
    }
    // Empty input yields the single token byte 0x00.
    if (!writer.sequence(input + anchor, inputLength - anchor, 0, 0, true)) {
        return std::unexpected(Error::OutputTooSmall);
    }
    return writer.size();
}

std::expected<void, Error> lz4DecompressBlock(const std::byte* input, std::size_t inputLength, std::byte* output,
                                              std::size_t outputLength) {
    std::size_t in = 0;
    std::size_t out = 0;
    // Returns the nibble unless it is 15, then adds bytes until one below 255; nullopt if input
    // runs out first.
    auto readLength = [&](std::size_t base) -> std::optional<std::size_t> {
        std::size_t length = base;
        if (base != 15) return length;
        for (;;) {
            if (in >= inputLength) return std::nullopt;
            const auto byte = static_cast<std::uint8_t>(input[in++]);
            length += byte;
            if (byte != 255) return length;
        }
    };
    while (in < inputLength) {
        const auto token = static_cast<std::uint8_t>(input[in++]);
        auto literals = readLength(token >> 4);
        if (!literals) return std::unexpected(Error::TruncatedInput);
        // Compared against what remains rather than added to in or out, so a huge count cannot
        // wrap the sums.
        if (*literals > inputLength - in) return std::unexpected(Error::TruncatedInput);
        if (*literals > outputLength - out) return std::unexpected(Error::OutputTooSmall);
        if (*literals > 0) std::memcpy(output + out, input + in, *literals);
        in += *literals;
        out += *literals;
        // A block may also end right after a match; the loop condition stops it then.
        if (in == inputLength) break;  // the last sequence has literals only
        if (inputLength - in < 2) return std::unexpected(Error::TruncatedInput);
        const std::size_t offset = static_cast<std::size_t>(static_cast<std::uint8_t>(input[in])) |
                                   static_cast<std::size_t>(static_cast<std::uint8_t>(input[in + 1])) << 8;
        in += 2;
        auto matchLength = readLength(token & 15);
        if (!matchLength) return std::unexpected(Error::TruncatedInput);
        *matchLength += kMinMatch;
        // The offset must reach only bytes this call has already produced.
        if (offset == 0 || offset > out) return std::unexpected(Error::InvalidOffset);
        if (*matchLength > outputLength - out) return std::unexpected(Error::OutputTooSmall);
        std::byte* destination = output + out;
        const std::byte* source = destination - offset;
        // The ranges are disjoint here, so one memcpy suffices.
        if (offset >= *matchLength) {
            std::memcpy(destination, source, *matchLength);
        } else {
            // Overlapping: the output repeats with period offset. Each copy reads only bytes
            // already written, and the reach grows by whole periods as they appear.
            std::size_t done = 0;
            // With offset 2 and length 10, the copies are 2, 4 and 4 bytes, each read from the two
            // bytes before the match, as distance goes 2, 4, 8; n never exceeds distance, so
            // memcpy ranges never overlap.
            std::size_t distance = offset;
            while (done < *matchLength) {
                const std::size_t n = std::min(distance, *matchLength - done);
                std::memcpy(destination + done, destination + done - distance, n);
                done += n;
                distance = (done / offset + 1) * offset;
            }
        }
        out += *matchLength;
    }
    // Stopping short is an error too, so the block must describe the whole buffer.
    if (out != outputLength) return std::unexpected(Error::OutputSizeMismatch);
    return {};
}

}  // namespace vessa
