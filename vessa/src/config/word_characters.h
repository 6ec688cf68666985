#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa {

// The code points that end a word when selecting; the first is always U+0000.
struct WordCharacters {
    std::vector<char32_t> codePoints = defaultCodePoints();

    static std::vector<char32_t> defaultCodePoints();
    // Characters written as UTF-8 or as escapes ("\t", "\u{2502}").
    static std::expected<WordCharacters, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(const WordCharacters&, const WordCharacters&) = default;
};

}  // namespace vessa
