#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/font_values.h"
#include "os/errors.h"

namespace vessa {

// An inclusive range of code points.
struct CodepointRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const CodepointRange&, const CodepointRange&) = default;
};

// Walks a range text: "U+E000", "U+E000-U+E0FF", comma-separated.
class CodepointRangeIterator {
  public:
    explicit CodepointRangeIterator(std::string_view text) : text_(text) {}
    // The next range, none at the end of the text, or InvalidValue.
    std::expected<std::optional<CodepointRange>, Error> next();

  private:
    std::expected<std::uint32_t, Error> readCodepoint();
    void skipBlanks();

    std::string_view text_;
    std::size_t position_ = 0;
};

// "ranges=font family" entries; the two lists always have equal length.
struct CodepointFontMap {
    std::vector<CodepointRange> ranges;
    std::vector<FontDescriptor> requests;  // only the family set

    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const CodepointFontMap&, const CodepointFontMap&) = default;
};

// What copying to the clipboard writes in place of the code points of a range.
using CodepointReplacement = std::variant<char32_t, std::string>;

// "ranges=U+XXXX" or "ranges=text" entries; the two lists always have equal length.
struct CodepointReplacementMap {
    std::vector<CodepointRange> ranges;
    std::vector<CodepointReplacement> replacements;

    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const CodepointReplacementMap&, const CodepointReplacementMap&) = default;
};

}  // namespace vessa
