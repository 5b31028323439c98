/*
 * Pins down the 2D and 3D point types: their memory layout at compile time, then tolerant
 * comparison, arithmetic, and conversion from raw arrays and to and from integer pairs. Most
 * results are compared through the types' own ==, which absorbs differences below 1e-8, so the
 * tolerance test is what gives the other checks their meaning.
 */
#include "editor/geometry/Point.h"

#include <gtest/gtest.h>

#include <climits>
#include <type_traits>

namespace {

// A virtual method or an extra data member in either type stops the build here.
static_assert(std::is_trivially_copyable_v<CPoint2D>);
static_assert(std::is_trivially_copyable_v<CPoint3D>);
static_assert(!std::is_polymorphic_v<CPoint2D>);
static_assert(sizeof(CPoint2D) == 2 * sizeof(double));
static_assert(sizeof(CPoint3D) == 3 * sizeof(double));

TEST(CPoint2D, EqualityToleranceIsOneE8)
{
    const CPoint2D a(1, 1);
    EXPECT_TRUE(a == CPoint2D(1 + 0.5e-8, 1));
    EXPECT_FALSE(a != CPoint2D(1 + 0.5e-8, 1));
    EXPECT_FALSE(a == CPoint2D(1, 1 + 2e-8));
    EXPECT_TRUE(a != CPoint2D(1, 1 + 2e-8));
    const double arr[2] = {1, 1 + 2e-8};
    EXPECT_TRUE(a != arr);
    // At exactly 1e-8 neither holds.
    const CPoint2D o(0, 0), e(1e-8, 0);
    // The distance must come out as exactly 1e-8, otherwise the two checks below miss the
    // boundary. Both comparisons are strict there, so != is not the negation of == and one can't
    // be rewritten as the other.
    ASSERT_EQ((e - o).Length(), 1e-8);
    EXPECT_FALSE(o == e);
    EXPECT_FALSE(o != e);
}

TEST(CPoint2D, Arithmetic)
{
    const CPoint2D p(3, 4), q(1, -2);
    EXPECT_TRUE(p + q == CPoint2D(4, 2));
    EXPECT_TRUE(p - q == CPoint2D(2, 6));
    EXPECT_TRUE(p * 2 == CPoint2D(6, 8));
    EXPECT_TRUE(p / 2 == CPoint2D(1.5, 2));
    EXPECT_DOUBLE_EQ(p.Dot(q), -5);
    EXPECT_DOUBLE_EQ(p.Length(), 5);
    // The turn is counter-clockwise; a clockwise one would give (0, -1).
    EXPECT_TRUE(CPoint2D(1, 0).Perpendicular() == CPoint2D(0, 1));
    const double arr[2] = {7, 8};
    CPoint2D r;
    EXPECT_EQ(r.x, 0);
    r = arr;
    EXPECT_EQ(r.y, 8);
    // A double holds every 32-bit integer exactly, so INT32_MAX must survive unrounded.
    EXPECT_TRUE(CPoint2D(std::pair<std::int32_t, std::int32_t>(-3, INT32_MAX)) ==
                CPoint2D(-3, 2147483647.0));
}

TEST(CPoint2D, ToIntPairTruncatesTowardZero)
{
    EXPECT_EQ(CPoint2D(1.9, -1.9).ToIntPair(), (std::pair<std::int32_t, std::int32_t>(1, -1)));
    // Out of range saturates rather than being undefined.
    EXPECT_EQ(CPoint2D(1e20, -1e20).ToIntPair(),
              (std::pair<std::int32_t, std::int32_t>(INT32_MAX, INT32_MIN)));
}

TEST(CPoint3D, ArithmeticAndEquality)
{
    const CPoint3D p(1, 2, 3), q(1, 1, 1);
    const CPoint2D m(10, 20);
    EXPECT_TRUE(p + q == CPoint3D(2, 3, 4));
    EXPECT_TRUE(p - m == CPoint3D(-9, -18, 3));  // z unchanged
    EXPECT_TRUE(p + m == CPoint3D(11, 22, 3));
    EXPECT_TRUE(p * 2 == CPoint3D(2, 4, 6));
    EXPECT_DOUBLE_EQ(p.Dot(q), 6);
    EXPECT_TRUE(CPoint3D(m, 5) == CPoint3D(10, 20, 5));
    EXPECT_TRUE(p.To2D() == CPoint2D(1, 2));
    EXPECT_TRUE(p == CPoint3D(1, 2, 3 + 0.5e-8));
    EXPECT_TRUE(p != CPoint3D(1, 2, 3 + 2e-8));
    const double arr[3] = {1, 2, 3};
    EXPECT_TRUE(p == arr);
    CPoint3D r;
    EXPECT_EQ(r.z, 0);
    r = arr;
    EXPECT_TRUE(r == p);
}

}  // namespace
