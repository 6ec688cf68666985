#pragma once

#include <string_view>

namespace wendlow::text {

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// True when the UTF-8 text holds a white-space character anywhere.
bool contains_white_space(std::string_view utf8);

// The UTF-8 text without white space at either end.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace wendlow::text
