/*
 * Checks the vector, matrix, intersection, arc and text-scanning helpers against results worked
 * out by hand, or against a plain reference calculation. Cases sit in small tables walked by a
 * loop, with SCOPED_TRACE naming the case that fails. The return codes checked here follow no
 * single convention: the intersection helpers give 0 for a hit, while KitCircleThrough3Points and
 * KitScanNumber give 1 for success. The scanners take a position by reference and move it on, so
 * successive calls on one text depend on their order. Bit patterns and exact counts are compared
 * where a rounding difference would matter, tolerances elsewhere.
 */
#include "control/sim/render/KitMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace control::sim;

namespace {

// The tolerance is absolute and applies to each component separately. The checks are non-fatal, so
// one failure still reports the other components.
void ExpectVec(const KitVec& v, float x, float y, float z, float tol = 1e-4f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

TEST(KitVectors, NormalizeLeavesShortVectorsAndReportsThem) {
    KitVec zero{0, 0, 0};
    // A length under the given minimum returns 1 and the vector stays as it was, so callers must
    // look at the result before using it as a direction.
    EXPECT_EQ(KitVecNormalize(zero, 0.0001), 1);
    ExpectVec(zero, 0, 0, 0);
    // A 3-4-5 triangle: length 5, hence 3/5 and 4/5.
    KitVec v{3, 0, 4};
    EXPECT_EQ(KitVecNormalize(v, 0.0001), 0);
    ExpectVec(v, 0.6f, 0, 0.8f);
    KitVecD d{0, 0, -2};
    EXPECT_EQ(KitVecNormalizeD(d, 1e-9), 0);
    EXPECT_DOUBLE_EQ(d.z, -1.0);
}

// A vector already of unit length keeps its bits; any other is scaled by 1 / length in double,
// however close to unit it is. Inputs and results as bit patterns.
TEST(KitVectors, NormalizeScalesByTheInverseLengthBitForBit) {
    struct Case {
        const char* name;
        std::uint32_t in[3], want[3];
    };
    // The 3e-3, -4e-3 case has length 5e-3, yet X comes out as 0x3F199999, one bit below the float
    // nearest 0.6: the rounding of the inputs shows through and is part of the expected result.
    // For 1e30 the squares are 1e60, beyond float but within double, and each component becomes
    // 1/sqrt(3).
    const Case cases[] = {
        {"+Z", {0x00000000, 0x00000000, 0x3F800000}, {0x00000000, 0x00000000, 0x3F800000}},
        {"-Y", {0x00000000, 0xBF800000, 0x00000000}, {0x00000000, 0xBF800000, 0x00000000}},
        {"-0 kept", {0x80000000, 0x00000000, 0x3F800000}, {0x80000000, 0x00000000, 0x3F800000}},
        {"0.6 0.8", {0x3F19999A, 0x3F4CCCCD, 0x00000000}, {0x3F19999A, 0x3F4CCCCD, 0x00000000}},
        {"next above 1", {0x3F800001, 0x00000000, 0x00000000}, {0x3F800000, 0x00000000, 0x00000000}},
        {"next below 1", {0x3F7FFFFF, 0x00000000, 0x00000000}, {0x3F800000, 0x00000000, 0x00000000}},
        {"3e-3 -4e-3", {0x3B449BA6, 0xBB83126F, 0x00000000}, {0x3F199999, 0xBF4CCCCD, 0x00000000}},
        {"1e30 each, squares past float", {0x7149F2CA, 0x7149F2CA, 0x7149F2CA}, {0x3F13CD3A, 0x3F13CD3A, 0x3F13CD3A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going through bit patterns keeps decimal literals from rounding the input, and tells -0
        // from +0, which compare equal as floats.
        KitVec v{std::bit_cast<float>(c.in[0]), std::bit_cast<float>(c.in[1]), std::bit_cast<float>(c.in[2])};
        ASSERT_EQ(KitVecNormalize(v, 0.0001), 0);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v.x), c.want[0]) << v.x;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v.y), c.want[1]) << v.y;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v.z), c.want[2]) << v.z;
    }
}

TEST(KitVectors, AxisUnitsAndPerpendicular) {
    // Axes are numbered 1 to 3 for X to Z, and a minus sign reverses the direction. Numbers
    // outside that, such as 0 and 7, give the zero vector rather than leaving the output alone.
    struct Case { int axis; KitVec want; } cases[] = {
        {1, {1, 0, 0}}, {2, {0, 1, 0}}, {3, {0, 0, 1}}, {-1, {-1, 0, 0}},
        {-2, {0, -1, 0}}, {-3, {0, 0, -1}}, {0, {0, 0, 0}}, {7, {0, 0, 0}}};
    for (const auto& c : cases) {
        // Starts from a value no case expects, so an output that was never written would fail.
        KitVec v{9, 9, 9};
        KitVecAxisUnit(c.axis, v);
        SCOPED_TRACE(c.axis);
        ExpectVec(v, c.want.x, c.want.y, c.want.z);
    }
    KitVec out;
    // The input has length 2 and the cross product is (0, 2, 0); the result is scaled to unit
    // length.
    EXPECT_EQ(KitPerpendicular({0, 0, 2}, out), 0);  // z x X = Y
    ExpectVec(out, 0, 1, 0);
    EXPECT_EQ(KitPerpendicular({5, 0, 0}, out), 0);  // along X: falls back to x x Y
    ExpectVec(out, 0, 0, 1);
    EXPECT_EQ(KitPerpendicular({0, 0, 0}, out), 1);
    // The two calls bracket the tolerance: a difference of 0.00009 still counts as equal, 0.0002
    // does not.
    EXPECT_EQ(KitVecNearlyEqual({1, 2, 3}, {1.00009f, 2, 3}), 1);
    EXPECT_EQ(KitVecNearlyEqual({1, 2, 3}, {1, 2, 3.0002f}), 0);
}

TEST(KitMatrices, RotationAboutNegativeAxisIsOppositeAngle) {
    KitMat neg, pos, ident;
    KitMatRotationAboutAxis(neg, -3, 0.7);
    KitMatRotationAboutAxis(pos, 3, -0.7);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(neg.m[i], pos.m[i]);
    KitMatRotationAboutAxis(ident, 0, 1.2);
    // Indices 0, 4 and 8 are the diagonal, so axis 0 gives the identity whatever the angle.
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(ident.m[i], (i % 4 == 0) ? 1.f : 0.f);
    // Rows times the vector: a quarter turn about Z takes X to Y.
    KitMat rz;
    KitMatRotationAboutAxis(rz, 3, M_PI / 2);
    KitVec v;
    KitMatMulVec(rz, {1, 0, 0}, v);
    ExpectVec(v, 0, 1, 0);
    KitMatRotationAboutAxis(rz, 1, M_PI / 2);  // about X: Y to Z
    KitMatMulVec(rz, {0, 1, 0}, v);
    ExpectVec(v, 0, 0, 1);
}

TEST(KitMatrices, ProductInPlaceAndInverse) {
    // The determinant is 2*(1*1 - 3*0) - 1*(0*1 - 3*1) = 5, so an inverse exists.
    KitMat a{{2, 1, 0, 0, 1, 3, 1, 0, 1}};
    KitMat inv;
    ASSERT_EQ(KitMatInvert(a, inv), 0);
    KitMat prod = a;
    // The product must be complete before any element of the output is stored; otherwise later
    // elements would be computed from overwritten ones.
    KitMatMul(prod, inv, prod);  // out aliases the left operand
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod.m[i], (i % 4 == 0) ? 1.f : 0.f, 1e-5);
    // The second row is twice the first, so the determinant is 0. The call reports 1 and must not
    // write to its output.
    KitMat singular{{1, 2, 3, 2, 4, 6, 0, 0, 1}};
    KitMat untouched{{7, 7, 7, 7, 7, 7, 7, 7, 7}};
    EXPECT_EQ(KitMatInvert(singular, untouched), 1);
    EXPECT_FLOAT_EQ(untouched.m[0], 7.f);
}

TEST(KitMatrices, RotateAboutVectorCounterClockwiseSeenFromTip) {
    KitVec v{1, 0, 0};
    KitMatRotateAboutVector(v, {0, 0, 1}, M_PI / 2);
    ExpectVec(v, 0, 1, 0);
    KitVec along{0, 0, 2};
    KitMatRotateAboutVector(along, {0, 0, 1}, 1.0);
    ExpectVec(along, 0, 0, 2);
    KitMat m;  // identity: columns X and Y turn about Z, the third stays their cross product
    KitMatRotateColumns(m, {0, 0, 1}, M_PI / 2);
    // Storage is by rows, so a column is picked out with a stride of 3.
    ExpectVec({m.m[0], m.m[3], m.m[6]}, 0, 1, 0);
    ExpectVec({m.m[1], m.m[4], m.m[7]}, -1, 0, 0);
    ExpectVec({m.m[2], m.m[5], m.m[8]}, 0, 0, 1);
    // Two arguments this close to zero count as no direction and give 0, where std::atan2 would
    // give 3*pi/4.
    EXPECT_EQ(KitAtan2(0.00005, -0.00005), 0.0);
    EXPECT_NEAR(KitAtan2(1, 0), M_PI / 2, 1e-12);
}

TEST(KitIntersections, LineAndPlaneAndSphere) {
    KitVec p;
    // The plane comes first, as point and normal, then the line as point and direction: the line
    // through z = 5 meets the plane z = 0 at the origin. With direction X it runs parallel to the
    // plane, which returns 1.
    EXPECT_EQ(KitLinePlaneIntersect({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {0, 0, 1}, p), 0);
    ExpectVec(p, 0, 0, 0);
    EXPECT_EQ(KitLinePlaneIntersect({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {1, 0, 0}, p), 1);

    KitVec a, b;
    // The line passes 3 from the centre, so the hits lie sqrt(25 - 9) = 4 either side of the foot.
    // The first output is the hit further along the direction from the first point to the second.
    EXPECT_EQ(KitLineSphereIntersect({-10, 3, 0}, {10, 3, 0}, {0, 0, 0}, 5, 0, a, b), 0);
    ExpectVec(a, 4, 3, 0);
    ExpectVec(b, -4, 3, 0);
    // Beyond radius + tolerance: no hit; within the tolerance: the foot, twice.
    EXPECT_EQ(KitLineSphereIntersect({-10, 6, 0}, {10, 6, 0}, {0, 0, 0}, 5, 0.5, a, b), 2);
    // 5.2 is outside the radius but inside 5 + 0.5, so it counts as touching; 6 above does not.
    EXPECT_EQ(KitLineSphereIntersect({-10, 5.2f, 0}, {10, 5.2f, 0}, {0, 0, 0}, 5, 0.5, a, b), 0);
    ExpectVec(a, 0, 5.2f, 0);
    // Two equal points define no line, a different code from a miss.
    EXPECT_EQ(KitLineSphereIntersect({1, 1, 1}, {1, 1, 1}, {0, 0, 0}, 5, 0, a, b), 1);
}

TEST(KitIntersections, SkewLinesGiveClosestPoints) {
    KitVec onA, onB;
    // A along X at z = 0, B along Y at z = 2 through x = 3.
    ASSERT_EQ(KitLineLineIntersect({0, 0, 0}, {1, 0, 0}, {3, -1, 2}, {3, 5, 2}, onA, onB), 0);
    ExpectVec(onA, 3, 0, 0);
    ExpectVec(onB, 3, 0, 2);
    // Parallel lines have no unique closest pair and return 2; a line whose two points coincide
    // returns 1.
    EXPECT_EQ(KitLineLineIntersect({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 1, 0}, onA, onB), 2);
    EXPECT_EQ(KitLineLineIntersect({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {5, 1, 0}, onA, onB), 1);

    KitVec point, dir;
    ASSERT_EQ(KitPlanePlaneIntersect({0, 0, 2}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, point, dir), 0);
    // The planes z = 2 and x = 1 meet in a line along Y. Either sense of it is correct, hence the
    // fabs, and point.y goes unchecked because any point on the line will do.
    EXPECT_NEAR(std::fabs(dir.y), 1, 1e-5);
    EXPECT_NEAR(point.x, 1, 1e-5);
    EXPECT_NEAR(point.z, 2, 1e-5);
    // Opposite normals are still parallel planes.
    EXPECT_EQ(KitPlanePlaneIntersect({0, 0, 0}, {0, 0, 1}, {0, 0, 3}, {0, 0, -1}, point, dir), 1);
}

TEST(KitIntersections, CircleThroughThreePoints) {
    KitVec centre, axis;
    float radius = -1;
    // Here 1 means success, the reverse of the other intersection helpers. The points run
    // counter-clockwise seen from +Z, which gives the axis its sign.
    ASSERT_EQ(KitCircleThrough3Points({12, 2, 1}, {2, 12, 1}, {-8, 2, 1}, centre, radius, axis), 1);
    ExpectVec(centre, 2, 2, 1);
    EXPECT_NEAR(radius, 10, 1e-4);
    ExpectVec(axis, 0, 0, 1);
    // Neither three points on one line nor two coinciding points fix a circle; both return 0.
    EXPECT_EQ(KitCircleThrough3Points({0, 0, 0}, {1, 1, 1}, {3, 3, 3}, centre, radius, axis), 0);
    EXPECT_EQ(KitCircleThrough3Points({0, 0, 0}, {0, 0, 0}, {3, 1, 0}, centre, radius, axis), 0);
}

TEST(KitIntersections, CircleCircle) {
    KitVec a, b;
    // The centres are 8 apart, so the hits lie at x = 4 and sqrt(25 - 16) = 3 to either side. Z
    // comes from the first centre; the second one's 0 is ignored.
    ASSERT_EQ(KitCircleCircleIntersect({0, 0, 7}, {8, 0, 0}, 5, 5, a, b), 0);
    ExpectVec(a, 4, 3, 7);
    ExpectVec(b, 4, -3, 7);
    // Coinciding circles return 1, and circles too far apart (20 against 5 + 5) return 2.
    EXPECT_EQ(KitCircleCircleIntersect({0, 0, 0}, {0, 0, 0}, 5, 5, a, b), 1);
    EXPECT_EQ(KitCircleCircleIntersect({0, 0, 0}, {20, 0, 0}, 5, 5, a, b), 2);
}

TEST(KitArcs, SegmentCount) {
    // A full turn gives 6.283 / 0.2834 = 22.17, cut to 22. An angle of 0.01 would give none and is
    // raised to the minimum of 4.
    struct Case { double angle, radius, tol; int min; int want; } cases[] = {
        {M_PI, 10, 10, 3, 3},          // radius equal to the tolerance: the minimum
        {2 * M_PI, 10, 0.1, 1, 22},    // step 2*acos(0.99) = 0.2834 rad
        {-2 * M_PI, 10, 0.1, 1, 22},   // the sign of the angle does not matter
        {0.01, 10, 0.1, 4, 4},
        {M_PI, 10, 0, 2, 2},           // no tolerance: never endless
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(KitArcSegmentCount(c.angle, c.radius, c.tol, c.min), c.want);
    }
}

// The chord count straight from the arc cosine: the count KitChordCount must give, whichever
// way it finds it.
double ChordCountByArcCosine(double angle, double radius, double tolerance, double limit) {
    // Written as a negated comparison so that a NaN radius or tolerance also ends here.
    if (!(radius > tolerance)) return 0;
    // A chord spanning the angle 2h departs from its arc by at most r * (1 - cos h). Setting that
    // equal to the tolerance gives h = acos((r - t) / r).
    const double chord = 2.0 * std::acos((radius - tolerance) / radius);
    // With a tolerance of 0 the arc cosine is 0, and the test avoids dividing by it.
    const double count = chord > 0 ? std::fabs(angle) / chord : 0.0;
    // An endless angle gives an infinite count and is capped here; a NaN fails this comparison and
    // the next one, and ends as 0.
    if (count >= limit) return limit;
    return count >= 0 ? std::trunc(count) : 0.0;
}

TEST(KitArcs, ChordCountEdges) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // In the case with tolerance 5 the quotient is 3 on paper, but in double it falls just short
    // and is cut to 2. The expected value follows the double arithmetic.
    struct Case { const char* what; double angle, radius, tol, limit, want; } cases[] = {
        {"radius equal to the tolerance", M_PI, 10, 10, 1e5, 0},
        {"radius below the tolerance", M_PI, 0.01, 0.05, 1e5, 0},
        {"no tolerance: no chord", M_PI, 10, 0, 1e5, 0},
        {"negative radius", M_PI, -10, 0.05, 1e5, 0},
        {"no angle", 0, 10, 0.05, 1e5, 0},
        {"angle not a number", nan, 10, 0.05, 1e5, 0},
        {"endless angle", inf, 10, 0.05, 1e5, 1e5},
        {"past the limit", 1e9, 10, 0.05, 1e5, 1e5},
        {"tolerance far from small", 2 * M_PI, 10, 5, 1e5, 2},  // chord 2 acos(0.5) = 2.094
        {"full turn at 10 within 0.1", -2 * M_PI, 10, 0.1, 1e5, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KitChordCount(c.angle, c.radius, c.tol, c.limit), c.want);
    }
}

// Angles at, just below and just above every whole count (to the last bit) over the radii and
// tolerances of milling arcs, and tolerances around the edge of the small-tolerance shortcut:
// the count never differs from the arc cosine's.
TEST(KitArcs, ChordCountIsTheArcCosinesAtEveryWholeCount) {
    // The first tolerance is the float 0.05 widened to double.
    const double tolerances[] = {0.05000000074505806, 0.01, 0.001, 1e-6};
    const double radii[] = {0.0625, 1.6, 2, 2.37, 5.5, 9.99, 10, 123.4, 80000};
    for (const double tol : tolerances) {
        for (const double radius : radii) {
            // At the edge of the shortcut ((r - t) / r = 1 - 1/32) and either side of it.
            for (const double r : {radius, tol * 32, std::nextafter(tol * 32, 0.0), std::nextafter(tol * 32, 1e9)}) {
                const double chord = 2.0 * std::acos((r - tol) / r);
                if (!(chord > 0)) continue;
                for (int whole = 1; whole <= 40; whole += 3) {
                    double angle = whole * chord;
                    // Steps back four representable values; the loop below then tries nine in a
                    // row, four under the whole count, the product itself and four over it. This
                    // is where a shortcut with slightly different rounding would give another
                    // count.
                    for (int k = 0; k < 4; ++k) angle = std::nextafter(angle, 0.0);
                    for (int k = 0; k < 9; ++k, angle = std::nextafter(angle, 1e9)) {
                        ASSERT_EQ(KitChordCount(angle, r, tol, 1e5), ChordCountByArcCosine(angle, r, tol, 1e5))
                            << "angle " << angle << " radius " << r << " tolerance " << tol;
                    }
                    // Half a chord away from any whole count rounding cannot matter, so the result
                    // is checked against the number itself and not only against the reference.
                    const double between = (whole + 0.5) * chord;
                    ASSERT_EQ(KitChordCount(between, r, tol, 1e5), whole);
                }
            }
        }
    }
}

TEST(KitScanning, FieldsTokensAndNumbers) {
    // The result is 1 for a number, 0 for other text and -1 for an empty field. With a separator,
    // blanks inside the field are dropped and the position ends just past the separator: in " 12
    // .5,abc" the comma is at index 6, giving 7. With '\0' a blank ends the word, so TOOL stops at
    // 7 and leaves the 2 unread.
    struct Case { const char* text; char sep; int startPos; const char* field; int result; int endPos; } cases[] = {
        {" 12 .5,abc", ',', 0, "12.5", 1, 7},
        {"AB C,DE", ',', 5, "DE", 0, 7},
        {",x", ',', 0, "", -1, 1},
        {"   TOOL  2", '\0', 0, "TOOL", 0, 7},
        {"  -3\r\n", '\0', 0, "-3", 1, 6},
        {"", '\0', 0, "", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[kKitFieldSize];
        int pos = c.startPos;
        EXPECT_EQ(KitScanField(c.text, pos, c.sep, buf), c.result);
        EXPECT_STREQ(buf, c.field);
        EXPECT_EQ(pos, c.endPos);
    }

    char tok[kKitFieldSize];
    int pos = 0;
    // Returns the number of characters kept, here 3 once the blank is dropped.
    EXPECT_EQ(KitScanToken("AB C,DE", pos, tok, false), 3);
    EXPECT_STREQ(tok, "ABC");
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(KitScanToken("AB C,DE", pos, tok, false), 2);
    EXPECT_EQ(pos, 7);  // the end of the text is not consumed
    pos = 0;
    // With the last argument true, an equals sign ends the token too.
    EXPECT_EQ(KitScanToken("R = 5,", pos, tok, true), 1);
    EXPECT_STREQ(tok, "R");
    pos = 0;
    // In labels an underscore becomes a blank and a point becomes a comma, while a comma in the
    // text still ends the token.
    KitScanLabelToken("MY_LABEL.2,x", pos, tok, false);
    EXPECT_STREQ(tok, "MY LABEL,2");
}

TEST(KitScanning, NumberFields) {
    // Here 0 means a number was read. A refused field leaves the caller's value alone, which the
    // starting value of -7 makes visible.
    struct Case { const char* text; int result; float value; } cases[] = {
        {"1E5", 1, -7},      // contains a letter
        {"X1", 1, -7},
        {"", 1, -7},
        {" -2.5 ,", 0, -2.5f},
        {"+4", 0, 4},
        {"-", 1, -7},        // no number at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int pos = 0;
        float v = -7;
        EXPECT_EQ(KitParseNumberField(c.text, pos, ',', v), c.result);
        EXPECT_FLOAT_EQ(v, c.value);
    }
    int pos = 0;
    float v = 9;
    // Success is 1 here, the reverse of KitParseNumberField. At the end of the text the call
    // returns 0 and sets the value to 0 instead of keeping the old one.
    EXPECT_EQ(KitScanNumber("3.25, 4", pos, v), 1);
    EXPECT_FLOAT_EQ(v, 3.25f);
    EXPECT_EQ(KitScanNumber("3.25, 4", pos, v), 1);
    EXPECT_FLOAT_EQ(v, 4.f);
    EXPECT_EQ(KitScanNumber("3.25, 4", pos, v), 0);
    EXPECT_FLOAT_EQ(v, 0.f);
}

TEST(KitScanning, LongFieldsAreCutNotOverrun) {
    // Guard bytes around the buffer catch any write past its 256 bytes.
    struct Guarded { char before[16]; char buf[kKitFieldSize]; char after[16]; } g;
    std::memset(&g, 'G', sizeof g);
    const std::string text = std::string(600, '7') + ",8";
    int pos = 0;
    EXPECT_EQ(KitScanField(text.c_str(), pos, ',', g.buf), 1);
    EXPECT_EQ(std::strlen(g.buf), size_t(kKitFieldSize - 1));
    EXPECT_EQ(pos, 601);  // the whole field is consumed all the same
    // Refills only the buffer: the guard bytes stay as they were, so the checks below cover both
    // scans.
    std::memset(g.buf, 'G', sizeof g.buf);
    pos = 0;
    // The count is of the characters stored, not of the 600 in the text.
    EXPECT_EQ(KitScanToken(text.c_str(), pos, g.buf, false), kKitFieldSize - 1);
    for (char c : g.before) EXPECT_EQ(c, 'G');
    for (char c : g.after) EXPECT_EQ(c, 'G');
    // The 1 sits behind 600 zeros, past the cut, so the field reads as 0. The second call reading
    // 8 shows that the position had still moved past the whole field.
    const std::string zeros = std::string(600, '0') + "1,8";
    float v = -1;
    pos = 0;
    EXPECT_EQ(KitParseNumberField(zeros.c_str(), pos, ',', v), 0);
    EXPECT_FLOAT_EQ(v, 0.f);  // the digits after the cut are lost, not read from elsewhere
    EXPECT_EQ(KitParseNumberField(zeros.c_str(), pos, ',', v), 0);
    EXPECT_FLOAT_EQ(v, 8.f);
}

TEST(KitScanning, NameCharsAndEbcdic) {
    // The brackets are not treated in pairs: [ and ) end a name, while ( and ] may be part of one.
    for (char c : std::string(" +-*/\"'[,)")) EXPECT_EQ(KitIsNameChar(c), 0) << c;
    for (char c : std::string("A_9.(]=")) EXPECT_EQ(KitIsNameChar(c), 1) << c;
    struct Case { unsigned char in; char out; } cases[] = {
        {0xC1, 'A'}, {0xC9, 'I'}, {0xD1, 'J'}, {0xD9, 'R'}, {0xE2, 'S'}, {0xE9, 'Z'},
        {0xF0, '0'}, {0xF9, '9'}, {0x40, ' '}, {0x4B, '.'}, {0x4E, '+'}, {0x50, '&'},
        {0x5A, ';'}, {0x5B, '$'}, {0x5E, ';'}, {0x60, '-'}, {0x6B, ','}, {0x6C, '%'},
        {0x6F, '?'}, {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x61, '_'}, {0xCA, '_'},
        {0xE1, '_'}, {0x00, '_'}};
    for (const auto& c : cases) EXPECT_EQ(KitEbcdicToAscii(c.in), c.out) << int(c.in);
}

TEST(KitStartUp, SqrtTableEnds) {
    // The table must be built before it is read. Entry i holds sqrt(i / 999), so index 999, not
    // 1000, stands for 1.
    KitBuildSqrtTable();
    EXPECT_EQ(KitSqrtTable[0], 0.f);
    EXPECT_FLOAT_EQ(KitSqrtTable[999], 1.f);
    EXPECT_NEAR(KitSqrtTable[250], std::sqrt(250 / 999.0), 1e-7);
}

}  // namespace
