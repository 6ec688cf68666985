/*
 * Parses the font-related configuration values and builds the byte string that identifies a
 * FontDescriptor for hashing. The list parsers append one entry per call and leave the list
 * unchanged when the text is rejected. appendHashBytes writes every field in a fixed little-endian
 * layout, and hash() runs Wyhash over that string. A descriptor's hash therefore depends only on
 * the field values and not on the host's byte order.
 */
#include "config/font_values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "os/ascii.h"
#include "config/scalar_text.h"
#include "os/wyhash.h"

namespace vessa {

// An absent value fails and leaves the list as it is. Any other text, commas and quotes included,
// becomes exactly one entry.
Error StringList::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    if (text->empty()) {
        items.clear();
    } else {
        items.emplace_back(*text);
    }
    return Error::None;
}

// Only the exact lower-case words are special: "Default" or "0" become style names.
std::expected<FontStyleSetting, Error> FontStyleSetting::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    if (*text == "default") return FontStyleSetting{Kind::Default, {}};
    if (*text == "false") return FontStyleSetting{Kind::False, {}};
    return FontStyleSetting{Kind::Name, std::string{*text}};
}

// Splits at the first '='. The trimmed tag must be exactly four bytes and the trimmed rest must
// parse as a number, or nothing is appended.
Error FontVariationList::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::InvalidValue;
    std::string_view tag = trimBlanks(text->substr(0, equals));
    if (tag.size() != 4) return Error::InvalidValue;
    auto value = parseFloat<double>(trimBlanks(text->substr(equals + 1)));
    if (!value) return Error::InvalidValue;
    std::uint32_t packed = 0;
    // Packs the first character into the top byte: "wght" gives 0x77676874.
    for (char c : tag) packed = (packed << 8) | static_cast<std::uint8_t>(c);
    items.push_back({*value, packed});
    return Error::None;
}

namespace {

template <typename T>
void appendLittleEndian(std::string& out, T value) {
    // Writes the low byte first whatever the host order, so the hashed bytes are the same on every
    // platform.
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The length follows the text, so family "Mon" with style "o" differs from family "Mono" with no
// style. An absent text adds nothing, while an empty one adds eight zero length bytes.
void appendText(std::string& out, const std::optional<std::string>& text) {
    if (!text) return;
    out += *text;
    appendLittleEndian<std::uint64_t>(out, text->size());
}

// A configured value may be NaN, infinite or beyond 64 bits; the conversion saturates (NaN counts as 0) so
// that it stays defined.
std::int64_t truncatedVariationValue(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
    // In range, the cast truncates toward zero: 700.75 gives 700 and -0.9 gives 0. -2^63 itself is
    // representable and passes through.
    return static_cast<std::int64_t>(value);
}

}  // namespace

void FontDescriptor::appendHashBytes(std::string& out) const {
    appendText(out, family);
    appendText(out, style);
    appendLittleEndian<std::uint32_t>(out, codepoint);
    std::uint32_t sizeBits = 0;
    static_assert(sizeof(sizeBits) == sizeof(size));
    // The float's bit pattern is hashed rather than its value, so 0.0 and -0.0 yield different
    // bytes.
    std::memcpy(&sizeBits, &size, sizeof(size));
    appendLittleEndian<std::uint32_t>(out, sizeBits);
    out.push_back(bold ? 1 : 0);
    out.push_back(italic ? 1 : 0);
    out.push_back(monospace ? 1 : 0);
    // The count comes first so that the variation entries cannot be confused with the bytes of the
    // fields before them.
    appendLittleEndian<std::uint64_t>(out, variations.items.size());
    for (const FontVariation& variation : variations.items) {
        appendLittleEndian<std::uint32_t>(out, variation.tag);
        appendLittleEndian<std::uint64_t>(out, static_cast<std::uint64_t>(truncatedVariationValue(variation.value)));
    }
}

std::uint64_t FontDescriptor::hash() const {
    std::string bytes;
    appendHashBytes(bytes);
    return wyhash(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace vessa
