/*
 * Draws a radius as a leader from the centre, an arrowhead whose tip touches the circle and a
 * horizontal label. BuildDisplayCache decides whether the text lies outside or inside the circle
 * (side is 1 or -1), finds the leader's direction u and, for an arc, turns u to the nearer end
 * when it misses the arc. The label is placed from the leader's end E, so it can sit away from the
 * stored text position. Transform adjusts the radius and angles itself, because they cannot be
 * derived again from the points.
 */
#include "editor/entities/CoteRayon.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.28318530717958;
constexpr double kPi = 3.14159265358979;
constexpr double kDegToRad = 0.017453292519943278;
constexpr double kTol = 1e-10;

// phi brought into [a1 - 2 pi, a2] the way the arc test wants it: down
// while above a2, then up while below a1. Counted steps, then a closed form,
// so that absurd angles cannot keep the loop going.
double WrapIntoRange(double phi, double a1, double a2)
{
    for (int i = 0; i < 64 && phi > a2; ++i)
        phi -= kTwoPi;
    if (phi > a2)
        phi -= std::ceil((phi - a2) / kTwoPi) * kTwoPi;
    for (int i = 0; i < 64 && phi < a1; ++i)
        phi += kTwoPi;
    if (phi < a1)
        phi += std::ceil((a1 - phi) / kTwoPi) * kTwoPi;
    // A result still above a2 tells the caller that the direction misses the arc: for 30 to 60
    // degrees, 200 goes down to -160 and back up to 200. An arc across angle 0 needs its end above
    // its start, as in 350 to 370.
    return phi;
}

}  // namespace

CCoteRayon::CCoteRayon() : CCote(kEntCoteRayon) {}

void CCoteRayon::SetCentre(const double c[3])
{
    for (int i = 0; i < 3; ++i)
        m_centre[i] = c[i];
}

void CCoteRayon::SetAngles(double start, double end)
{
    m_angles[0] = start;
    m_angles[1] = end;
}

void CCoteRayon::SetTextPosition(const double p[3])
{
    for (int i = 0; i < 3; ++i)
        m_textPosition[i] = p[i];
    RebuildHandle();
}

int CCoteRayon::ComputeExtents()
{
    return ComputeDimensionExtents();
}

void CCoteRayon::BuildDisplayCache()
{
    if (GetDisplayCache() != nullptr)
        return;
    const double* C = m_centre;
    double* T = m_textPosition;
    const double rho = m_radius;

    double dT = std::hypot(T[0] - C[0], T[1] - C[1]);
    SetValue(rho);
    if (!(dT > kTol)) {
        // A label on the centre goes to the middle of the radius, for good.
        T[0] = C[0] + rho / 2.0;
        T[1] = C[1];
        T[2] = C[2];
        dT = rho / 2.0;
        if (!(dT > kTol))
            return;
    }

    BuildLabelText();
    const double w = LabelWidth();

    // Leader end E, 1 mm below the label's base line at one of its ends.
    int side = 1;
    const bool sameSigns = (T[0] - C[0] >= 0.0 && T[1] - C[1] >= 0.0) ||
                           (T[0] - C[0] < 0.0 && T[1] - C[1] < 0.0);
    double E[2];
    if (dT >= rho) {
        side = 1;
        E[0] = T[0] >= C[0] ? T[0] - w / 2.0 - kGap : T[0] + w / 2.0 + kGap;
    } else {
        side = -1;
        // With equal signs the line from the centre to the label rises to the right, so putting E
        // at the label's right end leaves the label above the line. Unequal signs mirror this.
        E[0] = sameSigns ? T[0] + w / 2.0 + kGap : T[0] - w / 2.0 - kGap;
    }
    E[1] = T[1] - kGap;

    const double e = std::hypot(E[0] - C[0], E[1] - C[1]);
    double u[2] = {1.0, 0.0};
    if (e > kTol) {
        u[0] = (E[0] - C[0]) / e;
        u[1] = (E[1] - C[1]) / e;
    }

    if (m_fullCircle == 0) {
        double phi = 0.0;
        if (u[0] < -0.999)
            phi = 3.14159265358979;
        else if (u[0] > 0.999)
            phi = 0.0;
        else {
            phi = std::acos(u[0]);
            if (u[1] < 0.0)
                phi = kTwoPi - phi;
        }
        const double a1 = m_angles[0] * kDegToRad;
        const double a2 = m_angles[1] * kDegToRad;
        if (std::isfinite(a1) && std::isfinite(a2)) {
            phi = WrapIntoRange(phi, a1, a2);
            if (phi > a2) {
                // Compares the angle past a2 with the angle left to a1 one turn on. For an arc
                // from 30 to 60 degrees, phi = 200 gives 140 against 190 and takes 60; phi = 300
                // gives 240 against 90 and takes 30.
                const double a = (phi - a2 > a1 + kTwoPi - phi) ? a1 : a2;
                u[0] = std::cos(a);
                u[1] = std::sin(a);
            }
        }
    }

    const double n[2] = {-u[1], u[0]};
    const double K[2] = {C[0] + rho * u[0], C[1] + rho * u[1]};
    E[0] = C[0] + e * u[0];
    E[1] = C[1] + e * u[1];
    // Keeps room for the arrowhead between the circle and E, on the label's side.
    if (std::hypot(E[0] - K[0], E[1] - K[1]) < kArrowLength) {
        E[0] = K[0] + kArrowLength * side * u[0];
        E[1] = K[1] + kArrowLength * side * u[1];
    }

    auto cache = std::make_unique<CCacheAffichage>();
    if (side == 1) {
        const double shoulder = T[0] < C[0] ? E[0] - w - 2.0 * kGap : E[0] + w + 2.0 * kGap;
        const double xy[6] = {C[0], C[1], E[0], E[1], shoulder, E[1]};
        AddLineGroup(*cache, xy, 3);
    } else {
        const double xy[4] = {C[0], C[1], K[0], K[1]};
        AddLineGroup(*cache, xy, 2);
    }

    const double k = kArrowLength * side;
    const double N = kArrowHalfWidth;
    const double arrow[6] = {K[0] + k * u[0] + N * n[0], K[1] + k * u[1] + N * n[1],
                             K[0],                       K[1],
                             K[0] + k * u[0] - N * n[0], K[1] + k * u[1] - N * n[1]};
    AddLineGroup(*cache, arrow, 3);

    LabelFrame frame;
    const bool labelLeftOfE = (side == 1 && T[0] < C[0]) || (side == -1 && sameSigns);
    // Reverses the offsets that gave E. With centre (0, 0), radius 10, text at (30, 20) and w = 8,
    // E is (25, 19) and the origin (26, 20), which centres the label on the text position.
    frame.ox = labelLeftOfE ? E[0] - w - kGap : E[0] + kGap;
    frame.oy = E[1] + kGap;
    AppendLabelGroups(*cache, frame);

    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

void CCoteRayon::SerializeData(platform::Archive& ar, int, int)
{
    SerializeCommon(ar);
    // Both branches must handle the same fields in the same order, or a stored dimension reads
    // back shifted.
    if (ar.IsStoring()) {
        ar.WriteInt32(m_mode);
        SerializeDoubles(ar, m_centre, 3);
        ar.WriteDouble(m_radius);
        ar.WriteInt32(m_fullCircle != 0 ? 1 : 0);
        SerializeDoubles(ar, m_angles, 2);
        SerializeDoubles(ar, m_textPosition, 3);
    } else {
        m_mode = ar.ReadInt32();
        SerializeDoubles(ar, m_centre, 3);
        m_radius = ar.ReadDouble();
        m_fullCircle = ar.ReadInt32() != 0 ? 1 : 0;
        SerializeDoubles(ar, m_angles, 2);
        SerializeDoubles(ar, m_textPosition, 3);
        RebuildHandle();
    }
}

void CCoteRayon::DrawShapeGL(int)
{
    // The leader can have three points (centre, E, shoulder), hence the strip bit for group 0.
    DrawDimensionGL(1, 1u);
}

void CCoteRayon::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    DrawDimensionGDI(dc, t, 1);
}

int CCoteRayon::Transform(const double m[16])
{
    double* const points[2] = {m_centre, m_textPosition};
    TransformDimensionPoints(m, points, 2, m_textPosition);

    auto M = [m](int r, int c) { return m[4 * r + c]; };
    // The points have already moved here. A matrix that tilts the plane, shears it or scales it
    // unevenly leaves the radius and angles as they were.
    if (std::fabs(M(0, 2)) > kTol || std::fabs(M(1, 2)) > kTol || std::fabs(M(2, 0)) > kTol ||
        std::fabs(M(2, 1)) > kTol)
        return 0;
    // The plane's own part decides: a rotation with uniform scale keeps the
    // arc's sense, a reflection (a mirror in the plane, or a turn-over about
    // an axis of the plane) reverses it, whatever happens to z.
    const bool rotation = std::fabs(M(0, 0) - M(1, 1)) <= kTol && std::fabs(M(0, 1) + M(1, 0)) <= kTol;
    const bool turnOver = !rotation && std::fabs(M(0, 0) + M(1, 1)) <= kTol &&
                          std::fabs(M(0, 1) - M(1, 0)) <= kTol;
    if (!rotation && !turnOver)
        return 0;
    const double b = std::sqrt(M(0, 0) * M(0, 0) + M(0, 1) * M(0, 1));
    m_radius *= b;
    if (m_fullCircle != 0)
        return 0;
    // Negating and swapping keeps the start below the end. Mirroring x turns 30 to 60 degrees into
    // -60 to -30, and c = 180 then makes it 120 to 150.
    if (turnOver) {
        const double start = m_angles[0];
        m_angles[0] = -m_angles[1];
        m_angles[1] = -start;
    }
    if (b > 0.0) {
        double c = std::acos(std::clamp(M(0, 0) / b, -1.0, 1.0)) * 180.0 / kPi;
        if (M(1, 0) < 0.0)
            c = -c;
        m_angles[0] += c;
        m_angles[1] += c;
    }
    return 0;
}

int CCoteRayon::ApplyHandles()
{
    return ApplyHandleTo(m_textPosition);
}
