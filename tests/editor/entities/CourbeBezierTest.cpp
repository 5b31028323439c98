/*
 * Checks piecewise cubic Bezier curves at two levels: free functions that work on flat arrays of
 * x, y, z doubles, then CCourbeBezier objects filled from such arrays. Neighbouring pieces share
 * an anchor, so two pieces take seven points, and the curve parameter runs from 0 to the number of
 * pieces, its whole part choosing the piece. The class tests take their expected values from the
 * free functions, applied to the raw array at double 0 for the first piece and double 9 for the
 * second. The last test changes process-wide settings and so depends on the order of its own
 * steps.
 */
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CurveTools.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

// Two pieces: (0,0)..(3,0) bulging up, then (3,0)..(6,0) bulging down.
const std::vector<double> kTwoPieces = {0, 0, 0, 1, 2, 0, 2, 2, 0, 3, 0, 0,
                                        4, -2, 0, 5, -2, 0, 6, 0, 0};

// The point count comes from the array length, so xyz must hold whole triples: 21 doubles give 7
// points, which is two pieces.
CCourbeBezier MakeCurve(const std::vector<double>& xyz)
{
    CCourbeBezier c;
    c.SetControlPoints(static_cast<int>(xyz.size() / 3), xyz.data());
    return c;
}

// The tolerance is absolute, which suits coordinates of a few units. The label tells calls apart,
// since a failure is reported at the lines of this helper.
void ExpectPoint(const double* p, double x, double y, double z, const char* what)
{
    EXPECT_NEAR(p[0], x, 1e-12) << what;
    EXPECT_NEAR(p[1], y, 1e-12) << what;
    EXPECT_NEAR(p[2], z, 1e-12) << what;
}

// Halving by hand gives the expected values. The first midpoints are (0.5, 1), (1.5, 2), (2.5, 1),
// the next (1, 1.5), (2, 1.5), and the last (1.5, 1.5). The first derivative is 3 times the
// difference of the second row, (3, 0). The second is 6 times the second difference of the first
// row, 6 * (1 - 4 + 1) = -12 in y.
TEST(CurveTools, EvalMatchesDeCasteljau)
{
    const double ctrl[12] = {0, 0, 0, 1, 2, 0, 2, 2, 0, 3, 0, 0};
    double p[3], d1[3], d2[3];
    EXPECT_EQ(EvalBezierDerivatives(4, ctrl, 0.5, p, d1, d2), 0);
    ExpectPoint(p, 1.5, 1.5, 0, "point");
    ExpectPoint(d1, 3, 0, 0, "first derivative");
    ExpectPoint(d2, 0, -12, 0, "second derivative");
    EvalBezierPoint(4, ctrl, 0.0, p);
    ExpectPoint(p, 0, 0, 0, "start");
    EvalBezierPoint(4, ctrl, 1.0, p);
    ExpectPoint(p, 3, 0, 0, "end");
    // The count has to be refused before any point is read, because ctrl holds only four.
    EXPECT_EQ(EvalBezierPoint(12, ctrl, 0.5, p), -1);  // beyond degree 10
    EXPECT_EQ(BezierBinomial(10, 5), 252);
}

// Elevation works in place and adds one point, so the caller's array needs room for five points
// although only four are filled. Each new inner point blends two old neighbours: 1/4 * 0 + 3/4 * 1
// = 0.75, then 1.5, then 3/4 * 2 + 1/4 * 3 = 2.25.
TEST(CurveTools, ElevateDegreeOfAStraightCubic)
{
    double ctrl[15] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    EXPECT_EQ(ElevateBezierDegree(4, ctrl), 0);
    const double xs[5] = {0, 0.75, 1.5, 2.25, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(ctrl[3 * i], xs[i]);
    // The curve is unchanged.
    const double curved[15] = {0, 0, 0, 1, 2, 0, 2, 2, 0, 3, 0, 0};
    double up[15];
    std::copy(curved, curved + 15, up);
    ElevateBezierDegree(4, up);
    // Both curves are compared at the same t, so the parametrisation must survive as well as the
    // shape.
    for (double t : {0.1, 0.5, 0.8}) {
        double a[3], b[3];
        EvalBezierPoint(4, curved, t, a);
        EvalBezierPoint(5, up, t, b);
        ExpectPoint(b, a[0], a[1], a[2], "elevated");
    }
}

// A last argument of 0 sets no longest step, so a straight piece needs only its two ends. The
// second call reuses d and must replace the earlier samples, or params[1] would still be 1.
TEST(CurveTools, DiscretizeStraightCubicGivesItsEnds)
{
    const double ctrl[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    CDiscretisation d;
    ASSERT_EQ(DiscretizeBezierPiece(4, ctrl, 0.01, d, 0.0), 2);
    EXPECT_EQ(d.params[0], 0.0);
    EXPECT_EQ(d.params[1], 1.0);
    // 3 mm cut by 1 mm: truncate(3 / 1) + 1 = 4 parts.
    ASSERT_EQ(DiscretizeBezierPiece(4, ctrl, 0.01, d, 1.0), 5);
    EXPECT_NEAR(d.points[3], 0.75, 1e-12);
    EXPECT_NEAR(d.params[1], 0.25, 1e-12);
}

// The curve point at the middle parameter is compared with the middle of the chord, not with its
// nearest point. That can overstate the true gap, hence the bound of twice the tolerance.
TEST(CurveTools, DiscretizeStaysWithinTolerance)
{
    const double ctrl[12] = {0, 0, 0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
    for (double tol : {0.5, 0.05, 0.005}) {
        CDiscretisation d;
        const int n = DiscretizeBezierPiece(4, ctrl, tol, d, 0.0);
        ASSERT_GT(n, 2);
        for (int i = 1; i < n; ++i) {
            EXPECT_GT(d.params[i], d.params[i - 1]);
            // Mid-parameter point against the chord.
            double m[3];
            EvalBezierPoint(4, ctrl, (d.params[i] + d.params[i - 1]) / 2, m);
            const double* a = d.points.data() + 3 * (i - 1);
            const double* b = d.points.data() + 3 * i;
            const double cx = (a[0] + b[0]) / 2, cy = (a[1] + b[1]) / 2;
            EXPECT_LT(std::hypot(m[0] - cx, m[1] - cy), 2 * tol) << tol;
        }
    }
    // A zero tolerance still ends, with a bounded count.
    CDiscretisation d;
    const int n = DiscretizeBezierPiece(4, ctrl, 0.0, d, 0.0);
    EXPECT_GT(n, 2);
    EXPECT_LE(n, 1000002);
}

// Fitting n points yields 3 * (n - 1) + 1 control points, so out needs 21 doubles for the
// three-point case. Input points become anchors 0, 3 and 6, which start at doubles 0, 9 and 18.
// With two points the inner controls lie at thirds of the segment.
TEST(CurveTools, FitThroughTwoAndThreePoints)
{
    const double two[6] = {0, 0, 0, 3, 6, 0};
    double out[21];
    ASSERT_EQ(FitBezierThroughPoints(2, two, out), 4);
    ExpectPoint(out + 3, 1, 2, 0, "first third");
    ExpectPoint(out + 6, 2, 4, 0, "second third");

    const double three[9] = {0, 0, 0, 1, 1, 0, 3, 3, 0};
    ASSERT_EQ(FitBezierThroughPoints(3, three, out), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(out[3 * i], out[3 * i + 1], 1e-12) << i;  // all on y = x
    ExpectPoint(out + 9, 1, 1, 0, "middle anchor");
    ExpectPoint(out + 18, 3, 3, 0, "last anchor");
    EXPECT_EQ(FitBezierThroughPoints(1, two, out), -1);
}

// At inner anchors 3 and 6 the cross product of the arriving and leaving handles must vanish. This
// compares direction only; the two handles may differ in length.
TEST(CurveTools, FitIsSmoothAtInnerPoints)
{
    const double pts[12] = {0, 0, 0, 10, 5, 0, 20, 0, 0, 30, 5, 0};
    std::vector<double> out(3 * 10);
    ASSERT_EQ(FitBezierThroughPoints(4, pts, out.data()), 10);
    for (int i : {3, 6}) {
        const double ax = out[3 * i] - out[3 * (i - 1)], ay = out[3 * i + 1] - out[3 * (i - 1) + 1];
        const double bx = out[3 * (i + 1)] - out[3 * i], by = out[3 * (i + 1) + 1] - out[3 * i + 1];
        EXPECT_NEAR(ax * by - ay * bx, 0, 1e-9) << i;  // tangents in line
    }
}

TEST(CurveTools, BezierThroughPointsInterpolates)
{
    const double pts[12] = {0, 0, 0, 1, 2, 0, 3, 3, 1, 4, 0, 0};
    for (int mode : {0, 1}) {
        double ctrl[12];
        ASSERT_EQ(BezierThroughPoints(4, pts, ctrl, mode), 0);
        double p[3];
        EvalBezierPoint(4, ctrl, 0.0, p);
        ExpectPoint(p, 0, 0, 0, "start");
        EvalBezierPoint(4, ctrl, 1.0, p);
        EXPECT_NEAR(p[0], 4, 1e-9);
        // Only mode 0 is held to equal parameter steps, which puts the second of four points at t
        // = 1/3. For mode 1 just the ends are checked.
        if (mode == 0) {
            EvalBezierPoint(4, ctrl, 1.0 / 3, p);
            EXPECT_NEAR(p[0], 1, 1e-9);
            EXPECT_NEAR(p[1], 2, 1e-9);
        }
    }
    const double same[6] = {1, 1, 1, 1, 1, 1};
    double ctrl[6];
    EXPECT_EQ(BezierThroughPoints(2, same, ctrl, 1), -1);
}

TEST(CCourbeBezier, ExtractPieceCases)
{
    CCourbeBezier c = MakeCurve(kTwoPieces);
    {
        // Both ends cut a piece, so the result is two half pieces sharing the anchor at 1: seven
        // points, with the last at double 18. Curve parameter 1.5 is 0.5 within the second piece.
        auto part = c.ExtractPiece(0.5, 1.5);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->GetPointCount(), 7);
        double a[3], b[3];
        EvalBezierPoint(4, kTwoPieces.data(), 0.5, a);
        ExpectPoint(part->GetPoints(), a[0], a[1], a[2], "starts at 0.5");
        EvalBezierPoint(4, kTwoPieces.data() + 9, 0.5, b);
        ExpectPoint(part->GetPoints() + 18, b[0], b[1], b[2], "ends at 1.5");
    }
    // A start within rounding of a joint counts as the joint. Otherwise a sliver of the first
    // piece would be kept and the count would be 7. The exact comparison shows that the second
    // piece is taken over without being subdivided.
    for (double t0 : {1.0, 0.9999999999999}) {
        auto part = c.ExtractPiece(t0, 2);
        ASSERT_NE(part, nullptr);
        ASSERT_EQ(part->GetPointCount(), 4);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(part->GetPoints()[i], kTwoPieces[9 + i]);
    }
    {
        // Cut twice in one piece: the second cut at (0.75 - 0.25) / (1 - 0.25).
        auto part = c.ExtractPiece(0.25, 0.75);
        ASSERT_NE(part, nullptr);
        ASSERT_EQ(part->GetPointCount(), 4);
        double a[3], b[3], m[3], pm[3];
        EvalBezierPoint(4, kTwoPieces.data(), 0.25, a);
        EvalBezierPoint(4, kTwoPieces.data(), 0.75, b);
        EvalBezierPoint(4, kTwoPieces.data(), 0.5, m);
        ExpectPoint(part->GetPoints(), a[0], a[1], a[2], "start");
        ExpectPoint(part->GetPoints() + 9, b[0], b[1], b[2], "end");
        // Halfway along the part is 0.25 + 0.5 * 0.5 = 0.5 on the source. Without rescaling the
        // second cut, the part would end at 0.25 + 0.75 * 0.75 = 0.8125 instead.
        EvalBezierPoint(4, part->GetPoints(), 0.5, pm);
        ExpectPoint(pm, m[0], m[1], m[2], "middle");
    }
    // Empty ranges and ends outside 0 to 2 give null. NaN needs its own case because every ordered
    // comparison with it is false, so a plain "less than zero" test would let it through.
    EXPECT_EQ(c.ExtractPiece(1.5, 1.5), nullptr);
    EXPECT_EQ(c.ExtractPiece(-0.1, 1), nullptr);
    EXPECT_EQ(c.ExtractPiece(0, 2.1), nullptr);
    EXPECT_EQ(c.ExtractPiece(NAN, 1), nullptr);
    auto whole = c.ExtractPiece(0, 2);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->GetPointCount(), 7);
}

// Parameters are those of the whole curve. The joint ends one piece and starts the next, yet must
// appear once, or the strict increase would break. ToBezier spaces control points by a third:
// index 1 is at 1/3 and index 6 at 2.
TEST(CCourbeBezier, DiscretizeJoinsPieces)
{
    CCourbeBezier c = MakeCurve(kTwoPieces);
    CDiscretisation d;
    const int n = c.Discretize(0.05, d, 0.0);
    ASSERT_GT(n, 4);
    EXPECT_EQ(d.params.front(), 0.0);
    EXPECT_EQ(d.params.back(), 2.0);
    int joints = 0;
    for (int i = 0; i < n; ++i) {
        if (d.params[i] == 1.0)
            ++joints;
        if (i > 0) {
            EXPECT_GT(d.params[i], d.params[i - 1]);
        }
    }
    EXPECT_EQ(joints, 1);
    CDiscretisation b;
    ASSERT_EQ(c.ToBezier(b), 7);
    EXPECT_DOUBLE_EQ(b.params[6], 2.0);
    EXPECT_DOUBLE_EQ(b.params[1], 1.0 / 3);
}

TEST(CCourbeBezier, HandlesAndMarks)
{
    CCourbeBezier c = MakeCurve(kTwoPieces);
    // The pointer is read again after each mark, so it must refer to the live handle set and not
    // to a snapshot.
    const HandleSet* h = c.GetHandleSet();
    ASSERT_EQ(h->GetCount(), 7);
    EXPECT_EQ(h->kind, 1);
    const int kinds[7] = {0, 1, 1, 0, 1, 1, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(h->handles[i].kind, kinds[i]);
    c.MarkHandle(3);  // the middle anchor takes the control points beside it
    EXPECT_EQ(h->markedCount, 3);
    EXPECT_EQ(h->handles[2].mark, 1);
    EXPECT_EQ(h->handles[4].mark, 1);
    // Marking the same handle again adds one to the count, where the first call added three.
    c.MarkHandle(3);
    EXPECT_EQ(h->markedCount, 4);
    // Moving the marked handles moves the geometry.
    for (EntityHandle& e : c.GetHandleSet()->handles)
        if (e.mark > 0)
            e.y += 1;
    // Edited handles reach the control points through this call: y goes from 0 to 1 at point 3 and
    // from 2 to 3 at point 2.
    c.ApplyHandles();
    EXPECT_EQ(c.GetPoints()[3 * 3 + 1], 1);
    EXPECT_EQ(c.GetPoints()[3 * 2 + 1], 3);
    CListePoints list;
    EXPECT_EQ(c.GetPointList(list), 7);
    EXPECT_EQ(list.kind, 1);
}

TEST(CCourbeBezier, ExtentsTransformAndRecord)
{
    CCourbeBezier c = MakeCurve(kTwoPieces);
    c.ComputeExtents();
    // The extents enclose the control points, not the curve itself, which only reaches y = 1.5 and
    // -1.5.
    EXPECT_EQ(c.GetExtents()[2], -2);
    EXPECT_EQ(c.GetExtents()[3], 2);
    // The matrix is stored by rows with the translation in the fourth column, so this moves z by
    // 7. The handles must follow without a separate call.
    const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 7, 0, 0, 0, 1};
    c.Transform(m);
    EXPECT_EQ(c.GetHandleSet()->handles[6].z, 7);
    c.ComputeExtents();

    platform::Archive out;
    c.SerializeRecord(out, 5, 2);
    EXPECT_EQ(out.Size(), 100u + 4 + 8 + 4 + 7 * 24);
    platform::Archive in(out.Bytes());
    auto e = CEntite::ReadRecord(in, 5, 2);
    auto* b = dynamic_cast<CCourbeBezier*>(e.get());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetPointCount(), 7);
    EXPECT_EQ(b->GetPoints()[20], 7);
    EXPECT_EQ(b->GetHandleSet()->GetCount(), 7);
    platform::Archive again;
    b->SerializeRecord(again, 5, 2);
    // Writing the curve read back must reproduce the same bytes, which catches a field lost or
    // altered on the way in.
    EXPECT_EQ(again.Bytes(), out.Bytes());

    b->BuildDisplayCache();
    ASSERT_NE(b->GetDisplayCache(), nullptr);
    EXPECT_EQ(b->GetDisplayCache()->GetSize(), 16);
}

TEST(CCourbeBezier, SamplingToleranceComesFromTheProfile)
{
    // The process-wide profile is made on first use: point it at a folder of
    // this test's own before anything reads it.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("curves-profile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ZEPHAN_PROFILE_DIR", dir.c_str(), 1);
    // The default has to be read before the first write, while the new folder holds no setting.
    EXPECT_DOUBLE_EQ(CCourbeBezier::ReadSamplingTolerance(), 10.0);
    ASSERT_TRUE(GetCaoAppServices().WriteProfileString("Preferences\\Avances", "SamplingTolerance",
                                                       "2.5"));
    EXPECT_DOUBLE_EQ(CCourbeBezier::ReadSamplingTolerance(), 2.5);
    // Never a tolerance no computation can use, whatever the locale.
    for (const char* text : {"nan", "-inf", "1e999"}) {
        // The text 1e999 overflows a double to infinity, so it belongs with the values that are
        // not finite; each of them reads as 0.
        ASSERT_TRUE(GetCaoAppServices().WriteProfileString("Preferences\\Avances", "SamplingTolerance", text));
        EXPECT_EQ(CCourbeBezier::ReadSamplingTolerance(), 0.0) << text;
    }
    // The profile outlives this test, so the last unusable value is removed before the folder
    // goes.
    GetCaoAppServices().GetProfile().DeleteValue("Preferences\\Avances", "SamplingTolerance");
    std::filesystem::remove_all(dir);
}

}  // namespace
