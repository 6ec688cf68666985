// Draws random paths with random fill and stroke options onto small surfaces
// of every format; every input must end without a crash or a hang.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "raster/draw_context.h"
#include "raster/inset_stroke.h"
#include "raster/pixel_surface.h"

namespace {

using namespace vessa::raster;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Mostly coordinates within a little more than the surface, sometimes
    // the awkward values (NaN, infinities, huge).
    double coordinate() {
        const std::uint8_t kind = byte();
        if (kind == 0xFF) return std::numeric_limits<double>::quiet_NaN();
        if (kind == 0xFE) return byte() & 1 ? std::numeric_limits<double>::infinity() : -1e12;
        const std::int16_t raw = std::int16_t(byte() | byte() << 8);
        return raw / 256.0;
    }
    double small() { return (byte() % 64) / 8.0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const PixelFormat format = PixelFormat(in.byte() & 7);
    const int width = 1 + in.byte() % 48, height = 1 + in.byte() % 48;
    auto surface = PixelSurface::init(heapAllocator(), {in.byte(), format}, width, height);
    if (!surface) return 0;
    DrawContext context = DrawContext::create(heapAllocator(), *surface);
    const std::uint8_t flags = in.byte();
    if (flags & 1) {
        context.transform = {in.small() - 4, in.small() - 4, in.small() - 4, in.small() - 4, in.coordinate(), in.coordinate()};
        context.path.transform = context.transform;
    }
    context.anti_aliasing = AntiAliasMode(in.byte() & 3);
    context.fill_rule = FillRule(in.byte() & 1);
    context.op = CompositeOperator(in.byte() % 28);
    context.precise = flags & 2;
    context.hairline = flags & 4;
    context.dither = DitherType(in.byte() % 3);
    context.line_cap = LineCap(in.byte() % 3);
    context.line_join = LineJoin(in.byte() % 3);
    context.line_width = in.small();
    context.miter_limit = in.small();
    context.tolerance = in.small() / 8;
    context.path.tolerance = 0.01 + in.small() / 8;
    double dashes[4];
    const std::size_t dashCount = in.byte() % 5;
    for (std::size_t i = 0; i < dashCount; ++i) dashes[i] = in.small() - 1;
    context.dashes = {dashes, dashCount};
    context.dash_offset = in.coordinate();
    context.pattern = Pattern::ofPixel({std::uint32_t(in.byte()) * 0x01010101u, PixelFormat(in.byte() & 7)});

    for (int nodes = 0; nodes < 64 && !in.empty(); ++nodes) {
        switch (in.byte() % 6) {
        case 0: (void)context.moveTo(in.coordinate(), in.coordinate()); break;
        case 1: (void)context.lineTo(in.coordinate(), in.coordinate()); break;
        case 2:
            (void)context.curveTo(in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate(),
                                  in.coordinate());
            break;
        case 3: (void)context.closePath(); break;
        // Sweeps of up to a few turns: longer arcs only cost time.
        case 4: (void)context.arc(in.coordinate(), in.coordinate(), in.small() * 4, in.small() - 4, in.small() * 2 - 8); break;
        default: {
            // Hand-made nodes reach the painters unchecked by the path.
            PathNode node;
            node.tag = PathNode::Tag(in.byte() & 3);
            node.p1 = {in.coordinate(), in.coordinate()};
            (void)context.path.nodes.append(node);
            break;
        }
        }
    }
    (void)context.fill();
    (void)context.stroke();
    // The canvas takes the surface over; the context has done its drawing.
    SpriteCanvas canvas{std::move(*surface), &heapAllocator()};
    StrokeOptions options;
    options.line_width = context.line_width;
    options.line_join = context.line_join;
    (void)strokeInside(&canvas, &context.path, &options);
    return 0;
}
