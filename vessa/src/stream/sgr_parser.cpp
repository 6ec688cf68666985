/*
 * Turns the numeric parameters of one SGR sequence into attributes, one per call to next(), with
 * `index` as the only state carried between calls. next() reads the number at `index`, moves past
 * it and anything that belongs to it, and picks the attribute. For 38, 48 and 58 it calls color(),
 * which may hand off to directColor(); both move `index` themselves. Any form that cannot be read
 * becomes an Unknown built by unknown(), and groupEnd() finds where a ':'-joined group stops so
 * that parsing resumes after it.
 */
#include "stream/sgr_parser.h"

namespace vessa {

namespace {

using Tag = SgrAttribute::Tag;

// Keeps only the low byte, so a palette index or colour component above 255 wraps: 300 becomes 44.
std::uint8_t low8(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

// For [38,2,0,10,20,30] with ':' after the first five and i = 0, this stops at 5 and returns 6.
// The i + 1 bound stops a ':' flagged on the last parameter from running past the list.
std::size_t SgrParser::groupEnd(std::size_t i) const {
    while (colon(i) && i + 1 < params.size()) ++i;
    return i + 1;
}

SgrAttribute SgrParser::unknown(std::size_t first, std::size_t end) const {
    SgrAttribute attribute = SgrAttribute::of(Tag::Unknown);
    attribute.full = params;
    attribute.partial = params.subspan(first, end - first);
    return attribute;
}

std::optional<SgrAttribute> SgrParser::next() {
    const std::size_t n = params.size();
    const std::size_t i = index;
    // An empty list stands for a single reset. The first call yields Unset and sets index to 1, so
    // the next call sees i != 0 and ends.
    if (i >= n) {
        if (i != 0) return std::nullopt;
        index = 1;
        return SgrAttribute::of(Tag::Unset);
    }
    index = i + 1;
    const std::uint16_t p = params[i];
    // Only 4, 38, 48 and 58 read sub-parameters. Any other number followed by ':' becomes one
    // Unknown for its whole group: 1:2;7 yields Unknown [1,2] and then Inverse.
    if (colon(i) && p != 4 && p != 38 && p != 48 && p != 58) {
        index = groupEnd(i);
        return unknown(i, index);
    }
    switch (p) {
        case 0: return SgrAttribute::of(Tag::Unset);
        case 1: return SgrAttribute::of(Tag::Bold);
        case 2: return SgrAttribute::of(Tag::Faint);
        case 3: return SgrAttribute::of(Tag::Italic);
        case 4: {
            if (!colon(i)) return SgrAttribute::ofUnderline(Style::Underline::Single);
            // With "4:" the ':' follows the last parameter, so no style is left to read. The
            // result is Unknown, and index is already past the list.
            if (i + 1 >= n) return unknown(i, n);
            // A second ':' (4:3:1) makes a longer group than 4 takes. index skips the group, but
            // the slice runs to the end of the list, so 4:3:1;7 yields Unknown [4,3,1,7] and then
            // Inverse.
            if (colon(i + 1)) {
                index = groupEnd(i);
                return unknown(i, n);
            }
            index = i + 2;
            const std::uint16_t kind = params[i + 1];
            // Styles 0 to 5 map straight onto the enum; larger values fall back to Single, so 4:9
            // underlines once.
            return SgrAttribute::ofUnderline(kind < 6 ? static_cast<Style::Underline>(kind)
                                                      : Style::Underline::Single);
        }
        case 5:
        case 6: return SgrAttribute::of(Tag::Blink);
        case 7: return SgrAttribute::of(Tag::Inverse);
        case 8: return SgrAttribute::of(Tag::Invisible);
        case 9: return SgrAttribute::of(Tag::Strikethrough);
        case 21: return SgrAttribute::ofUnderline(Style::Underline::Double);
        case 22: return SgrAttribute::of(Tag::ResetBold);
        case 23: return SgrAttribute::of(Tag::ResetItalic);
        case 24: return SgrAttribute::ofUnderline(Style::Underline::None);
        case 25: return SgrAttribute::of(Tag::ResetBlink);
        case 27: return SgrAttribute::of(Tag::ResetInverse);
        case 28: return SgrAttribute::of(Tag::ResetInvisible);
        case 29: return SgrAttribute::of(Tag::ResetStrikethrough);
        case 39: return SgrAttribute::of(Tag::ResetFg);
        case 49: return SgrAttribute::of(Tag::ResetBg);
        case 53: return SgrAttribute::of(Tag::Overline);
        case 55: return SgrAttribute::of(Tag::ResetOverline);
        case 59: return SgrAttribute::of(Tag::ResetUnderlineColor);
        case 38:
        case 48:
        case 58: {
            if (auto attribute = color(i, p)) return attribute;
            // Unless color() moved it, index is still just past the introducer, so the numbers
            // after a short or unknown colour are parsed again on their own: 38;5 yields Unknown
            // and then Blink.
            return unknown(i, n);
        }
        default: break;
    }
    if (p >= 30 && p <= 37) return SgrAttribute::ofPalette(Tag::Fg8, static_cast<std::uint8_t>(p - 30));
    if (p >= 40 && p <= 47) return SgrAttribute::ofPalette(Tag::Bg8, static_cast<std::uint8_t>(p - 40));
    // Both bright ranges land on palette entries 8 to 15: 90 - 82 = 8 and 107 - 92 = 15.
    if (p >= 90 && p <= 97) return SgrAttribute::ofPalette(Tag::BrightFg8, static_cast<std::uint8_t>(p - 82));
    if (p >= 100 && p <= 107) return SgrAttribute::ofPalette(Tag::BrightBg8, static_cast<std::uint8_t>(p - 92));
    // An unrecognised number consumes only itself, although its Unknown slice covers the rest of
    // the list.
    return unknown(i, n);
}

// 38, 48 and 58: a palette index (… ; 5 ; n) or a direct colour (… ; 2 ; r ; g ; b).
std::optional<SgrAttribute> SgrParser::color(std::size_t i, std::uint16_t p) {
    // rest counts the introducer itself, so rest < 2 means no kind follows it.
    const std::size_t rest = params.size() - i;
    if (rest < 2) return std::nullopt;
    const std::uint16_t q = params[i + 1];
    if (q == 5) {
        if (rest < 3) return std::nullopt;
        index = i + 3;
        const Tag tag = p == 38 ? Tag::Fg256 : p == 48 ? Tag::Bg256 : Tag::Underline256Color;
        return SgrAttribute::ofPalette(tag, low8(params[i + 2]));
    }
    if (q == 2) return directColor(i, p);
    return std::nullopt;
}

// Reads 2;r;g;b, 2:r:g:b or 2:id:r:g:b. If fewer than five parameters remain from the introducer
// on, the form is refused.
std::optional<SgrAttribute> SgrParser::directColor(std::size_t i, std::uint16_t p) {
    const std::size_t n = params.size();
    if (n - i < 5) return std::nullopt;
    std::size_t first = i + 2;
    if (!colon(i)) {
        index = i + 5;
    } else {
        // Sub-parameters after the 2: r:g:b, or a colour space id first (possibly empty).
        const std::size_t following = n - (i + 2);
        // k counts colons from the one after the 2, bounded by the parameters after the 2. A count
        // of 3 means r:g:b; 4 means a colour space id (possibly empty, so 0) comes first. In
        // 38:2::10:20:30, k is 4 and the components start at 10.
        std::size_t k = 0;
        while (k < following && colon(i + 1 + k)) ++k;
        if (k == 3) {
            index = i + 5;
        } else if (k == 4) {
            first = i + 3;
            index = i + 6;
        } else {
            // Any other group length is refused, and index skips the whole group from the 2 on, so
            // 38:2:1:2:3:4:5;1 yields one Unknown and then Bold.
            index = groupEnd(i + 1);
            return std::nullopt;
        }
    }
    const Tag tag = p == 38 ? Tag::DirectColorFg : p == 48 ? Tag::DirectColorBg : Tag::UnderlineColor;
    return SgrAttribute::ofRgb(tag, low8(params[first]), low8(params[first + 1]), low8(params[first + 2]));
}

}  // namespace vessa
