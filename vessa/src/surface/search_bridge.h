#pragma once

#include <expected>
#include <span>
#include <vector>

#include "os/errors.h"
#include "search/sliding_window.h"

namespace vessa {

// Deep copies of the search thread's highlights, chunk lists included, that the renderer can own.
std::expected<std::vector<MatchHighlight>, Error> copySearchHighlights(std::span<const MatchHighlight> highlights);

}  // namespace vessa
