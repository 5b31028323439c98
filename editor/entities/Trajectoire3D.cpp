/*
 * Holds the result of one machining, saves and loads it, and draws it. Callers hand in pass lists
 * and index lists, which are copied, so the entity keeps no pointer into their data. One field
 * walk serves both saving and loading of the record, while the lists have paired writers and
 * readers whose layout GetDataSize has to match byte for byte. A load that fails part-way ends
 * with every list empty and the archive marked failed. Both drawing routines work from the pass
 * points, the colour of each list and a half-width derived from the record's finishing tool and
 * depth; the extents come from the points alone.
 */
#include "editor/entities/Trajectoire3D.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Palette.h"
#include "editor/geometry/ContourNesting.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The shared field mover, plus the toolpath chunk's own shortened forms of the record's fields.
class ChunkMover : public platform::ArchiveMover {
public:
    using platform::ArchiveMover::ArchiveMover;
    // The first 50 bytes of a text field.
    void Text50(char* text) { Bytes(text, 50); }
    void Cutting(CuttingDataValues& c) { ExchangeCuttingValues(*this, c); }
    // Both tools of the record go through here, so a change to these four doubles moves the layout
    // of the roughing and the finishing block alike.
    void ToolDimensions(ToolStoreEntry& t)
    {
        Double(t.diameter);
        Double(t.angleOrCorner);
        Double(t.cuttingLength);
        Double(t.usefulLength);
    }
};

// The record as the toolpath chunk holds it, from chunk offset 12 to 574
// (or 518 without the version-5 block).
void MoveRecordFields(ChunkMover& m, MachiningRecord& r, bool withVersion5Block)
{
    // The order of these calls is the file layout, for storing and for loading. A field added,
    // dropped or moved shifts everything after it, so files already saved would be misread.
    m.Int(r.kind);
    m.Text50(r.materialName);
    // The block starts at offset 12 + 4 + 50 = 66 and holds eight 4-byte integers and three
    // doubles, 32 + 24 = 56 bytes, hence 574 - 56 = 518 without it. When it is skipped the fields
    // here are not touched at all.
    if (withVersion5Block) {
        m.Int(r.reserved104);
        m.Int(r.roughingClimb);
        m.Int(r.autoClose);
        m.Int(r.roughAndFinish);
        m.Int(r.singlePassFinish);
        m.Int(r.climbDirection);
        m.Int(r.autoWeld);
        m.Double(r.weldDistance);
        m.Double(r.reserved96);
        m.Double(r.depth);
        m.Int(r.reserved92);
    }
    m.Int(r.roughingManual);
    m.Int(r.roughingTool.slot);
    m.Int(r.roughingTool.shape);
    m.Int(r.roughingTool.toolKind);
    m.ToolDimensions(r.roughingTool);
    m.UInt(r.roughingTool.colour);
    m.Text50(r.roughingTool.name);
    m.Double(r.roughingTolerance);
    m.Int(r.roughingContourFinish);
    m.Double(r.roughingSweepAngle);
    m.Int(r.roughingSweepDirection);
    m.Int(r.roughingMethod);
    m.Double(r.roughingStepOver);
    m.Double(r.roughingStock);
    m.Cutting(r.roughingCutting);
    m.Double(r.roughingTime);
    // The finishing half resembles the roughing half but is not the same sequence: the quality
    // comes first, the recut fields sit between method and stock, and there is no sweep direction.
    // The two cannot share one helper without changing the layout.
    m.Int(r.finishingQuality);
    m.Int(r.finishingManual);
    m.Int(r.finishingTool.slot);
    m.Int(r.finishingTool.shape);
    m.Int(r.finishingTool.toolKind);
    m.ToolDimensions(r.finishingTool);
    m.UInt(r.finishingTool.colour);
    m.Text50(r.finishingTool.name);
    m.Double(r.finishingTolerance);
    m.Double(r.finishingSweepAngle);
    m.Int(r.finishingMethod);
    m.Int(r.crossRecut);
    m.Double(r.recutAngle);
    m.Int(r.recutDirection);
    m.Double(r.scallopHeight);
    m.Int(r.variableStep);
    m.Double(r.finishingStock);
    m.Cutting(r.finishingCutting);
    m.Double(r.finishingTime);
    m.Int(r.complementaryShown);
    m.Int(r.zoneActive);
    m.Int(r.zoneToolInside);
    m.Int(r.avoidRestrictionSurfaces);
}

bool Fits(const platform::Archive& ar, long long count, long long itemSize)
{
    // Dividing the remaining bytes instead of multiplying the count keeps a huge count from
    // overflowing. With 100 bytes left and 24-byte points, 100 / 24 = 4, so 4 points pass and 5
    // are refused. The sign is tested first because a negative count would turn into a huge
    // unsigned one.
    return count >= 0 &&
           static_cast<unsigned long long>(count) <= ar.Remaining() / static_cast<unsigned long long>(itemSize);
}

void WritePassList(platform::Archive& ar, const ToolpathPassList& list)
{
    // Each pass takes 16 bytes (kind 4, feed 8, point count 4) and then 24 per point. The count
    // written is the number of whole triples, yet the inner loop writes every double, so points
    // must hold a multiple of three values or the reader loses its place.
    ar.WriteInt32(list.GetPassCount());
    for (const ToolpathPass& pass : list.passes) {
        ar.WriteInt32(pass.kind);
        ar.WriteDouble(pass.feed);
        ar.WriteInt32(pass.GetPointCount());
        for (double v : pass.points)
            ar.WriteDouble(v);
    }
}

// False (archive failed) for a count the remaining bytes cannot hold or a
// negative point count.
bool ReadPassList(platform::Archive& ar, ToolpathPassList& list)
{
    list.passes.clear();
    const std::int32_t count = ar.ReadInt32();
    if (ar.Failed())
        return false;
    if (count <= 0)
        return true;
    // Checked before the resize, so a damaged count cannot ask for more passes than the file could
    // hold. 16 bytes is the least a pass takes, one without points; the points are checked pass by
    // pass below.
    if (!Fits(ar, count, 16))  // kind, feed and point count of each pass
        return false;
    list.passes.resize(static_cast<size_t>(count));
    for (ToolpathPass& pass : list.passes) {
        pass.kind = ar.ReadInt32();
        pass.feed = ar.ReadDouble();
        const std::int32_t points = ar.ReadInt32();
        // A false return here leaves the list partly filled; SerializeData empties it. A point
        // count of 0 is accepted and gives a pass without points.
        if (ar.Failed() || !Fits(ar, points, 24))
            return false;
        pass.points.resize(3 * static_cast<size_t>(points));
        for (double& v : pass.points)
            v = ar.ReadDouble();
    }
    return !ar.Failed();
}

bool ReadIndexList(platform::Archive& ar, std::vector<std::int32_t>& list)
{
    list.clear();
    const std::int32_t count = ar.ReadInt32();
    if (ar.Failed())
        return false;
    // A negative count is taken as an empty list, unlike a negative point count in a pass, which
    // is refused.
    if (count <= 0)
        return true;
    if (!Fits(ar, count, 4))
        return false;
    list.resize(static_cast<size_t>(count));
    for (std::int32_t& v : list)
        v = ar.ReadInt32();
    return !ar.Failed();
}

void WriteIndexList(platform::Archive& ar, const std::vector<std::int32_t>& list)
{
    ar.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (std::int32_t v : list)
        ar.WriteInt32(v);
}

void AssignIndices(std::vector<std::int32_t>& list, int count, const std::int32_t* indices)
{
    if (count <= 0 || indices == nullptr)
        list.clear();
    else
        list.assign(indices, indices + count);
}

void AppendIndices(std::vector<std::int32_t>& list, int count, const std::int32_t* indices)
{
    if (count > 0 && indices != nullptr)
        list.insert(list.end(), indices, indices + count);
}

}  // namespace

CTrajectoire3D::CTrajectoire3D() : CEntite(kEntTrajectoire3D)
{
    // Gives every record field a starting value, which matters on loading too: fields an older
    // file lacks are left as set here.
    InitMachiningRecord(m_record, GetCaoAppServices().GetProfile());
}

int CTrajectoire3D::SetMachiningRecord(const MachiningRecord& record)
{
    return CopyMachiningRecord(m_record, record);
}

int CTrajectoire3D::SetSurfaces(int count, const std::int32_t* indices)
{
    AssignIndices(m_surfaces, count, indices);
    return 0;
}

int CTrajectoire3D::SetCurves(int count, const std::int32_t* indices)
{
    AssignIndices(m_curves, count, indices);
    return 0;
}

int CTrajectoire3D::AppendSurfaces(int count, const std::int32_t* indices)
{
    AppendIndices(m_surfaces, count, indices);
    return 0;
}

int CTrajectoire3D::AppendCurves(int count, const std::int32_t* indices)
{
    AppendIndices(m_curves, count, indices);
    return 0;
}

int CTrajectoire3D::ClearSurfaces()
{
    // clear alone keeps the vector's capacity; shrink_to_fit asks for the memory back as well.
    m_surfaces.clear();
    m_surfaces.shrink_to_fit();
    return 0;
}

int CTrajectoire3D::ClearCurves()
{
    m_curves.clear();
    m_curves.shrink_to_fit();
    return 0;
}

int CTrajectoire3D::SetPasses(int list, const ToolpathPassList& passes)
{
    // Since an empty source is ignored, this call cannot be used to empty a list. Passing the list
    // to itself changes nothing.
    if (passes.GetPassCount() >= 1 && &passes != &m_passes[list])
        m_passes[list] = passes;
    return 0;
}

int CTrajectoire3D::AppendPasses(int list, const ToolpathPassList& passes)
{
    // A copy first: the source may be this very list.
    const std::vector<ToolpathPass> added = passes.passes;
    m_passes[list].passes.insert(m_passes[list].passes.end(), added.begin(), added.end());
    return 0;
}

int CTrajectoire3D::SetPassColour(int list, int colour)
{
    m_passColours[list] = colour;
    return list;
}

void CTrajectoire3D::ClearAllLists()
{
    // The record and the pass colours are not touched, so after a failed load they keep whatever
    // had been read by then.
    for (ToolpathPassList& list : m_passes)
        list.passes.clear();
    m_surfaces.clear();
    m_curves.clear();
}

int CTrajectoire3D::ComputeExtents()
{
    // Extents are stored as minimum and maximum per axis, x in slots 0 and 1, y in 2 and 3, z in 4
    // and 5. The first point sets all six, so values from an earlier computation cannot widen the
    // result; the flag therefore drops only after the axis loop.
    bool first = true;
    for (const ToolpathPassList& list : m_passes) {
        for (const ToolpathPass& pass : list.passes) {
            for (int i = 0; i < pass.GetPointCount(); ++i) {
                const double* p = pass.GetPoint(i);
                for (int c = 0; c < 3; ++c) {
                    if (first) {
                        m_extents[2 * c] = m_extents[2 * c + 1] = p[c];
                    } else {
                        m_extents[2 * c] = std::min(m_extents[2 * c], p[c]);
                        m_extents[2 * c + 1] = std::max(m_extents[2 * c + 1], p[c]);
                    }
                }
                first = false;
            }
        }
    }
    return 0;  // without any point the extents stay as they were
}

int CTrajectoire3D::GetDataSize() const
{
    // 12 bytes are the three pass-list counts and 8 the two index-list counts. One pass of 2
    // points and 3 surfaces give 574 + 20 + 12 + 16 + 48 = 670. The sum runs in 64 bits so that it
    // can be capped at INT_MAX instead of wrapping.
    long long size = kFixedDataSize + 12 + 8;
    size += 4LL * static_cast<long long>(m_surfaces.size() + m_curves.size());
    for (const ToolpathPassList& list : m_passes)
        for (const ToolpathPass& pass : list.passes)
            size += 16 + 24LL * pass.GetPointCount();
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

void CTrajectoire3D::SerializeData(platform::Archive& ar, int major, int)
{
    ChunkMover m(ar);
    if (ar.IsStoring()) {
        for (std::int32_t& colour : m_passColours)
            m.Int(colour);
        // Storing always includes the version-5 block, whatever major version is passed in; only
        // loading looks at it.
        MoveRecordFields(m, m_record, true);
        for (const ToolpathPassList& list : m_passes)
            WritePassList(ar, list);
        WriteIndexList(ar, m_surfaces);
        WriteIndexList(ar, m_curves);
        return;
    }
    for (std::int32_t& colour : m_passColours)
        m.Int(colour);
    MoveRecordFields(m, m_record, major >= 5);
    bool ok = !ar.Failed();
    // Once ok is false the remaining readers are not called, as the archive position no longer
    // matches the layout.
    for (ToolpathPassList& list : m_passes)
        ok = ok && ReadPassList(ar, list);
    ok = ok && ReadIndexList(ar, m_surfaces);
    ok = ok && ReadIndexList(ar, m_curves);
    if (!ok) {
        ClearAllLists();
        // A count refused by Fits only returns false, so the archive has to be marked failed here
        // for the caller to notice.
        ar.SetFailed();
    }
}

namespace {

// 32 steps of pi/16 make a full turn, and the 33rd point repeats the first to close the circle.
// Both drawing routines split the mark at this index: points 0 to 32 are the circle, 33 to 36 the
// cross.
constexpr std::size_t kHoleOutlinePoints = 33;

// The drilling kinds of the machining record draw each hole with this mark.
// The mark of a plunge at p: a circle of radius r (closed, kHoleOutlinePoints
// points) then the two strokes of a cross, as x, y, z triples.
std::vector<double> HoleMark(const double* p, double r)
{
    std::vector<double> out;
    for (std::size_t k = 0; k < kHoleOutlinePoints; ++k) {
        const double a = static_cast<double>(k) * M_PI / 16.0;
        out.insert(out.end(), {p[0] + r * std::cos(a), p[1] + r * std::sin(a), p[2]});
    }
    out.insert(out.end(), {p[0] - r, p[1], p[2], p[0] + r, p[1], p[2]});
    out.insert(out.end(), {p[0], p[1] - r, p[2], p[0], p[1] + r, p[2]});
    return out;
}

}  // namespace

double CTrajectoire3D::GetDrawingHalfWidth() const
{
    // The finishing tool sets the width for all three lists, the roughing list included.
    ToolBlock tool;
    tool.shape = m_record.finishingTool.shape;
    tool.diameter = m_record.finishingTool.diameter;
    tool.angle = m_record.finishingTool.angleOrCorner;
    tool.coneHeight = m_record.finishingTool.cuttingLength;
    const double h = ToolWidthAtDepth(tool, m_record.depth) * 0.5;
    // A width of 0 (or none a damaged record could give) draws at 1 mm.
    return (h > 0.0 && std::isfinite(h)) ? h : 1.0;
}

void CTrajectoire3D::DrawPassesGL(int, std::uint8_t machinedTrace)
{
    // Converts the thickness from millimetres to pixels at 96 per inch: 0.5 mm gives 0.5 x 96 /
    // 25.4, about 1.9 pixels.
    const GLfloat lineWidth = static_cast<GLfloat>(m_thickness * 96.0 / 25.4);
    glLineWidth(lineWidth);
    const bool band = machinedTrace != 0 && !(m_record.kind >= 1 && m_record.kind <= 3);
    const double h = GetDrawingHalfWidth();
    const bool drilling = m_record.kind >= 4 && m_record.kind <= 6;
    for (int i = 0; i < kPassListCount; ++i) {
        // Locked wins over selected, and either one hides the colours that tell the three lists
        // apart.
        if (m_locked != 0)
            PaletteGlColor(kColourLocked);
        else if (m_selectionState == 1)
            PaletteGlColor(kColourSelected);
        else
            PaletteGlColor(m_passColours[i]);
        for (const ToolpathPass& pass : m_passes[i].passes) {
            const int n = pass.GetPointCount();
            if (n == 0)
                continue;
            // A single point has no segment to draw, so it shows as a dot as wide as the lines.
            // The point size goes back to 1 at once because it is shared GL state.
            if (n == 1) {
                glPointSize(lineWidth);
                glBegin(GL_POINTS);
                glVertex3dv(pass.GetPoint(0));
                glEnd();
                glPointSize(1.0f);
                if (!drilling)
                    continue;
                // A hole: the tool's outline with a cross at its centre.
                const std::vector<double> mark = HoleMark(pass.GetPoint(0), h);
                glBegin(GL_LINE_STRIP);
                for (std::size_t k = 0; k < kHoleOutlinePoints; ++k)
                    glVertex3dv(&mark[3 * k]);
                glEnd();
                glBegin(GL_LINES);
                for (std::size_t k = kHoleOutlinePoints; k < mark.size() / 3; ++k)
                    glVertex3dv(&mark[3 * k]);
                glEnd();
                continue;
            }
            // Without the band, a disc of the tool's radius marks where the pass starts and a line
            // follows its points.
            if (!band) {
                const double* p0 = pass.GetPoint(0);
                // Filled whatever mode an earlier surface or toolpath left
                // behind; the entity's drawing ends in line mode anyway.
                glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
                glBegin(GL_POLYGON);
                for (int k = 0; k <= 32; ++k) {
                    const double a = k * M_PI / 16.0;
                    glVertex3d(p0[0] + h * std::cos(a), p0[1] - h * std::sin(a), p0[2]);
                }
                glEnd();
                glBegin(GL_LINE_STRIP);
                for (int k = 0; k < n; ++k)
                    glVertex3dv(pass.GetPoint(k));
                glEnd();
            } else {
                glNormal3d(0.0, 0.0, 1.0);
                // All segments share one strip, so the quad between the end edge of one segment
                // and the start edge of the next fills in part of the corner.
                glBegin(GL_QUAD_STRIP);
                for (int k = 0; k + 1 < n; ++k) {
                    const double* P = pass.GetPoint(k);
                    const double* Q = pass.GetPoint(k + 1);
                    const double dx = Q[0] - P[0];
                    const double dy = Q[1] - P[1];
                    const double len = std::sqrt(dx * dx + dy * dy);
                    // A move straight up or down has no length in the plane and so no direction to
                    // offset; skipping it also avoids a division by zero.
                    if (len == 0.0)
                        continue;
                    // The segment's direction turned by 90 degrees and scaled to h. From (0, 0) to
                    // (10, 0) with h = 2 it is (0, 2), giving edges at y = 2 and y = -2.
                    const double vx = -dy / len * h;
                    const double vy = dx / len * h;
                    glVertex2d(P[0] + vx, P[1] + vy);
                    glVertex2d(P[0] - vx, P[1] - vy);
                    glVertex2d(Q[0] + vx, Q[1] + vy);
                    glVertex2d(Q[0] - vx, Q[1] - vy);
                }
                glEnd();
            }
        }
    }
    glLineWidth(1.0f);
}

void CTrajectoire3D::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    namespace gfx = platform::gfx;
    // A negative scale or thickness would give a negative pen width, so the result is held at 0 or
    // above.
    int width = TruncateToDevice(t.m0 * m_thickness);
    if (width < 0)
        width = 0;
    const double h = GetDrawingHalfWidth();
    const bool drilling = m_record.kind >= 4 && m_record.kind <= 6;
    for (int i = 0; i < kPassListCount; ++i) {
        gfx::Pen pen =
            gfx::ExtCreatePen(gfx::PS_GEOMETRIC | gfx::PS_JOIN_MITER, width,
                              gfx::LOGBRUSH{gfx::BS_SOLID, PaletteGetColour(m_passColours[i]), 0});
        gfx::Pen old = dc.SelectPen(pen);
        for (const ToolpathPass& pass : m_passes[i].passes) {
            // A one-point pass of a non-drilling kind draws nothing here, whereas DrawPassesGL
            // shows it as a dot. Locked and selected colours, start discs and the band have no
            // counterpart here either.
            if (pass.GetPointCount() == 1 && drilling) {
                const std::vector<double> mark = HoleMark(pass.GetPoint(0), h);
                DrawPolylineGDI(dc, t, mark.data(), static_cast<int>(kHoleOutlinePoints));
                // Steps through the cross two points at a time, k = 33 and k = 35, one stroke
                // each.
                for (std::size_t k = kHoleOutlinePoints; k + 1 < mark.size() / 3; k += 2)
                    DrawPolylineGDI(dc, t, &mark[3 * k], 2);
            } else if (pass.GetPointCount() > 1) {
                DrawPolylineGDI(dc, t, pass.points.data(), pass.GetPointCount());
            }
        }
        // The previous pen goes back into the context first, because GDI does not allow deleting a
        // pen that is still selected.
        dc.SelectPen(old);
        gfx::DeletePen(pen);
    }
}
