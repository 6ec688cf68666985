/*
 * Composites 16 premultiplied pixels at a time under one of the 28 Porter-Duff, plus and blend
 * operators, using two implementations. The integer path works on 8-bit values widened to 32-bit
 * lanes and floors every product by 255. The f32 path works on 0..1 values. Both entry points load
 * four planes, mask the operator to its low 5 bits, and dispatch through a switch whose cases hand
 * per-operator lambdas to forEachPlane (colour planes 0..2, alpha plane 3), then store the planes
 * back. Hue, saturation, color and luminosity are computed lane by lane in scalar code.
 */
#include "raster/composite_kernels.h"

#include <algorithm>
#include <cmath>

#include "raster/lanes.h"

namespace vessa::raster {

using lanes::F32x16;
using lanes::U16x16;
using lanes::U32x16;

// True for exactly the seven operators whose integer case falls to the zeroing default of
// intKernel; the test pins this count at 7.
bool isPreciseOnly(CompositeOperator op) {
    switch (op) {
    case CompositeOperator::color_dodge:
    case CompositeOperator::color_burn:
    case CompositeOperator::soft_light:
    case CompositeOperator::hue:
    case CompositeOperator::saturation:
    case CompositeOperator::color:
    case CompositeOperator::luminosity: return true;
    default: return false;
    }
}

// The four operators whose alpha formula in both kernels is zero when Sa is 0: src_in (Sa·Da),
// dst_in (Da·Sa), src_out (Sa·(1−Da)) and dst_atop (Sa).
bool isUnbounded(CompositeOperator op) {
    return op == CompositeOperator::src_in || op == CompositeOperator::dst_in ||
           op == CompositeOperator::src_out || op == CompositeOperator::dst_atop;
}

namespace {

// ---- integer path -------------------------------------------------------

struct IntPlanes {
    // Planes are held in 32-bit lanes so products such as 2·255·255 = 130050 fit without overflow.
    U32x16 p[4];
};

// Widens each 16-bit plane of the batch into 32-bit lanes, keeping the values as loaded.
IntPlanes widen(const IntColorBatch& batch) {
    IntPlanes out;
    for (int c = 0; c < 4; ++c)
        out.p[c] = __builtin_convertvector(lanes::load<U16x16>(batch.planes[c]), U32x16);
    return out;
}

// All-255 vector, used both as the divisor of d255 and as the base of complements such as 255−Sa.
const U32x16 k255 = U32x16{} + 255u;

// Exact floor division by 255 (the compiler turns it into a multiply-high).
inline U32x16 d255(U32x16 x) { return x / k255; }

// Applies colour(sc, dc, sa, da) to the three colour planes and alpha(sa, da) to plane 3. Every
// operator case goes through it, so the layout of colour in planes 0..2 and alpha in plane 3 is
// fixed here.
template <class Colour, class Alpha>
void forEachPlane(IntPlanes& r, const IntPlanes& d, const IntPlanes& s, Colour colour, Alpha alpha) {
    for (int c = 0; c < 3; ++c) r.p[c] = colour(s.p[c], d.p[c], s.p[3], d.p[3]);
    r.p[3] = alpha(s.p[3], d.p[3]);
}

// Mirrors floatKernel case by case, with each product x·y replaced by ⌊x·y/255⌋ and 1 replaced by
// 255.
void intKernel(IntPlanes& r, const IntPlanes& d, const IntPlanes& s, CompositeOperator op) {
    // Example: Sa=18, Da=200 gives 18+200−⌊3600/255⌋ = 218−14 = 204.
    const auto unionAlpha = [](U32x16 sa, U32x16 da) { return sa + da - d255(sa * da); };
    // Dc·(255−Sa)/255 + Sc·(255−Da)/255, the "outside" terms of every blend.
    const auto outside = [](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
        return d255(sc * (k255 - da)) + d255(dc * (k255 - sa));
    };
    // Both branches are evaluated for every lane and the vector condition picks one per lane. low
    // is 2·Sc·Dc plus the outside terms. high expands to the same value as floatKernel's Sa·Da −
    // 2(Da−Dc)(Sa−Sc) + outside.
    const auto overlayTerms = [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da, auto test) {
        const U32x16 low = outside(sc, dc, sa, da) + d255(2u * sc * dc);
        const U32x16 high = d255(dc * (k255 + sa)) + d255(sc * (k255 + da)) - d255(sa * da) -
                            d255(2u * sc * dc);
        return test ? low : high;
    };
    switch (op) {
    // src and dst copy the whole plane set, alpha included, unchanged.
    case CompositeOperator::src: r = s; return;
    case CompositeOperator::dst: r = d; return;
    // Example with Sc=3, Sa=18 over Dc=32, Da=200: 3 + ⌊32·237/255⌋ = 3+29 = 32, and alpha 204.
    case CompositeOperator::src_over:
        forEachPlane(r, d, s, [](U32x16 sc, U32x16 dc, U32x16 sa, U32x16) { return sc + d255(dc * (k255 - sa)); },
                     unionAlpha);
        return;
    case CompositeOperator::dst_over:
        forEachPlane(r, d, s, [](U32x16 sc, U32x16 dc, U32x16, U32x16 da) { return dc + d255(sc * (k255 - da)); },
                     unionAlpha);
        return;
    // The in/out cases scale one operand by the other's alpha or its complement. For example,
    // dst_in with Dc=255, Da=255 under Sa=128 gives 128 for both colour and alpha.
    case CompositeOperator::src_in:
        forEachPlane(r, d, s, [](U32x16 sc, U32x16, U32x16, U32x16 da) { return d255(sc * da); },
                     [](U32x16 sa, U32x16 da) { return d255(sa * da); });
        return;
    case CompositeOperator::dst_in:
        forEachPlane(r, d, s, [](U32x16, U32x16 dc, U32x16 sa, U32x16) { return d255(dc * sa); },
                     [](U32x16 sa, U32x16 da) { return d255(da * sa); });
        return;
    case CompositeOperator::src_out:
        forEachPlane(r, d, s, [](U32x16 sc, U32x16, U32x16, U32x16 da) { return d255(sc * (k255 - da)); },
                     [](U32x16 sa, U32x16 da) { return d255(sa * (k255 - da)); });
        return;
    case CompositeOperator::dst_out:
        forEachPlane(r, d, s, [](U32x16, U32x16 dc, U32x16 sa, U32x16) { return d255(dc * (k255 - sa)); },
                     [](U32x16 sa, U32x16 da) { return d255(da * (k255 - sa)); });
        return;
    // atop keeps the alpha of the layer being painted onto: Da for src_atop, Sa for dst_atop.
    case CompositeOperator::src_atop:
        forEachPlane(r, d, s,
                     [](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) { return d255(sc * da) + d255(dc * (k255 - sa)); },
                     [](U32x16, U32x16 da) { return da; });
        return;
    case CompositeOperator::dst_atop:
        forEachPlane(r, d, s,
                     [](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) { return d255(dc * sa) + d255(sc * (k255 - da)); },
                     [](U32x16 sa, U32x16) { return sa; });
        return;
    // xor_ passes outside itself as its colour formula.
    case CompositeOperator::xor_:
        forEachPlane(r, d, s, outside, [](U32x16 sa, U32x16 da) { return d255(sa * (k255 - da)) + d255(da * (k255 - sa)); });
        return;
    // Sums clamp at 255 per lane, so 200+100 gives 255.
    case CompositeOperator::plus:
        forEachPlane(r, d, s, [](U32x16 sc, U32x16 dc, U32x16, U32x16) { return lanes::vmin(sc + dc, k255); },
                     [](U32x16 sa, U32x16 da) { return lanes::vmin(sa + da, k255); });
        return;
    // Multiply and the blends after it add a blended overlap term to outside and use unionAlpha.
    case CompositeOperator::multiply:
        forEachPlane(r, d, s,
                     [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) { return d255(sc * dc) + outside(sc, dc, sa, da); },
                     unionAlpha);
        return;
    // No outside term is needed, because Sc+Dc−Sc·Dc already equals the full general form for
    // screen.
    case CompositeOperator::screen:
        forEachPlane(r, d, s, [](U32x16 sc, U32x16 dc, U32x16, U32x16) { return sc + dc - d255(sc * dc); },
                     unionAlpha);
        return;
    // Overlay takes the low branch where 2·Dc ≤ Da, including equality: Dc=50, Da=100 takes low.
    case CompositeOperator::overlay:
        forEachPlane(r, d, s,
                     [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
                         return overlayTerms(sc, dc, sa, da, 2u * dc <= da);
                     },
                     unionAlpha);
        return;
    // Hard light uses the same terms as overlay, but tests the source instead: 2·Sc ≤ Sa.
    case CompositeOperator::hard_light:
        forEachPlane(r, d, s,
                     [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
                         return overlayTerms(sc, dc, sa, da, 2u * sc <= sa);
                     },
                     unionAlpha);
        return;
    // Comparing Sc·Da with Dc·Sa orders the unpremultiplied colours without dividing by either
    // alpha.
    case CompositeOperator::darken:
        forEachPlane(r, d, s,
                     [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
                         return lanes::vmin(d255(sc * da), d255(dc * sa)) + outside(sc, dc, sa, da);
                     },
                     unionAlpha);
        return;
    case CompositeOperator::lighten:
        forEachPlane(r, d, s,
                     [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
                         return lanes::vmax(d255(sc * da), d255(dc * sa)) + outside(sc, dc, sa, da);
                     },
                     unionAlpha);
        return;
    // Example: Sc=40, Sa=100, Dc=60, Da=120 gives 100 − 2·min(⌊4800/255⌋, ⌊6000/255⌋) = 100 − 2·18
    // = 64.
    case CompositeOperator::difference:
        forEachPlane(r, d, s,
                     [](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
                         return sc + dc - 2u * lanes::vmin(d255(sc * da), d255(dc * sa));
                     },
                     unionAlpha);
        return;
    // Expands the general form with B = Cs+Cb−2·Cs·Cb and floors each term separately. Example:
    // Sc=18, Sa=61, Dc=55, Da=172 gives 12+13−6+5+41 = 65.
    case CompositeOperator::exclusion:
        forEachPlane(r, d, s,
                     [&](U32x16 sc, U32x16 dc, U32x16 sa, U32x16 da) {
                         return d255(sc * da) + d255(dc * sa) - 2u * d255(sc * dc) + outside(sc, dc, sa, da);
                     },
                     unionAlpha);
        return;
    default:  // clear and the operators only the precise path computes
        // Every plane, alpha included, becomes 0 (transparent black). Values 28..31 produced by
        // operatorFromBits have no case and also land here.
        for (auto& p : r.p) p = U32x16{};
        return;
    }
}

// ---- precise path -------------------------------------------------------

struct FloatPlanes {
    // Four f32 planes of premultiplied values, nominally 0..1.
    F32x16 p[4];
};

const F32x16 kOne = lanes::splat(1.0f);
const F32x16 kZero = lanes::splat(0.0f);

// Same plane dispatch as the integer overload, on f32 lanes.
template <class Colour, class Alpha>
void forEachPlane(FloatPlanes& r, const FloatPlanes& d, const FloatPlanes& s, Colour colour, Alpha alpha) {
    for (int c = 0; c < 3; ++c) r.p[c] = colour(s.p[c], d.p[c], s.p[3], d.p[3]);
    r.p[3] = alpha(s.p[3], d.p[3]);
}

// x / y, 0 where y is 0 (an unpremultiplied colour of a transparent pixel).
inline F32x16 safeDivide(F32x16 x, F32x16 y) {
    // The divisor is swapped to 1 where y is 0 so no lane divides by zero; the select on the next
    // line then discards that quotient.
    const F32x16 divisor = y == 0 ? kOne : y;
    return y == 0 ? kZero : x / divisor;
}

// Returns the colour dodge blend value B. cb·sa/(sa−sc) equals Cb/(1−Cs) with Cs = sc/sa, clamped
// to 1. Dc = 0 gives 0, and Sc = Sa gives 1 ahead of the ratio. A zero denominator is replaced by
// 1. Example: Sc=0.25, Sa=0.5, Dc=0.5, Da=1 gives Cb=0.5 and ratio min(1, 0.25/0.25) = 1.
F32x16 dodgeBlend(F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
    const F32x16 cb = safeDivide(dc, da);
    const F32x16 denominator = sa - sc;
    const F32x16 ratio = lanes::vmin(kOne, cb * sa / (denominator == 0 ? kOne : denominator));
    return dc == 0 ? kZero : (sc == sa ? kOne : ratio);
}

// Returns the colour burn blend value 1 − min(1, (1−Cb)/Cs). Dc = Da (Cb = 1) gives 1 first, then
// Sc = 0 gives 0, and the divisor becomes 1 where Sc is 0. Example: Sc=0, Sa=0.5, Dc=0.5, Da=1
// gives B = 0, so the composite is Dc·(1−Sa) = 0.25.
F32x16 burnBlend(F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
    const F32x16 cb = safeDivide(dc, da);
    const F32x16 ratio = kOne - lanes::vmin(kOne, (kOne - cb) * sa / (sc == 0 ? kOne : sc));
    return dc == da ? kOne : (sc == 0 ? kZero : ratio);
}

// Soft light on unpremultiplied Cb and Cs. For Cs ≤ 0.5 it darkens Cb by (1−2Cs)·Cb·(1−Cb).
// Otherwise it moves Cb toward e, which is a cubic in Cb up to 0.25 and √Cb above.
F32x16 softLightBlend(F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
    const F32x16 cb = safeDivide(dc, da);
    const F32x16 cs = safeDivide(sc, sa);
    F32x16 root;
    // Takes the square root lane by lane for every lane, even those that select the cubic. The max
    // with 0 keeps the result finite where Cb is negative.
    for (int i = 0; i < 16; ++i) root[i] = std::sqrt(std::max(cb[i], 0.0f));
    const F32x16 e = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : root;
    const F32x16 low = cb - (kOne - 2.0f * cs) * cb * (kOne - cb);
    const F32x16 high = cb + (2.0f * cs - kOne) * (e - cb);
    return cs <= 0.5f ? low : high;
}

// One unpremultiplied RGB triple, used by the scalar non-separable blends.
struct Rgb {
    float c[3];
};

// Luminance with channel weights 0.3, 0.59 and 0.11.
float lum(const Rgb& c) { return 0.3f * c.c[0] + 0.59f * c.c[1] + 0.11f * c.c[2]; }

// Moves every channel toward the luminance l along a line through l, so that the lowest channel
// becomes 0 or the highest becomes 1 while the luminance stays l.
Rgb clipColor(Rgb c) {
    const float l = lum(c);
    const float n = std::min({c.c[0], c.c[1], c.c[2]});
    const float x = std::max({c.c[0], c.c[1], c.c[2]});
    if (n < 0)
        for (float& v : c.c) v = l + (v - l) * l / (l - n);
    if (x > 1)
        for (float& v : c.c) v = l + (v - l) * (1 - l) / (x - l);
    return c;
}

// Adds the same offset to all three channels so their luminance becomes l, then clips back toward
// 0..1.
Rgb setLum(Rgb c, float l) {
    const float d = l - lum(c);
    for (float& v : c.c) v += d;
    return clipColor(c);
}

// Saturation, taken as the largest channel minus the smallest.
float sat(const Rgb& c) {
    return std::max({c.c[0], c.c[1], c.c[2]}) - std::min({c.c[0], c.c[1], c.c[2]});
}

// Keeps the channel order but rescales so that max−min becomes s: the minimum goes to 0, the
// maximum to s, and the middle proportionally. Example: (0.2, 0.5, 0.8) with s=0.3 gives (0, 0.15,
// 0.3). Three equal channels give all 0.
Rgb setSat(Rgb c, float s) {
    int order[3] = {0, 1, 2};
    // Sorts channel indices by value, so mn, mid and mx are references to three distinct channels.
    std::sort(order, order + 3, [&](int a, int b) { return c.c[a] < c.c[b]; });
    float& mn = c.c[order[0]];
    float& mid = c.c[order[1]];
    float& mx = c.c[order[2]];
    if (mx > mn) {
        // mid is computed before mx and mn are overwritten, because it reads both.
        mid = (mid - mn) * s / (mx - mn);
        mx = s;
    } else {
        mid = 0;
        mx = 0;
    }
    mn = 0;
    return c;
}

// Handles hue, saturation, color and luminosity one lane at a time in scalar code. Each side is
// unpremultiplied (0 where its alpha is 0), the blended colour is built, and the result is
// Sc·(1−Da) + Dc·(1−Sa) + Sa·Da·B with union alpha.
void nonSeparable(FloatPlanes& r, const FloatPlanes& d, const FloatPlanes& s, CompositeOperator op) {
    for (int i = 0; i < 16; ++i) {
        const float sa = s.p[3][i], da = d.p[3][i];
        Rgb cs, cb;
        for (int c = 0; c < 3; ++c) {
            cs.c[c] = sa == 0 ? 0 : s.p[c][i] / sa;
            cb.c[c] = da == 0 ? 0 : d.p[c][i] / da;
        }
        Rgb blend;
        switch (op) {
        case CompositeOperator::hue: blend = setLum(setSat(cs, sat(cb)), lum(cb)); break;
        case CompositeOperator::saturation: blend = setLum(setSat(cb, sat(cs)), lum(cb)); break;
        case CompositeOperator::color: blend = setLum(cs, lum(cb)); break;
        // Luminosity: the destination colour carrying the source's luminance. floatKernel calls
        // this function only for the four non-separable operators.
        default: blend = setLum(cb, lum(cs)); break;
        }
        for (int c = 0; c < 3; ++c) {
            const float mixed = sa * da * blend.c[c];
            // The blend term is dropped when either alpha is 0, so the source passes through where
            // Da = 0 and the destination stays where Sa = 0.
            r.p[c][i] = s.p[c][i] * (1 - da) + d.p[c][i] * (1 - sa) + (sa == 0 || da == 0 ? 0 : mixed);
        }
        r.p[3][i] = sa + da - sa * da;
    }
}

// f32 counterpart of intKernel on premultiplied values. Beyond the integer cases, it computes
// color_dodge, color_burn and soft_light through general and sends the four non-separable
// operators to nonSeparable. clear and values 28..31 zero every plane.
void floatKernel(FloatPlanes& r, const FloatPlanes& d, const FloatPlanes& s, CompositeOperator op) {
    const auto unionAlpha = [](F32x16 sa, F32x16 da) { return sa + da - sa * da; };
    const auto outside = [](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
        return sc * (kOne - da) + dc * (kOne - sa);
    };
    const auto overlayTerms = [&](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da, auto test) {
        const F32x16 low = 2.0f * sc * dc + outside(sc, dc, sa, da);
        const F32x16 high = sa * da - 2.0f * (da - dc) * (sa - sc) + outside(sc, dc, sa, da);
        return test ? low : high;
    };
    // The general form Sc·(1−Da) + Dc·(1−Sa) + Sa·Da·B.
    const auto general = [&](auto blend) {
        // Captures the blend function by value and outside by reference; the returned lambda is
        // used only inside this call.
        return [&, blend](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
            return outside(sc, dc, sa, da) + sa * da * blend(sc, dc, sa, da);
        };
    };
    switch (op) {
    case CompositeOperator::src: r = s; return;
    case CompositeOperator::dst: r = d; return;
    // The alpha Sa+Da·(1−Sa) is the same value unionAlpha computes.
    case CompositeOperator::src_over:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16 sa, F32x16) { return sc + dc * (kOne - sa); },
                     [](F32x16 sa, F32x16 da) { return sa + da * (kOne - sa); });
        return;
    case CompositeOperator::dst_over:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16, F32x16 da) { return dc + sc * (kOne - da); },
                     [](F32x16 sa, F32x16 da) { return da + sa * (kOne - da); });
        return;
    case CompositeOperator::src_in:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16, F32x16, F32x16 da) { return sc * da; },
                     [](F32x16 sa, F32x16 da) { return sa * da; });
        return;
    case CompositeOperator::dst_in:
        forEachPlane(r, d, s, [](F32x16, F32x16 dc, F32x16 sa, F32x16) { return dc * sa; },
                     [](F32x16 sa, F32x16 da) { return da * sa; });
        return;
    case CompositeOperator::src_out:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16, F32x16, F32x16 da) { return sc * (kOne - da); },
                     [](F32x16 sa, F32x16 da) { return sa * (kOne - da); });
        return;
    case CompositeOperator::dst_out:
        forEachPlane(r, d, s, [](F32x16, F32x16 dc, F32x16 sa, F32x16) { return dc * (kOne - sa); },
                     [](F32x16 sa, F32x16 da) { return da * (kOne - sa); });
        return;
    case CompositeOperator::src_atop:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) { return sc * da + dc * (kOne - sa); },
                     [](F32x16, F32x16 da) { return da; });
        return;
    case CompositeOperator::dst_atop:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) { return dc * sa + sc * (kOne - da); },
                     [](F32x16 sa, F32x16) { return sa; });
        return;
    case CompositeOperator::xor_:
        forEachPlane(r, d, s, outside, [](F32x16 sa, F32x16 da) { return sa * (kOne - da) + da * (kOne - sa); });
        return;
    case CompositeOperator::plus:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16, F32x16) { return lanes::vmin(sc + dc, kOne); },
                     [](F32x16 sa, F32x16 da) { return lanes::vmin(sa + da, kOne); });
        return;
    case CompositeOperator::multiply:
        forEachPlane(r, d, s, [&](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) { return sc * dc + outside(sc, dc, sa, da); },
                     unionAlpha);
        return;
    case CompositeOperator::screen:
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16, F32x16) { return sc + dc - sc * dc; }, unionAlpha);
        return;
    case CompositeOperator::overlay:
        forEachPlane(r, d, s,
                     [&](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) { return overlayTerms(sc, dc, sa, da, 2.0f * dc <= da); },
                     unionAlpha);
        return;
    case CompositeOperator::hard_light:
        forEachPlane(r, d, s,
                     [&](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) { return overlayTerms(sc, dc, sa, da, 2.0f * sc <= sa); },
                     unionAlpha);
        return;
    case CompositeOperator::darken:
        forEachPlane(r, d, s,
                     [&](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
                         return lanes::vmin(sc * da, dc * sa) + outside(sc, dc, sa, da);
                     },
                     unionAlpha);
        return;
    case CompositeOperator::lighten:
        forEachPlane(r, d, s,
                     [&](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) {
                         return lanes::vmax(sc * da, dc * sa) + outside(sc, dc, sa, da);
                     },
                     unionAlpha);
        return;
    case CompositeOperator::difference:
        forEachPlane(r, d, s,
                     [](F32x16 sc, F32x16 dc, F32x16 sa, F32x16 da) { return sc + dc - 2.0f * lanes::vmin(sc * da, dc * sa); },
                     unionAlpha);
        return;
    case CompositeOperator::exclusion:
        // Sc+Dc−2·Sc·Dc equals the general form with B = Cs+Cb−2·Cs·Cb after expansion, so no
        // separate outside term is added.
        forEachPlane(r, d, s, [](F32x16 sc, F32x16 dc, F32x16, F32x16) { return sc + dc - 2.0f * sc * dc; },
                     unionAlpha);
        return;
    // The separable blends that divide or take roots go through general, which adds outside and
    // Sa·Da·B.
    case CompositeOperator::color_dodge: forEachPlane(r, d, s, general(dodgeBlend), unionAlpha); return;
    case CompositeOperator::color_burn: forEachPlane(r, d, s, general(burnBlend), unionAlpha); return;
    case CompositeOperator::soft_light: forEachPlane(r, d, s, general(softLightBlend), unionAlpha); return;
    case CompositeOperator::hue:
    case CompositeOperator::saturation:
    case CompositeOperator::color:
    case CompositeOperator::luminosity: nonSeparable(r, d, s, op); return;
    default:
        for (auto& p : r.p) p = kZero;
        return;
    }
}

}  // namespace

// Widens both inputs, runs intKernel on the operator masked to 5 bits, and narrows each 32-bit
// lane back to 16 bits by truncation.
void compositeInt(IntColorBatch& result, const IntColorBatch& destination, const IntColorBatch& source,
                  CompositeOperator op) {
    const IntPlanes d = widen(destination), s = widen(source);
    IntPlanes r;
    intKernel(r, d, s, operatorFromBits(std::uint8_t(op)));
    for (int c = 0; c < 4; ++c) lanes::store(result.planes[c], __builtin_convertvector(r.p[c], U16x16));
}

// Loads the four f32 planes of each side, runs floatKernel on the operator masked to 5 bits, and
// stores the planes as computed, with no clamping at the store.
void compositePrecise(ColorBatch& result, const ColorBatch& destination, const ColorBatch& source,
                      CompositeOperator op) {
    FloatPlanes d, s, r;
    for (int c = 0; c < 4; ++c) {
        d.p[c] = lanes::load<F32x16>(destination.planes[c]);
        s.p[c] = lanes::load<F32x16>(source.planes[c]);
    }
    floatKernel(r, d, s, operatorFromBits(std::uint8_t(op)));
    for (int c = 0; c < 4; ++c) lanes::store(result.planes[c], r.p[c]);
}

}  // namespace vessa::raster
