#pragma once
// CBaseBSpline: the values and derivatives of the B-spline basis functions of
// one knot vector at one parameter. Made on the stack for an evaluation; the
// knot vector belongs to the caller and must outlive the evaluator.
//
//     CBaseBSpline basis(degree + 1, poleCount, knots);   // knots: poleCount + degree + 1 values
//     basis.Evaluate(2, u);                                // values and derivatives up to 2
//     for (int j = 0; j < degree + 1; ++j)
//         sum += basis.GetBasis(j, 0) * pole[basis.GetFirstIndex() + j];
class CBaseBSpline {
public:
    static constexpr int kMaxOrder = 25;

    // order = degree + 1, at most kMaxOrder; poleCount poles; knots holds
    // poleCount + order values, non-decreasing. With a higher order the
    // evaluator keeps no knot vector and every Evaluate fails.
    CBaseBSpline(int order, int poleCount, const double* knots);
    virtual ~CBaseBSpline() = default;

    // Locates the span of u (skipping empty spans; a u outside the knot range
    // uses the first or last non-empty span), sets the first index and fills
    // the table with the values (d = 0) and derivatives d = 1 ..
    // min(derivativeOrder, order - 1) of the order non-zero functions there;
    // higher entries are 0. Returns 0, or -1 (table zero) when the evaluator
    // cannot evaluate: no knot vector, an order below 1, fewer poles than the
    // order, or a negative derivative order.
    int Evaluate(int derivativeOrder, double u);

    // d-th derivative of the basis function first + j (0 outside the table).
    double GetBasis(int j, int d) const;
    int GetFirstIndex() const { return m_first; }
    int GetOrder() const { return m_order; }
    int GetPoleCount() const { return m_poleCount; }

private:
    int m_order;
    int m_poleCount;
    const double* m_knots;
    double m_table[kMaxOrder][kMaxOrder];  // [j][d]
    int m_first = 0;
};
