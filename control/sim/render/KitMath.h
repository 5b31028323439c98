#pragma once
// Small numeric and text helpers of the simulation kit: single-precision vectors and 3x3
// matrices (rows times the vector), intersections, arc subdivision, comma-separated field
// scanning and EBCDIC translation. Status results: 0 = found, other values say why not.
#include <cmath>
#include <cstdint>
#include <utility>

namespace control::sim {

struct KitVec {
    float x = 0, y = 0, z = 0;
};
struct KitVecD {
    double x = 0, y = 0, z = 0;
};
// f(0) .. f(8) written out, for the nine values of an axis vector: the compiler keeps them in
// registers instead of looping over memory.
template <class F>
inline void KitForNine(F&& f) {
    [&]<int... I>(std::integer_sequence<int, I...>) { (f(I), ...); }(std::make_integer_sequence<int, 9>{});
}
// Nine floats, row by row.
struct KitMat {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Size of the buffers the number scanners read a field into; longer fields are cut.
constexpr int kKitFieldSize = 256;

void KitVecCross(const KitVec& u, const KitVec& v, KitVec& out);
// 1 (v unchanged) when v is no longer than epsilon, else v scaled to unit length and 0.
inline std::int32_t KitVecNormalize(KitVec& v, double epsilon) {
    const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (!(l > epsilon)) return 1;
    // A vector already of unit length stays as it is (scaling by 1 changes no bit): most
    // callers hand in unit axes.
    if (l != 1.0) {
        const double k = 1.0 / l;
        v = {float(v.x * k), float(v.y * k), float(v.z * k)};
    }
    return 0;
}
std::int32_t KitVecNormalizeD(KitVecD& v, double epsilon);
std::int32_t KitVecNearlyEqual(const KitVec& a, const KitVec& b);
void KitVecAxisUnit(int axis, KitVec& out);
std::int32_t KitPerpendicular(const KitVec& v, KitVec& out);

void KitMatMulVec(const KitMat& m, const KitVec& v, KitVec& out);
void KitMatMul(const KitMat& a, const KitMat& b, KitMat& out);
std::int32_t KitMatInvert(const KitMat& m, KitMat& out);
void KitMatRotationAboutAxis(KitMat& out, int axis, double angle);
void KitMatRotateAboutVector(KitVec& v, const KitVec& axis, double angle);
// One vector turned about one axis by many angles (given by their cosine and sine): the
// results of KitMatRotateAboutVector without working its frame out each time.
struct KitTurner {
    KitTurner(const KitVec& v, const KitVec& axis);
    KitVec At(double c, double s) const {
        if (!turns) return vector;
        return {float(height * axis.x + along * (c * w.x + s * u.x)), float(height * axis.y + along * (c * w.y + s * u.y)),
                float(height * axis.z + along * (c * w.z + s * u.z))};
    }
    KitVec vector, axis, u, w;
    double along = 0, height = 0;
    bool turns = false;  // false when the vector lies along the axis: it stays as it is
};
void KitMatRotateColumns(KitMat& m, const KitVec& axis, double angle);
double KitAtan2(double y, double x);

std::int32_t KitLineSphereIntersect(const KitVec& p0, const KitVec& p1, const KitVec& centre,
                                    double radius, double tolerance, KitVec& out0, KitVec& out1);
std::int32_t KitLineLineIntersect(const KitVec& a0, const KitVec& a1, const KitVec& b0,
                                  const KitVec& b1, KitVec& onA, KitVec& onB);
std::int32_t KitLineLineIntersectD(const KitVecD& a0, const KitVecD& a1, const KitVecD& b0,
                                   const KitVecD& b1, KitVecD& onA, KitVecD& onB);
// Plane = point and normal; line = point and direction.
std::int32_t KitLinePlaneIntersect(const KitVec& planePoint, const KitVec& planeNormal,
                                   const KitVec& linePoint, const KitVec& lineDir, KitVec& out);
std::int32_t KitPlanePlaneIntersect(const KitVec& pointA, const KitVec& normalA,
                                    const KitVec& pointB, const KitVec& normalB,
                                    KitVec& linePoint, KitVec& lineDir);
// 1 on success, 0 when the points are collinear or the bisectors do not meet.
std::int32_t KitCircleThrough3Points(const KitVec& p1, const KitVec& p2, const KitVec& p3,
                                     KitVec& centre, float& radius, KitVec& axis);
std::int32_t KitCircleCircleIntersect(const KitVec& c1, const KitVec& c2, double r1, double r2,
                                      KitVec& out0, KitVec& out1);

std::int32_t KitArcSegmentCount(double angle, double radius, double tolerance, int minimum);
// The whole chords, each straying at most tolerance from the arc, that an angle at a radius
// holds: |angle| / (2 acos((radius - tolerance) / radius)) cut to a whole number, limit when it
// reaches limit, 0 when the radius is not above the tolerance or the count is no number.
double KitChordCount(double angle, double radius, double tolerance, double limit);

// Scanners: `pos` is an index into `text`, moved past what was read. `out` holds at least
// kKitFieldSize bytes; a longer field is cut there (the rest is still consumed).
std::int32_t KitScanField(const char* text, int& pos, char separator, char* out);
std::int32_t KitParseNumberField(const char* text, int& pos, char separator, float& out);
std::int32_t KitScanToken(const char* text, int& pos, char* out, bool stopAtEquals);
std::int32_t KitScanLabelToken(const char* text, int& pos, char* out, bool stopAtEquals);
std::int32_t KitScanNumber(const char* text, int& pos, float& out);
std::int32_t KitIsNameChar(char c);

char KitEbcdicToAscii(unsigned char byte);

// Square roots of i / 999 for i = 0..999, filled once at start-up.
void KitBuildSqrtTable();
extern float KitSqrtTable[1000];

}  // namespace control::sim
