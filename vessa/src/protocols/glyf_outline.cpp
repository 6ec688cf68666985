/*
 * Decodes the bytes of one simple glyph in order: the contour count, the end point of each
 * contour, an instruction length that must be 0, flags with run-length repeats, then all x deltas
 * followed by all y deltas, which are summed into absolute coordinates. BigEndianReader
 * bounds-checks each read and returns MalformedPayload when bytes run out. Flags for up to
 * kStackFlags points are kept in a stack array, and larger outlines use the heap. Any bad_alloc
 * becomes OutOfMemory through the function-try-block.
 */
#include "protocols/glyf_outline.h"

#include <array>
#include <limits>
#include <new>
#include <vector>

namespace vessa {

namespace {

// Flag bits of a point.
constexpr std::uint8_t kOnCurve = 0x01;
constexpr std::uint8_t kXShort = 0x02;
constexpr std::uint8_t kYShort = 0x04;
constexpr std::uint8_t kRepeat = 0x08;
constexpr std::uint8_t kXSameOrPositive = 0x10;
constexpr std::uint8_t kYSameOrPositive = 0x20;

// Flags of outlines up to this many points live on the stack.
constexpr std::size_t kStackFlags = 4096;

class BigEndianReader {
  public:
    explicit BigEndianReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // skip has no bounds check, so callers skip only bytes already known to exist.
    std::size_t remaining() const { return bytes_.size() - position_; }
    std::expected<std::uint8_t, Error> u8() {
        if (remaining() < 1) return std::unexpected(Error::MalformedPayload);
        return bytes_[position_++];
    }
    std::expected<std::uint16_t, Error> u16() {
        if (remaining() < 2) return std::unexpected(Error::MalformedPayload);
        // The first byte is the high one; for example, 0x15 0x55 reads as 5461.
        const auto value = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
        position_ += 2;
        return value;
    }
    void skip(std::size_t count) { position_ += count; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// One coordinate axis: deltas summed into the points.
std::expected<void, Error> readCoordinates(BigEndianReader& reader, std::span<const std::uint8_t> flags,
                                           std::vector<GlyphPoint>& points, std::uint8_t shortBit,
                                           std::uint8_t sameOrPositiveBit, bool xAxis) {
    // Sums in 64 bits so that the int32 range can be checked before narrowing.
    std::int64_t value = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const std::uint8_t flag = flags[i];
        std::int64_t delta = 0;
        // With the short bit set, one byte gives the magnitude and the other bit gives the sign.
        // With both bits clear, a signed word follows. With only the same bit set, the delta is 0
        // and no byte is read.
        if (flag & shortBit) {
            const auto byte = reader.u8();
            if (!byte) return std::unexpected(byte.error());
            delta = (flag & sameOrPositiveBit) ? *byte : -static_cast<std::int64_t>(*byte);
        } else if (!(flag & sameOrPositiveBit)) {
            const auto word = reader.u16();
            if (!word) return std::unexpected(word.error());
            // The word is reinterpreted as signed; for example, 0xFED4 gives -300.
            delta = static_cast<std::int16_t>(*word);
        }
        value += delta;
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(Error::MalformedPayload);
        (xAxis ? points[i].x : points[i].y) = static_cast<std::int32_t>(value);
    }
    return {};
}

}  // namespace

std::expected<GlyphOutline, Error> readGlyfOutline(std::span<const std::uint8_t> bytes) try {
    BigEndianReader reader(bytes);
    // These 10 bytes cover the unchecked contour read and the skip of the bounding box below.
    if (bytes.size() < 10) return std::unexpected(Error::MalformedPayload);
    const auto contours = static_cast<std::int16_t>(*reader.u16());
    if (contours < 0) return std::unexpected(Error::CompositeUnsupported);
    reader.skip(8);  // the bounding box, which the outline does not need

    GlyphOutline outline;
    if (contours == 0) {
        // With no contours, an instruction length is optional. If present, it must be 0, and
        // anything after it is ignored.
        if (reader.remaining() >= 2 && *reader.u16() != 0) return std::unexpected(Error::HintingUnsupported);
        return outline;
    }

    outline.endPoints.reserve(static_cast<std::size_t>(contours));
    for (int i = 0; i < contours; ++i) {
        const auto end = reader.u16();
        if (!end) return std::unexpected(end.error());
        // End points must strictly increase; an equal pair such as 3,3 is rejected.
        if (!outline.endPoints.empty() && *end <= outline.endPoints.back())
            return std::unexpected(Error::MalformedPayload);
        outline.endPoints.push_back(*end);
    }
    const auto instructionLength = reader.u16();
    if (!instructionLength) return std::unexpected(instructionLength.error());
    if (*instructionLength != 0) return std::unexpected(Error::HintingUnsupported);

    // The last end point gives the point count, which can reach at most 65536 before the limit
    // check. For example, end point 1 gives 2 points.
    const std::size_t pointCount = std::size_t{outline.endPoints.back()} + 1;
    if (pointCount > kMaxGlyphPoints) return std::unexpected(Error::PayloadTooLarge);

    // Left uninitialized, because the loop below writes every one of the first pointCount entries
    // before any is read.
    std::array<std::uint8_t, kStackFlags> stackFlags;
    std::vector<std::uint8_t> heapFlags;
    if (pointCount > stackFlags.size()) heapFlags.resize(pointCount);
    const std::span<std::uint8_t> flags =
        heapFlags.empty() ? std::span(stackFlags.data(), pointCount) : std::span(heapFlags);
    for (std::size_t i = 0; i < pointCount;) {
        const auto flag = reader.u8();
        if (!flag) return std::unexpected(flag.error());
        flags[i++] = *flag;
        if (*flag & kRepeat) {
            const auto repeat = reader.u8();
            if (!repeat) return std::unexpected(repeat.error());
            // A repeat may not run past the last point. For example, flag 0x3B with repeat 1
            // covers exactly 2 points.
            if (*repeat > pointCount - i) return std::unexpected(Error::MalformedPayload);
            for (std::uint8_t k = 0; k < *repeat; ++k) flags[i++] = *flag;
        }
    }

    // The x axis is read in full before the y axis, matching the order of the bytes.
    outline.points.resize(pointCount);
    if (auto x = readCoordinates(reader, flags, outline.points, kXShort, kXSameOrPositive, true); !x)
        return std::unexpected(x.error());
    if (auto y = readCoordinates(reader, flags, outline.points, kYShort, kYSameOrPositive, false); !y)
        return std::unexpected(y.error());
    for (std::size_t i = 0; i < pointCount; ++i) outline.points[i].onCurve = (flags[i] & kOnCurve) != 0;
    return outline;
} catch (const std::bad_alloc&) {
    return std::unexpected(Error::OutOfMemory);
}

}  // namespace vessa
