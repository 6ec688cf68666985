/*
 * Hands out the comma-separated items of a value one at a time, keeping its place in position_
 * between calls. A backslash escape is stepped over as a whole unit measured by readEscape, so it
 * neither toggles quoting nor splits; a double quote toggles quoting, and only an unquoted comma
 * ends an item.
 */
#include "config/comma_splitter.h"

#include "config/escapes.h"

namespace vessa {

std::expected<std::optional<std::string_view>, Error> CommaSplitter::next() {
    // A trailing comma leaves position_ equal to the size, so "a," ends after "a" and gives no
    // empty last item.
    if (position_ >= value_.size()) return std::nullopt;
    const std::size_t start = position_;
    std::size_t index = start;
    bool quoted = false;
    while (index < value_.size()) {
        char c = value_[index];
        if (c == '\\') {
            auto escape = readEscape(value_.substr(index));
            // An escape error returns without moving position_.
            if (!escape) return std::unexpected(escape.error());
            index += escape->length;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            position_ = index + 1;
            return value_.substr(start, index - start);
        }
        ++index;
    }
    // An item still inside quotes at the end of the value fails as a whole instead of being
    // returned.
    if (quoted) return std::unexpected(Error::UnclosedQuote);
    position_ = value_.size();
    return value_.substr(start);
}

}  // namespace vessa
