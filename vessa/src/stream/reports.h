#pragma once
// Reply encoders shared by the stream handlers: size, title and mode reports.

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "terminal/operations.h"

namespace vessa {

struct SizeInfo {
    std::uint32_t cellWidth = 0;   // pixels
    std::uint32_t cellHeight = 0;  // pixels
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
};

enum class SizeReportStyle : std::uint8_t { InBand = 0, TextAreaPixels = 1, CellPixels = 2, TextAreaCells = 3 };

struct SizeReport {
    template <typename Out>
    static Out encode(Out out, SizeReportStyle style, const SizeInfo& size) {
        // Computed in 64 bits: a large grid of large cells overflows 32.
        const std::uint64_t height = std::uint64_t{size.cellHeight} * size.rows;
        const std::uint64_t width = std::uint64_t{size.cellWidth} * size.columns;
        switch (style) {
            case SizeReportStyle::InBand:
                return fmt::format_to(out, "\x1b[48;{};{};{};{}t", size.rows, size.columns, height, width);
            case SizeReportStyle::TextAreaPixels: return fmt::format_to(out, "\x1b[4;{};{}t", height, width);
            case SizeReportStyle::CellPixels:
                return fmt::format_to(out, "\x1b[6;{};{}t", size.cellHeight, size.cellWidth);
            case SizeReportStyle::TextAreaCells: return fmt::format_to(out, "\x1b[8;{};{}t", size.rows, size.columns);
        }
        return out;
    }
};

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
