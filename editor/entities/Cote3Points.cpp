/*
 * Turns a vertex and two ends into an angle in degrees, shown by an arc with arrowheads, extension
 * lines and a label along the tangent. BuildDisplayCache counts angles counter-clockwise from the
 * first ray, takes the radius R from the text position and derives the arc radius rho from R and
 * the label's size. The value must therefore be set before the label is built, and the label
 * measured before the arc is placed. The draw methods find the arc by its place among the groups.
 */
#include "editor/entities/Cote3Points.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.28318530717958;
constexpr double kPi = 3.14159265358979;
constexpr double kRadToDeg = 57.29577951308238;
constexpr double kTol = 1e-10;

// v turned counter-clockwise by a.
void Rotate(const double v[2], double a, double out[2])
{
    const double c = std::cos(a);
    const double s = std::sin(a);
    out[0] = v[0] * c - v[1] * s;
    out[1] = v[0] * s + v[1] * c;
}

}  // namespace

CCote3Points::CCote3Points() : CCote(kEntCote3Points) {}

// The order of the ends picks the angle: swapping them turns 90 degrees into 270.
void CCote3Points::SetPoints(const double vertex[3], const double end1[3], const double end2[3])
{
    for (int i = 0; i < 3; ++i) {
        m_points[i] = vertex[i];
        m_points[3 + i] = end1[i];
        m_points[6 + i] = end2[i];
    }
}

void CCote3Points::SetTextPosition(const double p[3])
{
    for (int i = 0; i < 3; ++i)
        m_textPosition[i] = p[i];
    RebuildHandle();
}

int CCote3Points::ComputeExtents()
{
    return ComputeDimensionExtents();
}

void CCote3Points::BuildDisplayCache()
{
    if (GetDisplayCache() != nullptr)
        return;
    const double* V = m_points;
    const double* E1 = m_points + 3;
    const double* E2 = m_points + 6;
    double* T = m_textPosition;

    double u1[2] = {E1[0] - V[0], E1[1] - V[1]};
    double u2[2] = {E2[0] - V[0], E2[1] - V[1]};
    const double r1 = std::hypot(u1[0], u1[1]);
    const double r2 = std::hypot(u2[0], u2[1]);
    if (!(r1 >= kTol) || !(r2 >= kTol))
        return;
    u1[0] /= r1;
    u1[1] /= r1;
    u2[0] /= r2;
    u2[1] /= r2;
    // The clamp keeps rounding from handing acos a value just above 1, which would give NaN. acos
    // stops at 180 degrees, so the sign of the cross product finds the rest: rays along +x and -y
    // give 90 with a cross product of -1, hence 270.
    double A = std::acos(std::clamp(u1[0] * u2[0] + u1[1] * u2[1], -1.0, 1.0));
    if (u1[0] * u2[1] - u1[1] * u2[0] < 0.0)
        A = kTwoPi - A;
    if (!(A >= kTol))
        return;

    SetValue(A * kRadToDeg);
    BuildLabelText();
    const double w = LabelWidth();
    const double h = LabelHeight();

    double t[2] = {T[0] - V[0], T[1] - V[1]};
    double R = std::hypot(t[0], t[1]);
    if (R < h || !(R > kTol)) {
        // Too close to the vertex for the label: lift it to its own height.
        T[0] = V[0];
        T[1] = V[1] + h;
        T[2] = 0.0;
        R = h;
        t[0] = 0.0;
        t[1] = 1.0;
    } else {
        t[0] /= R;
        t[1] /= R;
    }
    const bool above = t[1] >= 0.0;

    // Above the vertex the arc runs 1 mm under the label's base line. Below it the label's top
    // faces the vertex, so the arc must clear the two outer corners of the base line: R = 20 and w
    // = 8 give sqrt(416) + 1, about 21.4.
    const double rho = above ? R - kGap : std::sqrt(R * R + w * w / 4.0) + kGap;
    const double tolerance = CCacheAffichage::kDefaultTolerance;
    // The arc step needs a radius above half the chord tolerance; below it
    // (a label lower than about 1 mm held at the vertex) nothing is drawn.
    if (!(rho > tolerance / 2.0) || !std::isfinite(rho))
        return;

    double theta = std::acos(std::clamp(u1[0] * t[0] + u1[1] * t[1], -1.0, 1.0));
    if (u1[0] * t[1] - u1[1] * t[0] < 0.0)
        theta = kTwoPi - theta;
    // The middle of the outer side lies at A / 2 + 180 degrees. A text beyond it is nearer the
    // first ray and gets a negative angle: with A = 90, 300 becomes -60 while 200 stays.
    if (A / 2.0 + kPi < theta)
        theta -= kTwoPi;

    const double a3 = std::atan(kArrowLength / rho);
    const double a1 = std::atan(kGap / rho);
    // The label's angle is taken at its edge nearest the vertex, where it looks widest: the base
    // line at R above, the top at R - h below.
    const double phi = above ? 2.0 * std::atan(w / (2.0 * R)) : 2.0 * std::atan(w / (2.0 * (R - h)));

    double s = theta - phi / 2.0;
    double e = theta + phi / 2.0;
    double ls = 0.0;
    double le = A;
    // A label too wide for the angle goes outside the nearer ray and the arc is extended to follow
    // it. With A = 20, a3 = 9, phi = 22.6 and theta = 10 degrees, s becomes 29 and e 51.6.
    if (A / 2.0 > theta) {
        if (s < a3) {
            if (-a3 < e) {
                s = -a3 - phi;
                e = -a3;
            }
            ls = s - a1;
        }
    } else if (A - a3 < e) {
        if (A + a3 > s) {
            s = A + a3;
            e = A + a3 + phi;
        }
        le = e + a1;
    }

    auto cache = std::make_unique<CCacheAffichage>();
    double xy[6];

    const double F1 = rho > r1 ? 1.0 : -1.0;
    xy[0] = E1[0] + F1 * u1[0];
    xy[1] = E1[1] + F1 * u1[1];
    xy[2] = V[0] + (rho + F1) * u1[0];
    xy[3] = V[1] + (rho + F1) * u1[1];
    AddLineGroup(*cache, xy, 2);

    const double F2 = rho > r2 ? 1.0 : -1.0;
    xy[0] = E2[0] + F2 * u2[0];
    xy[1] = E2[1] + F2 * u2[1];
    xy[2] = V[0] + (rho + F2) * u2[0];
    xy[3] = V[1] + (rho + F2) * u2[1];
    AddLineGroup(*cache, xy, 2);

    {
        // With this step a chord strays from the arc by the tolerance. Rounding the count up and
        // dividing the span again puts the last point on le. The count is bounded while still a
        // double, because converting an infinite or huge one to int is undefined.
        double delta = 2.0 * std::acos(1.0 - cache->GetTolerance() / rho);
        const double span = le - ls;
        const double steps = std::floor(span / delta) + 1.0;
        const int k = (steps >= 1.0 && steps <= kMaxArcSegments) ? static_cast<int>(steps)
                                                                   : (steps >= 1.0 ? kMaxArcSegments : 1);
        delta = span / k;
        CachePolyline& arc = cache->AddGroup().AddPolyline(1, k + 1);
        double a = ls;
        for (int i = 0; i <= k; ++i, a += delta) {
            double r[2];
            Rotate(u1, a, r);
            arc.GetPoint(i)[0] = V[0] + rho * r[0];
            arc.GetPoint(i)[1] = V[1] + rho * r[1];
            arc.GetPoint(i)[2] = 0.0;
        }
    }

    const double L = (0.0 < s && s < A) ? kArrowLength : -kArrowLength;
    const double N = kArrowHalfWidth;
    // p1 and p2 both point into the angle, so a positive L opens the barbs inside it and a
    // negative L outside.
    const double p1[2] = {-u1[1], u1[0]};
    const double arrow1[6] = {V[0] + (rho - N) * u1[0] + L * p1[0], V[1] + (rho - N) * u1[1] + L * p1[1],
                              V[0] + rho * u1[0],                   V[1] + rho * u1[1],
                              V[0] + (rho + N) * u1[0] + L * p1[0], V[1] + (rho + N) * u1[1] + L * p1[1]};
    AddLineGroup(*cache, arrow1, 3);
    const double p2[2] = {u2[1], -u2[0]};
    const double arrow2[6] = {V[0] + (rho - N) * u2[0] + L * p2[0], V[1] + (rho - N) * u2[1] + L * p2[1],
                              V[0] + rho * u2[0],                   V[1] + rho * u2[1],
                              V[0] + (rho + N) * u2[0] + L * p2[0], V[1] + (rho + N) * u2[1] + L * p2[1]};
    AddLineGroup(*cache, arrow2, 3);

    // The label's base line is the tangent to the circle of radius R at M,
    // centred on M, and never reads upside down.
    const double mu = (s + e) / 2.0;
    double r[2];
    Rotate(u1, mu, r);
    const double M[2] = {V[0] + R * r[0], V[1] + R * r[1]};
    const double up[2] = {above ? r[0] : -r[0], above ? r[1] : -r[1]};
    const double reading[2] = {up[1], -up[0]};
    LabelFrame frame;
    frame.ox = M[0] - (w / 2.0) * reading[0];
    frame.oy = M[1] - (w / 2.0) * reading[1];
    frame.axx = reading[0];
    frame.axy = reading[1];
    frame.ayx = up[0];
    frame.ayy = up[1];
    AppendLabelGroups(*cache, frame);

    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

void CCote3Points::SerializeData(platform::Archive& ar, int, int)
{
    SerializeCommon(ar);
    if (ar.IsStoring())
        ar.WriteInt32(m_mode);
    else
        m_mode = ar.ReadInt32();
    SerializeDoubles(ar, m_points, 9);
    SerializeDoubles(ar, m_textPosition, 3);
    if (ar.IsLoading())
        RebuildHandle();
}

void CCote3Points::DrawShapeGL(int)
{
    // Bit 2 marks the arc, which can have many points; as GL_LINES it would show its first segment
    // alone.
    DrawDimensionGL(3, 1u << 2);
}

void CCote3Points::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    DrawDimensionGDI(dc, t, 3);
}

int CCote3Points::Transform(const double m[16])
{
    double* const points[4] = {m_points, m_points + 3, m_points + 6, m_textPosition};
    TransformDimensionPoints(m, points, 4, m_textPosition);
    return 0;
}

int CCote3Points::ApplyHandles()
{
    return ApplyHandleTo(m_textPosition);
}
