#include "font/sprite/blocks.h"

namespace vessa::font {

namespace {

using F = Fraction;

// Quadrant bits: upper left, upper right, lower left, lower right.
enum : unsigned { UL = 1, UR = 2, LL = 4, LR = 8 };

void quadrants(SpriteCanvas& canvas, std::uint32_t w, std::uint32_t h, unsigned which) {
    if (which & UL) fillFraction(w, h, canvas, F::zero, F::one_half, F::zero, F::one_half);
    if (which & UR) fillFraction(w, h, canvas, F::one_half, F::one, F::zero, F::one_half);
    if (which & LL) fillFraction(w, h, canvas, F::zero, F::one_half, F::one_half, F::one);
    if (which & LR) fillFraction(w, h, canvas, F::one_half, F::one, F::one_half, F::one);
}

}  // namespace

Error drawBlock(std::uint32_t cp, SpriteCanvas& canvas, std::uint32_t width, std::uint32_t height,
                const CellMetrics&) {
    // The box, not one cell of the metrics: a block in a wide cell covers both of its cells.
    const std::uint32_t w = width, h = height;
    // Lower and right blocks are measured from the far edge, upper and left ones from the near edge.
    if (cp == 0x2580) {
        fillRows(canvas, w, 0, roundPixels(h * 0.5));
    } else if (cp >= 0x2581 && cp <= 0x2587) {
        const double f = double(cp - 0x2580) / 8;
        fillRows(canvas, w, std::int64_t{h} - roundPixels(h * f), h);
    } else if (cp == 0x2588) {
        fillRows(canvas, w, 0, h);
    } else if (cp >= 0x2589 && cp <= 0x258F) {
        const double f = double(0x2590 - cp) / 8;
        fillColumns(canvas, h, 0, roundPixels(w * f));
    } else if (cp == 0x2590) {
        fillColumns(canvas, h, std::int64_t{w} - roundPixels(w * 0.5), w);
    } else if (cp >= 0x2591 && cp <= 0x2593) {
        static constexpr std::uint8_t kShades[] = {64, 128, 192};
        fillRows(canvas, w, 0, h, kShades[cp - 0x2591]);
    } else if (cp == 0x2594) {
        fillRows(canvas, w, 0, roundPixels(h / 8.0));
    } else if (cp == 0x2595) {
        fillColumns(canvas, h, std::int64_t{w} - roundPixels(w / 8.0), w);
    } else if (cp >= 0x2596 && cp <= 0x259F) {
        static constexpr unsigned kQuadrants[] = {
            LL, LR, UL, UL | LL | LR, UL | LR, UL | UR | LL, UL | UR | LR, UR, UR | LL, UR | LL | LR,
        };
        quadrants(canvas, w, h, kQuadrants[cp - 0x2596]);
    }
    return Error::None;
}

}  // namespace vessa::font
