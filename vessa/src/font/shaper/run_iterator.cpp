#include "font/shaper/run_iterator.h"

#include <cstring>
#include <new>

#include "font/grid/shared_grid.h"
#include "font/shaper/shaper.h"
#include "os/wyhash.h"

namespace vessa::font {
namespace {

constexpr std::uint32_t kSpace = 0x20;
constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint32_t kTextSelector = 0xFE0E;
constexpr std::uint32_t kEmojiSelector = 0xFE0F;
constexpr std::uint32_t kZeroWidthJoiner = 0x200D;

// Writes the low `bytes` bytes of `value`, least significant first, so the hash input does not
// depend on the host's byte order. For example, 0x0102 with 2 bytes appends 02 then 01.
void appendLittleEndian(std::vector<std::byte>& out, std::uint64_t value, unsigned bytes) {
    for (unsigned b = 0; b < bytes; ++b) out.push_back(static_cast<std::byte>(value >> (8 * b)));
}

// Bold contributes 1 and italic 2, so a bold italic style gives FontStyle value 3.
FontStyle fontStyleOf(const Style& style) {
    const unsigned bold = style.has(Style::Bold) ? 1u : 0u;
    const unsigned italic = style.has(Style::Italic) ? 2u : 0u;
    return static_cast<FontStyle>(bold | italic);
}

// Spacer cells hold no text of their own. next skips them but still counts their columns in the
// run's width.
bool isSpacer(const Cell& cell) {
    return cell.wide() == Cell::Wide::SpacerTail || cell.wide() == Cell::Wide::SpacerHead;
}

// A code point, a background colour or a wide state: trailing cells without any of these end the row's text.
bool hasContent(const Cell& cell) {
    const bool background =
        cell.contentTag() == Cell::ContentTag::BgPalette || cell.contentTag() == Cell::ContentTag::BgRgb;
    return cell.hasText() || background || cell.wide() != Cell::Wide::Narrow;
}

// Pairs that read badly joined in a terminal, so they are never shaped together.
bool neverJoined(std::uint32_t previous, std::uint32_t current) {
    // Only these three pairs are ever cut. "first" becomes "f", "irs" and "t", while "ff" is not
    // listed and stays together.
    return (previous == 's' && current == 't') || (previous == 'f' && (current == 'i' || current == 'l'));
}

bool isSelector(std::uint32_t codepoint) { return codepoint == kTextSelector || codepoint == kEmojiSelector; }

// What a cell contributes: the face that shapes it and whether its own text or a stand-in goes into the run.
struct CellFace {
    std::optional<FontIndex> face;
    std::optional<std::uint32_t> stand_in;  // a space or U+FFFD replaces the cell's text
};

// Whether the face draws the cell's code point in its presentation and every further code point of its
// grapheme (the selectors and the joiner aside).
bool coversGrapheme(SharedGrid& grid, FontIndex face, std::uint32_t codepoint, std::optional<Presentation> presentation,
                    std::span<const std::uint32_t> further) {
    // Only the cell's own code point is checked in the requested presentation. Further code points
    // are masked to their low 21 bits and checked with no presentation.
    if (!grid.hasCodepoint(face, codepoint, presentation)) return false;
    for (std::uint32_t next : further) {
        next &= 0x1F'FFFF;
        if (isSelector(next) || next == kZeroWidthJoiner) continue;
        if (!grid.hasCodepoint(face, next, std::nullopt)) return false;
    }
    return true;
}

std::expected<CellFace, Error> cellFace(SharedGrid& grid, const Cell& cell, FontStyle style,
                                        std::optional<Presentation> presentation,
                                        std::span<const std::uint32_t> further) {
    // Cells without text and image placeholder cells become a space in the run, shaped with the
    // space's face in the cell's presentation.
    if (!cell.hasText() || cell.holdsKittyPlaceholder()) {
        auto space = grid.getIndex(kSpace, style, presentation);
        if (!space) return std::unexpected(space.error());
        return CellFace{*space, kSpace};
    }

    const std::uint32_t codepoint = cell.codepoint();
    auto found = grid.getIndex(codepoint, style, presentation);
    if (!found) return std::unexpected(found.error());
    // A plain cell keeps the face found for its code point. A grapheme also needs that face to
    // cover its further code points.
    if (*found && !cell.hasGrapheme()) return CellFace{*found, std::nullopt};
    if (*found) {
        // The code point's own face first, then the face of each further code point in turn.
        if (coversGrapheme(grid, **found, codepoint, presentation, further)) return CellFace{*found, std::nullopt};
        // Tries the face the grid picks for each further code point, in order. The search stops at
        // the first further code point for which the grid returns no face.
        for (std::uint32_t next : further) {
            next &= 0x1F'FFFF;
            if (isSelector(next) || next == kZeroWidthJoiner) continue;
            auto candidate = grid.getIndex(next, style, std::nullopt);
            if (!candidate) return std::unexpected(candidate.error());
            if (!*candidate) break;
            if (coversGrapheme(grid, **candidate, codepoint, presentation, further))
                return CellFace{*candidate, std::nullopt};
        }
    }

    // Used when no face covers the cell: U+FFFD stands in for the whole grapheme, or a space does
    // when U+FFFD has no face either. Both lookups use no presentation.
    auto replacement = grid.getIndex(kReplacement, style, std::nullopt);
    if (!replacement) return std::unexpected(replacement.error());
    if (*replacement) return CellFace{*replacement, kReplacement};
    // The space's face may also be absent; next then draws the cell with face 0.
    auto space = grid.getIndex(kSpace, style, std::nullopt);
    if (!space) return std::unexpected(space.error());
    return CellFace{*space, kSpace};
}

}  // namespace

void RunIterator::addCodepoint(std::uint32_t codepoint, std::uint32_t cluster) {
    // Every code point adds its value and cluster, 4 bytes each, to the hash input. The run's
    // column never enters the hash, so equal runs hash equally wherever they sit in the row.
    std::vector<std::byte>& hash = shaper.run_hash_input_;
    appendLittleEndian(hash, codepoint, 4);
    appendLittleEndian(hash, cluster, 4);
    // Above U+FFFF the code point becomes a surrogate pair: U+1F600 gives v = 0xF600 and units
    // 0xD83D, 0xDE00. The second codepoints entry is 0, so both buffers keep one entry per UTF-16
    // unit, each with the same cluster.
    if (codepoint > 0xFFFF) {
        const std::uint32_t v = codepoint - 0x10000;
        shaper.unichars.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
        shaper.unichars.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        shaper.codepoints.push_back(RunCodepoint{codepoint, cluster});
        shaper.codepoints.push_back(RunCodepoint{0, cluster});
    } else {
        shaper.unichars.push_back(static_cast<std::uint16_t>(codepoint));
        shaper.codepoints.push_back(RunCodepoint{codepoint, cluster});
    }
}

std::expected<std::optional<TextRun>, Error> RunIterator::next() {
    const std::size_t len = cells.size();
    if (len == 0) return std::optional<TextRun>{};

    std::size_t end = len;
    while (end > 0 && !hasContent(cells[end - 1])) --end;
    if (i >= end) return std::optional<TextRun>{};

    const Style kDefault{};
    // Style id 0 means the default style and does not read `styles`. Any other id needs an entry
    // for its column; a missing entry becomes nullptr, which callers report as IndexOutOfBounds.
    auto styleOf = [&](std::size_t column) -> const Style* {
        if (cells[column].styleId() == 0) return &kDefault;
        return column < styles.size() ? &styles[column] : nullptr;
    };
    auto furtherOf = [&](std::size_t column) -> std::optional<std::span<const std::uint32_t>> {
        if (!cells[column].hasGrapheme()) return std::span<const std::uint32_t>{};
        if (column >= graphemes.size()) return std::nullopt;
        return graphemes[column];
    };

    // Invisible cells advance `i` itself, so they are consumed and appear in no run. If only
    // invisible cells remain, the row is finished.
    for (; i < end; ++i) {
        const Style* style = styleOf(i);
        if (style == nullptr) return std::unexpected(Error::IndexOutOfBounds);
        if (!style->has(Style::Invisible)) break;
    }
    if (i >= end) return std::optional<TextRun>{};
    const std::size_t start = i;

    try {
        // Because the buffers are cleared here, each returned run must be shaped before next is
        // called again.
        shaper.unichars.clear();
        shaper.codepoints.clear();
        shaper.run_hash_input_.clear();
        const Style run_style = *styleOf(start);
        const FontStyle font_style = fontStyleOf(run_style);

        std::optional<FontIndex> run_font;
        std::size_t j = start;
        for (; j < end; ++j) {
            const Cell& cell = cells[j];
            // Selection edges cut before the first selected column and after the last one: with a
            // selection of 2..4, runs break at columns 2 and 5. The j > start guard keeps a run
            // from ending empty at its own start.
            if (j > start && selection) {
                if (selection->start != 0 && j == selection->start) break;
                if (selection->end != 0 && j == std::size_t{selection->end} + 1) break;
            }
            // Spacers add no text and cause no style or pair break, but j still advances over
            // them, so their columns count in the run's width.
            if (isSpacer(cell)) continue;
            if (j > start) {
                const Cell& previous = cells[j - 1];
                if (previous.contentTag() == Cell::ContentTag::Codepoint &&
                    cell.contentTag() == Cell::ContentTag::Codepoint &&
                    neverJoined(previous.codepoint(), cell.codepoint()))
                    break;
                // Only flags, foreground and underline colour are compared. A different
                // background, or a different id with equal values, keeps the run going.
                if (previous.styleId() != cell.styleId()) {
                    const Style* style = styleOf(j);
                    if (style == nullptr) return std::unexpected(Error::IndexOutOfBounds);
                    if (style->flags != run_style.flags || !(style->fg == run_style.fg) ||
                        !(style->underlineColor == run_style.underlineColor))
                        break;
                }
            }

            const auto further = furtherOf(j);
            if (!further) return std::unexpected(Error::IndexOutOfBounds);
            std::optional<Presentation> presentation;
            if (cell.hasGrapheme()) {
                // Only the first further code point can choose the presentation, and only when it
                // is a selector.
                if (!further->empty() && ((*further)[0] & 0x1F'FFFF) == kTextSelector) presentation = Presentation::text;
                if (!further->empty() && ((*further)[0] & 0x1F'FFFF) == kEmojiSelector) presentation = Presentation::emoji;
            } else if (cursor_x) {
                // The cursor's cell always forms a run of its own.
                if (start == *cursor_x && j == start + 1) break;
                if (start < *cursor_x && j == *cursor_x) break;
            }

            auto face = cellFace(grid, cell, font_style, presentation, *further);
            if (!face) return std::unexpected(face.error());

            // With the collection's default faces a space always resolves; a grid without any answer for it
            // still draws with its primary face rather than dropping the cell.
            const FontIndex cell_font = face->face.value_or(FontIndex{0});
            // The first cell with text decides: a run may start on a spacer when the selection cut a wide cell.
            if (!run_font) {
                run_font = cell_font;
            } else if (cell_font != *run_font) {
                // Each run is shaped with a single face, so a change of face ends it. This is how
                // box-drawing sprites or an emoji split from the text around them.
                break;
            }

            // Clusters are columns relative to the run start, so a spacer leaves a gap. After a
            // wide emoji at relative column 0, the next cell's cluster is 2.
            const auto cluster = static_cast<std::uint32_t>(j - start);
            if (face->stand_in) {
                addCodepoint(*face->stand_in, cluster);
            } else {
                addCodepoint(cell.codepoint(), cluster);
                for (std::uint32_t codepoint : *further) {
                    codepoint &= 0x1F'FFFF;
                    // Selectors are dropped from the text; joiners and all other further code
                    // points are kept.
                    if (!isSelector(codepoint)) addCodepoint(codepoint, cluster);
                }
            }
        }

        if (!run_font) {
            // Only spacers: no text to shape, but the columns still form a run, drawn as blanks would be.
            auto space = grid.getIndex(kSpace, font_style, std::nullopt);
            if (!space) return std::unexpected(space.error());
            // A run of only spacers, as when a selection edge separates a wide cell from its
            // spacer, takes the face of a space in the run's style, or face 0.
            run_font = space->value_or(FontIndex{0});
        }
        // The hash also takes the covered width (8 bytes) and the face (2 bytes) but not the start
        // column. So a narrow 中 and a wide 中 hash differently, while the same text at another
        // column hashes the same.
        const auto covered = static_cast<std::uint16_t>(j - start);
        appendLittleEndian(shaper.run_hash_input_, covered, 8);
        appendLittleEndian(shaper.run_hash_input_, run_font->value, 2);
        const std::uint64_t hash = wyhash(std::span<const std::byte>(shaper.run_hash_input_), 0);
        // Setting `i` to j makes the next call start exactly where this run ended.
        i = static_cast<std::uint16_t>(j);
        return std::optional<TextRun>{TextRun{hash, &grid, static_cast<std::uint16_t>(start), covered, *run_font}};
    } catch (const std::bad_alloc&) {
        // A failed allocation while filling the buffers becomes an error result; the buffers may
        // then hold a partial run.
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa::font
