#pragma once
// The grid's size as the application asks for it, and the reports that answer it.

#include <cstdint>

#include <fmt/format.h>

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

}  // namespace vessa
