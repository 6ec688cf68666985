#pragma once
// Reply encoders shared by the stream handlers: title and mode reports (size reports belong to
// the terminal, whose mode side effects send one).

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "terminal/operations.h"
#include "terminal/size_report.h"

namespace vessa {

template <typename Out>
Out encodeTitleReport(Out out, std::string_view title) {
    return fmt::format_to(out, "\x1b]l{}\x1b\\", title);
}

// DECRPM. State: 0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset.
struct ModeReport {
    std::uint16_t code = 0;  // a ModeTag's value, or an unknown number with the ANSI bit as asked
    std::uint8_t state = 0;

    template <typename Out>
    Out encode(Out out) const {
        const bool ansi = (code & ModeTag::kAnsi) != 0;
        return fmt::format_to(out, "\x1b[{}{};{}$y", ansi ? "" : "?", code & ~ModeTag::kAnsi, state);
    }
};

}  // namespace vessa
