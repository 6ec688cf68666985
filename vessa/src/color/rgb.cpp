/*
 * Turns colour text into an Rgb. parse trims blanks and then picks one form. A leading '#' means
 * hex with 1 to 4 digits per channel. Otherwise an X11 name is tried in the length-bucketed table,
 * then bare 3- or 6-digit hex, then the rgb:/rgbi: device forms. Names are tried before bare hex,
 * so a name wins over a hex reading of the same length. Every reader answers nullopt on any
 * mismatch, and parse reports that as InvalidFormat.
 */
#include "color/rgb.h"

#include "os/ascii.h"

#include <optional>

#include "color/x11_color_names.h"

namespace vessa {

namespace {

// One hexadecimal channel of 1 to 4 bytes, scaled to 8 bits by its byte count. In a channel of
// three or four bytes an inner '_' is skipped but still counts towards the scaling.
std::optional<std::uint8_t> readChannel(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    if (digits.front() == '_' || digits.back() == '_') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        // Only 3- and 4-character channels skip '_'. In shorter channels it goes to hexDigitValue
        // like any other character.
        if (c == '_' && digits.size() >= 3) continue;
        int digit = hexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // The maximum is 16^n - 1, with n counting '_' too. For "1_2", 0x12 * 255 / 0xFFF = 1; for
    // "800", 2048 * 255 / 4095 truncates to 127. Even 0xFFFF * 255 fits in 32 bits.
    const std::uint32_t max = (1u << (4 * digits.size())) - 1;
    return static_cast<std::uint8_t>(value * 255 / max);
}

// Callers pass digits exactly three widths long.
std::optional<Rgb> readChannels(std::string_view digits, std::size_t width) {
    auto r = readChannel(digits.substr(0, width));
    auto g = readChannel(digits.substr(width, width));
    auto b = readChannel(digits.substr(2 * width, width));
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

// Folds ASCII only, whatever the locale.
char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<Rgb> lookUpName(std::string_view text) {
    // Lengths past the table's last bucket cannot be names.
    if (text.size() + 1 >= kX11ColorNameStart.size()) return std::nullopt;
    // Compares character by character, so blanks must match exactly: "light  goldenrod yellow"
    // fails.
    for (std::size_t index = kX11ColorNameStart[text.size()]; index < kX11ColorNameStart[text.size() + 1];
         ++index) {
        std::string_view name = kX11ColorNames[index].name;
        bool equal = true;
        for (std::size_t i = 0; i < text.size() && equal; ++i)
            equal = foldAscii(name[i]) == foldAscii(text[i]);
        if (equal) return kX11ColorNames[index].rgb;
    }
    return std::nullopt;
}

// An "rgbi:" intensity: optional sign, decimal digits with at most one '.', value 0 to 1.
std::optional<std::uint8_t> readIntensity(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // This rejects a bare sign, which is empty here, and a lone ".".
    if (text.empty() || text == ".") return std::nullopt;
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool seenPoint = false;
    int fractionDigits = 0;
    for (char c : text) {
        if (c == '.') {
            if (seenPoint) return std::nullopt;
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (!seenPoint) {
            whole = whole * 10 + (c - '0');
        } else if (fractionDigits < 15) {
            scale /= 10;
            fraction += (c - '0') * scale;
            ++fractionDigits;
        }
    }
    double value = whole + fraction;
    if (negative) value = -value;
    // "-0" passes as zero. The negated test also rejects NaN.
    if (!(value >= 0.0 && value <= 1.0)) return std::nullopt;
    // Truncates: 0.5 * 255 = 127.5 gives 127.
    return static_cast<std::uint8_t>(value * 255.0);
}

std::optional<Rgb> readDeviceForm(std::string_view text) {
    // Nine characters is the shortest form, "rgb:1/2/3", which also keeps the indexing below in
    // range. The prefix is case-sensitive.
    if (text.size() < 9 || !text.starts_with("rgb")) return std::nullopt;
    const bool intensity = text[3] == 'i';
    const std::size_t colon = intensity ? 4 : 3;
    if (text[colon] != ':') return std::nullopt;
    std::string_view fields = text.substr(colon + 1);
    auto firstSlash = fields.find('/');
    if (firstSlash == std::string_view::npos) return std::nullopt;
    // Only two slashes are searched for. A third one stays in the last part and makes that part
    // fail.
    auto secondSlash = fields.find('/', firstSlash + 1);
    if (secondSlash == std::string_view::npos) return std::nullopt;
    std::string_view parts[3] = {fields.substr(0, firstSlash),
                                 fields.substr(firstSlash + 1, secondSlash - firstSlash - 1),
                                 fields.substr(secondSlash + 1)};
    std::uint8_t channels[3];
    for (int index = 0; index < 3; ++index) {
        // Each hex part sets its own width: "rgb:f/80/800" gives 255, 128, 127.
        auto channel = intensity ? readIntensity(parts[index]) : readChannel(parts[index]);
        if (!channel) return std::nullopt;
        channels[index] = *channel;
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

}  // namespace

std::expected<Rgb, Error> Rgb::parse(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty()) return std::unexpected(Error::InvalidFormat);
    std::optional<Rgb> result;
    if (text.front() == '#') {
        // These lengths give 1 to 4 digits per channel: "#fff" gives width 1, "#800000008000"
        // gives width 4.
        if (text.size() == 4 || text.size() == 7 || text.size() == 10 || text.size() == 13) {
            result = readChannels(text.substr(1), (text.size() - 1) / 3);
        }
    } else if ((result = lookUpName(text))) {
    } else if (text.size() == 6 || text.size() == 3) {
        result = readChannels(text, text.size() / 3);
    } else {
        result = readDeviceForm(text);
    }
    if (!result) return std::unexpected(Error::InvalidFormat);
    return *result;
}

}  // namespace vessa
