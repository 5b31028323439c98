/*
 * Evaluates, draws, stores and transforms a rational B-spline surface that may be cut by trim
 * loops lying in its (u, v) parameter plane. Degrees, knots, poles and loops are set separately
 * and may disagree for a while; CanEvaluate checks them together each time a point is asked for.
 * Points from Evaluate feed the display cache of wireframe curves, while a separate triangle mesh
 * serves shaded drawing. Both are built on demand and dropped when the setters or a load change
 * the surface. Transform drops the curves but moves an existing mesh in place.
 */
#include "editor/entities/SurfaceNurbs.h"

#include "editor/entities/BaseBSpline.h"
#include "editor/entities/CourbeNurbs.h"
#include "platform/base/Archive.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// After step i, b is itself a binomial coefficient, so each division comes out whole. For n = 4
// and k = 2 it goes 1, 3, 6.
double Binomial(int n, int k)
{
    double b = 1.0;
    for (int i = 1; i <= k; ++i)
        b = b * (n - k + i) / i;
    return b;
}

// Points needed to sample a parameter difference at the wireframe's step:
// trunc(|delta| / step + 1). Inside the parameter box this is at most the
// sampling number; the bound only matters for damaged values.
int SampleCount(double delta, double step)
{
    // Negated so that a step that is not a number is caught along with zero and negative ones. A
    // parameter box of no width gives a zero step.
    if (!(step > 0.0))
        return 1;
    // The count includes both ends: a difference of 1 at a step of 0.25 gives 5.
    const double n = std::trunc(std::fabs(delta) / step + 1.0);
    if (!(n >= 1.0))
        return 1;
    return n > 100000.0 ? 100000 : static_cast<int>(n);
}

// The matrix is stored by rows with the translation in elements 3, 7 and 11; the last row is not
// read. The coordinates are copied first because p is overwritten row by row.
void ApplyMatrix(const double m[16], double* p)
{
    const double x = p[0], y = p[1], z = p[2];
    for (int r = 0; r < 3; ++r)
        p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
}

// For directions: the translation is left out, as moving an object does not turn it.
void ApplyLinear(const double m[16], double* p)
{
    const double x = p[0], y = p[1], z = p[2];
    for (int r = 0; r < 3; ++r)
        p[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z;
}

}  // namespace

// Turns a knot vector into distinct values with their repeat counts: 0, 0, 0, 1, 2, 2, 2 becomes
// 0, 1, 2 with 3, 1, 3. The knots must not decrease, since a smaller one would be counted as a
// repeat.
int CompressKnots(const double* knots, int count, std::vector<double>& values,
                  std::vector<int>& multiplicities)
{
    values.clear();
    multiplicities.clear();
    for (int i = 0; i < count; ++i) {
        // Compares with the first knot of the run, not the previous one, so a chain of tiny steps
        // cannot drift into one long run.
        if (!values.empty() && knots[i] < values.back() + 1e-7) {
            ++multiplicities.back();
            continue;
        }
        values.push_back(knots[i]);
        multiplicities.push_back(1);
    }
    return static_cast<int>(values.size());
}

CSurfaceNurbs::CSurfaceNurbs() : CEntite(kEntSurfaceNurbs) {}

// Written out because the mesh is held by a unique_ptr, which cannot be copied. The copy gets a
// mesh of its own, so transforming one surface leaves the other's triangles alone.
CSurfaceNurbs::CSurfaceNurbs(const CSurfaceNurbs& other)
    : CEntite(other),
      m_degreeU(other.m_degreeU),
      m_degreeV(other.m_degreeV),
      m_knotCountU(other.m_knotCountU),
      m_knotCountV(other.m_knotCountV),
      m_nu(other.m_nu),
      m_nv(other.m_nv),
      m_knotsU(other.m_knotsU),
      m_knotsV(other.m_knotsV),
      m_poles(other.m_poles),
      m_loops(other.m_loops),
      m_mesh(other.m_mesh ? std::make_unique<ShadingMesh>(*other.m_mesh) : nullptr)
{
}

CSurfaceNurbs::~CSurfaceNurbs() = default;

void CSurfaceNurbs::DropGeometryCaches()
{
    DropDisplayCache();
    m_mesh.reset();
}

void CSurfaceNurbs::SetDegrees(int degreeU, int degreeV)
{
    DropGeometryCaches();
    m_degreeU = degreeU;
    m_degreeV = degreeV;
}

void CSurfaceNurbs::SetKnotsU(int count, const double* values)
{
    Touch();
    DropGeometryCaches();
    if (count < 0 || values == nullptr)
        count = 0;
    m_knotsU.assign(values, values + count);
    m_knotCountU = count;
}

void CSurfaceNurbs::SetKnotsV(int count, const double* values)
{
    Touch();
    DropGeometryCaches();
    if (count < 0 || values == nullptr)
        count = 0;
    m_knotsV.assign(values, values + count);
    m_knotCountV = count;
}

void CSurfaceNurbs::SetKnots(int countU, int countV, const double* knotsU, const double* knotsV)
{
    Touch();
    SetKnotsU(countU, knotsU);
    SetKnotsV(countV, knotsV);
}

// values holds x, y, z and weight for each pole, row by row with v running fastest. The
// coordinates are not multiplied by the weight; Evaluate does that. Whether the grid suits the
// knots and degrees is not checked here.
void CSurfaceNurbs::SetPoles(int nu, int nv, const double* values)
{
    Touch();
    DropGeometryCaches();
    if (nu < 0 || nv < 0 || values == nullptr)
        nu = nv = 0;
    m_poles.assign(values, values + 4 * static_cast<size_t>(nu) * static_cast<size_t>(nv));
    m_nu = nu;
    m_nv = nv;
}

int CSurfaceNurbs::SetTrimLoops(int count, const TrimWire* loops)
{
    Touch();
    DropGeometryCaches();
    if (count < 0 || loops == nullptr)
        count = 0;
    m_loops.assign(loops, loops + count);
    return 0;
}

// Empties the definition but leaves the display cache and the mesh alone; SerializeData drops both
// before calling it.
void CSurfaceNurbs::Clear()
{
    m_degreeU = m_degreeV = 0;
    m_knotCountU = m_knotCountV = 0;
    m_nu = m_nv = 0;
    m_knotsU.clear();
    m_knotsV.clear();
    m_poles.clear();
    m_loops.clear();
}

// Needs at least order poles and poles + order knots in each direction: degree 3 with 5 poles
// needs 9 knots. Extra knots are accepted. The array sizes are checked too, so Evaluate can index
// without further tests.
bool CSurfaceNurbs::CanEvaluate() const
{
    // Widened before adding 1, since a degree read from damaged data could be the largest int.
    const long long ku = static_cast<long long>(m_degreeU) + 1;
    const long long kv = static_cast<long long>(m_degreeV) + 1;
    return m_degreeU >= 0 && m_degreeV >= 0 && ku <= CBaseBSpline::kMaxOrder &&
           kv <= CBaseBSpline::kMaxOrder && m_nu >= ku && m_nv >= kv &&
           static_cast<long long>(m_knotCountU) >= m_nu + ku &&
           static_cast<long long>(m_knotCountV) >= m_nv + kv &&
           m_knotsU.size() >= static_cast<size_t>(m_knotCountU) &&
           m_knotsV.size() >= static_cast<size_t>(m_knotCountV) &&
           m_poles.size() >= 4 * static_cast<size_t>(m_nu) * static_cast<size_t>(m_nv);
}

// Fills out[k][l] with the derivative taken k times in u and l times in v, for k + l <= d; other
// entries are left as they were. It first sums the weighted poles and the weights with their
// derivatives, then divides one by the other.
int CSurfaceNurbs::Evaluate(double u, double v, DerivativeTable& out, int d) const
{
    if (!CanEvaluate() || d < 0 || d >= kTableSize)
        return -1;
    const int pu = m_degreeU, pv = m_degreeV;
    CBaseBSpline bu(pu + 1, m_nu, m_knotsU.data());
    CBaseBSpline bv(pv + 1, m_nv, m_knotsV.data());
    if (bu.Evaluate(d, u) != 0 || bv.Evaluate(d, v) != 0)
        return -1;
    const int fu = bu.GetFirstIndex(), fv = bv.GetFirstIndex();
    // A polynomial of degree pu has no derivatives beyond the pu-th, so higher orders add nothing
    // to the sums. The quotient can still have them, which is why the second pass runs up to d.
    const int topU = std::min(d, pu), topV = std::min(d, pv);

    // A(k, l) and W(k, l); entries outside k + l <= d, k <= pu, l <= pv stay 0.
    double A[kTableSize][kTableSize][3];
    double W[kTableSize][kTableSize];
    for (int k = 0; k <= d; ++k)
        for (int l = 0; l <= d - k; ++l) {
            A[k][l][0] = A[k][l][1] = A[k][l][2] = 0.0;
            W[k][l] = 0.0;
        }
    // At any parameter just pu + 1 by pv + 1 poles have influence, starting at row fu and column
    // fv.
    for (int i = 0; i <= pu; ++i)
        for (int j = 0; j <= pv; ++j) {
            const double* pole =
                m_poles.data() + 4 * (static_cast<size_t>(fu + i) * m_nv + static_cast<size_t>(fv + j));
            const double w = pole[3];
            for (int k = 0; k <= topU; ++k) {
                const double nu = bu.GetBasis(i, k);
                for (int l = 0; l <= topV && k + l <= d; ++l) {
                    const double nw = nu * bv.GetBasis(j, l) * w;
                    A[k][l][0] += nw * pole[0];
                    A[k][l][1] += nw * pole[1];
                    A[k][l][2] += nw * pole[2];
                    W[k][l] += nw;
                }
            }
        }
    // The weight sum is the divisor at the end, so a zero or negative one is refused.
    if (W[0][0] < 1e-12)
        return -1;
    // Differentiating S * W = A and solving for the newest derivative of S gives this step. For k
    // = 1, l = 0 it is (A[1][0] - W[1][0] * S) / W[0][0]. The rising order of k and l matters:
    // every entry of out read here was written in an earlier turn.
    for (int k = 0; k <= d; ++k)
        for (int l = 0; l <= d - k; ++l) {
            double s[3] = {A[k][l][0], A[k][l][1], A[k][l][2]};
            for (int i = 1; i <= k; ++i) {
                const double f = Binomial(k, i) * W[i][0];
                for (int a = 0; a < 3; ++a)
                    s[a] -= f * out[k - i][l][a];
            }
            for (int j = 1; j <= l; ++j) {
                const double f = Binomial(l, j) * W[0][j];
                for (int a = 0; a < 3; ++a)
                    s[a] -= f * out[k][l - j][a];
            }
            for (int i = 1; i <= k; ++i)
                for (int j = 1; j <= l; ++j) {
                    const double f = Binomial(k, i) * Binomial(l, j) * W[i][j];
                    for (int a = 0; a < 3; ++a)
                        s[a] -= f * out[k - i][l - j][a];
                }
            for (int a = 0; a < 3; ++a)
                out[k][l][a] = s[a] / W[0][0];
        }
    return 0;
}

// xyz is written on success alone.
int CSurfaceNurbs::EvaluatePoint(double u, double v, double xyz[3]) const
{
    DerivativeTable table;
    if (Evaluate(u, v, table, 0) != 0)
        return -1;
    for (int a = 0; a < 3; ++a)
        xyz[a] = table[0][0][a];
    return 0;
}

int CSurfaceNurbs::EvaluateDerivatives(double u, double v, double point[3], double du[3],
                                       double dv[3]) const
{
    DerivativeTable table;
    if (Evaluate(u, v, table, 1) != 0)
        return -1;
    for (int a = 0; a < 3; ++a) {
        point[a] = table[0][0][a];
        du[a] = table[1][0][a];
        dv[a] = table[0][1][a];
    }
    return 0;
}

// The box is u min, u max, v min, v max. With trim points it encloses them, so sampling is spent
// on the part that is kept; loops without a single point fall back to the knot range.
int CSurfaceNurbs::GetParameterBox(double box[4]) const
{
    bool found = false;
    for (const TrimWire& loop : m_loops)
        for (const TrimPolyline& piece : loop.pieces)
            for (int i = 0; i < piece.GetPointCount(); ++i) {
                const double* p = piece.GetPoint(i);
                if (!found) {
                    box[0] = box[1] = p[0];
                    box[2] = box[3] = p[1];
                    found = true;
                    continue;
                }
                box[0] = std::min(box[0], p[0]);
                box[1] = std::max(box[1], p[0]);
                box[2] = std::min(box[2], p[1]);
                box[3] = std::max(box[3], p[1]);
            }
    if (found)
        return 0;
    box[0] = m_knotCountU > 0 ? m_knotsU.front() : 0.0;
    box[1] = m_knotCountU > 0 ? m_knotsU[m_knotCountU - 1] : 0.0;
    box[2] = m_knotCountV > 0 ? m_knotsV.front() : 0.0;
    box[3] = m_knotCountV > 0 ? m_knotsV[m_knotCountV - 1] : 0.0;
    return 0;
}

// Takes the box of the poles, weights ignored. With positive weights the surface stays inside the
// hull of its poles, so the box encloses it but may be larger, and trimming does not shrink it.
int CSurfaceNurbs::ComputeExtents()
{
    const size_t count = static_cast<size_t>(m_nu) * static_cast<size_t>(m_nv);
    if (count == 0 || m_poles.size() < 4 * count) {
        std::fill(m_extents, m_extents + 6, 0.0);
        return 0;
    }
    for (int a = 0; a < 3; ++a)
        m_extents[2 * a] = m_extents[2 * a + 1] = m_poles[a];
    for (size_t i = 1; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            const double c = m_poles[4 * i + a];
            m_extents[2 * a] = std::min(m_extents[2 * a], c);
            m_extents[2 * a + 1] = std::max(m_extents[2 * a + 1], c);
        }
    return 0;
}

int CSurfaceNurbs::GetDataSize() const
{
    // Counts what SerializeData writes: 28 bytes are the six leading integers and the loop count.
    // With 4 knots each way, 2 x 2 poles and no loops the size is 28 + 8 * (4 + 4 + 16) = 220.
    long long size = 28 + 8LL * (static_cast<long long>(m_knotCountU) + m_knotCountV +
                                 4LL * m_nu * m_nv);
    // Each loop is preceded by its 4-byte piece count.
    size += 4LL * static_cast<long long>(m_loops.size());
    for (const TrimWire& loop : m_loops)
        for (const TrimPolyline& piece : loop.pieces)
            size += piece.GetStoredSize();
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

// Without loops it samples the four borders and the two middle curves. With loops it samples their
// outlines and the middle curves cut to the kept area. A single point that cannot be evaluated
// discards the whole cache, so callers must test for null afterwards.
void CSurfaceNurbs::BuildDisplayCache()
{
    DropDisplayCache();
    constexpr int N = kSamples;
    double box[4];
    GetParameterBox(box);
    // N points have N - 1 gaps, so the samples include both ends of the box.
    const double du = (box[1] - box[0]) / (N - 1);
    const double dv = (box[3] - box[2]) / (N - 1);
    auto cache = std::make_unique<CCacheAffichage>();
    bool failed = false;
    // After the first failure no more points are computed; the lambdas run on and the result is
    // thrown away at the end.
    auto evaluate = [&](double u, double v, double* xyz) {
        if (!failed && EvaluatePoint(u, v, xyz) != 0)
            failed = true;
    };
    // A curve of N points along v at a fixed u (alongV) or along u at a fixed v.
    auto fullCurve = [&](CacheGroup& group, bool alongV, double fixed) {
        CachePolyline& line = group.AddPolyline(1, N);
        double s = alongV ? box[2] : box[0];
        const double step = alongV ? dv : du;
        for (int i = 0; i < N; ++i) {
            if (alongV)
                evaluate(fixed, s, line.GetPoint(i));
            else
                evaluate(s, fixed, line.GetPoint(i));
            s += step;
        }
    };
    // Iso-curve at parameter `at` of direction c (0: u = at, running along v;
    // 1: v = at, running along u), cut by the trim loops.
    auto trimmedIso = [&](CacheGroup& group, int c, double at) {
        const int o = 1 - c;  // the running coordinate
        const double step = (c == 0) ? dv : du;
        std::vector<double> crossings;
        for (const TrimWire& loop : m_loops)
            for (const TrimPolyline& piece : loop.pieces)
                for (int i = 1; i < piece.GetPointCount(); ++i) {
                    const double* a = piece.GetPoint(i - 1);
                    const double* b = piece.GetPoint(i);
                    // One side of the test is strict and the other is not, so a vertex lying
                    // exactly on the line is counted once when the loop passes through it. It also
                    // means b[c] and a[c] differ, so the division is defined. From (1, 0) to (3,
                    // 4) with c = 0 and at = 2, the crossing is at v = 2.
                    if ((a[c] > at && b[c] <= at) || (b[c] > at && a[c] <= at))
                        crossings.push_back(a[o] + (at - a[c]) * (b[o] - a[o]) / (b[c] - a[c]));
                }
        std::sort(crossings.begin(), crossings.end());
        // Sorted crossings alternate between entering and leaving the kept area. Crossings at 1,
        // 3, 5 and 8 draw 1 to 3 and 5 to 8, leaving the hole between them open. A last one
        // without a partner is ignored.
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const double first = crossings[i], second = crossings[i + 1];
            const int n = SampleCount(second - first, step);
            // The spacing is stretched so that the last point falls on the second crossing. A span
            // of 1 at a step of 0.3 gives 4 points, 1/3 apart.
            const double h = n > 1 ? (second - first) / (n - 1) : 0.0;
            CachePolyline& line = group.AddPolyline(1, n);
            for (int k = 0; k < n; ++k) {
                const double s = first + k * h;
                if (c == 0)
                    evaluate(at, s, line.GetPoint(k));
                else
                    evaluate(s, at, line.GetPoint(k));
            }
        }
    };

    const double uMid = box[0] + (box[1] - box[0]) / 2;
    const double vMid = box[2] + (box[3] - box[2]) / 2;
    if (m_loops.empty()) {
        fullCurve(cache->AddGroup(), true, box[0]);
        fullCurve(cache->AddGroup(), true, box[1]);
        fullCurve(cache->AddGroup(), false, box[2]);
        fullCurve(cache->AddGroup(), false, box[3]);
        fullCurve(cache->AddGroup(), true, uMid);
        fullCurve(cache->AddGroup(), false, vMid);
    } else {
        for (const TrimWire& loop : m_loops) {
            CacheGroup& group = cache->AddGroup();
            for (const TrimPolyline& piece : loop.pieces) {
                const int count = piece.GetPointCount();
                std::vector<double> params;  // u, v of every point of the polyline
                for (int i = 1; i < count; ++i) {
                    const double* a = piece.GetPoint(i - 1);
                    const double* b = piece.GetPoint(i);
                    const double Du = b[0] - a[0], Dv = b[1] - a[1];
                    // A straight segment in (u, v) is usually curved on the surface, so it is
                    // subdivided by whichever direction needs more points.
                    const int n = std::max(SampleCount(Du, du), SampleCount(Dv, dv));
                    // Stops short of b, which the next segment adds as its own start. The end of
                    // the last segment is added after the loop.
                    for (int k = 0; k < n; ++k) {
                        params.push_back(a[0] + Du * k / n);
                        params.push_back(a[1] + Dv * k / n);
                    }
                }
                if (count > 0) {
                    params.push_back(piece.GetPoint(count - 1)[0]);
                    params.push_back(piece.GetPoint(count - 1)[1]);
                }
                CachePolyline& line = group.AddPolyline(1, static_cast<int>(params.size() / 2));
                for (int k = 0; k < line.GetPointCount(); ++k)
                    evaluate(params[2 * k], params[2 * k + 1], line.GetPoint(k));
            }
        }
        trimmedIso(cache->AddGroup(), 0, uMid);
        trimmedIso(cache->AddGroup(), 1, vMid);
    }
    // Leaves the surface without a cache, so the next draw tries again.
    if (failed)
        return;
    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

void CSurfaceNurbs::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_degreeU);
        ar.WriteInt32(m_degreeV);
        ar.WriteInt32(m_knotCountU);
        ar.WriteInt32(m_knotCountV);
        ar.WriteInt32(m_nu);
        ar.WriteInt32(m_nv);
        for (int i = 0; i < m_knotCountU; ++i)
            ar.WriteDouble(m_knotsU[i]);
        for (int i = 0; i < m_knotCountV; ++i)
            ar.WriteDouble(m_knotsV[i]);
        // A grid with one zero dimension has no poles to write, and loading expects none.
        if (m_nu != 0 && m_nv != 0)
            for (double v : m_poles)
                ar.WriteDouble(v);
        ar.WriteInt32(static_cast<std::int32_t>(m_loops.size()));
        for (const TrimWire& loop : m_loops) {
            ar.WriteInt32(loop.GetPieceCount());
            for (const TrimPolyline& piece : loop.pieces)
                WriteTrimPolyline(ar, piece);
        }
        return;
    }

    DropDisplayCache();
    m_mesh.reset();
    Clear();
    // Every refusal after this point leaves an empty surface and a failed archive, never a partly
    // read one.
    auto refuse = [&] {
        Clear();
        ar.SetFailed();
    };
    const std::int32_t degreeU = ar.ReadInt32();
    const std::int32_t degreeV = ar.ReadInt32();
    const std::int32_t knotCountU = ar.ReadInt32();
    const std::int32_t knotCountV = ar.ReadInt32();
    const std::int32_t nu = ar.ReadInt32();
    const std::int32_t nv = ar.ReadInt32();
    if (ar.Failed() || knotCountU < 0 || knotCountV < 0 || nu < 0 || nv < 0)
        return refuse();
    // 32 bytes a pole: refuse a grid the bytes cannot hold before multiplying the counts,
    // so a hostile pair of counts cannot overflow the product.
    if (nu != 0 && nv > static_cast<long long>(ar.Remaining() / 32) / nu)
        return refuse();
    const long long poleDoubles = (nu != 0 && nv != 0) ? 4LL * nu * nv : 0;
    // Knots and poles must fit, with the loop count after them.
    if (!CountFitsRemaining(ar, static_cast<long long>(knotCountU) + knotCountV + poleDoubles, 8) ||
        ar.Remaining() - 8 * (static_cast<size_t>(knotCountU) + knotCountV + poleDoubles) < 4)
        return refuse();
    // The degrees are stored as read; CanEvaluate turns down unusable ones when a point is asked
    // for.
    m_degreeU = degreeU;
    m_degreeV = degreeV;
    m_knotsU.resize(static_cast<size_t>(knotCountU));
    for (double& v : m_knotsU)
        v = ar.ReadDouble();
    m_knotsV.resize(static_cast<size_t>(knotCountV));
    for (double& v : m_knotsV)
        v = ar.ReadDouble();
    m_poles.resize(static_cast<size_t>(poleDoubles));
    for (double& v : m_poles)
        v = ar.ReadDouble();
    m_knotCountU = knotCountU;
    m_knotCountV = knotCountV;
    m_nu = nu;
    m_nv = nv;

    const std::int32_t loopCount = ar.ReadInt32();
    // Each loop takes at least the 4 bytes of its piece count, which bounds the resize by the
    // bytes left. The piece count below is bounded in the same way.
    if (ar.Failed() || !CountFitsRemaining(ar, loopCount, 4))
        return refuse();
    m_loops.resize(static_cast<size_t>(loopCount));
    for (TrimWire& loop : m_loops) {
        const std::int32_t pieceCount = ar.ReadInt32();
        if (ar.Failed() || !CountFitsRemaining(ar, pieceCount, 4))
            return refuse();
        loop.pieces.resize(static_cast<size_t>(pieceCount));
        for (TrimPolyline& piece : loop.pieces)
            if (!ReadTrimPolyline(ar, piece))
                return refuse();
    }
}

void CSurfaceNurbs::DrawWireframeGL()
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    // Still null after the build when some point could not be evaluated; nothing is drawn then.
    if (cache == nullptr)
        return;
    for (int g = 0; g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& line : cache->GetGroup(g).polylines) {
            glBegin(GL_LINE_STRIP);
            for (int i = 0; i < line.GetPointCount(); ++i)
                glVertex3dv(line.GetPoint(i));
            glEnd();
        }
}

void CSurfaceNurbs::DrawShapeGL(int shaded)
{
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    if (shaded != 0) {
        // The mesh has its own test because it is built separately from the display cache: a
        // wireframe draw never pays for it.
        if (m_mesh == nullptr)
            BuildShadingMesh();
        if (m_mesh != nullptr) {
            // The normals are the surface's own derivatives' cross products,
            // whose length is the patch's scale: GL must normalise them or
            // the lighting saturates.
            glPushAttrib(GL_ENABLE_BIT);
            glEnable(GL_NORMALIZE);
            glBegin(GL_TRIANGLES);
            for (const ShadingTriangle& tri : m_mesh->triangles)
                for (int k = 0; k < 3; ++k) {
                    glNormal3dv(tri.normals[k]);
                    glVertex3dv(tri.vertices[k]);
                }
            glEnd();
            glPopAttrib();
        } else {
            // A face OpenCASCADE refused still shows its outline.
            glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT);
            glDisable(GL_LIGHTING);
            DrawWireframeGL();
            glPopAttrib();
        }
    } else {
        DrawWireframeGL();
    }
    glLineWidth(1.0f);
}

void CSurfaceNurbs::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr)
        return;
    // Draws the same cached curves as the GL wireframe, with this surface's thickness and line
    // type.
    for (int g = 0; g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& line : cache->GetGroup(g).polylines)
            DrawNurbsPolylineGDI(dc, t, line, m_thickness, m_lineType);
}

int CSurfaceNurbs::Transform(const double m[16])
{
    Touch();
    // Steps over the weights: an affine map applied to the poles alone moves the rational surface
    // exactly. The trim loops are in parameter space and stay valid as they are.
    for (size_t i = 0; i + 3 < m_poles.size(); i += 4)
        ApplyMatrix(m, m_poles.data() + i);
    DropDisplayCache();
    // The triangles are moved instead of being rebuilt. If there is no mesh yet, the next shaded
    // draw makes one from the moved poles.
    if (m_mesh != nullptr)
        for (ShadingTriangle& tri : m_mesh->triangles)
            for (int k = 0; k < 3; ++k) {
                ApplyMatrix(m, tri.vertices[k]);
                ApplyLinear(m, tri.normals[k]);
            }
    return 0;
}
