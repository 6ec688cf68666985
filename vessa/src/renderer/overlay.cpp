/*
 * Draws translucent highlight boxes and bars onto the overlay's pixel surface, and keeps that
 * surface sized to the grid area. prepareOverlay runs first: it drops, clears or remakes the
 * surface, so updateOverlay then draws each listed feature over a transparent picture. Each
 * feature scans the RenderState rows for runs of cells or rows and passes each run, in cell units,
 * to drawOverlayBox or drawPromptBar. Those scale the run to pixels, check the result against
 * kLimit, and hand a closed rectangle to drawRectangle and fillAndStroke. A failed box is logged
 * and skipped, and the rest still draws.
 */
#include "renderer/overlay.h"

#include <algorithm>
#include <utility>

#include "os/log.h"
#include "raster/draw_context.h"
#include "raster/pixel.h"
#include "renderer/render_state.h"

namespace vessa {

namespace {

constexpr LogScope kOverlayDefaultLog{};
constexpr LogScope kOverlayLog{"renderer_overlay"};
// Pixel sides and coordinates are kept below 2^31 so that they survive the casts to int32 when the
// surface is created.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;

// Scales each of the three low colour bytes by alpha/255 with integer division and puts alpha in
// the top byte; the top byte of rgba is ignored. Example: 180 at alpha 96 gives 180 * 96 / 255 =
// 67.
std::uint32_t premultiplied(std::uint32_t rgba, std::uint32_t alpha) {
    const auto channel = [&](int shift) { return ((rgba >> shift) & 0xFF) * alpha / 255; };
    return channel(0) | channel(8) << 8 | channel(16) << 16 | alpha << 24;
}

// Fills the closed path with the fill paint, then strokes it one pixel wide with the stroke paint.
std::expected<void, Error> fillAndStroke(raster::DrawContext& context, const OverlayPaints& paints) {
    // The fill goes first so that the frame is painted on top of the fill's edge.
    context.pattern = raster::Pattern::ofPixel(raster::Pixel{paints.fill, raster::PixelFormat::rgba32});
    if (auto filled = context.fill(); !filled) return filled;
    // A one-pixel line centred on the path edge reaches half a pixel to either side, which is why
    // the tests find nothing one pixel beyond a bar.
    context.line_width = 1.0;
    context.pattern = raster::Pattern::ofPixel(raster::Pixel{paints.stroke, raster::PixelFormat::rgba32});
    return context.stroke();
}

std::expected<void, Error> drawRectangle(Overlay& overlay, raster::Allocator& allocator, double x0, double y0,
                                         double x1, double y1, const OverlayPaints& paints) {
    // Each rectangle gets a fresh context, so the path holds only this rectangle's four sides.
    raster::DrawContext context = raster::DrawContext::create(allocator, overlay.surface);
    // The && chain stops at the first failing path call, and any failure is reported as
    // OutOfMemory.
    const bool built = context.moveTo(x0, y0) && context.lineTo(x1, y0) && context.lineTo(x1, y1) &&
                       context.lineTo(x0, y1) && context.closePath();
    if (!built) return std::unexpected(Error::OutOfMemory);
    return fillAndStroke(context, paints);
}

void drawHyperlinks(Overlay& overlay, raster::Allocator& allocator, const RenderState& state) {
    const OverlayPaints paints = OverlayPaints::of(180, 180, 255);
    for (std::size_t y = 0; y < state.rows.size(); ++y) {
        const RenderStateRow& row = state.rows[y];
        // The row flag gates the scan: a row whose flag is clear is skipped even if its cells are
        // marked as hyperlinks.
        if (!row.raw.hyperlink()) continue;
        for (std::size_t x = 0; x < row.cells.size();) {
            if (!row.cells[x].hyperlink()) {
                ++x;
                continue;
            }
            // A run is a maximal stretch of hyperlink cells, so adjacent links share one box.
            // Example: "..llll" gives one box at x = 2 with count 4.
            std::size_t end = x;
            while (end < row.cells.size() && row.cells[end].hyperlink()) ++end;
            if (auto drawn = drawOverlayBox(overlay, allocator, x, y, end - x, paints); !drawn) {
                kOverlayDefaultLog.warning("Error drawing hyperlink border: {}", drawn.error());
            }
            x = end;
        }
    }
}

std::expected<void, Error> drawPromptBar(Overlay& overlay, raster::Allocator& allocator, std::uint64_t start,
                                         std::uint64_t end) {
    const std::uint64_t height = overlay.cellHeight;
    if (start * height >= kLimit || (end - start) * height >= kLimit) return std::unexpected(Error::Overflow);
    // The bar is at most 5 pixels wide: cellWidth 10 gives 5, and cellWidth 3 gives 3.
    const double width = std::min<std::uint32_t>(overlay.cellWidth, 5);
    return drawRectangle(overlay, allocator, 0, static_cast<double>(start * height), width,
                         static_cast<double>(end * height), OverlayPaints::of(255, 200, 64));
}

void drawSemanticPrompts(Overlay& overlay, raster::Allocator& allocator, const RenderState& state) {
    // Bars: a marked row and the continuation rows right after it.
    for (std::size_t y = 0; y < state.rows.size();) {
        // Any kind other than None starts a bar, including a PromptContinuation that has no prompt
        // row above it.
        if (state.rows[y].raw.semanticPrompt() == Row::SemanticPrompt::None) {
            ++y;
            continue;
        }
        // The bar always covers the marked row, then takes in the continuation rows that follow
        // it. Example: Prompt, Continuation, Continuation, None gives one bar with end = 3, and
        // the scan resumes at row 3.
        std::size_t end = y + 1;
        while (end < state.rows.size() && state.rows[end].raw.semanticPrompt() == Row::SemanticPrompt::PromptContinuation) {
            ++end;
        }
        if (auto drawn = drawPromptBar(overlay, allocator, y, end); !drawn) {
            kOverlayLog.warning("Error drawing semantic prompt bar: {}", drawn.error());
        }
        y = end;
    }
    // Boxes around runs of one semantic content value.
    for (std::size_t y = 0; y < state.rows.size(); ++y) {
        const std::vector<Cell>& cells = state.rows[y].cells;
        for (std::size_t x = 0; x < cells.size();) {
            // A run ends where the value changes, so neighbouring runs of different values get
            // separate boxes whose frames meet at the shared edge.
            const Cell::SemanticContent value = cells[x].semanticContent();
            std::size_t end = x + 1;
            while (end < cells.size() && cells[end].semanticContent() == value) ++end;
            // Output runs are not drawn; Prompt runs are amber and every other value is blue.
            if (value != Cell::SemanticContent::Output) {
                const OverlayPaints paints = value == Cell::SemanticContent::Prompt ? OverlayPaints::of(255, 200, 64)
                                                                                      : OverlayPaints::of(64, 200, 255);
                if (auto drawn = drawOverlayBox(overlay, allocator, x, y, end - x, paints); !drawn) {
                    kOverlayLog.warning("Error drawing semantic content highlight: {}", drawn.error());
                }
            }
            x = end;
        }
    }
}

}  // namespace

OverlayPaints OverlayPaints::of(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Red goes in the low byte of an rgbx32 pixel. premultiplied then sets the alpha: 200 for the
    // stroke and 96 for the fill.
    const std::uint32_t base =
        raster::Pixel{std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16,
                      raster::PixelFormat::rgbx32}
            .toRgba32();
    return {premultiplied(base, 200), premultiplied(base, 96)};
}

void updateOverlay(Overlay& overlay, raster::Allocator& allocator, const RenderState& state,
                   std::span<const std::uint8_t> features) {
    for (std::uint8_t feature : features) {
        // A byte that matches neither case draws nothing. A repeated entry draws again over the
        // earlier result.
        switch (static_cast<OverlayFeature>(feature)) {
        case OverlayFeature::Hyperlinks: drawHyperlinks(overlay, allocator, state); break;
        case OverlayFeature::SemanticPrompts: drawSemanticPrompts(overlay, allocator, state); break;
        }
    }
}

std::expected<void, Error> prepareOverlay(std::optional<Overlay>& overlay, raster::Allocator& allocator,
                                          const RendererSize& size, std::span<const std::uint8_t> features) {
    if (features.empty()) {
        overlay.reset();
        return {};
    }
    // This is a saturating subtraction, so padding wider than the screen gives 0 rather than a
    // wrapped value. Example: screen 120 less padding 10 + 10 gives 100; screen 15 gives 0, which
    // surface creation rejects.
    const auto less = [](std::uint64_t whole, std::uint64_t part) { return whole > part ? whole - part : 0; };
    const std::uint64_t width = less(size.screen_width, std::uint64_t{size.padding_left} + size.padding_right);
    const std::uint64_t height = less(size.screen_height, std::uint64_t{size.padding_top} + size.padding_bottom);
    // Reuse needs both the same area and the same cell size; a change of cell size alone remakes
    // the overlay.
    if (overlay && static_cast<std::uint64_t>(overlay->surface.width) == width &&
        static_cast<std::uint64_t>(overlay->surface.height) == height && overlay->cellWidth == size.cell_width &&
        overlay->cellHeight == size.cell_height) {
        std::fill_n(overlay->surface.words(), overlay->surface.length, raster::transparentPixel.toRgba32());
        return {};
    }
    // The overlay is reset before the checks, so every failure below leaves it absent rather than
    // holding the old surface.
    overlay.reset();
    if (width >= kLimit || height >= kLimit) return std::unexpected(Error::InvalidDimensions);
    auto surface = raster::PixelSurface::init(allocator, raster::transparentPixel, static_cast<std::int32_t>(width),
                                              static_cast<std::int32_t>(height));
    if (!surface) return std::unexpected(surface.error());
    overlay = Overlay{std::move(*surface), size.cell_width, size.cell_height};
    return {};
}

std::expected<void, Error> drawOverlayBox(Overlay& overlay, raster::Allocator& allocator, std::uint64_t x,
                                          std::uint64_t y, std::uint64_t count, const OverlayPaints& paints) {
    const std::uint64_t cw = overlay.cellWidth;
    const std::uint64_t ch = overlay.cellHeight;
    // Products checked by division so that a huge count cannot wrap past the test.
    const auto fits = [](std::uint64_t a, std::uint64_t b) { return b == 0 || a <= (kLimit - 1) / b; };
    if (!fits(count, cw) || !fits(x, cw) || !fits(y, ch) || ch >= kLimit) return std::unexpected(Error::Overflow);
    const std::uint64_t x0 = x * cw;
    const std::uint64_t y0 = y * ch;
    // The right edge is x0 + count * cw, so a run of count cells becomes one box with no frame
    // between its cells.
    return drawRectangle(overlay, allocator, static_cast<double>(x0), static_cast<double>(y0),
                         static_cast<double>(x0 + count * cw), static_cast<double>(y0 + ch), paints);
}

}  // namespace vessa
