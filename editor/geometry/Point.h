#pragma once
// Small point/vector values used by value in the contour engine and the
// toolpath entity. Plain data: no base class, no virtual operation, copied
// bit for bit. Equality uses a tolerance of 1e-8 on the distance: at exactly
// 1e-8 neither == nor != holds.
#include <cstdint>
#include <utility>

inline constexpr double kPointTolerance = 1e-8;

class CPoint2D {
public:
    double x = 0.0;
    double y = 0.0;

    CPoint2D() = default;
    CPoint2D(double x_, double y_) : x(x_), y(y_) {}
    explicit CPoint2D(const double* xy) : x(xy[0]), y(xy[1]) {}
    explicit CPoint2D(const std::pair<std::int32_t, std::int32_t>& p)
        : x(static_cast<double>(p.first)), y(static_cast<double>(p.second)) {}
    CPoint2D(const CPoint2D&) = default;
    CPoint2D& operator=(const CPoint2D&) = default;
    CPoint2D& operator=(const double* xy);

    CPoint2D operator+(const CPoint2D& q) const { return {x + q.x, y + q.y}; }
    CPoint2D operator-(const CPoint2D& q) const { return {x - q.x, y - q.y}; }
    CPoint2D operator*(double d) const { return {x * d, y * d}; }
    CPoint2D operator/(double d) const { return {x / d, y / d}; }

    double Dot(const CPoint2D& q) const { return x * q.x + y * q.y; }
    // The vector turned a quarter turn counter-clockwise.
    CPoint2D Perpendicular() const { return {-y, x}; }
    double Length() const;

    bool operator==(const CPoint2D& q) const;
    bool operator!=(const CPoint2D& q) const;
    bool operator==(const double* xy) const;
    bool operator!=(const double* xy) const;

    // Each coordinate truncated toward zero.
    std::pair<std::int32_t, std::int32_t> ToIntPair() const;
};

class CPoint3D {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    CPoint3D() = default;
    CPoint3D(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    explicit CPoint3D(const double* xyz) : x(xyz[0]), y(xyz[1]), z(xyz[2]) {}
    CPoint3D(const CPoint2D& m, double z_) : x(m.x), y(m.y), z(z_) {}
    CPoint3D(const CPoint3D&) = default;
    CPoint3D& operator=(const CPoint3D&) = default;
    CPoint3D& operator=(const double* xyz);

    CPoint3D operator+(const CPoint3D& q) const { return {x + q.x, y + q.y, z + q.z}; }
    CPoint3D operator-(const CPoint3D& q) const { return {x - q.x, y - q.y, z - q.z}; }
    // With a 2D point only x and y move; z is kept.
    CPoint3D operator+(const CPoint2D& m) const { return {x + m.x, y + m.y, z}; }
    CPoint3D operator-(const CPoint2D& m) const { return {x - m.x, y - m.y, z}; }
    CPoint3D operator*(double d) const { return {x * d, y * d, z * d}; }
    CPoint3D operator/(double d) const { return {x / d, y / d, z / d}; }

    double Dot(const CPoint3D& q) const { return x * q.x + y * q.y + z * q.z; }
    double Length() const;

    bool operator==(const CPoint3D& q) const;
    bool operator!=(const CPoint3D& q) const;
    bool operator==(const double* xyz) const;
    bool operator!=(const double* xyz) const;

    CPoint2D To2D() const { return {x, y}; }
};
