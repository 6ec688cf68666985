#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "os/errors.h"
#include "unicode/utf8.h"

namespace vessa {

// One backslash escape of a configuration value: \n \r \t \\ \' \" (single characters),
// \xHH (a raw byte) and \u{H...} (a code point up to U+10FFFF).
struct Escape {
    enum class Kind : std::uint8_t { Character, Byte, CodePoint };
    Kind kind = Kind::Character;
    std::uint32_t value = 0;  // the character, byte or code point
    std::size_t length = 0;   // bytes of the text taken, backslash included
};

// Reads the escape that starts with the backslash at text[0]. Errors: UnfinishedEscape when the
// text ends inside it, IllegalEscape for anything the table does not allow.
std::expected<Escape, Error> readEscape(std::string_view text);

// Appends the UTF-8 form of a code point; false for a surrogate or a value above U+10FFFF.
bool appendCheckedUtf8(std::string& out, std::uint32_t codePoint);

// Decodes a double-quoted field (the text starts and ends with '"'): the bytes up to the first
// unescaped '"' with escapes decoded. False when a raw line feed, a bad escape or a code point
// that cannot be encoded is met.
bool decodeQuotedField(std::string_view quoted, std::string& out);

// Writes the text with its escapes decoded into the buffer and returns the written part.
// Errors: InvalidString (bad escape), Utf8CannotEncodeSurrogateHalf, OutOfMemory (buffer full).
std::expected<std::string_view, Error> unescapeText(std::span<char> buffer, std::string_view text);

// Appends `bytes` in the escaped form that unescapeText turns back into exactly these bytes: a backslash is
// doubled, and control bytes, DEL and every byte from 0x80 are written as \xHH.
void writeStringEscaped(std::string& out, std::string_view bytes);

}  // namespace vessa
