#pragma once

// Test support: a surface owner, and an independent reference for coverage
// (dense point sampling with winding numbers) to compare painters against.

#include <cmath>
#include <string>
#include <vector>

#include "raster/path.h"
#include "raster/pattern.h"
#include "raster/pixel_surface.h"
#include "raster/testing_allocator.h"

namespace vessa::raster::testing_support {

const Pattern kOpaque = Pattern::ofPixel({255, PixelFormat::alpha8});

// A path with the allocator it grows in, built by chained calls.
struct PathHolder {
    TestingAllocator allocator;
    Path path{allocator};
    PathHolder& move(double x, double y) {
        (void)path.moveTo(x, y);
        return *this;
    }
    PathHolder& line(double x, double y) {
        (void)path.lineTo(x, y);
        return *this;
    }
    PathHolder& close() {
        (void)path.closePath();
        return *this;
    }
    PathHolder& rect(double x0, double y0, double x1, double y1) {
        return move(x0, y0).line(x1, y0).line(x1, y1).line(x0, y1).close();
    }
    int count(PathNode::Tag tag) const {
        int n = 0;
        for (const auto& node : path.nodes.span()) n += node.tag == tag;
        return n;
    }
};

struct Canvas {
    TestingAllocator allocator;
    PixelSurface surface;
    Canvas(Pixel initial, int w, int h) { surface = PixelSurface::init(allocator, initial, w, h).value(); }
    std::uint32_t at(int x, int y) const { return surface.pixelAt(x, y); }
    // Rows of the alpha values as hex-ish digits (value / 16) for readable fixtures.
    std::string rows() const {
        std::string out;
        for (int y = 0; y < surface.height; ++y) {
            for (int x = 0; x < surface.width; ++x) {
                const std::uint32_t v = surface.pixelAt(x, y);
                const std::uint32_t a = isWordFormat(surface.format) ? v >> 24 : v * 255 / alphaMax(surface.format);
                out += a == 0 ? '.' : "0123456789abcdef"[a * 16 / 256 > 15 ? 15 : a * 16 / 256];
            }
            out += '\n';
        }
        return out;
    }
};

using Contour = std::vector<PathPoint>;

inline int windingAt(const std::vector<Contour>& contours, double px, double py) {
    int winding = 0;
    for (const Contour& c : contours) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            const PathPoint a = c[i], b = c[(i + 1) % c.size()];
            if ((a.y <= py) != (b.y <= py)) {
                const double x = a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x > px) winding += a.y < b.y ? 1 : -1;
            }
        }
    }
    return winding;
}

// Coverage 0..1 of each pixel by samples x samples points.
inline std::vector<double> referenceCoverage(const std::vector<Contour>& contours, FillRule rule, int w, int h,
                                             int samples = 16) {
    std::vector<double> out(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int inside = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const int winding = windingAt(contours, x + (sx + 0.5) / samples, y + (sy + 0.5) / samples);
                    inside += rule == FillRule::even_odd ? (winding & 1) : winding != 0;
                }
            out[std::size_t(y * w + x)] = double(inside) / (samples * samples);
        }
    return out;
}

inline Contour circleContour(double cx, double cy, double r, int points = 720) {
    Contour c;
    for (int i = 0; i < points; ++i) {
        const double t = 2 * M_PI * i / points;
        c.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return c;
}

inline Contour starContour(double cx, double cy, double r) {
    Contour c;
    for (int i = 0; i < 5; ++i) {
        const double t = -M_PI / 2 + i * 4 * M_PI / 5;
        c.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return c;
}

inline void addContour(Path& path, const Contour& c) {
    (void)path.moveTo(c[0].x, c[0].y);
    for (std::size_t i = 1; i < c.size(); ++i) (void)path.lineTo(c[i].x, c[i].y);
    (void)path.closePath();
}

// How a small canvas compares with the same corner of a larger one drawn the same way: the larger one
// holds the whole drawing, so the small one must show exactly its corner.
struct CornerMatch {
    int painted = 0, differing = 0;
};
inline CornerMatch matchCorner(const Canvas& small, const Canvas& whole) {
    CornerMatch match;
    for (int y = 0; y < small.surface.height; ++y)
        for (int x = 0; x < small.surface.width; ++x) {
            match.painted += small.at(x, y) != 0;
            match.differing += small.at(x, y) != whole.at(x, y);
        }
    return match;
}

}  // namespace vessa::raster::testing_support
