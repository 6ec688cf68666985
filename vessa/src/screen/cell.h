/*
 * Packs a page's row and cell records into single 64-bit words whose fields are read and written
 * through fixed masks and shifts. Every setter clears its own bits and then ORs in the new value,
 * leaving all other fields intact. A Row holds the byte offset of its cells in the low 32 bits and
 * flags in bits 32 to 40. A Cell holds a 2-bit content tag, then a code point or background colour
 * from bit 2, a 16-bit style id from bit 26, then the wide, protected, hyperlink and
 * semantic-content fields in bits 42 to 47.
 */
#pragma once

#include <cstdint>

namespace vessa {

// One row word of a page: the offset of the row's cells in the page block plus row flags.
// Row words are moved or swapped whole, so a row keeps its cells wherever its word goes.
struct Row {
    // Bits 0 to 31 hold the cell offset and bits 32 to 40 hold flags.
    std::uint64_t word = 0;

    enum class SemanticPrompt : std::uint8_t { None = 0, Prompt = 1, PromptContinuation = 2 };

    static constexpr std::uint64_t kWrap = 1ull << 32;
    static constexpr std::uint64_t kWrapContinuation = 1ull << 33;
    static constexpr std::uint64_t kGrapheme = 1ull << 34;
    static constexpr std::uint64_t kStyled = 1ull << 35;
    static constexpr std::uint64_t kHyperlink = 1ull << 36;
    // Two bits, 37 and 38, hold a SemanticPrompt value.
    static constexpr std::uint64_t kSemanticPromptMask = 3ull << 37;
    static constexpr std::uint64_t kKittyPlaceholder = 1ull << 39;
    static constexpr std::uint64_t kDirty = 1ull << 40;
    // managedMemory() is true when any one of these three flags is set.
    static constexpr std::uint64_t kManagedMemory = kGrapheme | kStyled | kHyperlink;
    // Bits 32 to 40: (1 << 41) - 1 sets bits 0 to 40, and subtracting 0xFFFF'FFFF removes bits 0
    // to 31.
    static constexpr std::uint64_t kFlags = (1ull << 41) - 1 - 0xFFFF'FFFFull;

    // Truncation to 32 bits keeps only the offset and drops the flags.
    std::uint32_t cells() const { return static_cast<std::uint32_t>(word); }
    bool has(std::uint64_t flag) const { return (word & flag) != 0; }
    void set(std::uint64_t flag, bool on) { word = on ? (word | flag) : (word & ~flag); }

    bool wrap() const { return has(kWrap); }
    bool wrapContinuation() const { return has(kWrapContinuation); }
    bool grapheme() const { return has(kGrapheme); }
    bool styled() const { return has(kStyled); }
    bool hyperlink() const { return has(kHyperlink); }
    bool kittyPlaceholder() const { return has(kKittyPlaceholder); }
    bool dirty() const { return has(kDirty); }
    bool managedMemory() const { return has(kManagedMemory); }

    SemanticPrompt semanticPrompt() const { return static_cast<SemanticPrompt>((word >> 37) & 3); }
    void setSemanticPrompt(SemanticPrompt value) {
        // Example: PromptContinuation (2) shifted by 37 sets bit 38 alone.
        word = (word & ~kSemanticPromptMask) | (std::uint64_t{static_cast<std::uint8_t>(value)} << 37);
    }

    // Comparing the whole word means both the offset and every flag must match.
    bool operator==(const Row&) const = default;
};

// One cell word of a page. An all-zero cell is an empty narrow cell with the default style.
struct Cell {
    std::uint64_t word = 0;

    enum class ContentTag : std::uint8_t { Codepoint = 0, CodepointGrapheme = 1, BgPalette = 2, BgRgb = 3 };
    enum class Wide : std::uint8_t { Narrow = 0, Wide = 1, SpacerTail = 2, SpacerHead = 3 };
    enum class SemanticContent : std::uint8_t { Output = 0, Input = 1, Prompt = 2 };

    static constexpr std::uint64_t kHyperlink = 1ull << 45;
    static constexpr std::uint64_t kProtected = 1ull << 44;
    static constexpr std::uint32_t kKittyPlaceholder = 0x10EEEE;

    ContentTag contentTag() const { return static_cast<ContentTag>(word & 3); }
    void setContentTag(ContentTag tag) { word = (word & ~3ull) | static_cast<std::uint64_t>(tag); }
    // Tags 2 and 3 reuse the code-point bits for a colour, so only tags 0 and 1 can hold text, and
    // code point 0 means empty.
    bool hasText() const {
        return (contentTag() == ContentTag::Codepoint || contentTag() == ContentTag::CodepointGrapheme) &&
               codepoint() != 0;
    }
    bool hasGrapheme() const { return contentTag() == ContentTag::CodepointGrapheme; }

    // Tags 0 and 1: the code point (0 = empty).
    std::uint32_t codepoint() const { return static_cast<std::uint32_t>((word >> 2) & 0x1F'FFFF); }
    void setCodepoint(std::uint32_t codepoint) {
        // Only 21 bits are kept, so higher bits of the argument are lost. Example: 0x41 is stored
        // as 0x104.
        word = (word & ~(0x1F'FFFFull << 2)) | (std::uint64_t{codepoint & 0x1F'FFFF} << 2);
    }
    // Tag 2: palette index; tag 3: RGB with red in the lowest byte.
    std::uint8_t bgPalette() const { return static_cast<std::uint8_t>(word >> 2); }
    // Bits 2 to 25 hold the 24-bit colour, directly below the style id at bit 26.
    std::uint32_t bgRgb() const { return static_cast<std::uint32_t>((word >> 2) & 0xFF'FFFF); }

    // The style id occupies bits 26 to 41; the uint16_t cast drops everything above them.
    std::uint16_t styleId() const { return static_cast<std::uint16_t>(word >> 26); }
    void setStyleId(std::uint16_t id) { word = (word & ~(0xFFFFull << 26)) | (std::uint64_t{id} << 26); }

    Wide wide() const { return static_cast<Wide>((word >> 42) & 3); }
    // The Wide value occupies bits 42 and 43.
    void setWide(Wide wide) { word = (word & ~(3ull << 42)) | (std::uint64_t{static_cast<std::uint8_t>(wide)} << 42); }

    bool isProtected() const { return (word & kProtected) != 0; }
    void setProtected(bool on) { word = on ? (word | kProtected) : (word & ~kProtected); }

    bool hyperlink() const { return (word & kHyperlink) != 0; }
    void setHyperlink(bool on) { word = on ? (word | kHyperlink) : (word & ~kHyperlink); }

    SemanticContent semanticContent() const { return static_cast<SemanticContent>((word >> 46) & 3); }
    void setSemanticContent(SemanticContent value) {
        word = (word & ~(3ull << 46)) | (std::uint64_t{static_cast<std::uint8_t>(value)} << 46);
    }

    // Only the text tags are checked, so a colour cell whose bits happen to match is not counted.
    bool holdsKittyPlaceholder() const {
        return (contentTag() == ContentTag::Codepoint || contentTag() == ContentTag::CodepointGrapheme) &&
               codepoint() == kKittyPlaceholder;
    }

    // The tag stays 0 (Codepoint) and every other field keeps its zero default.
    static Cell ofCodepoint(std::uint32_t codepoint) {
        Cell cell;
        cell.setCodepoint(codepoint);
        return cell;
    }
    static Cell ofBgPalette(std::uint8_t index) {
        // Example: palette index 5 gives 0b10 | 5 << 2 = 0x16.
        return Cell{static_cast<std::uint64_t>(ContentTag::BgPalette) | (std::uint64_t{index} << 2)};
    }
    static Cell ofBgRgb(std::uint32_t rgb) {
        // The colour is masked to 24 bits so it cannot reach the style-id field.
        return Cell{static_cast<std::uint64_t>(ContentTag::BgRgb) | (std::uint64_t{rgb & 0xFF'FFFF} << 2)};
    }

    bool operator==(const Cell&) const = default;
};

// Each record is exactly one 64-bit word.
static_assert(sizeof(Row) == 8 && sizeof(Cell) == 8);

}  // namespace vessa
