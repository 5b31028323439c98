/*
 * Evaluates a weighted B-spline curve and derives its display polyline, extents and adaptive
 * sampling from that evaluation. CanEvaluate guards the array accesses of Evaluate, on which the
 * point, derivative, cache and sampling methods rest. The display cache is built on demand by
 * drawing and extents, and whatever changes degree, knots or poles must drop it, or the old shape
 * would go on being shown. Degree, knots and poles are set separately and may disagree in between;
 * this is tested on evaluation, not in the setters.
 */
#include "editor/entities/CourbeNurbs.h"

#include "editor/entities/BaseBSpline.h"
#include "editor/entities/TraceurPointille.h"
#include "editor/entities/TrimLoop.h"
#include "platform/base/Archive.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// Multiplies and divides in turn, so b is a whole binomial after each step: for n = 5, k = 2 it
// goes 1, 4, 10.
double Binomial(int n, int k)
{
    double b = 1.0;
    for (int i = 1; i <= k; ++i)
        b = b * (n - k + i) / i;
    return b;
}

}  // namespace

void DrawNurbsPolylineGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t,
                          const CachePolyline& polyline, double thickness, int lineType)
{
    const int count = polyline.GetPointCount();
    if (count <= 0)
        return;
    std::vector<platform::gfx::POINT> device(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double* p = polyline.GetPoint(i);
        device[i].x = TruncateToDevice(t.m0 * p[0] + t.m3 + t.m1 * p[1] + t.m2 * p[2]);
        device[i].y = TruncateToDevice(t.m4 * p[0] + t.m7 + t.m5 * p[1] + t.m6 * p[2]);
    }
    int pattern[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // The width follows the x scale m0 alone, whatever the other matrix terms are.
    const int w = TruncateToDevice(t.m0 * thickness);
    const int length = BuildDashPattern(pattern, 1, w, DashKindForLineType(lineType));
    CTraceurPointille tracer(dc, pattern, length);
    tracer.Polyline(device.data(), count);
}

CCourbeNurbs::CCourbeNurbs() : CEntite(kEntCourbeNurbs) {}

void CCourbeNurbs::SetDegree(int degree)
{
    m_degree = degree;
    DropDisplayCache();
}

void CCourbeNurbs::SetKnots(int count, const double* values)
{
    Touch();
    DropDisplayCache();
    if (count < 0 || values == nullptr)
        count = 0;
    m_knots.assign(values, values + count);
    m_knotCount = count;
}

void CCourbeNurbs::SetPoles(int count, const double* values)
{
    Touch();
    DropDisplayCache();
    if (count < 0 || values == nullptr)
        count = 0;
    m_poles.assign(values, values + 4 * static_cast<size_t>(count));
    m_poleCount = count;
}

// Tells whether the arrays are long enough for the degree: a cubic with 4 poles needs at least 8
// knots. The sums are made in 64 bits, since counts and degree can come straight from a file and
// could overflow an int. The order of the knot values is not examined.
bool CCourbeNurbs::CanEvaluate() const
{
    const long long order = static_cast<long long>(m_degree) + 1;
    return m_degree >= 0 && order <= CBaseBSpline::kMaxOrder && m_poleCount >= order &&
           static_cast<long long>(m_knotCount) >= m_poleCount + order &&
           m_knots.size() >= static_cast<size_t>(m_knotCount) &&
           m_poles.size() >= 4 * static_cast<size_t>(m_poleCount);
}

// Sums the weighted poles and the weights with their derivatives, then divides by the quotient
// rule. The range test on m also protects the fixed local arrays, and results reach out only after
// the last step that can fail.
int CCourbeNurbs::Evaluate(double t, double* out, int m) const
{
    if (!CanEvaluate() || m < 0 || m > kMaxDerivative || out == nullptr)
        return -1;
    const int p = m_degree;
    CBaseBSpline basis(p + 1, m_poleCount, m_knots.data());
    if (basis.Evaluate(m, t) != 0)
        return -1;
    const int first = basis.GetFirstIndex();
    double A[kMaxDerivative + 1][3] = {};
    double W[kMaxDerivative + 1] = {};
    // Basis derivatives above the degree are zero, so those sums keep their initial zeros. The
    // curve's own derivatives of such orders can still be nonzero because of the division by the
    // weights.
    const int top = std::min(m, p);
    for (int j = 0; j <= p; ++j) {
        const double* pole = m_poles.data() + 4 * static_cast<size_t>(first + j);
        const double w = pole[3];
        for (int d = 0; d <= top; ++d) {
            // Poles are stored unweighted, so the weight is applied here, to numerator and
            // denominator alike.
            const double nw = basis.GetBasis(j, d) * w;
            for (int a = 0; a < 3; ++a)
                A[d][a] += nw * pole[a];
            W[d] += nw;
        }
    }
    // Also turns away negative sums, not just those near zero, before the division.
    if (W[0] < 1e-12)
        return -1;
    double C[kMaxDerivative + 1][3];
    // C[d] = (A[d] - sum of binomial(d, i) W[i] C[d - i]) / W[0]. Orders must rise, as each uses
    // the lower ones. For d = 1 this is (A[1] - W[1] C[0]) / W[0].
    for (int d = 0; d <= m; ++d) {
        double v[3] = {A[d][0], A[d][1], A[d][2]};
        for (int i = 1; i <= d; ++i) {
            const double f = Binomial(d, i) * W[i];
            for (int a = 0; a < 3; ++a)
                v[a] -= f * C[d - i][a];
        }
        for (int a = 0; a < 3; ++a)
            C[d][a] = v[a] / W[0];
    }
    for (int d = 0; d <= m; ++d)
        for (int a = 0; a < 3; ++a)
            out[3 * d + a] = C[d][a];
    return 0;
}

int CCourbeNurbs::EvaluatePoint(double t, double xyz[3]) const { return Evaluate(t, xyz, 0); }

int CCourbeNurbs::EvaluateDerivatives(double t, double point[3], double d1[3], double d2[3]) const
{
    double out[9];
    if (Evaluate(t, out, 2) != 0)
        return -1;
    for (int a = 0; a < 3; ++a) {
        point[a] = out[a];
        d1[a] = out[3 + a];
        d2[a] = out[6 + a];
    }
    return 0;
}

void CCourbeNurbs::BuildDisplayCache()
{
    DropDisplayCache();
    if (m_knotCount <= 0)
        return;
    auto cache = std::make_unique<CCacheAffichage>();
    CachePolyline& line = cache->AddGroup().AddPolyline(1, kCachePoints);
    const double t0 = m_knots[0];
    // Twenty points make 19 intervals: knots running from 0 to 1 give a step of 1/19.
    const double h = (m_knots[m_knotCount - 1] - t0) / (kCachePoints - 1);
    double t = t0;
    for (int i = 0; i < kCachePoints; ++i) {
        // The cache is attached only after the loop, so a failure here discards the partial
        // polyline and leaves the curve without one.
        if (EvaluatePoint(t, line.GetPoint(i)) != 0)
            return;
        t += h;
    }
    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

int CCourbeNurbs::ComputeExtents()
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const double* points = nullptr;
    int count = 0;
    int stride = 3;
    if (const CCacheAffichage* cache = GetDisplayCache();
        cache != nullptr && cache->GetGroupCount() > 0 &&
        cache->GetGroup(0).GetPolylineCount() > 0) {
        const CachePolyline& line = cache->GetGroup(0).polylines[0];
        points = line.points.data();
        count = line.GetPointCount();
    } else if (m_poleCount > 0) {
        points = m_poles.data();
        count = m_poleCount;
        // Poles carry a fourth value, the weight, which the stride skips.
        stride = 4;
    }
    if (count <= 0) {
        std::fill(m_extents, m_extents + 6, 0.0);
        return 0;
    }
    // The box is stored as min, max pairs per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5.
    // Starting from a real point keeps the origin out of it.
    for (int a = 0; a < 3; ++a)
        m_extents[2 * a] = m_extents[2 * a + 1] = points[a];
    for (int i = 1; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            const double c = points[static_cast<size_t>(stride) * i + a];
            m_extents[2 * a] = std::min(m_extents[2 * a], c);
            m_extents[2 * a + 1] = std::max(m_extents[2 * a + 1], c);
        }
    return 0;
}

// Layout: degree, knot count, pole count, knots, poles. GetDataSize counts the same 12 bytes plus
// 8 per double, so the two must change together.
void CCourbeNurbs::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_degree);
        ar.WriteInt32(m_knotCount);
        ar.WriteInt32(m_poleCount);
        for (int i = 0; i < m_knotCount; ++i)
            ar.WriteDouble(m_knots[i]);
        for (size_t i = 0; i < 4 * static_cast<size_t>(m_poleCount); ++i)
            ar.WriteDouble(m_poles[i]);
        return;
    }
    DropDisplayCache();
    m_degree = ar.ReadInt32();
    const std::int32_t knotCount = ar.ReadInt32();
    const std::int32_t poleCount = ar.ReadInt32();
    m_knots.clear();
    m_poles.clear();
    // The counts stay 0 until both arrays are filled, so a refused record leaves a curve without
    // knots or poles.
    m_knotCount = 0;
    m_poleCount = 0;
    // Both arrays must fit in what remains of the chunk.
    if (ar.Failed() || knotCount < 0 || poleCount < 0 ||
        !CountFitsRemaining(ar, static_cast<long long>(knotCount) + 4LL * poleCount, 8)) {
        ar.SetFailed();
        return;
    }
    m_knots.resize(static_cast<size_t>(knotCount));
    for (double& v : m_knots)
        v = ar.ReadDouble();
    m_poles.resize(4 * static_cast<size_t>(poleCount));
    for (double& v : m_poles)
        v = ar.ReadDouble();
    m_knotCount = knotCount;
    m_poleCount = poleCount;
}

void CCourbeNurbs::DrawShapeGL(int)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    // Without a cache nothing is drawn, not even the line width.
    if (GetDisplayCache() != nullptr)
        DrawDescribedShapeGL();
}

// Returns true even if no cache could be built; the shape then has a size but no batches. The
// batches are given the addresses of the cache's own points.
bool CCourbeNurbs::DescribeShapeGL(GlShape& shape)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    shape.size = static_cast<float>(m_thickness * 96.0 / 25.4);
    for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& line : cache->GetGroup(g).polylines)
            shape.batches.push_back({GL_LINE_STRIP, line.points.data(), line.GetPointCount()});
    return true;
}

void CCourbeNurbs::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr)
        return;
    for (int g = 0; g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& line : cache->GetGroup(g).polylines)
            DrawNurbsPolylineGDI(dc, t, line, m_thickness, m_lineType);
}

// An affine map of a rational curve is the same map of its poles with the weights unchanged, so
// the fourth value is left alone. The matrix is read by rows with the translation in m[3], m[7]
// and m[11]; its last row is not used.
int CCourbeNurbs::Transform(const double m[16])
{
    for (int i = 0; i < m_poleCount; ++i) {
        double* p = m_poles.data() + 4 * static_cast<size_t>(i);
        // Copied first, because p is overwritten while all three are still needed.
        const double x = p[0], y = p[1], z = p[2];
        for (int r = 0; r < 3; ++r)
            p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
    }
    Touch();
    DropDisplayCache();
    return 0;
}

// Estimates a parameter step from second derivatives, walks the knot range with it, then evaluates
// the points and fills long gaps. The result is collected in local vectors, so each failure return
// leaves out empty.
int CCourbeNurbs::Discretize(double chordTolerance, CDiscretisation& out, double maxStep)
{
    out.count = 0;
    out.points.clear();
    out.params.clear();
    // Written as a negation so that a NaN tolerance is refused too.
    if (!CanEvaluate() || !(chordTolerance > 0.0) || !std::isfinite(chordTolerance))
        return -1;
    const double* t = m_knots.data();
    const int p = m_degree;
    const double firstKnot = t[0];
    const double lastKnot = t[m_knotCount - 1];

    // 1. Samples: the first knot, three inside every span longer than 1e-4, the last knot.
    std::vector<double> u;
    u.push_back(firstKnot);
    // Spans p to poleCount - 1 are those where a full set of basis functions acts. Repeated knots
    // give spans of no length, which are skipped. A cubic with knots 0, 0, 0, 0, 1, 1, 1, 1 is
    // sampled at 0, 1/6, 1/2, 5/6 and 1.
    for (int r = p; r <= m_poleCount - 1; ++r) {
        const double length = t[r + 1] - t[r];
        if (length > 0.0001)
            for (int i = 0; i < 3; ++i)
                u.push_back(t[r] + length * (i + 0.5) / 3.0);
    }
    u.push_back(lastKnot);
    const int q = static_cast<int>(u.size());

    // 2. A step at each sample from the curvature.
    std::vector<double> step(static_cast<size_t>(q));
    for (int i = 0; i < q; ++i) {
        double c[3], d1[3], d2[3];
        if (EvaluateDerivatives(u[i], c, d1, d2) != 0)
            return -1;
        // This is the length of the second derivative in the parameter, not the geometric
        // curvature. A chord over a step h deviates by about h² x length / 8, which is solved for
        // h below: tolerance 0.01 and length 8 give a step of 0.1.
        const double curvature = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
        // Nearly straight parts would give a huge step or a division by zero, so they get the cap
        // of 1.0 directly.
        if (curvature < 0.0001)
            step[i] = 1.0;
        else
            step[i] = std::min(std::sqrt(8.0 * chordTolerance / curvature), 1.0);
        if (!(step[i] > 0.0))
            return -1;  // an infinite or undefined derivative
    }
    // 3. A step never exceeds the next one.
    for (int i = 1; i < q; ++i)
        step[i - 1] = std::min(step[i - 1], step[i]);

    // 4. The parameters.
    std::vector<double> v;
    v.reserve(100);
    v.push_back(u[0]);
    int r = 1;
    const double end = u[q - 1];
    while (v.back() < end) {
        if (static_cast<int>(v.size()) >= kMaxDiscretisationPoints)
            return -1;
        const double last = v.back();
        // Moves to the first sample not before the current parameter; the step of the sample
        // preceding it then applies. r never goes back, because the parameters only rise.
        while (r < q - 1 && u[r] < last)
            ++r;
        double next = last + step[r - 1];
        for (int i = 0; i < m_knotCount; ++i) {
            // Only the first knot ahead matters. The 1e-10 margin keeps the knot just reached from
            // being taken again. From 0.4 with a step to 0.7, a knot at 0.5 makes 0.5 the next
            // parameter.
            if (t[i] >= last + 1e-10) {
                if (t[i] + 1e-10 < next)
                    next = t[i];
                break;
            }
        }
        // A long step must not jump over a strongly bent place: if it reaches 1.0 but passes a
        // sample at 0.5 whose step is 0.1, it is cut to 0.6. Each cut also shortens the range
        // still searched.
        for (int i = r; i < q - 1 && u[i] < next; ++i)
            next = std::min(next, u[i] + step[i]);
        // Makes the last parameter exactly the last knot, which also ends the loop.
        if (next >= end)
            next = end;
        if (!(next > last))
            return -1;  // no progress: a knot vector that runs backwards
        v.push_back(next);
    }

    // 5. The points.
    std::vector<double> points(3 * v.size());
    for (size_t i = 0; i < v.size(); ++i)
        if (EvaluatePoint(v[i], points.data() + 3 * i) != 0)
            return -1;

    // 6. Points inserted where two follow each other by more than maxStep.
    std::vector<double> finalParams;
    std::vector<double> finalPoints;
    if (maxStep > 1e-10) {
        // A first pass only counts, so the limit is enforced before the memory is reserved and the
        // extra points are evaluated.
        long long total = static_cast<long long>(v.size());
        std::vector<long long> inserts(v.size(), 0);
        for (size_t i = 1; i < v.size(); ++i) {
            const double* a = points.data() + 3 * (i - 1);
            const double* b = points.data() + 3 * i;
            const double d = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                       (b[2] - a[2]) * (b[2] - a[2]));
            // A gap of 2.5 with maxStep 1 gets 2 extra points, making three intervals.
            const double k = std::trunc(d / maxStep);
            // The negated test also catches NaN and infinity, which must not reach the integer
            // conversion below.
            if (!(k < static_cast<double>(kMaxDiscretisationPoints)))
                return -1;
            inserts[i] = static_cast<long long>(k);
            total += inserts[i];
            if (total > kMaxDiscretisationPoints)
                return -1;
        }
        finalParams.reserve(static_cast<size_t>(total));
        finalPoints.reserve(3 * static_cast<size_t>(total));
        for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) {
                const long long k = inserts[i];
                for (long long j = 1; j <= k; ++j) {
                    // The extra points divide the parameter interval evenly, not the distance, and
                    // are evaluated on the curve rather than placed on the chord.
                    const double param = v[i - 1] + (v[i] - v[i - 1]) * static_cast<double>(j) /
                                                        static_cast<double>(k + 1);
                    double xyz[3];
                    if (EvaluatePoint(param, xyz) != 0)
                        return -1;
                    finalParams.push_back(param);
                    finalPoints.insert(finalPoints.end(), xyz, xyz + 3);
                }
            }
            // Each original point follows the extras of the gap before it, which keeps the
            // parameters rising.
            finalParams.push_back(v[i]);
            finalPoints.insert(finalPoints.end(), points.begin() + 3 * i, points.begin() + 3 * i + 3);
        }
    } else {
        finalParams = std::move(v);
        finalPoints = std::move(points);
    }
    // The count must be taken before the vector is moved away.
    out.count = static_cast<std::int32_t>(finalParams.size());
    out.params = std::move(finalParams);
    out.points = std::move(finalPoints);
    return out.count;
}
