#pragma once

// For tests: runs the default link rule through Oniguruma. Kept out of the test file because
// Oniguruma's header and the C library's <regex.h> (which GoogleTest includes) define the same
// structure.

#include <optional>
#include <string>
#include <string_view>

namespace vessa {

// The first match of the default link rule in the text ("" for none), or none when the pattern
// does not compile.
std::optional<std::string> firstDefaultLinkMatch(std::string_view text);

}  // namespace vessa
