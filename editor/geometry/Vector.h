#pragma once
// Free vector functions on plain arrays of doubles owned by the caller.
// Functions whose name ends in 2D take (x, y); the others take (x, y, z).
// Nothing here allocates or keeps state. Degenerate input is reported by
// return codes: 0 (or a count) for success, -1 for a degenerate segment,
// vector or line, for exactly parallel lines and for a zero pivot.

// Tolerance of the free functions (degenerate segments, parameter ranges,
// the arc band). The point classes use their own, 1e-8.
inline constexpr double kVectorTolerance = 1e-10;
// Degrees to radians as the arc functions have always computed it: the double
// nearest 3.14159265358979 / 180, deliberately not pi / 180.
inline constexpr double kDegToRadArc = 0.017453292519943278;
// Full turn used with the factor above (2 * 3.14159265358979).
inline constexpr double kFullTurnArc = 6.28318530717958;

double Distance3D(const double* a, const double* b);
double Distance2D(const double* a, const double* b);
double Norm3D(const double* v);
double Norm2D(const double* v);
double Dot2D(const double* a, const double* b);
double Dot3D(const double* a, const double* b);
double Cross2D(const double* a, const double* b);
int Cross3D(const double* a, const double* b, double* out);
int Sub2D(const double* a, const double* b, double* out);
int Sub3D(const double* a, const double* b, double* out);
int Add2D(const double* a, const double* b, double* out);
int Add3D(const double* a, const double* b, double* out);

// out = (q - p) / |q - p|; -1 when |q - p| <= 1e-10, out then holding q - p.
int UnitVector3D(const double* p, const double* q, double* out);

// 4x4 row-major product; out may alias a or b.
int MultiplyMatrix4x4(const double* a, const double* b, double* out);

// Gaussian elimination with partial pivoting. A (n*n, row-major) and b are
// overwritten; x is written only on success. -1 when a pivot is exactly 0.
int SolveLinearSystem(int n, double* A, double* x, double* b);

// Segment p-q against segment r-s in XY. t1 runs 0 at p to 1 at q; t2 runs
// 0 at s to 1 at r. The point's z is interpolated on the second segment.
// 1 when both parameters lie in [-1e-10, 1 + 1e-10], 0 otherwise (t1, t2
// still written), -1 for a degenerate segment or exactly parallel lines.
int IntersectSegments2D(const double* p, const double* q, const double* r, const double* s,
                        double* outPoint, double* outT1, double* outT2);
// Segment p-q against the infinite line through a and b; z interpolated on
// the segment. 1 when t1 is in range, 0 otherwise (t1 written), -1 degenerate.
int IntersectSegmentLine2D(const double* p, const double* q, const double* a, const double* b,
                           double* outPoint, double* outT);
// 1 when p-q spans the line X = x (ends inclusive) and is not parallel to it.
int IntersectSegmentVertical(const double* p, const double* q, double x, double* outPoint,
                             double* outT);
// 1 when p-q spans the line Y = y (ends inclusive) and is not parallel to it.
int IntersectSegmentHorizontal(const double* p, const double* q, double y, double* outPoint,
                               double* outT);
// Infinite lines p-q and r-s: 0 and the point, or -1.
int IntersectLines2D(const double* p, const double* q, const double* r, const double* s,
                     double* outPoint);

// What the segment/arc intersection needs of an arc: its world centre, its
// radius and its start and end angles in degrees (a full circle is 0..360).
struct ArcGeometry {
    double centre[3] = {0.0, 0.0, 0.0};
    double radius = 0.0;
    double startAngle = 0.0;  // degrees
    double endAngle = 360.0;  // degrees
};

// Segment p-q against an arc in the XY plane. Returns -1 for a degenerate
// segment, else the number of points on both the segment and the arc (0, 1
// or 2). A single point is always in slot 1; two come in the order of
// increasing distance from p. t values are distances along the segment from
// p; angles are in radians measured like the arc's own. z of every point is 0.
// The overload taking the arc entity itself,
//   IntersectSegmentArc(p, q, const CArcCercle&, ...),
// is a one-liner declared with the arc entity (the primitives here know no
// entity): it fills an ArcGeometry from GetWorldCentre, GetRadius,
// GetStartAngle and GetEndAngle and calls this function.
int IntersectSegmentArc(const double* p, const double* q, const ArcGeometry& arc,
                        double* outPoint1, double* outPoint2, double* outT1, double* outT2,
                        double* outAngle1, double* outAngle2);

// Nearest point of segment p-q to r, written to out (three coordinates);
// returns the squared XY distance (2D) or squared 3D distance (3D).
// A segment whose ends coincide yields p.
double NearestPointOnSegment2D(const double* p, const double* q, const double* r, double* out);
double NearestPointOnSegment3D(const double* p, const double* q, const double* r, double* out);

// Line-thickness list: index 0..7 <-> 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5 mm.
int LineWidthToIndex(double width);
double IndexToLineWidth(int index);
