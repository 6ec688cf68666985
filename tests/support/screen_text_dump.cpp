#include "support/screen_text_dump.h"

#include "screen/screen_formatter.h"

namespace wendlow::test_support {

std::string screen_text_dump(vessa::Screen& screen) {
    vessa::FormatterOptions options;
    options.format = vessa::FormatterFormat::Plain;
    options.trimSpaces = true;
    std::string out;
    const std::uint32_t rows = screen.pages().rows();
    for (std::uint32_t y = 0; y < rows; ++y) {
        // Row by row, so that blank rows stay and blanks never run on into the next row.
        if (const auto pin = screen.pages().pin(vessa::Point{vessa::PointTag::Active, 0, y})) {
            vessa::PageFormatter row;
            row.page = &pin->node->page();
            row.options = options;
            row.startY = pin->y;
            row.endY = pin->y;
            row.format(out);
        }
        out += '\n';
    }
    return out;
}

}  // namespace wendlow::test_support
