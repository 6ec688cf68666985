#pragma once
// The glyphs a program registered for private-use code points, per terminal.

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "terminal/glyph_constraint.h"

namespace vessa {

// One point of an outline, in font units.
struct GlyphPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool onCurve = false;

    bool operator==(const GlyphPoint&) const = default;
};

// Contours as the `glyf` table stores them: the index of each contour's last point, then the points.
struct GlyphOutline {
    std::vector<std::uint16_t> endPoints;
    std::vector<GlyphPoint> points;

    bool operator==(const GlyphOutline&) const = default;
};

struct RegisteredGlyph {
    GlyphOutline outline;
    GlyphConstraint constraint;
    // Units per em, advance width and line height: never 0.
    std::uint32_t upm = 1000;
    std::uint32_t advanceWidth = 1000;
    std::uint32_t lineHeight = 1000;
    // 1 or 2.
    std::uint8_t cells = 1;
};

// Code point -> glyph, in registration order, looked up by hash. Bounded: registering a new code
// point into a full registry drops the oldest entry, so a program cannot grow it without limit.
class GlyphRegistry {
  public:
    static constexpr std::size_t kMaxEntries = 1024;

    struct Entry {
        std::uint32_t codePoint;
        RegisteredGlyph glyph;
    };

    const RegisteredGlyph* find(std::uint32_t codePoint) const;
    bool contains(std::uint32_t codePoint) const { return index_.contains(codePoint); }
    // Stores the glyph as the newest entry, replacing an earlier registration of the code point
    // and dropping the oldest entry when the registry would pass its bound.
    void put(std::uint32_t codePoint, RegisteredGlyph glyph);
    // Whether the code point was registered; the others keep their order.
    bool remove(std::uint32_t codePoint);
    void clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Oldest first.
    const std::list<Entry>& entries() const { return entries_; }

  private:
    std::list<Entry> entries_;
    std::unordered_map<std::uint32_t, std::list<Entry>::iterator> index_;
};

}  // namespace vessa
