/*
 * Wraps text in single quotes for a POSIX shell after lossy UTF-8 conversion, ending the quote,
 * escaping, and reopening it at each inner quote.
 */
#include "backend/shell_quote.h"

#include "text/lossy_utf8.h"

namespace wendlow::backend {

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text::lossy_utf8(text)) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace wendlow::backend
