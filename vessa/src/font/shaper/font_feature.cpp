/*
 * Parses a comma-separated feature list one item at a time. parseItem reads an optional sign, then
 * a four-character tag in which quote marks are ignored, then an optional value, and through `pos`
 * reports where it stopped. parseFontFeatures appends each accepted item. On a rejection it
 * resumes after the failing item's comma and logs the skipped text.
 */
#include "font/shaper/font_feature.h"

#include <optional>

#include "os/ascii.h"
#include "os/log.h"

namespace vessa::font {
namespace {

constexpr LogScope kFontFeatureLog{"font_shaper"};

bool isQuote(char c) { return c == '"' || c == '\''; }

// Reads one item that starts at `pos`; on success `pos` is past its comma (or at the end). On rejection `pos`
// is where the item went wrong, and the caller skips to the item's comma.
std::optional<FontFeature> parseItem(std::string_view text, std::size_t& pos) {
    const std::size_t n = text.size();
    while (pos < n && isBlank(text[pos])) ++pos;
    // An empty item is a rejection, meaning only blanks before a comma or before the end. So
    // ",liga" logs "," and "liga,  " logs the trailing blanks.
    if (pos == n || text[pos] == ',') return std::nullopt;

    std::optional<std::uint32_t> sign;
    if (text[pos] == '+' || text[pos] == '-') {
        sign = text[pos] == '+' ? 1u : 0u;
        ++pos;
    }

    FontFeature feature;
    std::size_t length = 0;
    // Quote marks are dropped and do not count toward the four characters, but blanks do count. So
    // "c'v'02" gives tag cv02, and "a bc" keeps its space. A comma or the end before four
    // characters rejects the item, so "li,ga" is rejected at its comma.
    while (length < feature.tag.size()) {
        if (pos == n || text[pos] == ',') return std::nullopt;
        if (!isQuote(text[pos])) feature.tag[length++] = text[pos];
        ++pos;
    }
    // A signed item takes its sign as its value. An unsigned item starts at 1, so a bare tag is
    // on, and so is a tag followed by a lone "=".
    feature.value = sign.value_or(1u);

    const auto skipBlanksAndQuotes = [&] {
        while (pos < n && (isBlank(text[pos]) || isQuote(text[pos]))) ++pos;
    };
    skipBlanksAndQuotes();
    if (!sign && pos < n && text[pos] == '=') {
        ++pos;
        skipBlanksAndQuotes();
    }
    const auto endOfItem = [&] {
        if (pos == n) return true;
        if (text[pos] != ',') return false;
        ++pos;
        return true;
    };
    if (endOfItem()) return feature;
    // A sign already fixes the value, so "+liga=1" and "-kern 0" are rejected.
    if (sign) return std::nullopt;

    const char c = text[pos];
    if (c >= '0' && c <= '9') {
        std::uint64_t value = 0;
        while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
            // The check runs after every digit, so the 64-bit accumulator never passes the 32-bit
            // range: "4294967295" fits and "4294967296" is rejected.
            if (value > 0xFFFF'FFFFull) return std::nullopt;
            ++pos;
        }
        feature.value = static_cast<std::uint32_t>(value);
        // No blanks are skipped after the digits, so "liga 1 " is rejected, while "liga on " is
        // accepted.
        return endOfItem() ? std::optional{feature} : std::nullopt;
    }
    if (c == 'o' || c == 'O') {
        const auto letter = [&](std::size_t at, char lower) {
            // Matches the lowercase letter or its uppercase form, so "ON" and "Off" pass. "of"
            // fails here, and "onx" fails later at endOfItem.
            return at < n && (text[at] == lower || text[at] == lower - ('a' - 'A'));
        };
        if (letter(pos + 1, 'n')) {
            feature.value = 1;
            pos += 2;
        } else if (letter(pos + 1, 'f') && letter(pos + 2, 'f')) {
            feature.value = 0;
            pos += 3;
        } else {
            return std::nullopt;
        }
        while (pos < n && isBlank(text[pos])) ++pos;
        return endOfItem() ? std::optional{feature} : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void parseFontFeatures(std::string_view text, std::vector<FontFeature>& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (auto feature = parseItem(text, pos)) {
            out.push_back(*feature);
            continue;
        }
        // A rejected item ends at its own comma, so the next item still gets its chance.
        const std::size_t comma = text.find(',', pos);
        // A rejected item may stop at its comma (a short tag) or before it, and searching from
        // `pos` covers both cases. With no comma left, the rest of the text is logged as one item.
        pos = comma == std::string_view::npos ? text.size() : comma + 1;
        kFontFeatureLog.warning("failed to parse font feature setting: \"{}\"", text.substr(start, pos - start));
    }
}

}  // namespace vessa::font
