#pragma once
// Curve tools shared by the curve entities, the drawing tools, the text
// outlines and the machining code: Bezier evaluation of any degree up to 10
// with its derivatives, degree elevation, extraction of a piece between two
// curve parameters, adaptive discretisation and two ways of fitting a curve
// through points. Plus the small point helpers the entities share.
#include "editor/entities/Entite.h"

#include <memory>
#include <vector>

class CCourbeBezier;

// At most this many control points per Bezier evaluation (degree 10).
inline constexpr int kMaxBezierControlPoints = 11;
// A discretisation that would produce more points than this is refused
// (-1): a tiny step on a long curve cannot exhaust memory.
inline constexpr double kMaxDiscretisationPoints = 16.0 * 1024 * 1024;

// C(p, i) for p = 0 to 10 (zeros for i > p).
double BezierBinomial(int p, int i);

// out = m applied to p (4x4 row-major, fourth row unused); out may alias p.
void TransformPoint(const double m[16], const double p[3], double out[3]);
// The point arrays of the polyline and the Bezier curve: every point transformed in place, and
// the point-editing handles copied back as the new points (the array is regrown only when the
// handle count differs and does not fit).
void TransformPoints(const double m[16], std::vector<double>& points, int count);
void PointsFromHandles(const HandleSet& handles, std::vector<double>& points, int& count);
// xmin, xmax, ymin, ymax, zmin, zmax of count points (count >= 1).
void ExtentsOfPoints(const double* xyz, int count, double extents[6]);

// Point of the Bezier of n control points (1 to 11) at t; 0, or -1 (out
// zeroed) for a control point count outside that range.
int EvalBezierPoint(int n, const double* ctrl, double t, double out[3]);
// Point, first and second derivative at t; 0, or -1 as above.
int EvalBezierDerivatives(int n, const double* ctrl, double t, double p[3], double d1[3],
                          double d2[3]);
// The n points of a curve of degree n - 1 become n + 1 points in place (the
// array must hold n + 1 points); 0, or -1 for n outside 1 to 10.
int ElevateBezierDegree(int n, double* ctrl);
// Adaptive points of one Bezier of n control points within the chord
// tolerance, then cut so that no chord exceeds maxStep (when above 1e-10).
// Parameters are the local curve parameters 0 to 1. Returns the count, or
// -1 when the result would not fit (see kMaxDiscretisationPoints).
int DiscretizeBezierPiece(int n, const double* ctrl, double chordTolerance, CDiscretisation& out,
                          double maxStep);
// The part of a piecewise cubic control polygon of count points between the
// curve parameters t0 and t1, as a new curve; null for a range outside the
// curve or an empty range.
std::unique_ptr<CCourbeBezier> ExtractBezierPiece(int count, const double* ctrl, double t0,
                                                  double t1);
// A smooth piecewise cubic through n points, written to out (room for
// 3n - 2 points); returns 3n - 2, or -1 when n < 2.
int FitBezierThroughPoints(int n, const double* points, double* out);
// The n control points (n from 2 to 11) of the single Bezier of degree n - 1
// through the n points; mode 1 spaces the parameters by chord length, any
// other mode evenly. 0, or -1 when n is outside 2 to 11 or the points give
// no solution (coincident points with mode 1).
int BezierThroughPoints(int n, const double* points, double* out, int mode);
