// Fillet and chamfer of polyline corners: at a vertex, or at the corner that
// the end segments of two polylines (or both ends of one) would make.
#include "editor/editing/CurvePieces.h"
#include "editor/editing/EditFrame.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Polyligne.h"
#include "editor/geometry/Vector.h"

#include <cmath>
#include <numbers>
#include <vector>

using namespace editing;

namespace {

// Lengths below this count as zero; it is also the slack allowed when a cut just reaches the
// neighbouring vertex.
constexpr double kZero = 1e-10;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 At(const double* p, int i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(V3 a) { return std::sqrt(Dot(a, a)); }
// False for a vector of length 0.
bool Unit(V3 a, V3& out)
{
    // On failure out keeps its former value.
    const double l = Length(a);
    if (l < kZero)
        return false;
    out = (1.0 / l) * a;
    return true;
}
void Put(std::vector<double>& out, V3 p) { out.insert(out.end(), {p.x, p.y, p.z}); }
void Set(std::vector<double>& list, int i, V3 p)
{
    list[3 * i] = p.x;
    list[3 * i + 1] = p.y;
    list[3 * i + 2] = p.z;
}
double TotalLength(const std::vector<double>& list)
{
    // The loop starts at the second point, so an empty list or a single point gives 0. Callers use
    // this to discard pieces with nothing left in them.
    double total = 0.0;
    for (size_t i = 3; i + 2 < list.size(); i += 3)
        total += Length(At(list.data(), static_cast<int>(i / 3)) - At(list.data(), static_cast<int>(i / 3) - 1));
    return total;
}

// The group an entity belongs to (a group entity), or -1.
int GroupOf(const CCaoDoc& doc, int index)
{
    // HolderOf also finds id lists; those are turned into -1 here.
    const int h = HolderOf(doc, index);
    return h >= 0 && doc.GetEntity(h)->GetType() == kEntGroupe ? h : -1;
}

void TakePoints(CCaoDoc& doc, int index, const std::vector<double>& list)
{
    // The polyline keeps its index, look and group; just its points change. The caller must have
    // kept the undo copy already.
    auto* p = static_cast<CPolyligne*>(doc.GetEntity(index));
    p->SetPoints(static_cast<int>(list.size() / 3), list.data());
    p->ComputeExtents();
    doc.UpdateEntityInViews(index);
}

void DeleteWithGroupCopy(CCaoDoc& doc, int index)
{
    // Deleting a member also alters its group, so the group's copy is needed as well.
    KeepCopiesWithGroup(doc, index);
    doc.DeleteEntity(index);
    doc.UpdateEntityInViews(index);
}

bool IsPolyline(const CCaoDoc& doc, int index)
{
    const CEntite* e = doc.GetEntity(index);
    return e != nullptr && e->GetType() == kEntPolyligne;
}

}  // namespace

int CCaoDoc::ComputeVertexFillet(int n, const double* P, int a)
{
    FilletResult& out = m_curveMemory.fillet;
    // Works on a bare point list and changes no entity; the callers apply the result from
    // m_curveMemory. Clearing it first means a refused corner leaves no pieces of an earlier one
    // behind.
    out = FilletResult{};
    if (P == nullptr || n < 2 || a < 0 || a >= n)
        return -1;
    // Closed means that the first and last points lie nearer than the segmentation step, not that
    // they are equal.
    const bool closed = Length(At(P, 0) - At(P, n - 1)) < m_segmentationStep;
    int prev = a - 1, next = a + 1;
    if (a == 0 || a == n - 1) {
        // An end has a corner only on a closed polyline, where both ends are that same corner.
        // With n = 5, picking vertex 4 becomes vertex 0 with neighbours 3 and 1; point 4 is
        // skipped as the repeat of 0.
        if (!closed || n < 3)
            return -1;
        a = 0;
        prev = n - 2;
        next = 1;
    }
    const V3 V = At(P, a), B = At(P, prev), N = At(P, next);
    const double inLength = Length(V - B), outLength = Length(N - V);
    const bool chamfer = m_interaction.filletVariant == kChamfer;
    const double size = chamfer ? m_curveMemory.chamferSide : m_curveMemory.filletRadius;
    // A corner on a zero-length segment has no direction; a size under the
    // numeric zero makes nothing.
    if (inLength < kZero || outLength < kZero || !(size >= kZero))
        return -1;

    if (chamfer) {
        // A cut beyond a neighbouring vertex would fold the polyline back.
        if (size > inLength + kZero || size > outLength + kZero)
            return -1;
        // Each cut lies at the chamfer size from V along its segment. For V = (10,0) between (0,0)
        // and (10,10) with size 2, they are (8,0) and (10,2).
        const V3 c1 = V + (size / inLength) * (B - V);
        const V3 c2 = V + (size / outLength) * (N - V);
        std::vector<double> list;
        for (int i = 0; i < n; ++i) {
            if (i == a) {
                Put(list, c1);
                Put(list, c2);
            } else {
                Put(list, At(P, i));
            }
        }
        // Two points replaced one, so the list has n + 1 points and its last index is n. That
        // point still repeats the old corner and must meet the first one, c1.
        if (a == 0)
            Set(list, n, c1);  // stays closed
        if (TotalLength(list) >= kZero)
            out.first = std::move(list);
        return 0;
    }

    V3 u, w, nrm, v;
    // Builds the corner's frame: u runs into the corner, w out of it, nrm is normal to their
    // plane, and v is square to u on the side of the turn. A straight passage or a full fold back
    // gives a zero cross product and is refused.
    if (!Unit(V - B, u) || !Unit(N - V, w) || !Unit(Cross(u, w), nrm) || !Unit(Cross(nrm, u), v))
        return -1;
    const double k = Dot(u, w);
    // Rounding can push the dot product slightly past 1 or -1, where acos has no value.
    const double theta = k <= -1.0 ? std::numbers::pi : k >= 1.0 ? 0.0 : std::acos(k);
    const double r = size;
    // theta is the change of direction, not the angle between the two segments. A right-angle turn
    // with radius 2 gives d = 2 * tan(45°) = 2.
    const double d = r * std::tan(theta / 2.0);
    // Tangent points beyond the neighbouring vertices would turn the
    // segments back on themselves.
    if (d > inLength + kZero || d > outLength + kZero)
        return -1;
    // The centre is one radius from T1, square to the incoming segment. With V = (10,0), u =
    // (1,0), w = (0,1) and r = 2, T1 is (8,0), T2 is (10,2) and C is (8,2).
    const V3 T1 = V - d * u, T2 = V + d * w, C = T1 + r * v;

    std::vector<double> first, second;
    // An open polyline splits in two at the corner: the first part ends on T1 and the second
    // starts on T2.
    if (!closed) {
        for (int i = 0; i <= a; ++i)
            Put(first, i == a ? T1 : At(P, i));
        for (int i = a; i < n; ++i)
            Put(second, i == a ? T2 : At(P, i));
    } else if (a == 0) {
        // A closed polyline stays in one piece but opens at the arc, here by moving its two
        // coinciding ends apart.
        for (int i = 0; i < n; ++i)
            Put(first, i == 0 ? T2 : i == n - 1 ? T1 : At(P, i));
    } else {
        // The points are taken in a new order so that the gap falls at the corner. With n = 5 and
        // a = 2 the result is T2, P3, P4, P1, T1; P0 is left out because P4 stands at the same
        // place.
        Put(first, T2);
        for (int i = a + 1; i < n; ++i)
            Put(first, At(P, i));
        for (int i = 1; i < a; ++i)
            Put(first, At(P, i));
        Put(first, T1);
    }
    // A piece shrinks to nothing when the tangent point lands on the end of a one-segment side; it
    // then stays empty, which tells the callers to drop it.
    if (TotalLength(first) >= kZero)
        out.first = std::move(first);
    if (TotalLength(second) >= kZero)
        out.second = std::move(second);

    auto arc = std::make_unique<CArcCercle>();
    arc->SetRadius(r);
    arc->SetFullCircle(0);
    // In the arc's own frame T1 lies straight below the centre, at -90 degrees, and the arc sweeps
    // by theta from there. A right-angle turn runs from -90 to 0, which ends on T2.
    arc->SetAngles(-90.0, theta * 180.0 / std::numbers::pi - 90.0);
    // The columns are u, v, nrm and the centre, so the flat arc lands in the plane of the corner,
    // at its place.
    const double m[16] = {u.x, v.x, nrm.x, C.x, u.y, v.y, nrm.y, C.y, u.z, v.z, nrm.z, C.z, 0, 0, 0, 1};
    arc->Transform(m);
    out.arc = std::move(arc);
    return 0;
}

int CCaoDoc::FilletPolylineVertex(int entity, int vertex)
{
    if (!IsPolyline(*this, entity))
        return -1;
    const auto* poly = static_cast<const CPolyligne*>(GetEntity(entity));
    // Computed before the frame opens, so a refused corner leaves no undo step.
    if (ComputeVertexFillet(poly->GetPointCount(), poly->GetPoints(), vertex) != 0)
        return -1;
    RunCommandFrame(*this, [&] {
        FilletResult& res = m_curveMemory.fillet;
        if (m_interaction.filletVariant == kChamfer) {
            KeepUndoCopy(entity);
            if (!res.first.empty())
                TakePoints(*this, entity, res.first);
            else
                DeleteWithGroupCopy(*this, entity);
            return 0;
        }
        KeepUndoCopy(entity);
        const EntityLook look = LookOf(*GetEntity(entity));
        int kept = -1, added = -1;
        if (!res.first.empty()) {
            TakePoints(*this, entity, res.first);
            kept = entity;
        }
        if (!res.second.empty()) {
            // The second part becomes a new entity with the look of the first. It is added without
            // a group, since the group is chosen further down.
            auto piece = std::make_unique<CPolyligne>();
            piece->SetPoints(static_cast<int>(res.second.size() / 3), res.second.data());
            added = AddPiece(*this, std::move(piece), look, -1);
        }
        const int arc = AddPiece(*this, std::move(res.arc), look, -1);
        int group = GroupOf(*this, entity);
        // An existing group must be copied before it gains members; otherwise the pieces and the
        // arc get a group of their own.
        if (group >= 0)
            KeepUndoCopy(group);
        else
            group = AddEntity(std::make_unique<CGroupe>());
        for (int member : {kept, added, arc})
            if (member >= 0)
                AddToGroup(group, member);
        // With no first part, the original polyline is removed only now, after its replacements
        // have joined, so a group that held it alone is not emptied on the way.
        if (kept < 0) {
            DeleteEntity(entity);
            UpdateEntityInViews(entity);
        }
        UpdateGroupExtents(group);
        m_interaction.lastCreatedIndex = group;
        return 0;
    });
    m_curveMemory.fillet = FilletResult{};
    return 0;
}

int CCaoDoc::FilletPolylineEnds(int e1, int end1, int e2, int end2)
{
    // The two ends of one polyline may be picked together, but not the same end twice.
    if (!IsPolyline(*this, e1) || !IsPolyline(*this, e2) || (e1 == e2 && end1 == end2))
        return -1;
    const auto* p1 = static_cast<const CPolyligne*>(GetEntity(e1));
    const auto* p2 = static_cast<const CPolyligne*>(GetEntity(e2));
    const int n1 = p1->GetPointCount(), n2 = p2->GetPointCount();
    if (n1 < 2 || n2 < 2 || (end1 != 0 && end1 != n1 - 1) || (end2 != 0 && end2 != n2 - 1))
        return -1;
    const double* a = p1->GetPoints();
    const double* b = p2->GetPoints();
    // The end segment of each pick, from its inner point to its end.
    auto segment = [](const double* p, int n, int end, const double*& from, const double*& to) {
        // The inner point is the neighbour of the picked end: point 1 for the start, point n - 2
        // for the other end.
        from = end == 0 ? p + 3 : p + 3 * (n - 2);
        to = end == 0 ? p : p + 3 * (n - 1);
    };
    const double *f1, *t1, *f2, *t2;
    segment(a, n1, end1, f1, t1);
    segment(b, n2, end2, f2, t2);
    double x[3] = {0.0, 0.0, 0.0};
    // The lines are crossed in x and y only, so the height has to be set separately. A result
    // other than 0 means there is no corner to work on.
    if (IntersectLines2D(f1, t1, f2, t2, x) != 0)
        return -1;
    // The corner takes the height of the first pick's end.
    x[2] = t1[2];
    std::vector<double> list;
    int corner = 0;
    if (e1 == e2) {
        // Moving both ends onto the crossing closes the polyline, so its corner is vertex 0 and
        // ComputeVertexFillet takes the closed case.
        list.assign(a, a + 3 * n1);
        for (int i : {0, n1 - 1})
            Set(list, i, {x[0], x[1], x[2]});
    } else {
        // The joined list runs along the first polyline towards the corner and along the second
        // away from it, with the corner in place of both picked ends. With three points and end1 =
        // 0, points 2 and 1 come first and the corner has index 2.
        if (end1 == 0)
            for (int i = n1 - 1; i >= 1; --i)
                Put(list, At(a, i));
        else
            for (int i = 0; i <= n1 - 2; ++i)
                Put(list, At(a, i));
        corner = static_cast<int>(list.size() / 3);
        Put(list, {x[0], x[1], x[2]});
        if (end2 == 0)
            for (int i = 1; i < n2; ++i)
                Put(list, At(b, i));
        else
            for (int i = n2 - 2; i >= 0; --i)
                Put(list, At(b, i));
    }
    if (ComputeVertexFillet(static_cast<int>(list.size() / 3), list.data(), corner) != 0)
        return -1;
    RunCommandFrame(*this, [&] {
        FilletResult& res = m_curveMemory.fillet;
        KeepUndoCopy(e1);
        if (e2 != e1)
            KeepUndoCopy(e2);
        if (m_interaction.filletVariant == kChamfer) {
            // The chamfered list already contains the points of both polylines, so e1 takes it
            // whole and e2 is deleted below.
            if (!res.first.empty())
                TakePoints(*this, e1, res.first);
            else
                DeleteWithGroupCopy(*this, e1);
            if (e2 != e1)
                DeleteWithGroupCopy(*this, e2);
            return 0;
        }
        const EntityLook look = LookOf(*GetEntity(e1));
        // Both groups are looked up before any deletion, while the entities still name them.
        const int g1 = GroupOf(*this, e1), g2 = e2 != e1 ? GroupOf(*this, e2) : g1;
        for (int g : {g1, g2})
            if (g >= 0)
                KeepUndoCopy(g);
        int kept1 = -1, kept2 = -1;
        if (!res.first.empty()) {
            TakePoints(*this, e1, res.first);
            kept1 = e1;
        } else {
            DeleteWithGroupCopy(*this, e1);
        }
        if (e2 != e1) {
            // The second part is empty when e2 has nothing left, and also when the far ends meet:
            // the joined list is then closed and the first part holds all of it.
            if (!res.second.empty()) {
                TakePoints(*this, e2, res.second);
                kept2 = e2;
            } else {
                DeleteWithGroupCopy(*this, e2);
            }
        }
        const int arc = AddPiece(*this, std::move(res.arc), look, -1);
        int group = -1;
        std::vector<int> members;
        // Without any group, both parts and the arc form a new one. If just one polyline is
        // grouped, the other joins that group with the arc. If both are, each stays where it is
        // and the arc goes to the group of e1.
        if (g1 < 0 && g2 < 0) {
            group = AddEntity(std::make_unique<CGroupe>());
            members = {kept1, kept2, arc};
        } else if (g1 >= 0) {
            group = g1;
            members = {arc};
            if (g2 < 0)
                members.push_back(kept2);
        } else {
            group = g2;
            members = {kept1, arc};
        }
        // A group emptied by a deletion above is gone: the pieces then make
        // a new one.
        if (GetEntity(group)->IsDeleted())
            group = AddEntity(std::make_unique<CGroupe>()), members = {kept1, kept2, arc};
        // A part that was deleted is marked by -1 and skipped.
        for (int m : members)
            if (m >= 0)
                AddToGroup(group, m);
        UpdateGroupExtents(group);
        m_interaction.lastCreatedIndex = group;
        return 0;
    });
    // Drops the point lists that were applied; the arc itself was already handed to the document.
    m_curveMemory.fillet = FilletResult{};
    return 0;
}
