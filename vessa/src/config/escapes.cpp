/*
 * Handles backslash escapes in configuration strings. readEscape decodes one escape into a kind, a
 * value and the number of bytes it used. decodeQuotedField and unescapeText walk a text, copying
 * plain bytes and calling readEscape at each backslash. They write byte escapes as one raw byte,
 * and character or code-point escapes through appendCheckedUtf8. writeStringEscaped produces the
 * reverse form using only doubled backslashes and \xHH, so unescapeText decodes its output back to
 * the input bytes.
 */
#include "config/escapes.h"

#include "os/ascii.h"

namespace vessa {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

bool isSurrogate(std::uint32_t codePoint) {
    return codePoint >= 0xD800 && codePoint <= 0xDFFF;
}

}  // namespace

std::expected<Escape, Error> readEscape(std::string_view text) {
    // A lone backslash has no escape letter yet.
    if (text.size() < 2) return std::unexpected(Error::UnfinishedEscape);
    switch (text[1]) {
        case 'n':
            return Escape{Escape::Kind::Character, '\n', 2};
        case 'r':
            return Escape{Escape::Kind::Character, '\r', 2};
        case 't':
            return Escape{Escape::Kind::Character, '\t', 2};
        case '\\':
            return Escape{Escape::Kind::Character, '\\', 2};
        case '\'':
            return Escape{Escape::Kind::Character, '\'', 2};
        case '"':
            return Escape{Escape::Kind::Character, '"', 2};
        case 'x': {
            std::uint32_t value = 0;
            // Exactly two hex digits are read, so "\x41rest" takes 4 bytes and leaves "rest" to
            // the caller.
            for (std::size_t index = 2; index < 4; ++index) {
                if (index >= text.size()) return std::unexpected(Error::UnfinishedEscape);
                int digit = hexDigitValue(text[index]);
                if (digit < 0) return std::unexpected(Error::IllegalEscape);
                value = value * 16 + static_cast<std::uint32_t>(digit);
            }
            return Escape{Escape::Kind::Byte, value, 4};
        }
        case 'u': {
            if (text.size() < 3) return std::unexpected(Error::UnfinishedEscape);
            if (text[2] != '{') return std::unexpected(Error::IllegalEscape);
            std::uint32_t value = 0;
            std::size_t index = 3;
            for (;; ++index) {
                if (index >= text.size()) return std::unexpected(Error::UnfinishedEscape);
                if (text[index] == '}') break;
                int digit = hexDigitValue(text[index]);
                if (digit < 0) return std::unexpected(Error::IllegalEscape);
                // With the clamp below, value is at most 0x110000 before each step, so value * 16
                // + 15 stays well under 2^32.
                value = value * 16 + static_cast<std::uint32_t>(digit);
                // Leading zeros may be many; stop the value from wrapping once it is out of range.
                if (value > kMaxCodePoint) value = kMaxCodePoint + 1;
            }
            // Index 3 means the braces were empty. A surrogate still passes here and is refused
            // only when the code point is encoded.
            if (index == 3 || value > kMaxCodePoint) return std::unexpected(Error::IllegalEscape);
            return Escape{Escape::Kind::CodePoint, value, index + 1};
        }
        default:
            return std::unexpected(Error::IllegalEscape);
    }
}

bool appendCheckedUtf8(std::string& out, std::uint32_t codePoint) {
    if (isSurrogate(codePoint) || codePoint > kMaxCodePoint) return false;
    appendUtf8(out, codePoint);
    return true;
}

bool decodeQuotedField(std::string_view quoted, std::string& out) {
    // Starts after the opening quote without checking it, and ignores bytes after the first
    // unescaped quote. On false, out keeps whatever was appended so far.
    std::size_t index = 1;
    while (index < quoted.size()) {
        char c = quoted[index];
        if (c == '"') return true;
        if (c == '\n') return false;
        if (c != '\\') {
            out += c;
            ++index;
            continue;
        }
        auto escape = readEscape(quoted.substr(index));
        if (!escape) return false;
        if (escape->kind == Escape::Kind::Byte) {
            out += static_cast<char>(escape->value);
        } else if (!appendCheckedUtf8(out, escape->value)) {
            return false;
        }
        index += escape->length;
    }
    // Only reachable when the closing quote was itself escaped: the field never ended.
    return false;
}

std::expected<std::string_view, Error> unescapeText(std::span<char> buffer, std::string_view text) {
    std::size_t written = 0;
    std::size_t index = 0;
    // An escape's bytes are built here first, so room for all of them is checked before any is
    // written. A four-byte code point with three free bytes fails without a partial write.
    std::string encoded;
    while (index < text.size()) {
        if (written >= buffer.size()) return std::unexpected(Error::OutOfMemory);
        if (text[index] != '\\') {
            buffer[written++] = text[index++];
            continue;
        }
        auto escape = readEscape(text.substr(index));
        // Both UnfinishedEscape and IllegalEscape from readEscape are reported as InvalidString.
        if (!escape) return std::unexpected(Error::InvalidString);
        encoded.clear();
        if (escape->kind == Escape::Kind::Byte) {
            encoded += static_cast<char>(escape->value);
        } else if (!appendCheckedUtf8(encoded, escape->value)) {
            return std::unexpected(Error::Utf8CannotEncodeSurrogateHalf);
        }
        if (buffer.size() - written < encoded.size()) return std::unexpected(Error::OutOfMemory);
        for (char c : encoded) buffer[written++] = c;
        index += escape->length;
    }
    // The returned view aliases the caller's buffer and is valid only while that buffer is. On
    // error the buffer may hold a partly written prefix.
    return std::string_view{buffer.data(), written};
}

void writeStringEscaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the backslash needs doubling, since unescapeText treats no other printable byte
        // specially; quotes pass through unchanged.
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x";
            // High nibble, then low nibble, in lower case: 0x1b writes "\x1b".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

}  // namespace vessa
