#include "font/opentype_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vessa::font {
namespace {

// The error of a result, or Error::None when it holds a value.
template <typename Result>
Error errorOf(const Result& result) {
    return result.has_value() ? Error::None : result.error();
}

// Big-endian table bytes written field by field.
class TableBytes {
  public:
    TableBytes& u16(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    TableBytes& u32(std::uint32_t value) { return u16(static_cast<std::uint16_t>(value >> 16)).u16(static_cast<std::uint16_t>(value)); }
    // Fills up to `length` bytes with a pattern that differs at every offset, so a field read at the wrong
    // offset shows.
    TableBytes& patternTo(std::size_t length) {
        while (bytes_.size() < length) bytes_.push_back(static_cast<std::uint8_t>(bytes_.size() * 7 + 1));
        return *this;
    }
    TableBytes& truncate(std::size_t length) {
        bytes_.resize(length);
        return *this;
    }
    TableBytes& set16(std::size_t offset, std::uint16_t value) {
        bytes_[offset] = static_cast<std::uint8_t>(value >> 8);
        bytes_[offset + 1] = static_cast<std::uint8_t>(value);
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

std::uint16_t be16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

TEST(OpenTypeTables, LengthAndVersionRules) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        enum Reader { head, os2, post, hhea } reader;
        Error expected;  // None: parses
    };
    auto os2Table = [](std::uint16_t version, std::size_t length) {
        return TableBytes().u16(version).patternTo(length).bytes();
    };
    const Case cases[] = {
        {"head of exactly 54 bytes with any magic number", TableBytes().patternTo(54).bytes(), Case::head, Error::None},
        {"head of 53 bytes", TableBytes().patternTo(53).bytes(), Case::head, Error::EndOfStream},
        {"head of 40 bytes", TableBytes().patternTo(40).bytes(), Case::head, Error::EndOfStream},
        {"empty OS/2", {}, Case::os2, Error::EndOfStream},
        {"OS/2 of one byte", {0}, Case::os2, Error::EndOfStream},
        {"OS/2 version 0 in the old short form of 68 bytes", os2Table(0, 68), Case::os2, Error::EndOfStream},
        {"OS/2 version 0 of 78 bytes", os2Table(0, 78), Case::os2, Error::None},
        {"OS/2 version 1 of 85 bytes", os2Table(1, 85), Case::os2, Error::EndOfStream},
        {"OS/2 version 1 of 86 bytes", os2Table(1, 86), Case::os2, Error::None},
        {"OS/2 version 2 of 95 bytes", os2Table(2, 95), Case::os2, Error::EndOfStream},
        {"OS/2 version 4 of 96 bytes", os2Table(4, 96), Case::os2, Error::None},
        {"OS/2 version 5 of 96 bytes", os2Table(5, 96), Case::os2, Error::EndOfStream},
        {"OS/2 version 5 of 100 bytes", os2Table(5, 100), Case::os2, Error::None},
        {"OS/2 version 6", os2Table(6, 200), Case::os2, Error::OS2VersionNotSupported},
        {"OS/2 version 6 of 2 bytes", os2Table(6, 2), Case::os2, Error::OS2VersionNotSupported},
        {"post of 31 bytes", TableBytes().patternTo(31).bytes(), Case::post, Error::EndOfStream},
        {"post of 32 bytes", TableBytes().patternTo(32).bytes(), Case::post, Error::None},
        {"hhea of 35 bytes", TableBytes().patternTo(35).bytes(), Case::hhea, Error::EndOfStream},
        {"hhea of 36 bytes", TableBytes().patternTo(36).bytes(), Case::hhea, Error::None},
    };
    for (const Case& c : cases) {
        Error error = Error::None;
        switch (c.reader) {
            case Case::head: error = errorOf(OpenTypeHead::parse(c.table)); break;
            case Case::os2: error = errorOf(OpenTypeOS2::parse(c.table)); break;
            case Case::post: error = errorOf(OpenTypePost::parse(c.table)); break;
            case Case::hhea: error = errorOf(OpenTypeHhea::parse(c.table)); break;
        }
        EXPECT_EQ(error, c.expected) << c.name;
    }
}

TEST(OpenTypeTables, FieldsOfLaterVersionsArePresentOnlyFromTheirVersion) {
    struct Case {
        std::uint16_t version;
        std::size_t length;
        bool codePages, heights, opticalSizes;
    };
    const Case cases[] = {
        {0, 78, false, false, false},
        {1, 86, true, false, false},
        {2, 96, true, true, false},
        {3, 96, true, true, false},
        {4, 120, true, true, false},
        {5, 100, true, true, true},
    };
    for (const Case& c : cases) {
        const auto table = TableBytes().u16(c.version).patternTo(c.length).bytes();
        const auto os2 = OpenTypeOS2::parse(table);
        ASSERT_TRUE(os2.has_value()) << c.version;
        EXPECT_EQ(os2->ulCodePageRange2.has_value(), c.codePages) << c.version;
        EXPECT_EQ(os2->sxHeight.has_value(), c.heights) << c.version;
        EXPECT_EQ(os2->sCapHeight.has_value(), c.heights) << c.version;
        EXPECT_EQ(os2->usUpperOpticalPointSize.has_value(), c.opticalSizes) << c.version;
        if (c.heights) {
            EXPECT_EQ(static_cast<std::uint16_t>(*os2->sxHeight), be16(table, 86));
            EXPECT_EQ(static_cast<std::uint16_t>(*os2->sCapHeight), be16(table, 88));
            EXPECT_EQ(*os2->usMaxContext, be16(table, 94));
        }
        if (c.opticalSizes) {
            EXPECT_EQ(*os2->usUpperOpticalPointSize, be16(table, 98));
        }
    }
}

TEST(OpenTypeTables, FieldsAreReadBigEndianAtTheirOffsets) {
    // Distinct bytes at every offset: a field taken from the wrong place or in the wrong byte order differs.
    const auto headBytes = TableBytes().patternTo(54).set16(18, 2048).set16(44, 3).bytes();
    const auto head = OpenTypeHead::parse(headBytes);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->unitsPerEm, 2048);
    EXPECT_EQ(head->macStyle, 3);
    EXPECT_EQ(head->flags, be16(headBytes, 16));
    EXPECT_EQ(static_cast<std::uint16_t>(head->glyphDataFormat), be16(headBytes, 52));
    EXPECT_EQ(static_cast<std::uint64_t>(head->created) >> 48, be16(headBytes, 20));

    const auto os2Bytes = TableBytes().u16(4).patternTo(96).set16(68, 0xFF38).bytes();  // sTypoAscender −200
    const auto os2 = OpenTypeOS2::parse(os2Bytes);
    ASSERT_TRUE(os2.has_value());
    EXPECT_EQ(os2->sTypoAscender, -200);
    EXPECT_EQ(static_cast<std::uint16_t>(os2->yStrikeoutSize), be16(os2Bytes, 26));
    EXPECT_EQ(static_cast<std::uint16_t>(os2->yStrikeoutPosition), be16(os2Bytes, 28));
    EXPECT_EQ(os2->fsSelection, be16(os2Bytes, 62));
    EXPECT_EQ(os2->usWinAscent, be16(os2Bytes, 74));
    EXPECT_EQ(os2->usWinDescent, be16(os2Bytes, 76));
    EXPECT_EQ(os2->achVendID[0], os2Bytes[58]);
    EXPECT_EQ(os2->achVendID[3], os2Bytes[61]);

    const auto postBytes = TableBytes().patternTo(32).set16(8, 0xFF6A).set16(10, 0).bytes();  // −150, 0
    const auto post = OpenTypePost::parse(postBytes);
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->underlinePosition, -150);
    EXPECT_EQ(post->underlineThickness, 0);

    const auto hheaBytes = TableBytes().patternTo(36).set16(6, 0xFE0C).bytes();  // descender −500
    const auto hhea = OpenTypeHhea::parse(hheaBytes);
    ASSERT_TRUE(hhea.has_value());
    EXPECT_EQ(hhea->descender, -500);
    EXPECT_EQ(static_cast<std::uint16_t>(hhea->ascender), be16(hheaBytes, 4));
    EXPECT_EQ(static_cast<std::uint16_t>(hhea->lineGap), be16(hheaBytes, 8));
    EXPECT_EQ(hhea->numberOfHMetrics, be16(hheaBytes, 34));
}

// An SVG table: the 10-byte header, then the record list at `listOffset` with `declared` entries and the
// given [start, end] ranges (document offsets and lengths are not read).
std::vector<std::uint8_t> svgTable(std::uint16_t version, std::uint32_t listOffset, std::uint16_t declared,
                                   std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> ranges) {
    TableBytes table;
    table.u16(version).u32(listOffset).u32(0).patternTo(listOffset);
    table.u16(declared);
    for (const auto& [start, end] : ranges) table.u16(start).u16(end).u32(0x1000).u32(0x20);
    return table.bytes();
}

TEST(OpenTypeTables, SvgDocumentIndex) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        Error error;  // None: parses
        std::size_t records;
    };
    const Case cases[] = {
        {"two ranges", svgTable(0, 10, 2, {{10, 12}, {20, 25}}), Error::None, 2},
        {"version 1", svgTable(1, 10, 2, {{10, 12}, {20, 25}}), Error::InvalidSVGTable, 0},
        {"five bytes", {0, 0, 0, 0, 0}, Error::InvalidSVGTable, 0},
        {"list offset past the end", TableBytes().u16(0).u32(40).u32(0).patternTo(20).bytes(), Error::InvalidSVGTable,
         0},
        {"list offset equal to the length", TableBytes().u16(0).u32(10).u32(0).bytes(), Error::InvalidSVGTable, 0},
        {"list offset one byte before the end", TableBytes().u16(0).u32(10).u32(0).patternTo(11).bytes(),
         Error::InvalidSVGTable, 0},
        {"list offset far past the end", TableBytes().u16(0).u32(0xFFFFFFF0u).u32(0).patternTo(20).bytes(),
         Error::InvalidSVGTable, 0},
        {"no records", svgTable(0, 10, 0, {}), Error::None, 0},
        {"records past the end: only whole ones count", svgTable(0, 10, 9, {{10, 12}, {20, 25}}), Error::None, 2},
        {"a cut record is dropped", TableBytes().u16(0).u32(10).u32(0).u16(2).u16(1).u16(2).u32(0).u32(0).u16(3)
                                        .bytes(), Error::None, 1},
    };
    for (const Case& c : cases) {
        const auto parsed = SvgGlyphRanges::parse(c.table);
        EXPECT_EQ(errorOf(parsed), c.error) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->has_value() ? (*parsed)->recordCount() : 0, c.records) << c.name;
    }
}

TEST(OpenTypeTables, SvgGlyphLookup) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        std::vector<std::uint16_t> colour, plain;
    };
    const Case cases[] = {
        {"sorted ranges", svgTable(0, 10, 2, {{10, 12}, {20, 25}}), {10, 11, 12, 20, 22, 25}, {0, 9, 13, 15, 19, 26, 30}},
        {"one record", svgTable(0, 10, 1, {{7, 7}}), {7}, {6, 8}},
        {"many records", svgTable(0, 10, 6, {{1, 1}, {3, 4}, {8, 9}, {100, 200}, {300, 300}, {65000, 65535}}),
         {1, 3, 4, 9, 150, 300, 65535}, {0, 2, 5, 99, 201, 299, 301, 64999}},
        {"unsorted records", svgTable(0, 10, 3, {{20, 25}, {10, 12}, {40, 41}}), {10, 11, 22, 25, 40}, {15, 30, 42, 9}},
        {"a reversed record holds nothing", svgTable(0, 10, 3, {{1, 2}, {9, 5}, {20, 30}}), {1, 20, 25}, {5, 7, 9}},
        {"records past the end are not read", svgTable(0, 10, 40, {{10, 12}, {20, 25}}), {10, 25}, {30, 13}},
    };
    for (const Case& c : cases) {
        const auto parsed = SvgGlyphRanges::parse(c.table);
        ASSERT_TRUE(parsed.has_value() && parsed->has_value()) << c.name;
        for (std::uint16_t glyph : c.colour) EXPECT_TRUE((*parsed)->contains(glyph)) << c.name << " glyph " << glyph;
        for (std::uint16_t glyph : c.plain) EXPECT_FALSE((*parsed)->contains(glyph)) << c.name << " glyph " << glyph;
    }
}

}  // namespace
}  // namespace vessa::font
