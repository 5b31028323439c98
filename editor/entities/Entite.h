#pragma once
// CEntite: the base of every drawable object of a drawing, with the records
// its operations fill or take, and the entity record of the drawing file.
//
// Adding a type:
//  - derive from CEntite and pass the type code to its constructor; set the
//    type's own defaults there;
//  - override the slots the type supports (the rest keep the base
//    behaviour): GetDataSize must equal the bytes SerializeData writes;
//    SerializeData reads field by field and checks every count against
//    ar.Remaining() before allocating, calling ar.SetFailed() on a count the
//    bytes cannot hold; a type with a display cache builds it in
//    BuildDisplayCache (AddGroup / AddPolyline, then UpdateSize, then
//    SetDisplayCache) and drops it (DropDisplayCache) when its geometry
//    changes; DrawShapeGDI can use DrawPolylineGDI for its line type;
//  - give it a copy constructor built on the protected CEntite copy, for
//    clones;
//  - put its creator in its row of the table in EntityFactory.cpp.
#include "editor/entities/CacheAffichage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class Archive;
namespace gfx {
class DeviceContext;
}  // namespace gfx
}  // namespace platform

// Entity type codes. A deleted entity carries its code negated.
enum EntityTypeCode : int {
    kEntPoint = 1,
    kEntPolyligne = 2,
    kEntCourbeBezier = 3,
    kEntArcCercle = 4,
    kEntTexte = 5,
    kEntMaillage = 10,
    kEntSurfaceBezier = 20,
    kEntSurfacePlane = 30,
    kEntCourbeNurbs = 40,
    kEntSurfaceNurbs = 50,
    kEntHachure = 100,
    kEntCote = 200,  // abstract dimension base, never in a file
    kEntCote2Points = 201,
    kEntCoteRayon = 202,
    kEntCote3Points = 203,
    kEntTrajectoire3D = 500,
    kEntGroupe = 1000,
    kEntListeIds = 1001,
};

// One point-editing handle.
struct EntityHandle {
    std::int32_t kind = 0;  // 0 on-curve point (vertex, Bezier anchor), 1 Bezier control point
    std::int32_t mark = 0;  // 0 not marked, 1 marked, 2 a control point picked by itself
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// The point-editing handles of an entity. Types that support point editing
// rebuild `handles` from their geometry whenever the geometry is replaced.
struct HandleSet {
    std::int32_t markedCount = 0;  // handles marked since the marks were last cleared
    std::int32_t kind = 0;         // 1 when the handles are a Bezier control polygon
    std::vector<EntityHandle> handles;

    int GetCount() const { return static_cast<int>(handles.size()); }
};

// Filled by GetPointList. The points belong to the entity and stay valid until it changes.
struct CListePoints {
    std::int32_t kind = 0;  // 0 polyline vertices, 1 Bezier control points, 2 arc start and end
    std::int32_t count = 0;
    const double* points = nullptr;  // count x, y, z triples
};

// Filled by Discretize and ToBezier: points and one curve parameter per point
// (length along a polyline, piece index plus local parameter on a Bezier
// curve, angle in radians on an arc, knot parameter on a NURBS curve).
struct CDiscretisation {
    std::int32_t count = 0;
    std::vector<double> points;  // 3 * count
    std::vector<double> params;  // count
};

// World millimetres to device units: X = m0 x + m1 y + m2 z + m3,
// Y = m4 x + m5 y + m6 z + m7, each truncated toward zero. m0 is also the
// scale of pen widths.
struct DeviceTransform {
    double m0 = 1.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
    double m4 = 0.0, m5 = 1.0, m6 = 0.0, m7 = 0.0;

    // Truncated toward zero; values beyond the int32 range saturate.
    void Map(double x, double y, double z, int& X, int& Y) const;
    void Map(const double* p, int& X, int& Y) const { Map(p[0], p[1], p[2], X, Y); }
};

// An entity's shape as vertex arrays for the view's display lists: batches of
// points (x, y, z each) drawn with glDrawArrays between one line width, or one
// point size, and its reset to 1. The points belong to the entity (its own
// geometry or its display cache) and stay valid until it changes.
struct GlShape {
    struct Batch {
        unsigned mode = 0;  // GL_POINTS, GL_LINES or GL_LINE_STRIP
        const double* points = nullptr;
        int count = 0;
    };
    bool points = false;  // glPointSize instead of glLineWidth
    float size = 1.0f;
    std::vector<Batch> batches;
};
// Draws the batches in the current context (the caller sets the size).
void DrawShapeBatchesGL(const GlShape& shape);

// Truncation toward zero that saturates at the int32 range (NaN gives 0):
// device coordinates and pen widths of a damaged drawing stay defined.
int TruncateToDevice(double v);

class CEntite {
public:
    static constexpr int kHeaderSize = 100;

    // A base entity (the scratch object of the record reader) or, through a
    // derived constructor, an entity of the given type with the defaults.
    explicit CEntite(int type = 0);
    virtual ~CEntite();  // slot 15
    CEntite& operator=(const CEntite&) = delete;

    // ---- Virtual operations, in slot order, with the base behaviour ----
    // 0: recomputes m_extents; 0.
    virtual int ComputeExtents();
    // 1: bytes of the type-data chunk; 0.
    virtual int GetDataSize() const;
    // 2: unused; 0.
    virtual int Reserved() const;
    // 3: makes m_cache from the current geometry (see SetDisplayCache); nothing.
    virtual void BuildDisplayCache();
    // 4: writes or reads the type-data chunk; major and minor are the file's
    // version. A reader that finds a count the remaining bytes cannot hold
    // calls ar.SetFailed() and leaves the entity in a valid (empty) state; it
    // never allocates more than the remaining bytes can fill.
    virtual void SerializeData(platform::Archive& ar, int major, int minor);
    // 5: only the toolpath draws its passes.
    virtual void DrawPassesGL(int shaded, std::uint8_t machinedTrace);
    // 6: the entity's OpenGL shape; the colour and stipple are already set.
    virtual void DrawShapeGL(int shaded);
    // 7: the entity's GDI shape, inside the pen DrawGDI selected.
    virtual void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t);
    // 8: called after SerializeData in both directions; 0.
    virtual int AfterSerialize();
    // 9: applies the 4x4 row-major matrix (fourth row unused); 0.
    virtual int Transform(const double m[16]);
    // 10: sets the count to 0; 0.
    virtual int GetPointList(CListePoints& list);
    // 11: copies the handle positions back into the geometry; 0.
    virtual int ApplyHandles();
    // 12: leaves the record as it is and returns its count.
    virtual int Discretize(double chordTolerance, CDiscretisation& out, double maxStep);
    // 13: cubic Bezier control polygon of 3n + 1 points; leaves the record and returns its count.
    virtual int ToBezier(CDiscretisation& out);
    // 14: 0 usable, -1 degenerate; 0.
    virtual int Validate(double tolerance);

    // Not a slot: the shape as vertex arrays, replacing what DrawShapeGL
    // draws; false (the base) for types that draw otherwise (curves through
    // GLU, surfaces, meshes, dimensions, toolpaths).
    virtual bool DescribeShapeGL(GlShape& shape);
    // The palette index DrawGL draws in: locked, selected or the own colour.
    int GetDrawColour() const;

    // ---- Header ----
    void Touch();  // date = now, as an OLE DATE
    int GetType() const { return m_type; }
    double* GetExtents() { return m_extents; }
    const double* GetExtents() const { return m_extents; }
    int GetId() const { return m_id; }
    void SetId(int id) { m_id = id; }
    double GetDate() const { return m_date; }
    void SetDate(double date) { m_date = date; }
    int GetRecordSize() const { return m_recordSize; }
    int GetColour() const { return m_colour; }
    void SetColour(int colour) { m_colour = colour; }
    int GetLineType() const { return m_lineType; }
    void SetLineType(int lineType) { m_lineType = lineType; }
    double GetThickness() const { return m_thickness; }
    void SetThickness(double thickness) { m_thickness = thickness; }
    int GetLayer() const { return m_layer; }
    void SetLayer(int layer) { m_layer = layer; }
    int GetGroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int index) { m_groupIndex = index; }

    // ---- Run-time state ----
    int GetSelectionState() const { return m_selectionState; }
    // mode: 0 and 3 toggle, 1 and 4 add, 2 and 5 remove. Returns the new
    // state, or 2 when nothing changed; a hidden or locked entity is left
    // alone and gives its state.
    int ToggleSelection(int mode);
    // Between 0 and 2 for a visible, unlocked entity; returns the state.
    int TogglePointEditing();
    void Deselect() { m_selectionState = 0; }
    void Lock();
    void Unlock() { m_locked = 0; }
    bool IsLocked() const { return m_locked != 0; }
    void Hide();
    void Show() { m_visible = 1; }
    bool IsVisible() const { return m_visible != 0; }
    // Deselects and negates a positive type code.
    void MarkDeleted();
    bool IsDeleted() const { return m_type < 0; }
    // Marks a handle (and, for an on-curve one, the control points beside it); 0.
    int MarkHandle(int index);
    int ClearHandleMarks();
    HandleSet* GetHandleSet() { return &m_handles; }
    const HandleSet* GetHandleSet() const { return &m_handles; }
    CCacheAffichage* GetDisplayCache() { return m_cache.get(); }
    const CCacheAffichage* GetDisplayCache() const { return m_cache.get(); }
    // Builders store what they made; SetDisplayCache(nullptr) drops the cache.
    void SetDisplayCache(std::unique_ptr<CCacheAffichage> cache) { m_cache = std::move(cache); }
    void DropDisplayCache() { m_cache.reset(); }

    // ---- Entity record ----
    int GetHeaderSize() const { return kHeaderSize; }
    // 100 + data + chunk table (8 per chunk) + 4, plus the cache when it is
    // written as chunk 2 (arcs, texts and NURBS curves with a cache). Stored
    // in the record size and returned.
    int ComputeRecordSize();
    // Storing: writes this entity's record (building the cache first for
    // arcs, texts and NURBS curves) and returns null. Loading: the object it
    // is called on is not used; reads one record (see ReadRecord).
    std::unique_ptr<CEntite> SerializeRecord(platform::Archive& ar, int major, int minor);
    // Reads one record at the archive's position and returns the new entity.
    // Null with the archive still good: the record's type is not loaded (200,
    // a negative or unknown code, or a type not built yet) or its chunk table
    // holds other than one or two chunks; the archive stands at the next
    // record. Null with the archive failed: the record is refused (truncated,
    // or a record size smaller than the header or beyond the remaining bytes,
    // or type data that runs past the record or is refused by the type); the
    // caller stops reading. The returned entity's chunks never read past its
    // record, and the archive always ends at the record's end.
    static std::unique_ptr<CEntite> ReadRecord(platform::Archive& ar, int major, int minor);

    // ---- Drawing ----
    // Draws into the current GL context (the view compiles it into the
    // entity's display list); nothing for a hidden entity or, in the design
    // module, for a toolpath. Returns 0.
    int DrawGL(int shaded, std::uint8_t machinedTrace);
    // Draws on a device context inside a geometric mitre-joined pen of the
    // entity's colour and width trunc(t.m0 * thickness). Returns 0.
    int DrawGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t);

protected:
    // Copies the header, the run-time state, the handles and the cache; for
    // the types' own copies (undo, clipboard).
    CEntite(const CEntite& other);

    // DrawShapeGL of the types that describe their shape: the batches as
    // vertex arrays inside glLineWidth (or glPointSize) and its reset; false,
    // drawing nothing, when the entity gives no shape.
    bool DrawDescribedShapeGL();

    // Machining kind of the toolpath's record, which decides whether its
    // machined trace is lit; only the toolpath overrides it.
    virtual int GetToolpathMachiningKind() const { return 0; }

    // For the types' DrawShapeGDI: maps count world points (x, y, z each) to
    // the device and draws them as one polyline in the entity's line type
    // through a CTraceurPointille (pattern BuildDashPattern(.., 1, w, kind)
    // with w = trunc(t.m0 * thickness)), inside the pen DrawGDI selected.
    void DrawPolylineGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t,
                         const double* points, int count) const;

    // Stored header, in file order of meaning.
    std::int32_t m_id = 0;
    double m_date = 0.0;
    std::int32_t m_type = 0;
    std::int32_t m_recordSize = 0;
    std::int32_t m_reserved = 1;
    double m_extents[6] = {0, 0, 0, 0, 0, 0};  // xmin, xmax, ymin, ymax, zmin, zmax
    std::int32_t m_colour = 0;
    std::int32_t m_lineType = 0;
    double m_thickness = 0.35;
    std::int32_t m_layer = 0;
    std::int32_t m_groupIndex = -1;
    std::int32_t m_locked = 0;
    // Run time only.
    std::int32_t m_selectionState = 0;
    std::int32_t m_visible = 1;
    HandleSet m_handles;
    std::unique_ptr<CCacheAffichage> m_cache;

private:
    void WriteHeader(platform::Archive& ar) const;
    void ReadHeader(platform::Archive& ar);
    void WriteRecord(platform::Archive& ar, int major, int minor);
};

// True for the types whose record carries the display cache as chunk 2.
bool TypeStoresDisplayCache(int type);
