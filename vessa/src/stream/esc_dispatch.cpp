#include "stream/esc_dispatch.h"

#include <vector>

namespace vessa::detail {

std::string intermediatesAsNumbers(std::string_view intermediates) {
    std::vector<unsigned> numbers;
    for (const char c : intermediates) numbers.push_back(static_cast<unsigned char>(c));
    return fmt::format("{{ {} }}", fmt::join(numbers, ", "));
}

}  // namespace vessa::detail
