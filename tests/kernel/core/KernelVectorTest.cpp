/*
 * Checks the small 2D and 3D vector functions on inputs whose results can be worked out by hand,
 * with most attention to the limits: very short vectors, coincident points and parallel lines.
 */
#include "kernel/core/KernelVector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kernel {
namespace {

// A length of 0.0001 is still refused and the vector is left as it was; 0.001 is scaled to length
// 1.
TEST(KernelVector, NormalizeRefusesVectorsOfTenThousandthOrLess) {
    double tiny[3] = {0, 0, 0.0001};
    EXPECT_EQ(KernelVec3Normalize(tiny), -1);
    EXPECT_DOUBLE_EQ(tiny[2], 0.0001);
    double small[3] = {0, 0, 0.001};
    EXPECT_EQ(KernelVec3Normalize(small), 0);
    EXPECT_DOUBLE_EQ(small[0], 0);
    EXPECT_DOUBLE_EQ(small[2], 1);
}

// The cosine is taken between the directions a to b and b to c: 1 straight on, 0 for a right
// angle, -1 for turning back. A step of zero length counts as straight on.
TEST(KernelVector, TurnCosine3D) {
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {2, 0, 0}, up[3] = {1, 1, 0};
    EXPECT_DOUBLE_EQ(KernelVec3TurnCosine(a, b, c), 1);
    EXPECT_NEAR(KernelVec3TurnCosine(a, b, up), 0, 1e-15);
    EXPECT_DOUBLE_EQ(KernelVec3TurnCosine(a, a, c), 1);  // coincident points
    EXPECT_NEAR(KernelVec3TurnCosine(a, b, a), -1, 1e-15);
}

TEST(KernelVector, TurnAndSegmentCosine2D) {
    const double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {1, 1}, d[2] = {3, 0};
    EXPECT_NEAR(KernelVec2TurnCosine(a, b, c), 0, 1e-15);
    EXPECT_DOUBLE_EQ(KernelVec2TurnCosine(a, b, d), 1);
    EXPECT_DOUBLE_EQ(KernelVec2TurnCosine(a, a, c), 1);
    // The directions are (1, 0) and (-2, 0), which are opposite, so the result is -1.
    EXPECT_NEAR(KernelVec2SegmentCosine(a, b, d, b), -1, 1e-15);
    EXPECT_DOUBLE_EQ(KernelVec2SegmentCosine(a, b, c, c), 1);
}

TEST(KernelVector, BasicOperations) {
    const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    double out[3];
    KernelVec3Sub(b, a, out);
    EXPECT_DOUBLE_EQ(out[0], 3);
    EXPECT_DOUBLE_EQ(KernelVec3Dot(a, b), 32);
    KernelVec3Cross(a, b, out);
    // First component: 2 * 6 - 3 * 5 = -3.
    EXPECT_DOUBLE_EQ(out[0], -3);
    EXPECT_DOUBLE_EQ(out[1], 6);
    EXPECT_DOUBLE_EQ(out[2], -3);
    EXPECT_DOUBLE_EQ(KernelVec3Distance(a, b), std::sqrt(27.0));
    EXPECT_DOUBLE_EQ(KernelPointDistance(1, 2, 3, 4, 5, 6), std::sqrt(27.0));
    const double p[2] = {3, 4};
    EXPECT_DOUBLE_EQ(KernelVec2Length(p), 5);
    EXPECT_DOUBLE_EQ(KernelVec2Dot(p, p), 25);
}

TEST(KernelVector, LineIntersection) {
    const double a[2] = {0, 0}, b[2] = {2, 0}, c[2] = {1, -1}, d[2] = {1, 1};
    double p[2], t = -1, s = -1;
    ASSERT_EQ(KernelLine2Intersect(a, b, c, d, p, &t, &s), 0);
    EXPECT_DOUBLE_EQ(p[0], 1);
    EXPECT_DOUBLE_EQ(p[1], 0);
    // The lines cross at (1, 0), halfway along both a to b and c to d.
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_DOUBLE_EQ(s, 0.5);
}

TEST(KernelVector, LineIntersectionRefusesDegenerateOrParallelLines) {
    const double a[2] = {0, 0}, b[2] = {2, 0}, c[2] = {0, 1}, d[2] = {2, 1}, e[2] = {0.00005, 0};
    double p[2], t, s;
    EXPECT_EQ(KernelLine2Intersect(a, b, c, d, p, &t, &s), -1);
    // The segment a to e is only 0.00005 long, too short to define a line.
    EXPECT_EQ(KernelLine2Intersect(a, e, c, d, p, &t, &s), -1);
    EXPECT_EQ(KernelLine2Intersect(a, b, c, c, p, &t, &s), -1);
}

}  // namespace
}  // namespace kernel
