/*
 * Unit tests for the OpenType table readers: byte vectors are built big-endian with TableBytes,
 * passed to each parse, and the result is checked for its Error or its field values. The length
 * and version cases pin the exact boundary of each table. The field cases put distinct bytes at
 * every offset, so a misplaced or byte-swapped read shows. The SVG cases cover header rejection,
 * partial record lists, range lookup in sorted and unsorted order, and document bounds. The last
 * test opens installed fonts through Face and compares every kept field, line by line, with a
 * reference text file.
 */
#include "font/opentype_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "font/face.h"

namespace vessa::font {
namespace {

// The error of a result, or Error::None when it holds a value.
template <typename Result>
Error tableErrorOf(const Result& result) {
    // Collapsing both outcomes into one Error lets a single case table cover every reader; for the
    // SVG reader, a parsed nullopt also counts as None.
    return result.has_value() ? Error::None : result.error();
}

// Big-endian table bytes written field by field.
class TableBytes {
  public:
    // Appends the high byte first, so u16(0x1234) adds 0x12 then 0x34, the order every reader
    // decodes. Calls chain because each returns *this.
    TableBytes& u16(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    // Two u16 calls, high half first: u32(0x00010002) appends 00 01 00 02.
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
    // Overwrites in place without growing the vector, so offset + 1 must already lie inside the
    // bytes; the tests call it only after patternTo has filled that far.
    TableBytes& set16(std::size_t offset, std::uint16_t value) {
        bytes_[offset] = static_cast<std::uint8_t>(value >> 8);
        bytes_[offset + 1] = static_cast<std::uint8_t>(value);
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Reads the raw big-endian 16-bit value at offset, giving a field's expected value without going
// through the reader under test.
std::uint16_t be16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Each case names one reader and one table length and expects the exact Error at the boundary: one
// byte short fails, the exact length parses.
TEST(OpenTypeTables, LengthAndVersionRules) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        enum Reader { head, os2, post, hhea } reader;
        Error expected;  // None: parses
    };
    // The version goes in the first two bytes and the pattern fills the rest, so only the version
    // and the length steer the OS/2 reader.
    auto os2Table = [](std::uint16_t version, std::size_t length) {
        return TableBytes().u16(version).patternTo(length).bytes();
    };
    // The 2-byte version 6 case expects OS2VersionNotSupported, not EndOfStream, so the version is
    // checked before the length. The 68-byte version 0 case fails because the reader demands the
    // full 78 bytes.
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
        // Every reader's result goes through tableErrorOf, so the switch only picks which parse
        // runs.
        switch (c.reader) {
            case Case::head: error = tableErrorOf(OpenTypeHead::parse(c.table)); break;
            case Case::os2: error = tableErrorOf(OpenTypeOS2::parse(c.table)); break;
            case Case::post: error = tableErrorOf(OpenTypePost::parse(c.table)); break;
            case Case::hhea: error = tableErrorOf(OpenTypeHhea::parse(c.table)); break;
        }
        EXPECT_EQ(error, c.expected) << c.name;
    }
}

// For each version, checks which optional fields the reader fills and that the filled ones come
// from the right offsets.
TEST(OpenTypeTables, FieldsOfLaterVersionsArePresentOnlyFromTheirVersion) {
    struct Case {
        std::uint16_t version;
        std::size_t length;
        bool codePages, heights, opticalSizes;
    };
    // Version 4 at 120 bytes shows that bytes past the version's length are ignored and that the
    // optical sizes stay absent below version 5.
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
            // The signed fields are compared as uint16, so the raw big-endian bytes from be16
            // match them whatever sign the pattern gives.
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
    // set16 plants known values at offset 18 (unitsPerEm) and offset 44 (macStyle); the other
    // fields are checked against the pattern bytes at their offsets.
    const auto head = OpenTypeHead::parse(headBytes);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->unitsPerEm, 2048);
    EXPECT_EQ(head->macStyle, 3);
    EXPECT_EQ(head->flags, be16(headBytes, 16));
    EXPECT_EQ(static_cast<std::uint16_t>(head->glyphDataFormat), be16(headBytes, 52));
    // created is 64 bits wide and starts at offset 20. Shifting it right by 48 leaves its top 16
    // bits, which must equal the two bytes at 20, so the wide field is shown to be read high byte
    // first.
    EXPECT_EQ(static_cast<std::uint64_t>(head->created) >> 48, be16(headBytes, 20));

    // 0xFF38 is 65336 as raw bits; read as int16 it gives 65336 − 65536 = −200, so this check also
    // shows the field is read as signed.
    const auto os2Bytes = TableBytes().u16(4).patternTo(96).set16(68, 0xFF38).bytes();  // sTypoAscender −200
    const auto os2 = OpenTypeOS2::parse(os2Bytes);
    ASSERT_TRUE(os2.has_value());
    EXPECT_EQ(os2->sTypoAscender, -200);
    EXPECT_EQ(static_cast<std::uint16_t>(os2->yStrikeoutSize), be16(os2Bytes, 26));
    EXPECT_EQ(static_cast<std::uint16_t>(os2->yStrikeoutPosition), be16(os2Bytes, 28));
    EXPECT_EQ(os2->fsSelection, be16(os2Bytes, 62));
    EXPECT_EQ(os2->usWinAscent, be16(os2Bytes, 74));
    EXPECT_EQ(os2->usWinDescent, be16(os2Bytes, 76));
    // achVendID is kept as four raw bytes at offsets 58 through 61, so its first and last entries
    // match the table bytes directly.
    EXPECT_EQ(os2->achVendID[0], os2Bytes[58]);
    EXPECT_EQ(os2->achVendID[3], os2Bytes[61]);

    // 0xFF6A read as int16 is −150. The zero thickness checks that a zero value passes through
    // unchanged.
    const auto postBytes = TableBytes().patternTo(32).set16(8, 0xFF6A).set16(10, 0).bytes();  // −150, 0
    const auto post = OpenTypePost::parse(postBytes);
    ASSERT_TRUE(post.has_value());
    EXPECT_EQ(post->underlinePosition, -150);
    EXPECT_EQ(post->underlineThickness, 0);

    const auto hheaBytes = TableBytes().patternTo(36).set16(6, 0xFE0C).bytes();  // descender −500
    const auto hhea = OpenTypeHhea::parse(hheaBytes);
    ASSERT_TRUE(hhea.has_value());
    EXPECT_EQ(hhea->descender, -500);
    // ascender at 4 and lineGap at 8 sit on either side of the planted descender at 6, so a read
    // off by two bytes would pick up −500 instead.
    EXPECT_EQ(static_cast<std::uint16_t>(hhea->ascender), be16(hheaBytes, 4));
    EXPECT_EQ(static_cast<std::uint16_t>(hhea->lineGap), be16(hheaBytes, 8));
    EXPECT_EQ(hhea->numberOfHMetrics, be16(hheaBytes, 34));
}

// An SVG table: the 10-byte header, then the record list at `listOffset` with `declared` entries and the
// given [start, end] ranges (document offsets and lengths are not read).
std::vector<std::uint8_t> svgTable(std::uint16_t version, std::uint32_t listOffset, std::uint16_t declared,
                                   std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> ranges) {
    // The header is the version, the list offset and a zero 4-byte field, 10 bytes in all.
    // patternTo pads up to listOffset, so with a listOffset of 10 the list starts straight after
    // the header.
    TableBytes table;
    table.u16(version).u32(listOffset).u32(0).patternTo(listOffset);
    table.u16(declared);
    // Each record is 12 bytes: start, end, then offset 0x1000 and length 0x20. These point outside
    // these small tables, so only lookup by range is tested with them.
    for (const auto& [start, end] : ranges) table.u16(start).u16(end).u32(0x1000).u32(0x20);
    return table.bytes();
}

// Covers which headers parse and how many whole records the reader keeps.
TEST(OpenTypeTables, SvgDocumentIndex) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        Error error;  // None: parses
        std::size_t records;
    };
    // A list offset of 10 in a 10- or 11-byte table leaves no room for the 2-byte entry count, so
    // both fail; 0xFFFFFFF0 checks that the offset test does not wrap. With 9 records declared but
    // 2 written, only the 2 whole ones count. In the cut case, the 2 trailing bytes of a second
    // record are dropped, which leaves 1.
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
        EXPECT_EQ(tableErrorOf(parsed), c.error) << c.name;
        if (!parsed) continue;
        // A table with no records may come back as nullopt, so that case counts as zero records.
        EXPECT_EQ(parsed->has_value() ? (*parsed)->recordCount() : 0, c.records) << c.name;
    }
}

// Each glyph in colour must be found by contains and each glyph in plain must not, with both sets
// placed around every range's edges.
TEST(OpenTypeTables, SvgGlyphLookup) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        std::vector<std::uint16_t> colour, plain;
    };
    // The unsorted and reversed cases are fonts that break the glyph order: a record whose start
    // exceeds its end holds no glyph, yet the records after it are still found. The 65000–65535
    // range checks that the top glyph ID is found.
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

// Checks that document returns exactly the bytes a glyph's record points at, or nullopt when no
// record holds the glyph or when those bytes fall outside the table.
TEST(OpenTypeTables, SvgGlyphDocuments) {
    struct Record {
        std::uint16_t start, end;
        std::uint32_t offset, length;  // from the document list's start
    };
    // The record list at offset 10, then the text "<a/><bb/><ccc/>" (at 26, 30 and 35 from the list's start
    // after two records, at 38, 42 and 47 after three, at 14 after one).
    auto table = [](std::initializer_list<Record> records) {
        TableBytes bytes;
        // The count equals the real number of records, so the text begins right after them, at 2 +
        // 12 × count bytes from the list start.
        bytes.u16(0).u32(10).u32(0).u16(static_cast<std::uint16_t>(records.size()));
        for (const Record& r : records) bytes.u16(r.start).u16(r.end).u32(r.offset).u32(r.length);
        std::vector<std::uint8_t> out = bytes.bytes();
        // The text is 15 bytes long, so with one record the table ends 14 + 15 = 29 bytes from the
        // list start.
        for (char c : std::string_view("<a/><bb/><ccc/>")) out.push_back(static_cast<std::uint8_t>(c));
        return out;
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> table;
        std::uint16_t glyph;
        std::optional<std::string> document;
    };
    // Offsets count from the list start. With one record, 18 + 20 = 38 runs past 29, and
    // 0xFFFFFFF0 + 0x20 wraps in 32 bits to 0x10, so both must give nullopt. A zero length at
    // offset 14 gives an empty document, not nullopt.
    const Case cases[] = {
        {"the first record's document", table({{3, 5, 26, 4}, {9, 9, 30, 5}}), 4, "<a/>"},
        {"the last record's document", table({{3, 5, 26, 4}, {9, 9, 30, 5}}), 9, "<bb/>"},
        {"a middle record's document", table({{1, 1, 38, 4}, {4, 8, 47, 6}, {9, 9, 42, 5}}), 6, "<ccc/>"},
        {"records out of order", table({{9, 9, 42, 5}, {1, 1, 38, 4}, {4, 8, 47, 6}}), 1, "<a/>"},
        {"two ranges share a document", table({{3, 5, 26, 4}, {9, 9, 26, 4}}), 9, "<a/>"},
        {"an empty document", table({{3, 5, 14, 0}}), 3, ""},
        {"a glyph between the records", table({{3, 5, 26, 4}, {9, 9, 30, 5}}), 7, std::nullopt},
        {"a document running past the table", table({{3, 5, 18, 20}}), 3, std::nullopt},
        {"an offset past the table", table({{3, 5, 400, 1}}), 3, std::nullopt},
        {"an offset and length that wrap", table({{3, 5, 0xFFFFFFF0u, 0x20}}), 3, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = SvgGlyphRanges::parse(c.table);
        ASSERT_TRUE(parsed.has_value() && parsed->has_value()) << c.name;
        const auto document = (*parsed)->document(c.glyph);
        // Presence is asserted first, so the string compare below runs only when a document was
        // both expected and found.
        ASSERT_EQ(document.has_value(), c.document.has_value()) << c.name;
        if (document) {
            EXPECT_EQ(std::string(document->begin(), document->end()), *c.document) << c.name;
        }
    }
}

// Our reading of a font's tables as "<table>.<field> <integer>" lines, in the order fontTools' writer uses.
std::vector<std::string> fieldLines(const Font& font) {
    // The lines are compared whole against the reference file, so the field names and their order
    // here must match that file exactly.
    std::vector<std::string> lines;
    // Every value is widened to long long, which holds all the uint32 and int64 fields unchanged,
    // and is printed in decimal.
    auto add = [&](std::string_view field, long long value) { lines.push_back(fmt::format("{} {}", field, value)); };

    const auto headBytes = font.copyTable(openTypeTag("head"));
    // A missing table becomes an empty vector, which the reader rejects as too short, so that
    // table also lands in the unreadable branch below.
    const auto head = OpenTypeHead::parse(headBytes.value_or(std::vector<std::uint8_t>{}));
    // When a table fails, the whole result is one line naming it. That line cannot equal the
    // reference lines, so the test fails with the table's name shown.
    if (!head) return {"head unreadable"};
    add("head.majorVersion", head->majorVersion);
    add("head.minorVersion", head->minorVersion);
    add("head.fontRevision", head->fontRevision);
    add("head.checkSumAdjustment", head->checksumAdjustment);
    add("head.magicNumber", head->magicNumber);
    add("head.flags", head->flags);
    add("head.unitsPerEm", head->unitsPerEm);
    add("head.created", head->created);
    add("head.modified", head->modified);
    add("head.xMin", head->xMin);
    add("head.yMin", head->yMin);
    add("head.xMax", head->xMax);
    add("head.yMax", head->yMax);
    add("head.macStyle", head->macStyle);
    add("head.lowestRecPPEM", head->lowestRecPPEM);
    add("head.fontDirectionHint", head->fontDirectionHint);
    add("head.indexToLocFormat", head->indexToLocFormat);
    add("head.glyphDataFormat", head->glyphDataFormat);

    const auto os2Bytes = font.copyTable(openTypeTag("OS/2"));
    const auto os2 = OpenTypeOS2::parse(os2Bytes.value_or(std::vector<std::uint8_t>{}));
    if (!os2) return {"OS/2 unreadable"};
    add("OS/2.version", os2->version);
    add("OS/2.xAvgCharWidth", os2->xAvgCharWidth);
    add("OS/2.usWeightClass", os2->usWeightClass);
    add("OS/2.usWidthClass", os2->usWidthClass);
    add("OS/2.fsType", os2->fsType);
    add("OS/2.ySubscriptXSize", os2->ySubscriptXSize);
    add("OS/2.ySubscriptYSize", os2->ySubscriptYSize);
    add("OS/2.ySubscriptXOffset", os2->ySubscriptXOffset);
    add("OS/2.ySubscriptYOffset", os2->ySubscriptYOffset);
    add("OS/2.ySuperscriptXSize", os2->ySuperscriptXSize);
    add("OS/2.ySuperscriptYSize", os2->ySuperscriptYSize);
    add("OS/2.ySuperscriptXOffset", os2->ySuperscriptXOffset);
    add("OS/2.ySuperscriptYOffset", os2->ySuperscriptYOffset);
    add("OS/2.yStrikeoutSize", os2->yStrikeoutSize);
    add("OS/2.yStrikeoutPosition", os2->yStrikeoutPosition);
    add("OS/2.sFamilyClass", os2->sFamilyClass);
    add("OS/2.ulUnicodeRange1", os2->ulUnicodeRange1);
    add("OS/2.ulUnicodeRange2", os2->ulUnicodeRange2);
    add("OS/2.ulUnicodeRange3", os2->ulUnicodeRange3);
    add("OS/2.ulUnicodeRange4", os2->ulUnicodeRange4);
    add("OS/2.fsSelection", os2->fsSelection);
    add("OS/2.usFirstCharIndex", os2->usFirstCharIndex);
    add("OS/2.usLastCharIndex", os2->usLastCharIndex);
    add("OS/2.sTypoAscender", os2->sTypoAscender);
    add("OS/2.sTypoDescender", os2->sTypoDescender);
    add("OS/2.sTypoLineGap", os2->sTypoLineGap);
    add("OS/2.usWinAscent", os2->usWinAscent);
    add("OS/2.usWinDescent", os2->usWinDescent);
    // panose and achVendID are printed one byte per line, with the index appended to the field
    // name.
    for (int i = 0; i < 10; ++i) add(fmt::format("OS/2.panose{}", i), os2->panose[i]);
    for (int i = 0; i < 4; ++i) add(fmt::format("OS/2.achVendID{}", i), os2->achVendID[i]);
    // Fields of later OS/2 versions are printed only when the reader filled them, so a version 0
    // table yields none of these lines.
    auto addPresent = [&](std::string_view field, auto value) {
        if (value) add(field, *value);
    };
    addPresent("OS/2.ulCodePageRange1", os2->ulCodePageRange1);
    addPresent("OS/2.ulCodePageRange2", os2->ulCodePageRange2);
    addPresent("OS/2.sxHeight", os2->sxHeight);
    addPresent("OS/2.sCapHeight", os2->sCapHeight);
    addPresent("OS/2.usDefaultChar", os2->usDefaultChar);
    addPresent("OS/2.usBreakChar", os2->usBreakChar);
    addPresent("OS/2.usMaxContext", os2->usMaxContext);
    addPresent("OS/2.usLowerOpticalPointSize", os2->usLowerOpticalPointSize);
    addPresent("OS/2.usUpperOpticalPointSize", os2->usUpperOpticalPointSize);

    const auto postBytes = font.copyTable(openTypeTag("post"));
    const auto post = OpenTypePost::parse(postBytes.value_or(std::vector<std::uint8_t>{}));
    if (!post) return {"post unreadable"};
    add("post.version", post->version);
    add("post.italicAngle", post->italicAngle);
    add("post.underlinePosition", post->underlinePosition);
    add("post.underlineThickness", post->underlineThickness);
    add("post.isFixedPitch", post->isFixedPitch);
    add("post.minMemType42", post->minMemType42);
    add("post.maxMemType42", post->maxMemType42);
    add("post.minMemType1", post->minMemType1);
    add("post.maxMemType1", post->maxMemType1);

    const auto hheaBytes = font.copyTable(openTypeTag("hhea"));
    const auto hhea = OpenTypeHhea::parse(hheaBytes.value_or(std::vector<std::uint8_t>{}));
    if (!hhea) return {"hhea unreadable"};
    add("hhea.majorVersion", hhea->majorVersion);
    add("hhea.minorVersion", hhea->minorVersion);
    add("hhea.ascender", hhea->ascender);
    add("hhea.descender", hhea->descender);
    add("hhea.lineGap", hhea->lineGap);
    add("hhea.advanceWidthMax", hhea->advanceWidthMax);
    add("hhea.minLeftSideBearing", hhea->minLeftSideBearing);
    add("hhea.minRightSideBearing", hhea->minRightSideBearing);
    add("hhea.xMaxExtent", hhea->xMaxExtent);
    add("hhea.caretSlopeRise", hhea->caretSlopeRise);
    add("hhea.caretSlopeRun", hhea->caretSlopeRun);
    add("hhea.caretOffset", hhea->caretOffset);
    add("hhea.metricDataFormat", hhea->metricDataFormat);
    add("hhea.numberOfHMetrics", hhea->numberOfHMetrics);
    return lines;
}

// fontTools reads the same installed fonts independently (testdata/write_opentype_fields.py); every field our
// readers keep must agree with it.
TEST(OpenTypeTables, AgreeWithFontToolsOnInstalledFonts) {
    // VESSA_FONT_TEST_DATA is a macro naming the directory that holds the reference file.
    std::ifstream in(std::string(VESSA_FONT_TEST_DATA) + "/opentype_fields.txt");
    ASSERT_TRUE(in.good());
    struct Expected {
        std::string path;
        unsigned index = 0;
        std::vector<std::string> lines;
    };
    std::vector<Expected> fonts;
    // The file holds one "font <path> <index>" line per font, followed by that font's field lines;
    // blank lines and lines starting with # are skipped.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("font ")) {
            // rfind takes the last space, so the path between "font " and that space may itself
            // contain spaces. The number after it is passed to Face::initFromFile as the index.
            const auto space = line.rfind(' ');
            fonts.push_back({line.substr(5, space - 5), static_cast<unsigned>(std::stoul(line.substr(space + 1))), {}});
        } else {
            // A field line that appears before any font line has no font to belong to, so the file
            // is rejected.
            ASSERT_FALSE(fonts.empty());
            fonts.back().lines.push_back(line);
        }
    }
    // At least four fonts must be listed, so an empty or cut file cannot pass with no comparisons
    // made.
    ASSERT_GE(fonts.size(), 4u);
    for (const Expected& expected : fonts) {
        // Each listed font is opened by its path and index, and the lines from fieldLines must
        // equal that font's lines from the file, in order.
        auto face = Face::initFromFile(expected.path.c_str(), {12.0f, 72, 72}, expected.index);
        ASSERT_TRUE(face.has_value()) << expected.path;
        EXPECT_EQ(fieldLines(face->font()), expected.lines) << expected.path;
    }
}

}  // namespace
}  // namespace vessa::font
