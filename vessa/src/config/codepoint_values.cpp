/*
 * Parses config values that map code point ranges to a font family or to clipboard replacement
 * text. CodepointRangeIterator keeps a position in the text and returns one "U+X" or "U+X-U+Y"
 * item per next() call. Both map parsers split at the first '=', feed the trimmed left side to the
 * iterator, and append the right-side value once per range. Parsing appends to the existing lists,
 * so later calls accumulate, and an error midway keeps the ranges already read.
 */
#include "config/codepoint_values.h"

#include "unicode/utf8.h"

#include "os/ascii.h"

namespace vessa {

namespace {

constexpr std::uint32_t kMax21Bits = (1u << 21) - 1;

// Hexadecimal digits that fit in 21 bits; the whole text must be digits.
std::optional<std::uint32_t> parseHex21(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int digit = hexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        // Checking after each digit keeps the value within 21 bits, so the next multiply cannot
        // overflow. Leading zeros are allowed: "U+0000000041" is 0x41.
        if (value > kMax21Bits) return std::nullopt;
    }
    return value;
}

}  // namespace

void CodepointRangeIterator::skipBlanks() {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
}

std::expected<std::uint32_t, Error> CodepointRangeIterator::readCodepoint() {
    // The "U+" prefix is case-sensitive. substr stops at the end, so short text is simply a
    // mismatch.
    if (text_.substr(position_, 2) != "U+") return std::unexpected(Error::InvalidValue);
    position_ += 2;
    std::size_t start = position_;
    while (position_ < text_.size() && hexDigitValue(text_[position_]) >= 0) ++position_;
    auto value = parseHex21(text_.substr(start, position_ - start));
    if (!value) return std::unexpected(Error::InvalidValue);
    return *value;
}

std::expected<std::optional<CodepointRange>, Error> CodepointRangeIterator::next() {
    // At the end of the text there is no range. This also makes a trailing comma after a range
    // acceptable, as in "U+E000-U+E001,".
    if (position_ >= text_.size()) return std::nullopt;
    auto start = readCodepoint();
    if (!start) return std::unexpected(start.error());
    if (position_ == text_.size()) return CodepointRange{*start, *start};
    // A single code point followed by blanks and then nothing falls through to InvalidValue:
    // "U+E000 " fails.
    skipBlanks();
    if (position_ < text_.size() && text_[position_] == ',') {
        ++position_;
        skipBlanks();
        // A single code point may not end the text with a comma.
        if (position_ >= text_.size()) return std::unexpected(Error::InvalidValue);
        return CodepointRange{*start, *start};
    }
    if (position_ < text_.size() && text_[position_] == '-') {
        ++position_;
        skipBlanks();
        auto end = readCodepoint();
        if (!end) return std::unexpected(end.error());
        skipBlanks();
        // After a range, only a comma may follow. A comma at the very end is allowed.
        if (position_ < text_.size()) {
            if (text_[position_] != ',') return std::unexpected(Error::InvalidValue);
            ++position_;
            skipBlanks();
        }
        // A reversed range is rejected only after its text has been read.
        if (*start > *end) return std::unexpected(Error::InvalidValue);
        return CodepointRange{*start, *end};
    }
    return std::unexpected(Error::InvalidValue);
}

Error CodepointFontMap::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::InvalidValue;
    CodepointRangeIterator iterator{trimBlanks(text->substr(0, equals))};
    FontDescriptor request;
    // The family may be empty. Each range gets its own copy of the request.
    request.family = std::string{trimBlanks(text->substr(equals + 1))};
    while (true) {
        auto range = iterator.next();
        if (!range) return Error::InvalidValue;
        // An empty left side adds no ranges and still succeeds.
        if (!*range) return Error::None;
        ranges.push_back(**range);
        requests.push_back(request);
    }
}

Error CodepointReplacementMap::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::InvalidValue;
    CodepointRangeIterator iterator{trimBlanks(text->substr(0, equals))};
    std::string_view replacementText = trimBlanks(text->substr(equals + 1));
    CodepointReplacement replacement;
    // A value starting with "U+" must be hex within 21 bits, so "U+ZZ" and "U+200000" fail rather
    // than becoming text.
    if (replacementText.size() >= 2 && replacementText.starts_with("U+")) {
        auto codePoint = parseHex21(replacementText.substr(2));
        if (!codePoint) return Error::InvalidValue;
        replacement = static_cast<char32_t>(*codePoint);
    } else {
        // Any other value, including an empty one, must be valid UTF-8.
        if (!isValidUtf8(replacementText)) return Error::InvalidValue;
        replacement = std::string{replacementText};
    }
    while (true) {
        auto range = iterator.next();
        if (!range) return Error::InvalidValue;
        if (!*range) return Error::None;
        ranges.push_back(**range);
        replacements.push_back(replacement);
    }
}

}  // namespace vessa
