#include "stream/sgr_parser.h"

#include <bit>

namespace vessa {

namespace {

using Tag = SgrAttribute::Tag;

std::uint8_t low8(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

static_assert(sizeof(StyleColor) == sizeof(std::uint64_t));

}  // namespace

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
    if (i >= n) {
        if (i != 0) return std::nullopt;
        index = 1;
        return SgrAttribute::of(Tag::Unset);
    }
    index = i + 1;
    const std::uint16_t p = params[i];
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
            if (i + 1 >= n) return unknown(i, n);
            if (colon(i + 1)) {
                index = groupEnd(i);
                return unknown(i, n);
            }
            index = i + 2;
            const std::uint16_t kind = params[i + 1];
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
            return unknown(i, n);
        }
        default: break;
    }
    if (p >= 30 && p <= 37) return SgrAttribute::ofPalette(Tag::Fg8, static_cast<std::uint8_t>(p - 30));
    if (p >= 40 && p <= 47) return SgrAttribute::ofPalette(Tag::Bg8, static_cast<std::uint8_t>(p - 40));
    if (p >= 90 && p <= 97) return SgrAttribute::ofPalette(Tag::BrightFg8, static_cast<std::uint8_t>(p - 82));
    if (p >= 100 && p <= 107) return SgrAttribute::ofPalette(Tag::BrightBg8, static_cast<std::uint8_t>(p - 92));
    return unknown(i, n);
}

// 38, 48 and 58: a palette index (… ; 5 ; n) or a direct colour (… ; 2 ; r ; g ; b).
std::optional<SgrAttribute> SgrParser::color(std::size_t i, std::uint16_t p) {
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

std::optional<SgrAttribute> SgrParser::directColor(std::size_t i, std::uint16_t p) {
    const std::size_t n = params.size();
    if (n - i < 5) return std::nullopt;
    std::size_t first = i + 2;
    if (!colon(i)) {
        index = i + 5;
    } else {
        // Sub-parameters after the 2: r:g:b, or a colour space id first (possibly empty).
        const std::size_t following = n - (i + 2);
        std::size_t k = 0;
        while (k < following && colon(i + 1 + k)) ++k;
        if (k == 3) {
            index = i + 5;
        } else if (k == 4) {
            first = i + 3;
            index = i + 6;
        } else {
            index = groupEnd(i + 1);
            return std::nullopt;
        }
    }
    const Tag tag = p == 38 ? Tag::DirectColorFg : p == 48 ? Tag::DirectColorBg : Tag::UnderlineColor;
    return SgrAttribute::ofRgb(tag, low8(params[first]), low8(params[first + 1]), low8(params[first + 2]));
}

std::optional<std::size_t> SgrParser::foldCommon(Style& out) const {
    if (params_sep != 0 || index != 0) return std::nullopt;
    const std::size_t n = params.size();
    if (n == 0) {
        out = Style{};
        return 1;
    }
    // The colours as the eight bytes they are stored in (tag, reserved bytes, payload), kept in
    // registers until the end.
    const auto bits = [](const StyleColor& color) { return std::bit_cast<std::uint64_t>(color); };
    const auto palette = [](std::uint16_t index) -> std::uint64_t {
        return static_cast<std::uint64_t>(StyleColor::Tag::Palette) | std::uint64_t{low8(index)} << 32;
    };
    std::uint64_t fg = bits(out.fg);
    std::uint64_t bg = bits(out.bg);
    std::uint64_t underlineColor = bits(out.underlineColor);
    std::uint16_t flags = out.flags;
    std::uint16_t reserved = out.reserved;
    const auto setFlags = [&](std::uint16_t mask, bool on) {
        flags = static_cast<std::uint16_t>(on ? (flags | mask) : (flags & ~mask));
    };
    const auto setUnderline = [&](Style::Underline kind) {
        flags = static_cast<std::uint16_t>((flags & ~Style::kUnderlineMask) | (static_cast<unsigned>(kind) << 8));
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++count) {
        const std::uint16_t p = params[i];
        ++i;
        switch (p) {
            case 0:
                fg = bg = underlineColor = 0;
                flags = reserved = 0;
                continue;
            case 1: setFlags(Style::Bold, true); continue;
            case 2: setFlags(Style::Faint, true); continue;
            case 3: setFlags(Style::Italic, true); continue;
            case 4: setUnderline(Style::Underline::Single); continue;
            case 5:
            case 6: setFlags(Style::Blink, true); continue;
            case 7: setFlags(Style::Inverse, true); continue;
            case 8: setFlags(Style::Invisible, true); continue;
            case 9: setFlags(Style::Strikethrough, true); continue;
            case 21: setUnderline(Style::Underline::Double); continue;
            case 22: setFlags(Style::Bold | Style::Faint, false); continue;
            case 23: setFlags(Style::Italic, false); continue;
            case 24: setUnderline(Style::Underline::None); continue;
            case 25: setFlags(Style::Blink, false); continue;
            case 27: setFlags(Style::Inverse, false); continue;
            case 28: setFlags(Style::Invisible, false); continue;
            case 29: setFlags(Style::Strikethrough, false); continue;
            case 39: fg = 0; continue;
            case 49: bg = 0; continue;
            case 53: setFlags(Style::Overline, true); continue;
            case 55: setFlags(Style::Overline, false); continue;
            case 59: underlineColor = 0; continue;
            case 38:
            case 48:
            case 58: {
                // i is past the 38: the kind, then the index or the three components.
                std::uint64_t color;
                if (i < n && params[i] == 5 && n - i >= 2) {
                    color = palette(params[i + 1]);
                    i += 2;
                } else if (i < n && params[i] == 2 && n - i >= 4) {
                    const std::uint32_t rgb = std::uint32_t{low8(params[i + 1])} |
                                              std::uint32_t{low8(params[i + 2])} << 8 |
                                              std::uint32_t{low8(params[i + 3])} << 16;
                    color = static_cast<std::uint64_t>(StyleColor::Tag::Rgb) | std::uint64_t{rgb} << 32;
                    i += 4;
                } else {
                    return std::nullopt;
                }
                (p == 38 ? fg : p == 48 ? bg : underlineColor) = color;
                continue;
            }
            default: break;
        }
        if (p >= 30 && p <= 37) {
            fg = palette(p - 30);
        } else if (p >= 40 && p <= 47) {
            bg = palette(p - 40);
        } else if (p >= 90 && p <= 97) {
            fg = palette(p - 82);
        } else if (p >= 100 && p <= 107) {
            bg = palette(p - 92);
        } else {
            return std::nullopt;
        }
    }
    out.fg = std::bit_cast<StyleColor>(fg);
    out.bg = std::bit_cast<StyleColor>(bg);
    out.underlineColor = std::bit_cast<StyleColor>(underlineColor);
    out.flags = flags;
    out.reserved = reserved;
    return count;
}

}  // namespace vessa
