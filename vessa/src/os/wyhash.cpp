/*
 * Computes wyhash over one byte span, or over several spans read as if joined, without copying
 * them. Pieces gives reads by position across the spans. hashPieces walks the input by length
 * class: overlapping short reads for up to 16 bytes, otherwise 48-byte rounds on three lanes, then
 * 16-byte steps, then the last 16 bytes. Pieces only points at the span array, which must live
 * until the hash returns.
 */
#include "os/wyhash.h"

#include <cstring>

namespace vessa {
namespace {

// Reads little-endian words out of a list of pieces as if they were one buffer.
class Pieces {
public:
    Pieces(const std::span<const std::byte>* pieces, std::size_t count) : pieces_(pieces), count_(count) {
        for (std::size_t i = 0; i < count; ++i) length_ += pieces[i].size();
    }
    std::size_t size() const { return length_; }

    std::uint8_t byte(std::size_t position) const {
        for (std::size_t i = 0; i < count_; ++i) {
            if (position < pieces_[i].size()) return static_cast<std::uint8_t>(pieces_[i][position]);
            position -= pieces_[i].size();
        }
        // Positions past the end read as zero.
        return 0;
    }

    // Reads `width` bytes from `position`. It uses one memcpy when they lie in one piece, and
    // otherwise reads a byte at a time across piece boundaries, putting the lowest position in the
    // lowest bits.
    std::uint64_t read(std::size_t position, std::size_t width) const {
        // Fast path: the word lies inside one piece.
        std::size_t offset = position;
        for (std::size_t i = 0; i < count_; ++i) {
            if (offset < pieces_[i].size()) {
                if (offset + width <= pieces_[i].size()) {
                    std::uint64_t value = 0;
                    std::memcpy(&value, pieces_[i].data() + offset, width);
                    return value;
                }
                break;
            }
            offset -= pieces_[i].size();
        }
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < width; ++k) value |= std::uint64_t{byte(position + k)} << (8 * k);
        return value;
    }

private:
    const std::span<const std::byte>* pieces_;
    std::size_t count_;
    std::size_t length_ = 0;
};

std::uint64_t hashPieces(const Pieces& in, std::uint64_t seed, const WyhashSecret& kSecret) {
    const std::size_t length = in.size();
    seed ^= wyhashMix(seed ^ kSecret[0], kSecret[1]);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (length <= 16) {
        if (length >= 4) {
            // shift is 0 for lengths 4 to 7, 4 for 8 to 15 and 8 for 16, so the four 4-byte reads
            // cover every byte. Length 12 reads offsets 0, 4, 8 and 4.
            const std::size_t shift = (length >> 3) << 2;
            a = (in.read(0, 4) << 32) | in.read(shift, 4);
            b = (in.read(length - 4, 4) << 32) | in.read(length - 4 - shift, 4);
        } else if (length > 0) {
            // One to three bytes: the first, middle and last, which for length 1 are all byte 0.
            a = (std::uint64_t{in.byte(0)} << 16) | (std::uint64_t{in.byte(length >> 1)} << 8) | in.byte(length - 1);
        }
    } else {
        std::size_t position = 0;
        std::size_t remaining = length;
        // The three lanes start from the same mixed seed and are folded together by xor once the
        // rounds end.
        if (remaining >= 48) {
            std::uint64_t see1 = seed;
            std::uint64_t see2 = seed;
            do {
                seed = wyhashMix(in.read(position, 8) ^ kSecret[1], in.read(position + 8, 8) ^ seed);
                see1 = wyhashMix(in.read(position + 16, 8) ^ kSecret[2], in.read(position + 24, 8) ^ see1);
                see2 = wyhashMix(in.read(position + 32, 8) ^ kSecret[3], in.read(position + 40, 8) ^ see2);
                position += 48;
                remaining -= 48;
            } while (remaining >= 48);
            seed ^= see1 ^ see2;
        }
        // The loop stops at more than 16, leaving 1 to 16 bytes, so the final 16-byte read may
        // reach back into bytes already consumed. Length 17 takes one step and then reads offsets
        // 1 and 9.
        while (remaining > 16) {
            seed = wyhashMix(in.read(position, 8) ^ kSecret[1], in.read(position + 8, 8) ^ seed);
            remaining -= 16;
            position += 16;
        }
        a = in.read(position + remaining - 16, 8);
        b = in.read(position + remaining - 8, 8);
    }
    a ^= kSecret[1];
    b ^= seed;
    const auto [low, high] = wyhashMultiply(a, b);
    // Apart from choosing the branch and the reads, the length enters the hash only in this final
    // mix.
    return wyhashMix(low ^ kSecret[0] ^ length, high ^ kSecret[1]);
}

}  // namespace

std::uint64_t wyhash(std::span<const std::byte> bytes, std::uint64_t seed, const WyhashSecret& secret) {
    return hashPieces(Pieces(&bytes, 1), seed, secret);
}

std::uint64_t wyhash(std::initializer_list<std::span<const std::byte>> pieces, std::uint64_t seed,
                     const WyhashSecret& secret) {
    return hashPieces(Pieces(pieces.begin(), pieces.size()), seed, secret);
}

}  // namespace vessa
