#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "font/font_collection.h"
#include "font/shaper/font_feature.h"
#include "os/errors.h"

namespace vessa::font {

class SharedGrid;

// One positioned glyph of a shaped run.
struct ShapedCell {
    std::uint32_t glyph_index = 0;  // the font's glyph id; for a sprite run the code point
    std::uint16_t x = 0;            // column relative to the run's offset
    std::int16_t x_offset = 0;      // pixels from the column's pen position to the glyph's origin
    std::int16_t y_offset = 0;      // pixels upwards
    friend bool operator==(const ShapedCell&, const ShapedCell&) = default;
};

// A run buffer entry: one per UTF-16 unit of the run's text; the second unit of a surrogate pair has code
// point 0 and its first unit's cluster.
struct RunCodepoint {
    std::uint32_t codepoint = 0;
    std::uint32_t cluster = 0;  // the column of the unit's cell relative to the run's offset
    friend bool operator==(const RunCodepoint&, const RunCodepoint&) = default;
};

// Turns the text run that RunIterator::next left in the run buffers into positioned glyphs with HarfBuzz, so
// that ligatures, contextual alternates, combining marks and the configured features take effect. One per
// surface renderer, used only by its thread. HarfBuzz objects stay inside the source file.
class Shaper {
  public:
    // Parses every `font-feature` value (a malformed item is logged and skipped) after the default liga = 1.
    // OutOfMemory when HarfBuzz cannot make its buffer.
    static std::expected<Shaper, Error> init(std::span<const std::string_view> feature_strings);

    Shaper(Shaper&&) noexcept;
    Shaper& operator=(Shaper&&) noexcept;
    ~Shaper();

    // Shapes the run buffers with the face `font_index` of the grid; the slice lives in `cell_buf` until the
    // next call. A grid other than the last one drops the cached fonts. IndexOutOfBounds for a face beyond its
    // style's list, a load error of a deferred face, or OutOfMemory.
    std::expected<std::span<const ShapedCell>, Error> shape(SharedGrid& grid, FontIndex font_index);

    // The renderer's end-of-frame hook: frees the fonts retired by a change of grid during the frame.
    void endFrame();

    // The run buffers, rewritten by each RunIterator::next; entry k of `codepoints` describes unit k.
    std::vector<RunCodepoint> codepoints;
    std::vector<std::uint16_t> unichars;
    // liga = 1, then the configured settings in their order.
    std::vector<FontFeature> features;
    std::vector<ShapedCell> cell_buf;

  private:
    friend class RunIterator;
    struct Fonts;

    Shaper();

    // The bytes of the run's hash, gathered by RunIterator::addCodepoint and kept for their capacity.
    std::vector<std::byte> run_hash_input_;
    std::unique_ptr<Fonts> fonts_;
};

}  // namespace vessa::font
