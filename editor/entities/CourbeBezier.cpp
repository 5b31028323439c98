/*
 * Stores a chain of cubic Bezier pieces as one flat xyz array and serves drawing, saving, editing
 * and sampling from it. The handles are a second copy of the points: setting, loading and
 * transforming rebuild them from the array, while ApplyHandles goes the other way. m_count, not
 * the array's size, says how many points are valid. Piece i reads the four points from 3i to 3i +
 * 3, so neighbouring pieces share an anchor, and the drawing and sampling loops rely on that.
 */
#include "editor/entities/CourbeBezier.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CurveTools.h"
#include "platform/base/Archive.h"
#include "platform/base/Numeric.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>
#include <GL/glu.h>


CCourbeBezier::CCourbeBezier() : CEntite(kEntCourbeBezier) {}

void CCourbeBezier::SetControlPoints(int count, const double* xyz)
{
    if (count < 0 || xyz == nullptr)
        count = 0;
    // The array only grows. Setting 4 points after 7 leaves room for 7 with stale values at the
    // end, so loops must stop at m_count.
    if (GetCapacity() < count)
        m_points.assign(3 * static_cast<size_t>(count), 0.0);
    m_count = count;
    for (int i = 0; i < 3 * count; ++i)
        m_points[i] = xyz[i];
    RebuildHandles();
    Touch();
}

// Handle i must stay at index i of the points. The list is made afresh with markedCount 0, so
// marks do not survive a rebuild.
void CCourbeBezier::RebuildHandles()
{
    m_handles.kind = 1;
    m_handles.markedCount = 0;
    m_handles.handles.assign(static_cast<size_t>(m_count), EntityHandle{});
    for (int i = 0; i < m_count; ++i) {
        EntityHandle& h = m_handles.handles[i];
        // Kind 0 goes to the anchors (0, 3, 6, ...) and kind 1 to the control points between them.
        h.kind = (i % 3 == 0) ? 0 : 1;
        h.x = m_points[3 * i];
        h.y = m_points[3 * i + 1];
        h.z = m_points[3 * i + 2];
    }
}

std::unique_ptr<CCourbeBezier> CCourbeBezier::ExtractPiece(double t0, double t1) const
{
    return ExtractBezierPiece(m_count, GetPoints(), t0, t1);
}

double CCourbeBezier::ReadSamplingTolerance()
{
    const std::string text =
        GetCaoAppServices().GetProfileString("Preferences\\Avances", "SamplingTolerance", "10.0");
    return platform::SettingNumber(text);
}

int CCourbeBezier::ComputeExtents()
{
    // Without points the previous extents stay as they are.
    if (m_count < 1)
        return 0;
    ExtentsOfPoints(m_points.data(), m_count, m_extents);
    return 0;
}

void CCourbeBezier::BuildDisplayCache()
{
    auto cache = std::make_unique<CCacheAffichage>();
    cache->AddGroup();
    cache->SetSize(CCacheAffichage::kHeaderSize);
    SetDisplayCache(std::move(cache));
}

void CCourbeBezier::SerializeData(platform::Archive& ar, int, int)
{
    if (ar.IsStoring()) {
        ar.WriteInt32(m_count);
        for (int i = 0; i < 3 * m_count; ++i)
            ar.WriteDouble(m_points[i]);
        return;
    }
    const std::int32_t n = ar.ReadInt32();
    // A point takes 24 bytes, so a count that the remaining data cannot hold is refused before any
    // memory is allocated for it. The curve is then left empty, with its handles matching.
    if (ar.Failed() || n < 0 || static_cast<size_t>(n) > ar.Remaining() / 24) {
        m_count = 0;
        m_points.clear();
        RebuildHandles();
        ar.SetFailed();
        return;
    }
    if (n != 0) {
        m_points.assign(3 * static_cast<size_t>(n), 0.0);
        for (double& v : m_points)
            v = ar.ReadDouble();
    }
    m_count = n;
    RebuildHandles();
}

void CCourbeBezier::DrawShapeGL(int)
{
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    GLUnurbsObj* nurbs = gluNewNurbsRenderer();
    if (nurbs != nullptr) {
        gluNurbsProperty(nurbs, GLU_SAMPLING_TOLERANCE,
                         static_cast<GLfloat>(ReadSamplingTolerance()));
        // Four zeros and four ones make a cubic B-spline span identical to one Bezier piece, so
        // the four control points can be passed on unchanged.
        GLfloat knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
        // Seven points give i = 0 and 3, two pieces; points that do not complete a piece are not
        // drawn.
        for (int i = 0; i < m_count - 3; i += 3) {
            GLfloat ctrl[12];
            for (int k = 0; k < 12; ++k)
                ctrl[k] = static_cast<GLfloat>(m_points[3 * i + k]);
            gluBeginCurve(nurbs);
            gluNurbsCurve(nurbs, 8, knots, 3, ctrl, 4, GL_MAP1_VERTEX_3);
            gluEndCurve(nurbs);
        }
        gluDeleteNurbsRenderer(nurbs);
    }
    glLineWidth(1.0f);
}

void CCourbeBezier::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    // May be one too many: 6 points give 2, and the loop's second condition then drops the
    // incomplete piece. The value also sizes the reservation.
    const int pieces = m_count / 3;
    if (m_count < 1)
        return;
    std::vector<double> pts;
    pts.reserve(3 * (static_cast<size_t>(pieces) * 40 + 1));
    pts.insert(pts.end(), m_points.begin(), m_points.begin() + 3);
    for (int p = 0; p < pieces && 3 * p + 3 < m_count; ++p) {
        const double* piece = m_points.data() + 9 * p;
        // Starts at 1 because the piece's first point is already in the list; 7 points therefore
        // give 1 + 2 x 40 = 81 vertices.
        for (int j = 1; j <= 40; ++j) {
            double q[3];
            EvalBezierPoint(4, piece, j / 40.0, q);
            pts.insert(pts.end(), q, q + 3);
        }
    }
    DrawPolylineGDI(dc, t, pts.data(), static_cast<int>(pts.size() / 3));
}

int CCourbeBezier::Transform(const double m[16])
{
    TransformPoints(m, m_points, m_count);
    RebuildHandles();
    Touch();
    return 0;
}

int CCourbeBezier::GetPointList(CListePoints& list)
{
    list.kind = 1;
    list.count = m_count;
    list.points = GetPoints();
    return m_count;
}

int CCourbeBezier::ApplyHandles()
{
    PointsFromHandles(m_handles, m_points, m_count);
    return 0;
}

int CCourbeBezier::Discretize(double tol, CDiscretisation& out, double maxStep)
{
    out.count = 0;
    out.points.clear();
    out.params.clear();
    const int pieces = (m_count >= 4) ? (m_count - 1) / 3 : 0;
    for (int i = 0; i < pieces; ++i) {
        CDiscretisation piece;
        // The sum is formed in double so that it cannot overflow an int. A failing piece empties
        // the whole result instead of leaving a partial curve.
        if (DiscretizeBezierPiece(4, m_points.data() + 9 * i, tol, piece, maxStep) < 0 ||
            static_cast<double>(out.count) + piece.count > kMaxDiscretisationPoints) {
            out.count = 0;
            out.points.clear();
            out.params.clear();
            return -1;
        }
        // Every piece after the first starts at the previous one's end.
        const int skip = (i == 0) ? 0 : 1;
        for (int k = skip; k < piece.count; ++k) {
            out.points.insert(out.points.end(), piece.points.begin() + 3 * k,
                              piece.points.begin() + 3 * k + 3);
            // Adding the piece index turns the local parameter into the curve's: 0.25 on piece 2
            // becomes 2.25.
            out.params.push_back(i + piece.params[k]);
        }
        out.count = static_cast<int>(out.params.size());
    }
    return out.count;
}

int CCourbeBezier::ToBezier(CDiscretisation& out)
{
    out.count = m_count;
    out.points.assign(m_points.begin(), m_points.begin() + 3 * static_cast<size_t>(m_count));
    out.params.resize(static_cast<size_t>(m_count));
    for (int i = 0; i < m_count; ++i)
        out.params[i] = i / 3.0;
    return m_count;
}
