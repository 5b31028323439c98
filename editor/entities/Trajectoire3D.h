#pragma once
// CTrajectoire3D (type 500): the stored result of one machining. It carries
// a full copy of the machining's parameters, the moves in three pass lists
// (0 roughing; 1 finishing, where the 2D machinings keep their passes; 2
// rest machining), the document indices of the surfaces and curves it was
// computed from, and one palette colour per pass list. It is drawn only in
// the machining module and its geometry never changes through the drawing
// operations (no transform, handles or discretisation).
#include "editor/entities/Entite.h"
#include "editor/machining/MachiningRecord.h"

#include <vector>

// One continuous run of moves.
struct ToolpathPass {
    // 1 rapid traverse, 2 cutting move at the cutting feed, other values
    // (3) plunge at the plunge feed.
    std::int32_t kind = 2;
    // mm/s; 0 until the time estimate or the 2D computation sets it.
    double feed = 0.0;
    std::vector<double> points;  // x, y, z per point, drawing coordinates in mm

    int GetPointCount() const { return static_cast<int>(points.size() / 3); }
    double* GetPoint(int i) { return points.data() + 3 * i; }
    const double* GetPoint(int i) const { return points.data() + 3 * i; }
};

struct ToolpathPassList {
    std::vector<ToolpathPass> passes;

    int GetPassCount() const { return static_cast<int>(passes.size()); }
};

// The names the machining code uses for the same records.
using ToolPass = ToolpathPass;
using PassList = ToolpathPassList;

class CTrajectoire3D : public CEntite {
public:
    static constexpr int kPassListCount = 3;
    // Bytes of the chunk's fixed part (colours and the machining record).
    static constexpr int kFixedDataSize = 574;
    // The record fields that files of major version 5 and later hold and
    // older files lack.
    static constexpr int kVersion5BlockSize = 56;

    // Type 500, the record from InitMachiningRecord (the editor's settings),
    // three empty pass lists, empty index lists, pass colours 1, 2, 3.
    CTrajectoire3D();
    CTrajectoire3D(const CTrajectoire3D& other) = default;
    ~CTrajectoire3D() override = default;

    // Copies the record in with CopyMachiningRecord; 0.
    int SetMachiningRecord(const MachiningRecord& record);
    MachiningRecord* GetMachiningRecord() { return &m_record; }
    const MachiningRecord* GetMachiningRecord() const { return &m_record; }

    // Index lists: positions in the document's entity list. The setters
    // replace the list by a copy (a negative count empties it), the
    // appenders add at the end (duplicates kept); each returns 0.
    int SetSurfaces(int count, const std::int32_t* indices);
    int SetCurves(int count, const std::int32_t* indices);
    int AppendSurfaces(int count, const std::int32_t* indices);
    int AppendCurves(int count, const std::int32_t* indices);
    int ClearSurfaces();
    int ClearCurves();
    int GetSurfaceCount() const { return static_cast<int>(m_surfaces.size()); }
    const std::int32_t* GetSurfaceIndices() const { return m_surfaces.empty() ? nullptr : m_surfaces.data(); }
    int GetCurveCount() const { return static_cast<int>(m_curves.size()); }
    const std::int32_t* GetCurveIndices() const { return m_curves.empty() ? nullptr : m_curves.data(); }

    // List i (0 to 2) becomes a copy of a source holding at least one pass;
    // an empty source leaves it unchanged. 0.
    int SetPasses(int list, const ToolpathPassList& passes);
    // Copies of the source's passes are added after list i's own. 0.
    int AppendPasses(int list, const ToolpathPassList& passes);
    ToolpathPassList* GetPassList(int list) { return &m_passes[list]; }
    const ToolpathPassList* GetPassList(int list) const { return &m_passes[list]; }
    // Palette index of list i; the setter returns i.
    int SetPassColour(int list, int colour);
    int GetPassColour(int list) const { return m_passColours[list]; }

    int ComputeExtents() override;
    int GetDataSize() const override;
    // Files of major version below 5 lack the 56-byte block of record fields
    // at chunk offset 66; those fields keep the constructor's values. Pass
    // lists and index lists with a count of zero or less stay empty; a count
    // the remaining bytes cannot hold, or a negative point count, is refused
    // (archive failed, every list left empty).
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawPassesGL(int shaded, std::uint8_t machinedTrace) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;

    // Half the width the finishing/2D tool cuts at the record's total depth;
    // 1 mm when that is 0 (or not a usable width). The drawing's disc radius
    // and band half-width.
    double GetDrawingHalfWidth() const;

protected:
    int GetToolpathMachiningKind() const override { return m_record.kind; }

private:
    void ClearAllLists();

    MachiningRecord m_record;
    ToolpathPassList m_passes[kPassListCount];
    std::vector<std::int32_t> m_surfaces;
    std::vector<std::int32_t> m_curves;
    std::int32_t m_passColours[kPassListCount] = {1, 2, 3};
};
