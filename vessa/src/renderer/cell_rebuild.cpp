/*
 * Rebuilds the GPU cell lists for a frame from the terminal's render state. rebuildCells resizes
 * the lists when the grid changes, then rebuilds each dirty row through rebuildRow. After the rows
 * it remakes the cursor with rebuildCursor and lays any IME preedit over its row with drawPreedit.
 * rebuildRow walks a row column by column: it picks colours from style, selection and search
 * highlight, writes the cell background, then adds underline, overline, shaped glyphs and
 * strikethrough in that order. A rebuilt row that matches its old contents gets its old version
 * back, so it is not uploaded again.
 */
#include "renderer/cell_rebuild.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "font/grid/shared_grid.h"
#include "font/grid/svg_glyph_client.h"
#include "font/shaper/shaper.h"
#include "os/log.h"
#include "renderer/cell_colors.h"
#include "renderer/renderer_derived_config.h"

namespace vessa {

namespace {

constexpr LogScope kCellRebuildLog{"generic_renderer"};

// Which colour settings a cell uses; a selection takes precedence over search highlights.
enum class SelectState : std::uint8_t { None, Selected, SearchMatch, SelectedSearchMatch };

// A background setting (`selection-background` and the search ones): unset gives the default foreground.
std::optional<Rgb> backgroundSetting(const std::optional<ColorOrCell>& setting, Rgb defaultForeground, Rgb fgStyle,
                                     std::optional<Rgb> bgStyle, bool inverse) {
    if (!setting) return defaultForeground;
    switch (setting->kind) {
    case ColorOrCell::Kind::Color: return setting->color;
    // Inverse swaps the cell's colours; a cell without a background yields none here, and the
    // default background then shows.
    case ColorOrCell::Kind::CellForeground: return inverse ? bgStyle : std::optional(fgStyle);
    case ColorOrCell::Kind::CellBackground: return inverse ? std::optional(fgStyle) : bgStyle;
    }
    return defaultForeground;
}

// A text setting (`selection-foreground` and the search ones): unset gives the default background.
Rgb textSetting(const std::optional<ColorOrCell>& setting, Rgb defaultBackground, Rgb fgStyle, Rgb bgOrDefault,
                bool inverse) {
    if (!setting) return defaultBackground;
    switch (setting->kind) {
    case ColorOrCell::Kind::Color: return setting->color;
    // Unlike backgroundSetting, bgOrDefault already stands in the default background, so the text
    // colour is never empty.
    case ColorOrCell::Kind::CellForeground: return inverse ? bgOrDefault : fgStyle;
    case ColorOrCell::Kind::CellBackground: return inverse ? fgStyle : bgOrDefault;
    }
    return defaultBackground;
}

// Same unpacking as in cell_colors, low byte red; None yields nothing, so the caller falls back to
// the text colour.
std::optional<Rgb> styleColor(StyleColor color, const std::array<Rgb, 256>& palette) {
    switch (color.tag) {
    case StyleColor::Tag::Palette: return palette[static_cast<std::uint8_t>(color.payload)];
    case StyleColor::Tag::Rgb:
        return Rgb{static_cast<std::uint8_t>(color.payload), static_cast<std::uint8_t>(color.payload >> 8),
                   static_cast<std::uint8_t>(color.payload >> 16)};
    case StyleColor::Tag::None: break;
    }
    return std::nullopt;
}

// Packs a rendered atlas glyph into one vertex at grid cell (x, y); colour glyphs are marked for
// the colour atlas, all others for grayscale.
CellTextVertexIn vertexOf(const font::RenderedGlyph& rendered, std::uint16_t x, std::uint16_t y,
                          std::array<std::uint8_t, 4> color, std::uint8_t bools) {
    CellTextVertexIn vertex;
    vertex.glyph_pos = {rendered.glyph.atlas_x, rendered.glyph.atlas_y};
    vertex.glyph_size = {rendered.glyph.width, rendered.glyph.height};
    vertex.bearings = {static_cast<std::int16_t>(rendered.glyph.offset_x),
                       static_cast<std::int16_t>(rendered.glyph.offset_y)};
    vertex.grid_pos = {x, y};
    vertex.color = color;
    vertex.atlas = rendered.color ? ATLAS_COLOR : ATLAS_GRAYSCALE;
    vertex.bools = bools;
    return vertex;
}

// Compares the vertex arrays byte for byte; equal-sized empty lists skip memcmp, since their data
// pointers may be null.
bool sameGlyphs(const std::vector<CellTextVertexIn>& a, const std::vector<CellTextVertexIn>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(CellTextVertexIn)) == 0);
}

// Only codepoint cells hold a character; background-only cells have no codepoint to test.
bool isCodepointCell(Cell cell) {
    return cell.contentTag() == Cell::ContentTag::Codepoint || cell.contentTag() == Cell::ContentTag::CodepointGrapheme;
}

}  // namespace

std::expected<void, Error> CellRebuild::rebuildCells(RenderState& state, const FrameInput& input,
                                                     CursorGlyphStyle cursorStyle, bool hasCursor,
                                                     const LinkCellSet& links) {
    CellLists& lists = builder.lists;
    // 1. Resize: a failed allocation leaves the previous lists as they were.
    bool full = state.dirty == RenderState::Dirty::Full;
    bool resized = false;
    // An empty text list means the lists were never sized, even when cols and rows already match
    // at 0 by 0.
    if (lists.cols != state.cols || lists.rows != state.rowCount || lists.text.empty()) {
        try {
            lists.resize(state.cols, state.rowCount);
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        // The shader's grid size follows the lists; a resize forces a full rebuild because every
        // list was replaced.
        uniforms.grid_size = {state.cols, state.rowCount};
        full = true;
        resized = true;
    }

    // 2. Full rebuild. With `background` nothing may keep extending the padding from an earlier setting.
    // Lists of the same size are rebuilt row by row below, so that a row that comes out as it was keeps
    // its version.
    if (full) {
        // Only a resize clears everything up front; otherwise rows are cleared one by one so their
        // old contents can be compared.
        if (resized) lists.clear();
        // padding_color 0 leaves every edge unextended. Any other value starts with all four edges
        // extended; with value 1, rebuildRow then sets or clears the top and bottom bits by what
        // the first and last rows hold.
        uniforms.padding_extend = config->padding_color == 0 ? 0 : EXTEND_LEFT | EXTEND_RIGHT | EXTEND_UP | EXTEND_DOWN;
    }

    // 3. Preedit range.
    std::optional<PreeditLayout> preedit;
    // The preedit is laid out only when the cursor row lies within the state's rows and is rebuilt
    // this frame; otherwise that row's list is left as it is.
    if (input.preedit && state.cursorInViewport && state.cursorInViewport->y < state.rows.size() &&
        (full || state.rows[state.cursorInViewport->y].dirty)) {
        preedit = layoutPreedit(*input.preedit, state.cursorInViewport->x, state.cursorInViewport->y, state.cols);
    }
    const std::optional<PreeditRange> preeditRange =
        preedit ? std::optional(preedit->range) : std::optional<PreeditRange>{};

    // 4. Rows.
    const std::size_t rowCount = std::min<std::size_t>(lists.rows, state.rows.size());
    // A terminal marks every row it writes, and programs often write rows as they were (a redraw of the
    // whole screen, a clock that did not change): such a row keeps its version, and no frame sends or
    // draws it again.
    const font::HelperWaitBudget* helperWait = font::HelperWaitBudget::current();
    // provisionalRows_ is indexed by row; after a resize the old flags describe other rows, so
    // they are dropped and every row starts at 0.
    if (resized) provisionalRows_.clear();
    try {
        // Pads with zeros or trims to the current row count, keeping the flags of the rows that
        // remain.
        provisionalRows_.resize(rowCount, 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    for (std::size_t index = 0; index < rowCount; ++index) {
        const auto y = static_cast<std::uint16_t>(index);
        RenderStateRow& row = state.rows[index];
        // A row is skipped only when it is clean, this is no full rebuild, and its last build did
        // not raise the helper's provisional count; a flagged row is rebuilt each frame until that
        // stops.
        if (!full && !row.dirty && provisionalRows_[index] == 0) continue;
        row.dirty = false;
        // The helper's provisional count before the build, compared afterwards to flag this row.
        const std::size_t provisionalBefore = helperWait != nullptr ? helperWait->provisional() : 0;
        // After a resize the lists are empty, so there is nothing to compare against.
        if (!resized) {
            previousText_.assign(lists.text[index + 1].begin(), lists.text[index + 1].end());
            const auto backgrounds = lists.rowBackgrounds(y);
            previousBackgrounds_.assign(backgrounds.begin(), backgrounds.end());
        }
        // clearRow gives the list a new version; keeping the old one lets it be restored if the
        // row comes out identical.
        const std::uint64_t previousVersion = lists.versions[index + 1];
        lists.clearRow(y);
        auto rebuilt = rebuildRow(state, y, preeditRange, links);
        if (!rebuilt) {
            kCellRebuildLog.warning("error building row y={} err={}", y, rebuilt.error());
            // A row that failed is cleared again so it shows nothing instead of a partial build,
            // and the frame goes on.
            lists.clearRow(y);
        }
        // Both the vertices and the row's backgrounds must match exactly for the row to keep its
        // old version and skip the upload.
        if (!resized && sameGlyphs(lists.text[index + 1], previousText_) &&
            std::ranges::equal(lists.rowBackgrounds(y), previousBackgrounds_)) {
            lists.versions[index + 1] = previousVersion;
        }
        provisionalRows_[index] = helperWait != nullptr && helperWait->provisional() != provisionalBefore;
    }
    // Rows beyond the state's (none, unless it lags the lists) hold nothing after a full rebuild.
    if (full && !resized) {
        // Each such row is cleared and so gets a new version.
        for (std::size_t index = rowCount; index < lists.rows; ++index) lists.clearRow(static_cast<std::uint16_t>(index));
    }

    // 5. Cursor. Its lists are made afresh but count as changed only when they differ: a blink or a
    // cursor move changes one cell, a frame of output that left the cursor alone none.
    const std::array<std::vector<CellTextVertexIn>, 2> oldCursor = {lists.text.front(), lists.text.back()};
    lists.text.front().clear();
    if (lists.rows > 0) lists.text.back().clear();
    // Reset every frame; only the block-cursor path in rebuildCursor sets a real position, so
    // other shapes and a hidden cursor leave this value for the shader.
    uniforms.cursor_pos = {0xFFFF, 0xFFFF};
    // No cursor is drawn while a preedit is shown.
    if (state.cursorInViewport && !input.preedit && hasCursor) rebuildCursor(state, cursorStyle);
    // Touching only on a difference keeps unchanged cursor lists from being sent again.
    if (!sameGlyphs(oldCursor[0], lists.text.front())) lists.touch(0);
    if (!sameGlyphs(oldCursor[1], lists.text.back())) lists.touch(lists.text.size() - 1);

    // 6. Preedit glyphs.
    if (preedit) {
        drawPreedit(state, *input.preedit, *preedit);
        // drawPreedit appends to a row list without touching it, so that list's version is bumped
        // here.
        lists.touch(std::size_t{preedit->range.y} + 1);
    }

    // Set after every successful rebuild, even when every version was kept.
    cellsChanged = true;
    return {};
}

void CellRebuild::rebuildCursor(const RenderState& state, CursorGlyphStyle cursorStyle) {
    CellLists& lists = builder.lists;
    const RenderState::CursorInViewport& at = *state.cursorInViewport;
    const Style& style = state.cursor.style;
    const bool inverse = style.has(Style::Inverse);
    // Cell colours resolved as rebuildRow does for ordinary cells, for the cell-foreground and
    // cell-background choices below.
    const Rgb cellForeground = foregroundColor(style, state.palette, state.foreground, config->bold_color);
    const Rgb cellBackground = backgroundColor(state.cursor.cell, style.bg, state.palette).value_or(state.background);

    // 1. Colour: the terminal's own, else the setting's.
    Rgb color = state.foreground;
    // A colour the terminal set itself overrides the cursor-color setting; with neither, the
    // default foreground is used.
    if (state.cursorColor) {
        color = *state.cursorColor;
    } else if (config->cursor_color) {
        switch (config->cursor_color->kind) {
        case ColorOrCell::Kind::Color: color = config->cursor_color->color; break;
        case ColorOrCell::Kind::CellForeground: color = inverse ? cellBackground : cellForeground; break;
        case ColorOrCell::Kind::CellBackground: color = inverse ? cellForeground : cellBackground; break;
        }
    }

    // 2. Position: on the right half of a wide character the cursor covers both halves.
    const std::uint16_t x = at.wideLeft && at.x > 0 ? static_cast<std::uint16_t>(at.x - 1) : at.x;
    const std::uint8_t cellCount = at.wideLeft ? 2 : 1;

    // 3. Alpha.
    const std::uint8_t alpha =
        focused ? static_cast<std::uint8_t>(std::clamp(std::ceil(config->cursor_opacity * 255.0), 0.0, 255.0)) : 255;

    // 4. Glyph.
    const font::RenderOptions options{.grid_metrics = builder.metrics, .constraint = kNoConstraint,
                                      .cell_count = cellCount, .constraint_width = 1, .thicken = false,
                                      .thicken_strength = 255};
    font::RenderedGlyph glyph;
    // The lock style needs a font codepoint that may be missing; every other shape comes from the
    // sprite font, offset from kSpriteCursor by the style's value.
    if (cursorStyle == CursorGlyphStyle::Lock) {
        auto rendered = builder.grid->renderCodepoint(*builder.allocator, kLockCodepoint, options);
        if (!rendered) {
            kCellRebuildLog.warning("error rendering cursor glyph err={}", rendered.error());
            return;
        }
        // The lookup succeeded but found no font: this is logged once per grid through the flag,
        // and no cursor is drawn.
        if (!*rendered) {
            if (!builder.grid->lockCursorMissingLogged.exchange(true)) {
                kCellRebuildLog.warning("failed to find lock symbol for cursor codepoint=0xF023");
            }
            return;
        }
        glyph = **rendered;
    } else {
        auto rendered = builder.grid->renderGlyph(*builder.allocator, font::FontIndex::sprite(),
                                                  kSpriteCursor + static_cast<std::uint32_t>(cursorStyle), options);
        if (!rendered) {
            kCellRebuildLog.warning("error rendering cursor glyph err={}", rendered.error());
            return;
        }
        glyph = *rendered;
    }

    // 5. The block cursor is drawn beneath the text, every other shape over it.
    CellTextVertexIn vertex = vertexOf(glyph, x, at.y, {color.r, color.g, color.b, alpha}, IS_CURSOR_GLYPH);
    // Overrides vertexOf's choice when the lock glyph came back as a colour glyph.
    vertex.atlas = ATLAS_GRAYSCALE;
    if (cursorStyle == CursorGlyphStyle::Block) {
        lists.text.front().push_back(vertex);
    } else {
        lists.text.back().push_back(vertex);
        // Non-block cursors leave the text colour alone, so cursor_pos keeps its reset value.
        return;
    }

    // 6. The text under a block cursor is recoloured by the shader.
    const Cell cell = state.cursor.cell;
    const bool spacerTail = cell.wide() == Cell::Wide::SpacerTail;
    // On a spacer tail the recolour starts one column to the left, at the wide character, and
    // cursor_wide makes it cover both halves.
    uniforms.cursor_pos = {spacerTail && at.x > 0 ? static_cast<std::uint16_t>(at.x - 1) : at.x, at.y};
    uniforms.cursor_wide = cell.wide() == Cell::Wide::Wide || spacerTail;
    // With cursor-text unset, text under the block cursor takes the terminal's default background
    // colour.
    Rgb text = state.background;
    if (config->cursor_text) {
        switch (config->cursor_text->kind) {
        case ColorOrCell::Kind::Color: text = config->cursor_text->color; break;
        case ColorOrCell::Kind::CellForeground: text = inverse ? cellBackground : cellForeground; break;
        case ColorOrCell::Kind::CellBackground: text = inverse ? cellForeground : cellBackground; break;
        }
    }
    uniforms.cursor_color = {text.r, text.g, text.b, 255};
}

void CellRebuild::drawPreedit(const RenderState& state, std::span<const FrameInput::PreeditCodepoint> preedit,
                              const PreeditLayout& layout) {
    CellLists& lists = builder.lists;
    const std::uint16_t y = layout.range.y;
    // Preedit text always uses the default foreground at full opacity, with a single underline
    // beneath each cell it covers.
    const Rgb color = state.foreground;
    const font::RenderOptions options{.grid_metrics = builder.metrics, .constraint = kNoConstraint,
                                      .cell_count = std::nullopt, .constraint_width = 1, .thicken = false,
                                      .thicken_strength = 255};
    for (const PreeditPlacement& placement : layout.glyphs) {
        // Placements index into the preedit codepoints.
        const FrameInput::PreeditCodepoint& cp = preedit[placement.index];
        const std::uint16_t x = placement.x;
        auto rendered = builder.grid->renderCodepoint(*builder.allocator, cp.codepoint, options);
        if (!rendered) {
            kCellRebuildLog.warning("error rendering preedit glyph err={}", rendered.error());
            continue;
        }
        // A render failure or a missing font skips only this codepoint; the rest still draw.
        if (!*rendered) {
            kCellRebuildLog.warning("failed to find font for preedit codepoint={:X}", cp.codepoint);
            continue;
        }
        // If push_back throws, the glyph is dropped, but its underline is still added below.
        try {
            lists.text.at(y + 1u).push_back(vertexOf(**rendered, x, y, {color.r, color.g, color.b, 255}, 0));
        } catch (const std::bad_alloc&) {
            kCellRebuildLog.warning("error rendering preedit glyph err={}", Error::OutOfMemory);
        }
        // A wide codepoint underlines two cells, clipped at the last column: a wide codepoint at x
        // = cols - 1 underlines only that cell.
        for (std::uint16_t under = x; under < x + (cp.wide ? 2 : 1) && under < lists.cols; ++under) {
            auto underlined = builder.addUnderline(under, y, Style::Underline::Single, color, 255);
            if (!underlined) kCellRebuildLog.warning("error rendering preedit glyph err={}", underlined.error());
        }
    }
}

std::expected<std::span<const font::ShapedCell>, Error> CellRebuild::shapedCells(const font::TextRun& run) {
    // Shaped cells are cached by run.hash; a hit skips shaping entirely.
    if (auto cached = shapingCache.get(run.hash)) return *cached;
    // When the optional shape function is set, it replaces the shaper.
    auto shaped = shape ? shape(*builder.grid, run.font_index) : shaper->shape(*builder.grid, run.font_index);
    if (!shaped) return std::unexpected(shaped.error());
    try {
        // A failed cache insert only costs a later reshape; the shaped cells are still returned.
        shapingCache.put(run.hash, *shaped);
    } catch (const std::bad_alloc&) {
        kCellRebuildLog.warning("error caching font shaping results err={}", Error::OutOfMemory);
    }
    // The shaper's own cells stay valid until its next call, which comes after this run is drawn.
    return *shaped;
}

std::expected<void, Error> CellRebuild::rebuildRow(const RenderState& state, std::uint16_t y,
                                                   const std::optional<PreeditRange>& preedit,
                                                   const LinkCellSet& links) {
    CellLists& lists = builder.lists;
    const RenderStateRow& row = state.rows[y];
    const std::span<const Cell> cells = row.cells;
    const std::span<const Style> styles = row.styles;

    // 1. Padding extension: the first and last rows decide whether their colours reach the edge.
    if (config->padding_color == 1) {
        const std::optional<std::uint8_t> bit = y == 0                  ? std::optional(EXTEND_UP)
                                                : y + 1u == state.rowCount ? std::optional(EXTEND_DOWN)
                                                                           : std::nullopt;
        if (bit) {
            const bool extends = rowExtendsPadding(row.raw, cells, styles, state.background, state.palette);
            // Sets or clears only this row's edge bit, leaving the side bits from rebuildCells.
            uniforms.padding_extend = static_cast<std::uint8_t>(extends ? uniforms.padding_extend | *bit
                                                                        : uniforms.padding_extend & ~*bit);
        }
    }

    // 2. The run iterator.
    graphemeSpans_.clear();
    // The grapheme spans go into a member buffer that is cleared and refilled for each row.
    for (std::size_t x = 0; x < row.graphemes.size(); ++x) graphemeSpans_.push_back(row.grapheme(x));
    font::RunIterator runs(*shaper, *builder.grid, cells, graphemeSpans_, styles);
    if (row.selection) runs.selection = font::RowSelection{row.selection->startX, row.selection->endX};
    // With shaping_break_cursor, the run iterator learns the cursor column, and only on the
    // cursor's row.
    if (state.cursorInViewport && state.cursorInViewport->y == y && config->shaping_break_cursor) {
        runs.cursor_x = state.cursorInViewport->x;
    }
    auto first = runs.next();
    if (!first) return std::unexpected(first.error());
    // run holds the current text run, shaped its cells once fetched, and index the next shaped
    // cell to draw; run is empty once the iterator yields no more.
    std::optional<font::TextRun> run = *first;
    std::optional<std::span<const font::ShapedCell>> shaped;
    std::size_t index = 0;
    const auto nextRun = [&]() -> std::expected<void, Error> {
        auto next = runs.next();
        if (!next) return std::unexpected(next.error());
        run = *next;
        shaped.reset();
        index = 0;
        return {};
    };
    const auto fetch = [&]() -> std::expected<void, Error> {
        auto cellsOfRun = shapedCells(*run);
        if (!cellsOfRun) return std::unexpected(cellsOfRun.error());
        shaped = *cellsOfRun;
        index = 0;
        return {};
    };

    const Style defaultStyle;
    // Columns beyond either the row's cells or the grid width are not drawn.
    const std::size_t count = std::min<std::size_t>(cells.size(), state.cols);
    for (std::size_t column = 0; column < count; ++column) {
        const auto x = static_cast<std::uint16_t>(column);
        const Cell cell = cells[x];

        // 1. The preedit covers its cells; after it the runs catch up.
        if (preedit && preedit->y == y && x >= preedit->firstX) {
            if (x <= preedit->lastX) continue;
            if (x == preedit->lastX + 1u) {
                while (run && run->offset + run->cells <= x) {
                    if (auto moved = nextRun(); !moved) return moved;
                }
                if (run) {
                    if (auto fetched = fetch(); !fetched) return fetched;
                    while (index < shaped->size() && run->offset + (*shaped)[index].x < x) ++index;
                }
            }
        }

        // 2. to 5. Style, selection state and colours.
        const Style& style = cell.styleId() == 0 ? defaultStyle : styles[x];
        // A spacer tail takes the selection state of the wide character to its left.
        const std::uint16_t selectX = cell.wide() == Cell::Wide::SpacerTail && x > 0 ? x - 1u : x;
        SelectState select = SelectState::None;
        // A selection wins over highlights, and among highlights the first that covers the column
        // decides.
        if (row.selection && row.selection->startX <= selectX && selectX <= row.selection->endX) {
            select = SelectState::Selected;
        } else {
            for (const RowHighlight& highlight : row.highlights) {
                if (highlight.startX <= selectX && selectX <= highlight.endX) {
                    select = highlight.tag == RowHighlight::Tag::SelectedSearchMatch ? SelectState::SelectedSearchMatch
                                                                                      : SelectState::SearchMatch;
                    break;
                }
            }
        }
        const bool inverse = style.has(Style::Inverse);
        const std::optional<Rgb> bgStyle = backgroundColor(cell, style.bg, state.palette);
        const Rgb fgStyle = foregroundColor(style, state.palette, state.foreground, config->bold_color);
        const Rgb bgOrDefault = bgStyle.value_or(state.background);
        std::optional<Rgb> background;
        Rgb text;
        switch (select) {
        case SelectState::None: {
            // A full block swaps the inverse choice, so its background matches its glyph colour:
            // without inverse both are fgStyle; with inverse the text is bgOrDefault over bgStyle,
            // or the default background when bgStyle is empty.
            const bool fullBlock = isCodepointCell(cell) && cell.codepoint() == 0x2588;
            background = inverse != fullBlock ? std::optional(fgStyle) : bgStyle;
            text = inverse ? bgOrDefault : fgStyle;
            break;
        }
        case SelectState::Selected:
            background = backgroundSetting(config->selection_background, state.foreground, fgStyle, bgStyle, inverse);
            text = textSetting(config->selection_foreground, state.background, fgStyle, bgOrDefault, inverse);
            break;
        case SelectState::SearchMatch:
            background = backgroundSetting(config->search_background, state.foreground, fgStyle, bgStyle, inverse);
            text = textSetting(config->search_foreground, state.background, fgStyle, bgOrDefault, inverse);
            break;
        case SelectState::SelectedSearchMatch:
            background =
                backgroundSetting(config->search_selected_background, state.foreground, fgStyle, bgStyle, inverse);
            text = textSetting(config->search_selected_foreground, state.background, fgStyle, bgOrDefault, inverse);
            break;
        }

        // 6. Text alpha.
        const std::uint8_t alpha = style.has(Style::Faint) ? config->faint_opacity : 255;

        // 7. Background entry.
        std::uint8_t backgroundAlpha = 0;
        // Selected, highlighted and inverse cells always paint opaque. A cell with its own
        // background uses background_opacity when background_opacity_cells is set (0.5 gives
        // trunc(127.5) = 127). A default-background cell gets alpha 0, so the global background
        // shows.
        if (select != SelectState::None || inverse) {
            backgroundAlpha = 255;
        } else if (bgStyle) {
            backgroundAlpha = config->background_opacity_cells
                                  ? static_cast<std::uint8_t>(std::trunc(config->background_opacity * 255.0))
                                  : 255;
        }
        // The colour is written even at alpha 0; backgroundRowRuns looks only at alpha.
        const Rgb shown = background.value_or(state.background);
        lists.background(x, y) = {shown.r, shown.g, shown.b, backgroundAlpha};

        // 8. Invisible text draws nothing; the run iterator left it out of every run.
        if (style.has(Style::Invisible)) continue;

        // 9. Underline, beneath the glyphs; links promote theirs.
        Style::Underline underline = style.underline();
        // A link promotes its underline: no underline or any style other than single becomes
        // single, and single becomes double.
        if (links.contains({x, y})) {
            underline = underline == Style::Underline::Single ? Style::Underline::Double : Style::Underline::Single;
        }
        if (underline != Style::Underline::None) {
            // An unset underline colour follows the text colour, including selection and search
            // text colours.
            const Rgb color = styleColor(style.underlineColor, state.palette).value_or(text);
            if (auto added = builder.addUnderline(x, y, underline, color, alpha); !added) {
                kCellRebuildLog.warning("error adding underline to cell, will be invalid x={} y={}, err={}", x, y, added.error());
            }
        }

        // 10. Overline.
        if (style.has(Style::Overline)) {
            if (auto added = builder.addSprite(kSpriteOverline, x, y, text, alpha); !added) {
                kCellRebuildLog.warning("error adding overline to cell, will be invalid x={} y={}, err={}", x, y, added.error());
            }
        }

        // 11. Glyphs of the runs that start at this column.
        if (run && shaped && index >= shaped->size()) {
            if (auto moved = nextRun(); !moved) return moved;
        }
        if (run && !shaped) {
            if (auto fetched = fetch(); !fetched) return fetched;
        }
        // Draws every shaped cell of the current run placed at this column, possibly several.
        while (run && shaped && index < shaped->size() && run->offset + (*shaped)[index].x == x) {
            // A glyph that fails is logged and skipped, and the row still succeeds.
            if (auto added = builder.addGlyph(x, y, cells, (*shaped)[index], run->font_index, text, alpha); !added) {
                kCellRebuildLog.warning("error adding glyph to cell, will be invalid x={} y={}, err={}", x, y, added.error());
            }
            ++index;
        }

        // 12. Strikethrough, over the glyphs.
        if (style.has(Style::Strikethrough)) {
            if (auto added = builder.addSprite(kSpriteStrikethrough, x, y, text, alpha); !added) {
                kCellRebuildLog.warning("error adding strikethrough to cell, will be invalid x={} y={}, err={}", x, y,
                             added.error());
            }
        }
    }
    return {};
}

}  // namespace vessa
