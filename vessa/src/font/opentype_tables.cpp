/*
 * Parses the fixed-layout head, OS/2, post and hhea tables and the SVG table's document index from
 * raw big-endian bytes. Each parse checks that the slice is long enough for every field it will
 * read before reading any, because BigEndian itself checks no bounds; a short slice yields
 * EndOfStream or InvalidSVGTable. SvgGlyphRanges keeps spans into the caller's table, so those
 * bytes must outlive it. recordOf finds the record covering a glyph, by binary search when parse
 * found the records ordered and disjoint and by a linear scan otherwise; document turns that
 * record into a bounded span of the document list.
 */
#include "font/opentype_tables.h"

#include <algorithm>

namespace vessa::font {
namespace {

// Big-endian fields at fixed offsets of a slice whose length the caller has already checked.
class BigEndian {
  public:
    explicit BigEndian(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The first byte is the high one: bytes 0x12, 0x34 give 0x1234.
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
    }
    // Signed reads reuse the unsigned read and convert, so 0xFFFF gives -1.
    std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::uint32_t u32(std::size_t offset) const {
        return (std::uint32_t{u16(offset)} << 16) | u16(offset + 2);
    }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    std::int64_t i64(std::size_t offset) const {
        return static_cast<std::int64_t>((std::uint64_t{u32(offset)} << 32) | u32(offset + 4));
    }
    void copy(std::size_t offset, std::uint8_t* out, std::size_t count) const {
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Minimum length per OS/2 version: 0 ends after usWinDescent at 78, 1 adds two code-page ranges
// (86), 2 to 4 add five 16-bit fields (96), and 5 adds two optical sizes (100).
std::size_t os2Length(std::uint16_t version) {
    switch (version) {
        case 0: return 78;
        case 1: return 86;
        case 5: return 100;
        default: return 96;
    }
}

}  // namespace

// The reads below end at byte 54, so kLength must be at least that.
std::expected<OpenTypeHead, Error> OpenTypeHead::parse(std::span<const std::uint8_t> table) {
    if (table.size() < kLength) return std::unexpected(Error::EndOfStream);
    const BigEndian in(table);
    OpenTypeHead head;
    head.majorVersion = in.u16(0);
    head.minorVersion = in.u16(2);
    head.fontRevision = in.i32(4);
    head.checksumAdjustment = in.u32(8);
    head.magicNumber = in.u32(12);
    head.flags = in.u16(16);
    head.unitsPerEm = in.u16(18);
    head.created = in.i64(20);
    head.modified = in.i64(28);
    head.xMin = in.i16(36);
    head.yMin = in.i16(38);
    head.xMax = in.i16(40);
    head.yMax = in.i16(42);
    head.macStyle = in.u16(44);
    head.lowestRecPPEM = in.u16(46);
    head.fontDirectionHint = in.i16(48);
    head.indexToLocFormat = in.i16(50);
    head.glyphDataFormat = in.i16(52);
    return head;
}

// Only the 2-byte version is read before the version's own length is checked; fields of later
// versions are left unset by this function.
std::expected<OpenTypeOS2, Error> OpenTypeOS2::parse(std::span<const std::uint8_t> table) {
    if (table.size() < 2) return std::unexpected(Error::EndOfStream);
    const BigEndian in(table);
    OpenTypeOS2 os2;
    os2.version = in.u16(0);
    if (os2.version > 5) return std::unexpected(Error::OS2VersionNotSupported);
    if (table.size() < os2Length(os2.version)) return std::unexpected(Error::EndOfStream);
    os2.xAvgCharWidth = in.i16(2);
    os2.usWeightClass = in.u16(4);
    os2.usWidthClass = in.u16(6);
    os2.fsType = in.u16(8);
    os2.ySubscriptXSize = in.i16(10);
    os2.ySubscriptYSize = in.i16(12);
    os2.ySubscriptXOffset = in.i16(14);
    os2.ySubscriptYOffset = in.i16(16);
    os2.ySuperscriptXSize = in.i16(18);
    os2.ySuperscriptYSize = in.i16(20);
    os2.ySuperscriptXOffset = in.i16(22);
    os2.ySuperscriptYOffset = in.i16(24);
    os2.yStrikeoutSize = in.i16(26);
    os2.yStrikeoutPosition = in.i16(28);
    os2.sFamilyClass = in.i16(30);
    in.copy(32, os2.panose, sizeof os2.panose);
    os2.ulUnicodeRange1 = in.u32(42);
    os2.ulUnicodeRange2 = in.u32(46);
    os2.ulUnicodeRange3 = in.u32(50);
    os2.ulUnicodeRange4 = in.u32(54);
    in.copy(58, os2.achVendID, sizeof os2.achVendID);
    os2.fsSelection = in.u16(62);
    os2.usFirstCharIndex = in.u16(64);
    os2.usLastCharIndex = in.u16(66);
    os2.sTypoAscender = in.i16(68);
    os2.sTypoDescender = in.i16(70);
    os2.sTypoLineGap = in.i16(72);
    os2.usWinAscent = in.u16(74);
    os2.usWinDescent = in.u16(76);
    // Each branch reads only offsets that os2Length covers for that version, so it stays within
    // the checked length.
    if (os2.version >= 1) {
        os2.ulCodePageRange1 = in.u32(78);
        os2.ulCodePageRange2 = in.u32(82);
    }
    if (os2.version >= 2) {
        os2.sxHeight = in.i16(86);
        os2.sCapHeight = in.i16(88);
        os2.usDefaultChar = in.u16(90);
        os2.usBreakChar = in.u16(92);
        os2.usMaxContext = in.u16(94);
    }
    if (os2.version >= 5) {
        os2.usLowerOpticalPointSize = in.u16(96);
        os2.usUpperOpticalPointSize = in.u16(98);
    }
    return os2;
}

std::expected<OpenTypePost, Error> OpenTypePost::parse(std::span<const std::uint8_t> table) {
    // Nine fields ending at byte 32, all within the checked length.
    if (table.size() < 32) return std::unexpected(Error::EndOfStream);
    const BigEndian in(table);
    OpenTypePost post;
    post.version = in.i32(0);
    post.italicAngle = in.i32(4);
    post.underlinePosition = in.i16(8);
    post.underlineThickness = in.i16(10);
    post.isFixedPitch = in.u32(12);
    post.minMemType42 = in.u32(16);
    post.maxMemType42 = in.u32(20);
    post.minMemType1 = in.u32(24);
    post.maxMemType1 = in.u32(28);
    return post;
}

std::expected<OpenTypeHhea, Error> OpenTypeHhea::parse(std::span<const std::uint8_t> table) {
    if (table.size() < 36) return std::unexpected(Error::EndOfStream);
    const BigEndian in(table);
    OpenTypeHhea hhea;
    hhea.majorVersion = in.u16(0);
    hhea.minorVersion = in.u16(2);
    hhea.ascender = in.i16(4);
    hhea.descender = in.i16(6);
    hhea.lineGap = in.i16(8);
    hhea.advanceWidthMax = in.u16(10);
    hhea.minLeftSideBearing = in.i16(12);
    hhea.minRightSideBearing = in.i16(14);
    hhea.xMaxExtent = in.i16(16);
    hhea.caretSlopeRise = in.i16(18);
    hhea.caretSlopeRun = in.i16(20);
    hhea.caretOffset = in.i16(22);
    // Bytes 24 to 31 are skipped; the last field read ends at 36, the checked length.
    hhea.metricDataFormat = in.i16(32);
    hhea.numberOfHMetrics = in.u16(34);
    return hhea;
}

// Gives an error for a bad header or list offset, nullopt when no record is usable, and otherwise
// spans over the list.
std::expected<std::optional<SvgGlyphRanges>, Error> SvgGlyphRanges::parse(std::span<const std::uint8_t> table) {
    if (table.size() < 6) return std::unexpected(Error::InvalidSVGTable);
    const BigEndian in(table);
    // The table's first 16 bits must be zero.
    if (in.u16(0) != 0) return std::unexpected(Error::InvalidSVGTable);
    const std::uint32_t listOffset = in.u32(2);
    // Written so that no sum can wrap: the offset is compared with the length before anything is added.
    if (listOffset > table.size() || table.size() - listOffset < 2) return std::unexpected(Error::InvalidSVGTable);
    const std::size_t declared = in.u16(listOffset);
    // A declared count larger than the bytes allow is cut down to the whole records that fit
    // instead of refused.
    const std::size_t available = (table.size() - listOffset - 2) / kRecordLength;
    const std::size_t count = std::min(declared, available);
    // Zero records, declared or fitting, is not an error: the table simply covers no glyph.
    if (count == 0) return std::nullopt;

    SvgGlyphRanges ranges;
    // The document list starts at its own 2-byte count, so record offsets are taken from the
    // list's start.
    ranges.document_list = table.subspan(listOffset);
    ranges.records = table.subspan(listOffset + 2, count * kRecordLength);
    const BigEndian records(ranges.records);
    ranges.start_glyph_id = records.u16(0);
    // The first record's start and the last record's end bound the glyphs recordOf searches when
    // sorted.
    ranges.end_glyph_id = records.u16((count - 1) * kRecordLength + 2);
    // Stops at the first record out of order: each start must not pass its end and must lie
    // strictly past the previous end, so ranges [1-3] and [3-5] leave sorted false.
    for (std::size_t i = 0; i < count && ranges.sorted; ++i) {
        const std::uint16_t start = records.u16(i * kRecordLength);
        const std::uint16_t end = records.u16(i * kRecordLength + 2);
        const bool followsPrevious = i == 0 || start > records.u16((i - 1) * kRecordLength + 2);
        ranges.sorted = start <= end && followsPrevious;
    }
    return ranges;
}

std::optional<std::size_t> SvgGlyphRanges::recordOf(std::uint16_t glyph) const {
    const BigEndian in(records);
    const std::size_t count = recordCount();
    auto startOf = [&](std::size_t i) { return in.u16(i * kRecordLength); };
    auto endOf = [&](std::size_t i) { return in.u16(i * kRecordLength + 2); };
    // Unordered or overlapping records are scanned in order, and the first covering record wins.
    if (!sorted) {
        for (std::size_t i = 0; i < count; ++i) {
            if (startOf(i) <= glyph && glyph <= endOf(i)) return i;
        }
        return std::nullopt;
    }
    // The outer bounds and both ends are settled first, so the search runs only for glyphs
    // strictly inside.
    if (glyph < start_glyph_id || glyph > end_glyph_id) return std::nullopt;
    if (glyph == start_glyph_id) return 0;
    if (glyph == end_glyph_id) return count - 1;
    // Half-open search over records. With [1-2], [5-6], [9-10] and glyph 7: middle 1 has 7 > 6, so
    // low becomes 2; middle 2 has 7 < 9, so high becomes 2; the loop ends and the glyph falls in a
    // gap.
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (glyph < startOf(middle)) {
            high = middle;
        } else if (glyph > endOf(middle)) {
            low = middle + 1;
        } else {
            return middle;
        }
    }
    return std::nullopt;
}

bool SvgGlyphRanges::contains(std::uint16_t glyph) const { return recordOf(glyph).has_value(); }

std::optional<std::span<const std::uint8_t>> SvgGlyphRanges::document(std::uint16_t glyph) const {
    const std::optional<std::size_t> record = recordOf(glyph);
    if (!record) return std::nullopt;
    const BigEndian in(records);
    // Each record holds the document's offset at 4 and its length at 8.
    const std::uint32_t offset = in.u32(*record * kRecordLength + 4);
    const std::uint32_t length = in.u32(*record * kRecordLength + 8);
    // Compared without sums, so that no offset from the font can wrap.
    if (offset > document_list.size() || length > document_list.size() - offset) return std::nullopt;
    // An offset equal to the list's size with length 0 passes the check and gives an empty span,
    // not nullopt.
    return document_list.subspan(offset, length);
}

}  // namespace vessa::font
