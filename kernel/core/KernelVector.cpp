/*
 * Computes differences, products, lengths, angles and line crossings on plain coordinate arrays.
 * Lengths come from the dot product of a vector with itself, and distances and cosines from
 * differences and lengths. Degenerate input is caught by absolute thresholds before any division,
 * so the results depend on the unit of the coordinates.
 */
#include "kernel/core/KernelVector.h"

#include <cmath>

namespace kernel {

// Each component reads only its own index, so out may be a or b itself.
int KernelVec3Sub(const double* a, const double* b, double* out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
    return 0;
}

double KernelVec3Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

int KernelVec3Cross(const double* a, const double* b, double* out) {
    // The next two lines still read a[0] and b[0], which is why out needs its own storage.
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
    return 0;
}

double KernelVec3Length(const double* a) { return std::sqrt(KernelVec3Dot(a, a)); }

int KernelVec3Normalize(double* a) {
    double len = KernelVec3Length(a);
    if (len <= 0.0001) return -1;
    a[0] /= len;
    a[1] /= len;
    a[2] /= len;
    return 0;
}

double KernelVec3Distance(const double* a, const double* b) {
    double d[3];
    KernelVec3Sub(a, b, d);
    return KernelVec3Length(d);
}

double KernelVec3TurnCosine(const double* p0, const double* p1, const double* p2) {
    double a[3], b[3];
    KernelVec3Sub(p1, p0, a);
    KernelVec3Sub(p2, p1, b);
    double la = KernelVec3Length(a), lb = KernelVec3Length(b);
    // A leg this short has no dependable direction, so it counts as going straight on.
    if (la < 1e-6 || lb < 1e-6) return 1.0;
    // Straight on gives 1, a right angle 0 and a reversal -1; rounding can pass 1 slightly, so
    // clamp before taking an arc cosine.
    return KernelVec3Dot(a, b) / (la * lb);
}

double KernelPointDistance(double x1, double y1, double z1, double x2, double y2, double z2) {
    double dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int KernelVec2Sub(const double* a, const double* b, double* out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    return 0;
}

double KernelVec2Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; }

double KernelVec2Length(const double* a) { return std::sqrt(KernelVec2Dot(a, a)); }

double KernelVec2Distance(const double* a, const double* b) {
    double d[2];
    KernelVec2Sub(a, b, d);
    return KernelVec2Length(d);
}

double KernelVec2SegmentCosine(const double* p0, const double* p1, const double* p2, const double* p3) {
    double a[2], b[2];
    KernelVec2Sub(p1, p0, a);
    KernelVec2Sub(p3, p2, b);
    double la = KernelVec2Length(a), lb = KernelVec2Length(b);
    if (la < 1e-6 || lb < 1e-6) return 1.0;
    return KernelVec2Dot(a, b) / (la * lb);
}

double KernelVec2TurnCosine(const double* p0, const double* p1, const double* p2) {
    return KernelVec2SegmentCosine(p0, p1, p1, p2);
}

// Solves t u + s w = r by cross products. With a (0,0), b (2,0), c (1,-1), d (1,3): e = 8, t = 4/8
// = 0.5, s = 6/8 = 0.75 and the point is (1,0). Here s runs from 0 at d to 1 at c.
int KernelLine2Intersect(const double* a, const double* b, const double* c, const double* d,
                         double* point, double* t, double* s) {
    double u[2], w[2], r[2];
    KernelVec2Sub(b, a, u);
    KernelVec2Sub(d, c, w);
    KernelVec2Sub(d, a, r);
    if (KernelVec2Length(u) < 0.0001 || KernelVec2Length(w) < 0.0001) return -1;
    double e = u[0] * w[1] - u[1] * w[0];
    // Only an exact zero is refused; nearly parallel lines give a very distant point and large t
    // and s. On -1 no output is written.
    if (e == 0.0) return -1;
    double tt = (r[0] * w[1] - r[1] * w[0]) / e;
    double ss = (u[0] * r[1] - u[1] * r[0]) / e;
    point[0] = a[0] + tt * u[0];
    point[1] = a[1] + tt * u[1];
    if (t) *t = tt;
    if (s) *s = ss;
    return 0;
}

}  // namespace kernel
