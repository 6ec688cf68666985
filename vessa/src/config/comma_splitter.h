#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// Cuts a value into comma-separated raw items; a comma inside double quotes or after a backslash
// does not split. Items are views of the value, returned exactly as written.
class CommaSplitter {
  public:
    explicit CommaSplitter(std::string_view value) : value_(value) {}

    // The next item, none when the value is used up, or UnclosedQuote, UnfinishedEscape or
    // IllegalEscape.
    std::expected<std::optional<std::string_view>, Error> next();

  private:
    std::string_view value_;
    std::size_t position_ = 0;
};

}  // namespace vessa
