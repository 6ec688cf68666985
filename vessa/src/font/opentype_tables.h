#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "os/errors.h"

namespace vessa::font {

// Readers of the fixed prefixes of the OpenType tables the font system uses. Every reader takes the table's
// bytes as the font hands them out, converts each field from big-endian and never reads past the slice: a
// short table is an error, which the caller logs and treats as an unusable table.

// The head table (or "bhed" in fonts that lack head); 54 bytes.
struct OpenTypeHead {
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::int32_t fontRevision = 0;  // 16.16
    std::uint32_t checksumAdjustment = 0;
    std::uint32_t magicNumber = 0;
    std::uint16_t flags = 0;
    std::uint16_t unitsPerEm = 0;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::int16_t xMin = 0;
    std::int16_t yMin = 0;
    std::int16_t xMax = 0;
    std::int16_t yMax = 0;
    std::uint16_t macStyle = 0;  // bit 0 bold, bit 1 italic
    std::uint16_t lowestRecPPEM = 0;
    std::int16_t fontDirectionHint = 0;
    std::int16_t indexToLocFormat = 0;
    std::int16_t glyphDataFormat = 0;

    static constexpr std::size_t kLength = 54;

    // EndOfStream below 54 bytes. Neither the version nor the magic number is checked.
    static std::expected<OpenTypeHead, Error> parse(std::span<const std::uint8_t> table);
};

// The OS/2 table: 78 bytes at version 0, 86 at 1, 96 at 2 to 4, 100 at 5. Fields of later versions are absent
// when the table's version is lower.
struct OpenTypeOS2 {
    std::uint16_t version = 0;
    std::int16_t xAvgCharWidth = 0;
    std::uint16_t usWeightClass = 0;
    std::uint16_t usWidthClass = 0;
    std::uint16_t fsType = 0;
    std::int16_t ySubscriptXSize = 0;
    std::int16_t ySubscriptYSize = 0;
    std::int16_t ySubscriptXOffset = 0;
    std::int16_t ySubscriptYOffset = 0;
    std::int16_t ySuperscriptXSize = 0;
    std::int16_t ySuperscriptYSize = 0;
    std::int16_t ySuperscriptXOffset = 0;
    std::int16_t ySuperscriptYOffset = 0;
    std::int16_t yStrikeoutSize = 0;
    std::int16_t yStrikeoutPosition = 0;
    std::int16_t sFamilyClass = 0;
    std::uint8_t panose[10] = {};
    std::uint32_t ulUnicodeRange1 = 0;
    std::uint32_t ulUnicodeRange2 = 0;
    std::uint32_t ulUnicodeRange3 = 0;
    std::uint32_t ulUnicodeRange4 = 0;
    std::uint8_t achVendID[4] = {};  // the four bytes as they stand
    std::uint16_t fsSelection = 0;
    std::uint16_t usFirstCharIndex = 0;
    std::uint16_t usLastCharIndex = 0;
    std::int16_t sTypoAscender = 0;
    std::int16_t sTypoDescender = 0;
    std::int16_t sTypoLineGap = 0;
    std::uint16_t usWinAscent = 0;
    std::uint16_t usWinDescent = 0;
    // Version 1 and later.
    std::optional<std::uint32_t> ulCodePageRange1;
    std::optional<std::uint32_t> ulCodePageRange2;
    // Version 2 and later.
    std::optional<std::int16_t> sxHeight;
    std::optional<std::int16_t> sCapHeight;
    std::optional<std::uint16_t> usDefaultChar;
    std::optional<std::uint16_t> usBreakChar;
    std::optional<std::uint16_t> usMaxContext;
    // Version 5.
    std::optional<std::uint16_t> usLowerOpticalPointSize;
    std::optional<std::uint16_t> usUpperOpticalPointSize;

    static constexpr std::uint16_t kItalic = 1u << 0;
    static constexpr std::uint16_t kBold = 1u << 5;
    static constexpr std::uint16_t kUseTypoMetrics = 1u << 7;

    // EndOfStream when shorter than 2 bytes or than its version's length; OS2VersionNotSupported above 5.
    static std::expected<OpenTypeOS2, Error> parse(std::span<const std::uint8_t> table);
};

// The first 32 bytes of the post table.
struct OpenTypePost {
    std::int32_t version = 0;      // 16.16
    std::int32_t italicAngle = 0;  // 16.16
    std::int16_t underlinePosition = 0;
    std::int16_t underlineThickness = 0;
    std::uint32_t isFixedPitch = 0;
    std::uint32_t minMemType42 = 0;
    std::uint32_t maxMemType42 = 0;
    std::uint32_t minMemType1 = 0;
    std::uint32_t maxMemType1 = 0;

    // EndOfStream below 32 bytes.
    static std::expected<OpenTypePost, Error> parse(std::span<const std::uint8_t> table);
};

// The first 36 bytes of the hhea table.
struct OpenTypeHhea {
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::int16_t ascender = 0;
    std::int16_t descender = 0;
    std::int16_t lineGap = 0;
    std::uint16_t advanceWidthMax = 0;
    std::int16_t minLeftSideBearing = 0;
    std::int16_t minRightSideBearing = 0;
    std::int16_t xMaxExtent = 0;
    std::int16_t caretSlopeRise = 0;
    std::int16_t caretSlopeRun = 0;
    std::int16_t caretOffset = 0;
    std::int16_t metricDataFormat = 0;
    std::uint16_t numberOfHMetrics = 0;

    // EndOfStream below 36 bytes.
    static std::expected<OpenTypeHhea, Error> parse(std::span<const std::uint8_t> table);
};

// The glyph ranges of an SVG table's document index: a view of its 12-byte records (startGlyphID, endGlyphID,
// svgDocOffset, svgDocLength), which stays valid as long as the table bytes it was parsed from.
struct SvgGlyphRanges {
    std::span<const std::uint8_t> records;
    // From the document list's start (where svgDocOffset counts from) to the table's end.
    std::span<const std::uint8_t> document_list;
    std::uint16_t start_glyph_id = 0;  // the first record's start glyph
    std::uint16_t end_glyph_id = 0;    // the last record's end glyph
    // Records in glyph order without overlaps, as the format promises; a font that breaks the promise is
    // searched record by record instead of by halves, so it still answers correctly.
    bool sorted = true;

    static constexpr std::size_t kRecordLength = 12;

    // InvalidSVGTable when the version is not 0, the header or the entry count cannot be read, or the list
    // offset lies past the table's end. Only whole records inside the table are kept; a table without any
    // gives nullopt (no SVG glyphs).
    static std::expected<std::optional<SvgGlyphRanges>, Error> parse(std::span<const std::uint8_t> table);

    std::size_t recordCount() const { return records.size() / kRecordLength; }
    // Whether some record's inclusive range [startGlyphID, endGlyphID] holds the glyph.
    bool contains(std::uint16_t glyph) const;
    // The bytes of the document that describes the glyph; nullopt when no record holds it or its record's
    // document does not lie inside the table.
    std::optional<std::span<const std::uint8_t>> document(std::uint16_t glyph) const;

  private:
    std::optional<std::size_t> recordOf(std::uint16_t glyph) const;
};

}  // namespace vessa::font
