#pragma once

namespace vessa::raster {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2 * kPi;
// Direction components closer than this (the double epsilon) count as equal when slopes are compared.
inline constexpr double kSlopeSnap = 2.220446049250313e-16;

// An affine map: (x, y) -> (xx·x + xy·y + x0, yx·x + yy·y + y0).
struct Transform {
    double xx = 1, xy = 0, yx = 0, yy = 1, x0 = 0, y0 = 0;

    bool isIdentity() const {
        return xx == 1 && xy == 0 && yx == 0 && yy == 1 && x0 == 0 && y0 == 0;
    }
    void apply(double& x, double& y) const {
        const double nx = xx * x + xy * y + x0;
        const double ny = yx * x + yy * y + y0;
        x = nx;
        y = ny;
    }
    // The linear part only (no translation).
    void applyLinear(double& x, double& y) const {
        const double nx = xx * x + xy * y;
        const double ny = yx * x + yy * y;
        x = nx;
        y = ny;
    }
    double determinant() const { return xx * yy - xy * yx; }
};

}  // namespace vessa::raster
