#pragma once
// Small vector operations of the kernel on caller-owned arrays of doubles (three for 3D,
// two for 2D). No state, no allocation.

namespace kernel {

int KernelVec3Sub(const double* a, const double* b, double* out);
double KernelVec3Dot(const double* a, const double* b);
// out must not alias a or b.
int KernelVec3Cross(const double* a, const double* b, double* out);
double KernelVec3Length(const double* a);
// Divides a by its length; -1 (a unchanged) when the length is 0.0001 or less.
int KernelVec3Normalize(double* a);
double KernelVec3Distance(const double* a, const double* b);
// Cosine between p1 - p0 and p2 - p1; 1 when either is shorter than 1e-6.
double KernelVec3TurnCosine(const double* p0, const double* p1, const double* p2);
double KernelPointDistance(double x1, double y1, double z1, double x2, double y2, double z2);

int KernelVec2Sub(const double* a, const double* b, double* out);
double KernelVec2Dot(const double* a, const double* b);
double KernelVec2Length(const double* a);
double KernelVec2Distance(const double* a, const double* b);
double KernelVec2TurnCosine(const double* p0, const double* p1, const double* p2);
// Cosine between p1 - p0 and p3 - p2; 1 when either is shorter than 1e-6.
double KernelVec2SegmentCosine(const double* p0, const double* p1, const double* p2, const double* p3);
// Intersection of the infinite lines ab and cd: point = a + t (b - a) = d + s (c - d).
// -1 when |b - a| or |d - c| is below 0.0001 or the lines are exactly parallel.
int KernelLine2Intersect(const double* a, const double* b, const double* c, const double* d,
                         double* point, double* t, double* s);

}  // namespace kernel
