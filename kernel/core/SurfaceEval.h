#pragma once
// Evaluation of Bezier (spole) and NURBS surfaces with first and second derivatives.
#include "kernel/core/GeomEntity.h"

namespace kernel {

// u, v in 0..1. Returns 0, or -1 when the patch is not evaluable (degree outside 1..10 or
// an inconsistent pole array).
int EvaluateBezierPatch(const SpoleData& s, double u, double v, double out[3]);
// out = point, du, dv, duu, duv, dvv (three reals each).
int EvaluateBezierDerivatives(const SpoleData& s, double u, double v, double out[18]);

// 0, or -1 for orders of 26 or more, an inconsistent record or a vanishing weight sum.
int EvaluateNurbsPoint(const NurbsData& n, double u, double v, double out[3]);
// out[k][l] = d^(k+l) S / du^k dv^l for k + l <= 2, k <= min(du, 2), l <= min(dv, 2);
// the other entries are 0.
int EvaluateNurbsDerivatives(const NurbsData& n, double u, double v, double out[3][3][3]);

// The knot span holding t (the span's first knot index) for a direction with `poles` poles.
// -1 when the knot vector has no span of non-zero length.
int FindNurbsSpan(const double* knots, int poles, int degree, double t);

}  // namespace kernel
