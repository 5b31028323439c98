/*
 * Measures two anchors, horizontally, vertically or straight, and lays out the dimension that
 * shows the result. BuildDisplayCache works from the stored points and does nothing while a cache
 * exists: it stores the value, lets the base build the label from it, then adds the line groups in
 * a fixed order that both draw methods count on. Moving, loading and dragging change the points
 * through helpers of CCote, and the next build derives the rest.
 */
#include "editor/entities/Cote2Points.h"

#include "platform/base/Archive.h"

#include <cmath>

CCote2Points::CCote2Points() : CCote(kEntCote2Points) {}

// A caller changing a dimension already drawn must drop the cache itself, since BuildDisplayCache
// returns at once while one exists.
void CCote2Points::SetPoints(const double a[3], const double b[3])
{
    for (int i = 0; i < 3; ++i) {
        m_points[i] = a[i];
        m_points[3 + i] = b[i];
    }
}

void CCote2Points::SetTextPosition(const double p[3])
{
    for (int i = 0; i < 3; ++i)
        m_textPosition[i] = p[i];
    RebuildHandle();
}

int CCote2Points::ComputeExtents()
{
    return ComputeDimensionExtents();
}

void CCote2Points::BuildDisplayCache()
{
    if (GetDisplayCache() != nullptr)
        return;
    const double* A = m_points;
    const double* B = m_points + 3;
    const double* T = m_textPosition;

    double D[2] = {B[0] - A[0], B[1] - A[1]};
    if (m_orientation == 0)
        D[1] = 0.0;
    else if (m_orientation == 1)
        D[0] = 0.0;
    const double r = std::sqrt(D[0] * D[0] + D[1] * D[1]);
    SetValue(r);
    // The negated test also stops a NaN distance, before r serves as a divisor below.
    if (!(r > 1e-10))
        return;

    // Measure from the anchor whose direction points to +x (or +y when
    // vertical), so the order of the clicks does not matter.
    const double* P = A;
    const double* Q = B;
    if (D[0] < 0.0 || (D[0] == 0.0 && D[1] < 0.0)) {
        P = B;
        Q = A;
        D[0] = -D[0];
        D[1] = -D[1];
    }
    const double d[2] = {D[0] / r, D[1] / r};
    // d points towards +x or straight up, so n never points downwards and the label stays upright.
    const double n[2] = {-d[1], d[0]};

    const double tp[2] = {T[0] - P[0], T[1] - P[1]};
    const double tq[2] = {T[0] - Q[0], T[1] - Q[1]};
    const double a = tp[0] * d[0] + tp[1] * d[1];
    const double h = tp[0] * n[0] + tp[1] * n[1];
    const double l = h - kGap;
    // l and m are the offsets of one dimension line from P and from Q, and differ when the anchors
    // are not level. For A (0, 0), B (30, 10), orientation 0 and text at (15, 20), l = 19 and m =
    // 9.
    const double m = tq[0] * n[0] + tq[1] * n[1] - kGap;

    BuildLabelText();
    const double w = LabelWidth();

    double s = a - w / 2.0;
    double e = a + w / 2.0;
    double ls = 0.0;
    double le = r;
    // A label that does not fit between the arrowheads is pushed past the nearer anchor, with the
    // line stretched under it. With r = 30, w = 8 and a = 2, s = -2 is below 3 and e = 6 above -3,
    // so the label spans -11 to -3 and ls = -12.
    if (a < r / 2.0) {
        if (s < kArrowLength) {
            if (e > -kArrowLength) {
                s = -kArrowLength - w;
                e = -kArrowLength;
            }
            ls = s - kGap;
        }
    } else if (r - kArrowLength < e) {
        if (r + kArrowLength > s) {
            s = r + kArrowLength;
            e = r + kArrowLength + w;
        }
        le = e + kGap;
    }

    // P + u d + v n
    auto at = [&](double u, double v, double* out) {
        out[0] = P[0] + u * d[0] + v * n[0];
        out[1] = P[1] + u * d[1] + v * n[1];
    };
    auto cache = std::make_unique<CCacheAffichage>();
    double xy[6];

    const double F = l > 0.0 ? 1.0 : -1.0;
    at(0.0, F, xy);
    at(0.0, l + F, xy + 2);
    AddLineGroup(*cache, xy, 2);

    const double G = m > 0.0 ? 1.0 : -1.0;
    xy[0] = Q[0] + G * n[0];
    xy[1] = Q[1] + G * n[1];
    xy[2] = Q[0] + (m + G) * n[0];
    xy[3] = Q[1] + (m + G) * n[1];
    AddLineGroup(*cache, xy, 2);

    at(ls, l, xy);
    at(le, l, xy + 2);
    AddLineGroup(*cache, xy, 2);

    const double L = (0.0 < s && s < r) ? kArrowLength : -kArrowLength;
    const double N = kArrowHalfWidth;
    at(L, l + N, xy);
    at(0.0, l, xy + 2);
    at(L, l - N, xy + 4);
    AddLineGroup(*cache, xy, 3);

    at(r - L, l + N, xy);
    at(r, l, xy + 2);
    at(r - L, l - N, xy + 4);
    AddLineGroup(*cache, xy, 3);

    LabelFrame frame;
    at(s, h, xy);
    frame.ox = xy[0];
    frame.oy = xy[1];
    frame.axx = d[0];
    frame.axy = d[1];
    frame.ayx = n[0];
    frame.ayy = n[1];
    AppendLabelGroups(*cache, frame);

    cache->UpdateSize();
    SetDisplayCache(std::move(cache));
}

void CCote2Points::SerializeData(platform::Archive& ar, int, int)
{
    SerializeCommon(ar);
    if (ar.IsStoring())
        ar.WriteInt32(m_orientation);
    else
        m_orientation = ar.ReadInt32();
    SerializeDoubles(ar, m_points, 6);
    SerializeDoubles(ar, m_textPosition, 3);
    if (ar.IsLoading())
        RebuildHandle();
}

void CCote2Points::DrawShapeGL(int)
{
    // Groups 0 to 2 are plain two-point lines, so no strip bit is set.
    DrawDimensionGL(3, 0u);
}

void CCote2Points::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    DrawDimensionGDI(dc, t, 3);
}

int CCote2Points::Transform(const double m[16])
{
    double* const points[3] = {m_points, m_points + 3, m_textPosition};
    TransformDimensionPoints(m, points, 3, m_textPosition);
    return 0;
}

int CCote2Points::ApplyHandles()
{
    return ApplyHandleTo(m_textPosition);
}
