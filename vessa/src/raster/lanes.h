#pragma once

// The 16-lane vectors the colour and compositing code computes with (the
// compiler's vector extensions); private to the rasterizer's sources.

#include <cstdint>
#include <cstring>

namespace vessa::raster::lanes {

using F32x16 = float __attribute__((vector_size(64)));
using U32x16 = std::uint32_t __attribute__((vector_size(64)));
using I32x16 = std::int32_t __attribute__((vector_size(64)));
using U16x16 = std::uint16_t __attribute__((vector_size(32)));

template <class V, class T>
inline V load(const T* from) {
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <class V, class T>
inline void store(T* to, const V& v) {
    std::memcpy(to, &v, sizeof v);
}

inline F32x16 splat(float x) {
    return F32x16{} + x;
}

inline F32x16 vmin(F32x16 a, F32x16 b) { return a < b ? a : b; }
inline F32x16 vmax(F32x16 a, F32x16 b) { return a > b ? a : b; }
inline U32x16 vmin(U32x16 a, U32x16 b) { return a < b ? a : b; }
inline U32x16 vmax(U32x16 a, U32x16 b) { return a > b ? a : b; }

}  // namespace vessa::raster::lanes
