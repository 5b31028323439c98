/*
 * Implements what entities have in common: the stored header, the selection and visibility state,
 * the record of the drawing file and the OpenGL and GDI drawing. Derived types fill virtual slots
 * that do little or nothing here, while the non-virtual WriteRecord, ReadRecord, DrawGL and
 * DrawGDI fix the order in which those slots run. A save settles the display cache and the sizes
 * before the header goes out; a load reads the header, has the factory create the object, then
 * feeds it chunks from a bounded copy. The lock and selection state set by the toggles decides the
 * OpenGL colour and whether handles appear.
 */
#include "editor/entities/Entite.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/EntityFactory.h"
#include "editor/entities/Palette.h"
#include "editor/entities/TraceurPointille.h"
#include "platform/base/Archive.h"
#include "platform/base/OleDate.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>

#include <climits>
#include <cmath>

int TruncateToDevice(double v)
{
    // NaN makes both range comparisons below false, so without this test it would reach the cast,
    // and casting a double that does not fit an int is undefined in C++.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

void DeviceTransform::Map(double x, double y, double z, int& X, int& Y) const
{
    // Truncation toward zero sends both -0.7 and 0.7 to pixel 0, and 12.9 to 12.
    X = TruncateToDevice(m0 * x + m1 * y + m2 * z + m3);
    Y = TruncateToDevice(m4 * x + m5 * y + m6 * z + m7);
}

// ComputeRecordSize and WriteRecord both decide on the second chunk through this test, so the size
// in the header and the bytes written stay in step. A deleted entity's negated code gives false.
bool TypeStoresDisplayCache(int type)
{
    return type == kEntArcCercle || type == kEntTexte || type == kEntCourbeNurbs;
}

namespace {

bool IsSurfaceType(int type)
{
    return type == kEntMaillage || type == kEntSurfaceBezier || type == kEntSurfacePlane ||
           type == kEntSurfaceNurbs;
}

}  // namespace

CEntite::CEntite(int type) : m_type(type) {}

// The copy is deep: it gets its own handles and its own cache object. The id and group index are
// copied too, so a clone keeps its source's id until SetId is called.
CEntite::CEntite(const CEntite& other)
    : m_id(other.m_id),
      m_date(other.m_date),
      m_type(other.m_type),
      m_recordSize(other.m_recordSize),
      m_reserved(other.m_reserved),
      m_colour(other.m_colour),
      m_lineType(other.m_lineType),
      m_thickness(other.m_thickness),
      m_layer(other.m_layer),
      m_groupIndex(other.m_groupIndex),
      m_locked(other.m_locked),
      m_selectionState(other.m_selectionState),
      m_visible(other.m_visible),
      m_handles(other.m_handles),
      m_cache(other.m_cache ? std::make_unique<CCacheAffichage>(*other.m_cache) : nullptr)
{
    for (int i = 0; i < 6; ++i)
        m_extents[i] = other.m_extents[i];
}

CEntite::~CEntite() = default;

// ---- Base behaviour of the virtual operations ----

int CEntite::ComputeExtents() { return 0; }
int CEntite::GetDataSize() const { return 0; }
int CEntite::Reserved() const { return 0; }
void CEntite::BuildDisplayCache() {}
void CEntite::SerializeData(platform::Archive&, int, int) {}
void CEntite::DrawPassesGL(int, std::uint8_t) {}
void CEntite::DrawShapeGL(int) {}
void CEntite::DrawShapeGDI(platform::gfx::DeviceContext&, const DeviceTransform&) {}
int CEntite::AfterSerialize() { return 0; }
int CEntite::Transform(const double*) { return 0; }

int CEntite::GetPointList(CListePoints& list)
{
    // Only the count is reset; kind and points keep what the caller's record held, so the count
    // has to be tested before they are used.
    list.count = 0;
    return 0;
}

int CEntite::ApplyHandles() { return 0; }
int CEntite::Discretize(double, CDiscretisation& out, double) { return out.count; }
int CEntite::ToBezier(CDiscretisation& out) { return out.count; }
int CEntite::Validate(double) { return 0; }

// ---- Header and run-time state ----

void CEntite::Touch() { m_date = platform::OleDateNow(); }

int CEntite::ToggleSelection(int mode)
{
    // This return gives the untouched state, so a locked entity that is not selected answers 0,
    // not the 2 used below for "no change".
    if (m_visible == 0 || m_locked != 0)
        return m_selectionState;
    const bool adding = (mode == 1 || mode == 4);
    const bool removing = (mode == 2 || mode == 5);
    // Examples: state 0 with mode 0 becomes 1; state 1 with mode 0 becomes 0; state 1 with mode 1
    // returns 2 while the state stays 1.
    switch (m_selectionState) {
    case 1:
        if (adding)
            return 2;
        m_selectionState = 0;
        return 0;
    case 0:
        if (removing)
            return 2;
        m_selectionState = 1;
        return 1;
    // An entity in point editing (state 2) is not changed by selection; TogglePointEditing or one
    // of the methods that clear the state ends it.
    default:
        return 2;
    }
}

int CEntite::TogglePointEditing()
{
    // A selected entity (1) also goes to 2, and leaving point editing gives 0, so the earlier
    // selection is not restored.
    if (m_visible != 0 && m_locked == 0)
        m_selectionState = (m_selectionState == 2) ? 0 : 2;
    return m_selectionState;
}

void CEntite::Lock()
{
    // Both toggles refuse a locked entity, so a state left at 1 or 2 could not be toggled off
    // afterwards. Unlock does not bring the selection back.
    m_selectionState = 0;
    m_locked = 1;
}

void CEntite::Hide()
{
    m_selectionState = 0;
    m_visible = 0;
}

void CEntite::MarkDeleted()
{
    m_selectionState = 0;
    // The sign test makes a second call harmless: 4 becomes -4 and stays there instead of turning
    // back into a live arc.
    if (m_type > 0)
        m_type = -m_type;
}

int CEntite::MarkHandle(int index)
{
    const int count = m_handles.GetCount();
    if (index < 0 || index >= count)
        return 0;  // callers pass valid indices; a wrong one changes nothing
    std::vector<EntityHandle>& h = m_handles.handles;
    ++m_handles.markedCount;
    // A control point picked directly gets mark 2 and returns here, leaving its neighbours alone.
    if (h[index].kind == 1) {
        h[index].mark = 2;
        return 0;
    }
    h[index].mark = 1;
    // With kinds 0 1 1 0 1 1 0, marking index 3 also marks 2 and 4 and raises the count by three.
    // At either end of the list the missing neighbour is passed over.
    for (int n : {index - 1, index + 1}) {
        if (n < 0 || n >= count || h[n].kind != 1)
            continue;
        if (h[n].mark == 0)
            ++m_handles.markedCount;
        h[n].mark = 1;
    }
    return 0;
}

int CEntite::ClearHandleMarks()
{
    m_handles.markedCount = 0;
    for (EntityHandle& h : m_handles.handles)
        h.mark = 0;
    return 0;
}

// ---- Entity record ----

int CEntite::ComputeRecordSize()
{
    const bool withCache = TypeStoresDisplayCache(m_type) && m_cache != nullptr;
    const long long n = withCache ? 2 : 1;
    // The final 4 is the chunk count. With 48 data bytes and no cache the size is 100 + 48 + 8 + 4
    // = 160; with a 200-byte cache it is 100 + 48 + 16 + 4 + 200 = 368. The sum is 64-bit so that
    // it can be compared with INT_MAX before narrowing.
    long long size = kHeaderSize + static_cast<long long>(GetDataSize()) + 8 * n + 4;
    if (withCache)
        size += m_cache->GetSize();
    m_recordSize = size > INT_MAX ? INT_MAX : static_cast<std::int32_t>(size);
    return m_recordSize;
}

// The fields add up to exactly kHeaderSize (100) bytes, and ReadHeader must take them in the same
// order. Selection and visibility are not stored, so a loaded entity starts visible and
// unselected, but the lock survives.
void CEntite::WriteHeader(platform::Archive& ar) const
{
    ar.WriteInt32(m_type);
    ar.WriteInt32(m_recordSize);
    ar.WriteDouble(m_date);
    ar.WriteInt32(m_id);
    ar.WriteInt32(m_reserved);
    for (double e : m_extents)
        ar.WriteDouble(e);
    ar.WriteInt32(m_colour);
    ar.WriteInt32(m_lineType);
    ar.WriteDouble(m_thickness);
    ar.WriteInt32(m_layer);
    ar.WriteInt32(m_groupIndex);
    ar.WriteInt32(m_locked);
}

// Nothing is validated here, and the type code is overwritten along with the rest; ReadRecord
// checks the record size itself.
void CEntite::ReadHeader(platform::Archive& ar)
{
    m_type = ar.ReadInt32();
    m_recordSize = ar.ReadInt32();
    m_date = ar.ReadDouble();
    m_id = ar.ReadInt32();
    m_reserved = ar.ReadInt32();
    for (double& e : m_extents)
        e = ar.ReadDouble();
    m_colour = ar.ReadInt32();
    m_lineType = ar.ReadInt32();
    m_thickness = ar.ReadDouble();
    m_layer = ar.ReadInt32();
    m_groupIndex = ar.ReadInt32();
    m_locked = ar.ReadInt32();
}

void CEntite::WriteRecord(platform::Archive& ar, int major, int minor)
{
    if (TypeStoresDisplayCache(m_type) && m_cache == nullptr)
        BuildDisplayCache();
    // Tested again after the build, because BuildDisplayCache may leave no cache; the record then
    // has a single chunk.
    const bool withCache = TypeStoresDisplayCache(m_type) && m_cache != nullptr;
    // The record size and the readers' skipping rely on the cache's size
    // matching what it writes.
    if (withCache)
        m_cache->UpdateSize();
    // Has to come after UpdateSize, whose result it adds in, and before WriteHeader, which stores
    // the total.
    ComputeRecordSize();
    WriteHeader(ar);
    const int n = withCache ? 2 : 1;
    ar.WriteInt32(n);
    // The position is now just past the chunk count, and the table takes 8 bytes per chunk. For a
    // record starting at 1000 the table is at 1104; with two chunks the data starts at 1120 and,
    // if it is 48 bytes long, the cache at 1168.
    const auto chunk1 = static_cast<std::int32_t>(ar.Position() + 8 * static_cast<size_t>(n));
    ar.WriteInt32(1);
    ar.WriteInt32(chunk1);
    if (withCache) {
        ar.WriteInt32(2);
        ar.WriteInt32(chunk1 + GetDataSize());
    }
    SerializeData(ar, major, minor);
    AfterSerialize();
    if (withCache)
        m_cache->Serialize(ar);
}

std::unique_ptr<CEntite> CEntite::SerializeRecord(platform::Archive& ar, int major, int minor)
{
    if (ar.IsStoring()) {
        WriteRecord(ar, major, minor);
        return nullptr;
    }
    return ReadRecord(ar, major, minor);
}

// The header is read twice: first into a scratch entity, to learn the type and size, then into the
// object the factory creates for that type.
std::unique_ptr<CEntite> CEntite::ReadRecord(platform::Archive& ar, int major, int minor)
{
    if (ar.Failed())
        return nullptr;
    const size_t start = ar.Position();
    const size_t available = ar.Remaining();
    if (available < static_cast<size_t>(kHeaderSize)) {
        ar.Skip(available);
        ar.SetFailed();
        return nullptr;
    }

    CEntite scratch;
    scratch.ReadHeader(ar);
    // Kept signed so that a negative size fails the comparison with kHeaderSize; converted to
    // size_t first, it would become a huge number.
    const std::int32_t recordSize = scratch.m_recordSize;
    // A record must hold its header and must lie inside the file: anything
    // else cannot even be skipped reliably.
    if (recordSize < kHeaderSize || static_cast<size_t>(recordSize) > available) {
        ar.SetFailed();
        return nullptr;
    }
    const size_t end = start + static_cast<size_t>(recordSize);

    std::unique_ptr<CEntite> entity = CreateEntityForType(scratch.m_type);
    if (!entity) {
        // The size alone is enough to step over a record of a type that cannot be created, so the
        // caller can go on with the next one.
        ar.Seek(end);
        return nullptr;
    }
    // Every header field comes from the file.
    ar.Seek(start);
    entity->ReadHeader(ar);

    // The chunks are read from a copy of the record's own bytes, so that no
    // type data can read into the next record.
    platform::Archive body(ar.Bytes().data() + start + kHeaderSize,
                           static_cast<size_t>(recordSize - kHeaderSize));
    // Moving to the record's end now means that the returns below, refusals included, leave the
    // archive there, however much of the body was used.
    ar.Seek(end);

    const std::int32_t n = body.ReadInt32();
    if (body.Failed()) {
        ar.SetFailed();
        return nullptr;
    }
    // The writer never makes other than one or two chunks: a record that
    // claims more cannot be interpreted and is skipped whole.
    if (n < 1 || n > 2)
        return nullptr;
    if (body.Remaining() < 8 * static_cast<size_t>(n)) {
        ar.SetFailed();
        return nullptr;
    }
    std::int32_t ids[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        ids[i] = body.ReadInt32();
        body.ReadInt32();  // stored offset: the chunks follow each other, it is not used to seek
    }

    for (int i = 0; i < n; ++i) {
        if (ids[i] == 1) {
            entity->SerializeData(body, major, minor);
            entity->AfterSerialize();
            if (body.Failed()) {
                ar.SetFailed();
                return nullptr;
            }
        } else if (ids[i] == 2) {
            const int type = entity->m_type;
            if (type == kEntArcCercle || type == kEntTexte) {
                // The stored cache is checked and dropped: the entity rebuilds
                // its own when it next needs one.
                CCacheAffichage stored;
                if (!stored.Serialize(body)) {
                    ar.SetFailed();
                    return nullptr;
                }
            } else {
                // What remains after the header, table, chunk count and type data is the cache:
                // 368 - 100 - 16 - 4 - 48 = 200 bytes. GetDataSize must describe the loaded data,
                // so this counts on chunk 1 having been read before.
                const long long skip = static_cast<long long>(recordSize) - kHeaderSize - 8LL * n -
                                       4 - entity->GetDataSize();
                if (skip < 0 || static_cast<size_t>(skip) > body.Remaining())
                    break;  // the rest of the record, as for an unknown chunk
                body.Skip(static_cast<size_t>(skip));
            }
        } else {
            // An unknown chunk: the rest of the record is not interpreted.
            break;
        }
    }
    return entity;
}

// ---- Drawing ----

int CEntite::DrawGL(int shaded, std::uint8_t machinedTrace)
{
    if (m_visible == 0)
        return 0;
    if (m_type == kEntTrajectoire3D && GetCaoAppServices().moduleFlag == 0)
        return 0;

    // Stippling is on for solid lines too; pattern 0xFFFF has all its bits set and so leaves no
    // gaps.
    glEnable(GL_LINE_STIPPLE);
    switch (m_lineType) {
    case 0:
        glLineStipple(1, 0xFFFF);
        break;
    case 1:
        glLineStipple(1, 0x00FF);
        break;
    case 2:
        // OpenGL reads the pattern from the low bit and repeats each bit 3 times: 24 pixels on, 9
        // off, 6 on, 9 off.
        glLineStipple(3, 0x18FF);
        break;
    // An unknown line type keeps whatever stipple pattern the context already has.
    default:
        break;
    }

    const bool lit = (shaded != 0 && IsSurfaceType(m_type)) ||
                     (m_type == kEntTrajectoire3D && machinedTrace != 0 &&
                      GetToolpathMachiningKind() > 3);
    if (lit) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    PaletteGlColor(GetDrawColour());

    // Drawing refreshes the stored extents through the type's override, so a draw can modify the
    // entity.
    ComputeExtents();

    if (m_type == kEntTrajectoire3D)
        DrawPassesGL(shaded, machinedTrace);
    else
        DrawShapeGL(shaded);

    glDisable(GL_LINE_STIPPLE);
    // The reset depends on the type, not on whether lighting was turned on: an unshaded surface
    // also leaves the polygon mode at GL_LINE.
    if (IsSurfaceType(m_type) || m_type == kEntTrajectoire3D) {
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }

    if (m_selectionState == 2 && m_handles.GetCount() > 0) {
        for (const EntityHandle& h : m_handles.handles) {
            const bool control = (h.kind == 1);
            // Marked handles are drawn at 10 pixels, control points as smooth points; unmarked
            // on-curve ones are drawn at 5.
            if (h.mark > 0) {
                glPointSize(10.0f);
                PaletteGlColor(control ? kColourHandleControlMarked : kColourSelected);
                if (control)
                    glEnable(GL_POINT_SMOOTH);
            } else if (!control) {
                glPointSize(5.0f);
                PaletteGlColor(kColourHandleUnmarked);
            } else {
                continue;  // an unmarked control point is not drawn
            }
            glBegin(GL_POINTS);
            glVertex3d(h.x, h.y, h.z + 0.001);
            glEnd();
            if (control)
                glDisable(GL_POINT_SMOOTH);
        }
        glPointSize(1.0f);

        // The control polygon runs through every handle, including the unmarked control points
        // skipped above. Stippling was switched off after the shape, so it is enabled again here.
        if (m_handles.kind == 1) {
            glEnable(GL_LINE_STIPPLE);
            glLineStipple(1, 0x1111);
            glBegin(GL_LINE_STRIP);
            for (const EntityHandle& h : m_handles.handles)
                glVertex3d(h.x, h.y, h.z + 0.001);
            glEnd();
            glDisable(GL_LINE_STIPPLE);
        }
    }
    return 0;
}

// The lock outranks selection. An entity in point editing keeps its own colour, as its handles
// already show the state. DrawGDI does not use this and takes m_colour directly.
int CEntite::GetDrawColour() const
{
    if (m_locked != 0)
        return kColourLocked;
    if (m_selectionState == 1)
        return kColourSelected;
    return m_colour;
}

bool CEntite::DescribeShapeGL(GlShape&)
{
    return false;
}

void DrawShapeBatchesGL(const GlShape& shape)
{
    // The points go one by one between glBegin and glEnd: a display list records
    // the same primitive as from a vertex array (so the same list and the same
    // pixels), without the state validation and array walk that a glDrawArrays
    // costs on every list compiled.
    for (const GlShape::Batch& b : shape.batches) {
        // An empty batch is passed over alone; the batches after it are still drawn.
        if (b.count <= 0 || b.points == nullptr)
            continue;
        glBegin(static_cast<GLenum>(b.mode));
        for (int k = 0; k < b.count; ++k)
            glVertex3dv(b.points + 3 * k);
        glEnd();
    }
}

bool CEntite::DrawDescribedShapeGL()
{
    // One shape reused by every draw, so that compiling lists allocates nothing.
    thread_local GlShape shape;
    // The shape still holds the previous entity's batches and size, so each field is reset.
    // Clearing the vector keeps its capacity, which is what avoids new allocations.
    shape.batches.clear();
    shape.points = false;
    shape.size = 1.0f;
    // Leaves before any OpenGL state is touched, so a type without a shape needs no reset.
    if (!DescribeShapeGL(shape))
        return false;
    if (shape.points)
        glPointSize(shape.size);
    else
        glLineWidth(shape.size);
    DrawShapeBatchesGL(shape);
    if (shape.points)
        glPointSize(1.0f);
    else
        glLineWidth(1.0f);
    return true;
}

int CEntite::DrawGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    namespace gfx = platform::gfx;
    // The width is truncated, not rounded: 0.35 mm at a scale of 10 gives 3, and at a scale of 2
    // gives 0.
    int width = TruncateToDevice(t.m0 * m_thickness);
    if (width < 0)
        width = 0;  // a negative thickness from a damaged drawing draws thin, not with a stale pen
    gfx::Pen pen = gfx::ExtCreatePen(gfx::PS_GEOMETRIC | gfx::PS_JOIN_MITER, width,
                                     gfx::LOGBRUSH{gfx::BS_SOLID, PaletteGetColour(m_colour), 0});
    gfx::Pen old = dc.SelectPen(pen);
    DrawShapeGDI(dc, t);
    // The former pen goes back in before the new one is deleted, since GDI requires a pen to be
    // out of the device context before its deletion.
    dc.SelectPen(old);
    gfx::DeletePen(pen);
    return 0;
}

void CEntite::DrawPolylineGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t,
                              const double* points, int count) const
{
    if (count <= 0)
        return;
    std::vector<platform::gfx::POINT> device(static_cast<size_t>(count));
    // Points are mapped to whole device units first, so the dashes are traced along the device
    // polyline, not in millimetres.
    for (int i = 0; i < count; ++i)
        t.Map(points + 3 * i, device[i].x, device[i].y);
    int pattern[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Same scaling as the pen width in DrawGDI, so the dashes follow the line's drawn thickness; a
    // change to one formula belongs in the other.
    const int w = TruncateToDevice(t.m0 * m_thickness);
    const int length = BuildDashPattern(pattern, 1, w, DashKindForLineType(m_lineType));
    CTraceurPointille tracer(dc, pattern, length);
    tracer.Polyline(device.data(), count);
}
