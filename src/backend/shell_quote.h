#pragma once

#include <string>
#include <string_view>

namespace wendlow::backend {

// Text as one word for a POSIX shell: in single quotes, each inner quote written '\''. Bytes that are not
// UTF-8 become U+FFFD, since the result is handed on as text.
std::string shell_quote(std::string_view text);

}  // namespace wendlow::backend
