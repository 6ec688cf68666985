#pragma once

namespace vessa {

// ASCII classes for parsers of protocol and configuration text, where the locale must not matter.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vessa
