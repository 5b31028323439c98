/*
 * Supplies the out-of-line parts of the point values: loading from raw coordinate arrays, length,
 * tolerant comparison and conversion to integers. Comparisons measure the length of the
 * difference, and the raw-array forms wrap the array in a point first. The arrays must hold two
 * doubles for the 2D type and three for the 3D one.
 */
#include "editor/geometry/Point.h"

#include <cmath>
#include <cstdint>

CPoint2D& CPoint2D::operator=(const double* xy)
{
    x = xy[0];
    y = xy[1];
    return *this;
}

double CPoint2D::Length() const { return std::sqrt(x * x + y * y); }

// Not transitive: x values 0, 0.6e-8 and 1.2e-8 are equal pairwise in sequence, yet the first and
// last differ.
bool CPoint2D::operator==(const CPoint2D& q) const { return (*this - q).Length() < kPointTolerance; }
bool CPoint2D::operator!=(const CPoint2D& q) const { return (*this - q).Length() > kPointTolerance; }
bool CPoint2D::operator==(const double* xy) const { return *this == CPoint2D(xy); }
bool CPoint2D::operator!=(const double* xy) const { return *this != CPoint2D(xy); }

namespace {

// Truncation toward zero; values beyond the int32 range saturate and NaN gives
// 0 instead of the undefined conversion.
std::int32_t TruncateToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    // Both limits are exact as doubles, so testing them before the cast keeps it in range; -2.7
    // gives -2.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> CPoint2D::ToIntPair() const
{
    return {TruncateToInt32(x), TruncateToInt32(y)};
}

CPoint3D& CPoint3D::operator=(const double* xyz)
{
    x = xyz[0];
    y = xyz[1];
    z = xyz[2];
    return *this;
}

double CPoint3D::Length() const { return std::sqrt(x * x + y * y + z * z); }

bool CPoint3D::operator==(const CPoint3D& q) const { return (*this - q).Length() < kPointTolerance; }
bool CPoint3D::operator!=(const CPoint3D& q) const { return (*this - q).Length() > kPointTolerance; }
bool CPoint3D::operator==(const double* xyz) const { return *this == CPoint3D(xyz); }
bool CPoint3D::operator!=(const double* xyz) const { return *this != CPoint3D(xyz); }
