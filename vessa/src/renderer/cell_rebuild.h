#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "os/errors.h"
#include "font/shaper/run_iterator.h"
#include "renderer/glyph_placement.h"
#include "renderer/preedit_layout.h"
#include "renderer/render_state.h"
#include "renderer/shader_records.h"
#include "renderer/shaping_cache.h"

namespace vessa::font {
class Shaper;
}

namespace vessa {

struct RendererDerivedConfig;

// The cursor shape the frame update chooses; 0 to 3 are sprites, lock is the padlock code point.
enum class CursorGlyphStyle : std::uint8_t { Block = 0, HollowBlock = 1, Bar = 2, Underline = 3, Lock = 4 };

inline constexpr std::uint32_t kSpriteCursor = 0x200007;  // + style 0 to 3
inline constexpr std::uint32_t kLockCodepoint = 0xF023;

// Turns the render state into what the GPU draws: per-cell backgrounds, per-row glyph lists, the
// cursor and the preedit, rebuilding only dirty rows unless the whole grid must be.
struct CellRebuild {
    using ShapeFunction =
        std::function<std::expected<std::span<const font::ShapedCell>, Error>(font::SharedGrid&, font::FontIndex)>;

    CellBuilder builder;
    ShapingCache shapingCache;
    font::Shaper* shaper = nullptr;
    // Shapes the run the iterator last produced; empty means the shaper itself.
    ShapeFunction shape;
    const RendererDerivedConfig* config = nullptr;
    Uniforms uniforms;
    bool focused = false;
    bool cellsChanged = false;

    // Errors: OutOfMemory while resizing the lists (the old ones stay). Row failures are logged.
    std::expected<void, Error> rebuildCells(RenderState& state, const FrameInput& input, CursorGlyphStyle cursorStyle,
                                            bool hasCursor, const LinkCellSet& links);
    // Rebuilds list y + 1 and the backgrounds of row y; cells inside the preedit range are skipped.
    std::expected<void, Error> rebuildRow(const RenderState& state, std::uint16_t y,
                                          const std::optional<PreeditRange>& preedit, const LinkCellSet& links);

private:
    void rebuildCursor(const RenderState& state, CursorGlyphStyle cursorStyle);
    void drawPreedit(const RenderState& state, std::span<const FrameInput::PreeditCodepoint> preedit,
                     const PreeditLayout& layout);
    std::expected<std::span<const font::ShapedCell>, Error> shapedCells(const font::TextRun& run);

    std::vector<std::span<const std::uint32_t>> graphemeSpans_;
    // A row's list and backgrounds as they were before it was rebuilt.
    std::vector<CellTextVertexIn> previousText_;
    std::vector<CellLists::Color> previousBackgrounds_;
    // Rows that show an SVG glyph drawn from its outline for now: rebuilt by every frame, changed or not,
    // until the glyph is drawn.
    std::vector<std::uint8_t> provisionalRows_;
};

}  // namespace vessa
