/*
 * Writes the prompt click report into a caller's buffer without growing it.
 */
#include "surface/mouse_buttons.h"

#include <fmt/format.h>

namespace vessa {

std::expected<std::size_t, Error> formatPromptClickReport(std::span<char> buffer, std::uint16_t column,
                                                         std::uint32_t row) {
    const auto result = fmt::format_to_n(buffer.data(), buffer.size(), "\x1b[<0;{};{}M", column, row);
    // format_to_n gives the untruncated length; a larger one means the buffer holds only part of
    // the report.
    if (result.size > buffer.size()) return std::unexpected(Error::NoSpaceLeft);
    return result.size;
}

}  // namespace vessa
