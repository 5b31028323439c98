#include "editor/entities/BaseBSpline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const std::vector<double> kClampedCubic = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4};  // 7 poles

struct SpanCase {
    double u;
    int first;
    std::vector<double> values;  // empty: not checked
};

TEST(BaseBSpline, ClampedCubicSpansAndEnds)
{
    const SpanCase cases[] = {
        {0.0, 0, {1, 0, 0, 0}},
        {4.0, 3, {0, 0, 0, 1}},
        {1.0, 1, {}},    // an interior knot starts the next span
        {0.5, 0, {}},
        {3.999, 3, {}},
        {-1.0, 0, {}},   // outside: the first non-empty span's polynomial
        {5.0, 3, {}},    // outside: the last one's
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.u);
        CBaseBSpline basis(4, 7, kClampedCubic.data());
        ASSERT_EQ(basis.Evaluate(0, c.u), 0);
        EXPECT_EQ(basis.GetFirstIndex(), c.first);
        for (size_t j = 0; j < c.values.size(); ++j)
            EXPECT_NEAR(basis.GetBasis(static_cast<int>(j), 0), c.values[j], 1e-15);
    }
}

TEST(BaseBSpline, EmptySpanIsNeverChosen)
{
    const double knots[] = {0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3};
    CBaseBSpline basis(4, 7, knots);
    ASSERT_EQ(basis.Evaluate(0, 1.0), 0);
    EXPECT_EQ(basis.GetFirstIndex(), 2);  // the span from 1 to 2

    // Empty spans at both ends are skipped too.
    const double padded[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};  // 6 poles, order 4: t[4] = t[3] and t[6] = t[5]
    CBaseBSpline ends(4, 6, padded);
    ASSERT_EQ(ends.Evaluate(0, 0.0), 0);
    EXPECT_EQ(ends.GetFirstIndex(), 1);
    ASSERT_EQ(ends.Evaluate(0, 1.0), 0);
    EXPECT_EQ(ends.GetFirstIndex(), 1);
}

// Values sum to one; derivatives match finite differences of the values.
TEST(BaseBSpline, PartitionOfUnityAndDerivatives)
{
    const double knots[] = {0, 0, 0, 0, 0.3, 1.1, 1.2, 2.5, 2.5, 2.5, 2.5};
    const double h = 1e-5;
    for (double u : {0.05, 0.31, 0.7, 1.15, 1.9, 2.45}) {
        SCOPED_TRACE(u);
        CBaseBSpline at(4, 7, knots), lo(4, 7, knots), hi(4, 7, knots);
        ASSERT_EQ(at.Evaluate(3, u), 0);
        ASSERT_EQ(lo.Evaluate(3, u - h), 0);
        ASSERT_EQ(hi.Evaluate(3, u + h), 0);
        ASSERT_EQ(lo.GetFirstIndex(), at.GetFirstIndex());
        ASSERT_EQ(hi.GetFirstIndex(), at.GetFirstIndex());
        double sum = 0.0, dsum = 0.0;
        for (int j = 0; j < 4; ++j) {
            sum += at.GetBasis(j, 0);
            dsum += at.GetBasis(j, 1);
            for (int d = 0; d < 3; ++d) {
                const double fd = (hi.GetBasis(j, d) - lo.GetBasis(j, d)) / (2 * h);
                EXPECT_NEAR(at.GetBasis(j, d + 1), fd, 1e-4 * (1 + std::fabs(fd))) << j << " " << d;
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        EXPECT_NEAR(dsum, 0.0, 1e-12);
    }
}

TEST(BaseBSpline, DerivativesBeyondTheDegreeAreZero)
{
    const double knots[] = {0, 0, 1, 1};  // linear, 2 poles
    CBaseBSpline basis(2, 2, knots);
    ASSERT_EQ(basis.Evaluate(5, 0.25), 0);
    EXPECT_DOUBLE_EQ(basis.GetBasis(0, 0), 0.75);
    EXPECT_DOUBLE_EQ(basis.GetBasis(0, 1), -1.0);
    EXPECT_DOUBLE_EQ(basis.GetBasis(1, 1), 1.0);
    EXPECT_EQ(basis.GetBasis(0, 2), 0.0);
    EXPECT_EQ(basis.GetBasis(1, 3), 0.0);
}

TEST(BaseBSpline, RefusesWhatItCannotHold)
{
    std::vector<double> knots(60, 0.0);
    for (size_t i = 30; i < knots.size(); ++i)
        knots[i] = 1.0;
    CBaseBSpline order25(25, 25, knots.data());
    EXPECT_EQ(order25.Evaluate(2, 0.5), 0);  // the highest order the table holds
    CBaseBSpline order26(26, 26, knots.data());
    EXPECT_EQ(order26.Evaluate(0, 0.5), -1);
    CBaseBSpline tooFewPoles(4, 3, knots.data());
    EXPECT_EQ(tooFewPoles.Evaluate(0, 0.5), -1);
    CBaseBSpline noKnots(4, 7, nullptr);
    EXPECT_EQ(noKnots.Evaluate(0, 0.5), -1);
    CBaseBSpline negative(4, 7, kClampedCubic.data());
    EXPECT_EQ(negative.Evaluate(-1, 0.5), -1);
    // A NaN parameter picks some span and never loops.
    CBaseBSpline nan(4, 7, kClampedCubic.data());
    EXPECT_EQ(nan.Evaluate(1, std::nan("")), 0);
    // All knots equal: every span is empty, the search stays inside.
    const double flat[] = {1, 1, 1, 1, 1, 1, 1, 1};
    CBaseBSpline degenerate(4, 4, flat);
    EXPECT_EQ(degenerate.Evaluate(2, 1.0), 0);
    EXPECT_GE(degenerate.GetFirstIndex(), 0);
    EXPECT_LE(degenerate.GetFirstIndex(), 0);
}

}  // namespace
