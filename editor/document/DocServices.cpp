// The document's editing services shared by the commands: copies for undo,
// the soft delete, groups, translating the whole drawing and the bounded
// plane made from closed curves.
#include "editor/document/CaoDoc.h"

#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Cote2Points.h"
#include "editor/entities/Cote3Points.h"
#include "editor/entities/CoteRayon.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/CourbeNurbs.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Polyligne.h"
#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfaceNurbs.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Texte.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/entities/TrimLoop.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {

template <class T>
bool CloneAs(const CEntite& e, std::unique_ptr<CEntite>& out)
{
    if (typeid(e) != typeid(T))
        return false;
    out = std::make_unique<T>(static_cast<const T&>(e));
    return true;
}

// Box (xmin, xmax, ymin, ymax, zmin, zmax) of the extents of the listed
// entities that exist, the first one starting it; false when none exists.
bool MembersBox(const CCaoDoc& doc, const int* members, int count, double box[6])
{
    bool any = false;
    for (int k = 0; k < count; ++k) {
        const CEntite* m = doc.GetEntity(members[k]);
        if (m == nullptr)
            continue;
        const double* x = m->GetExtents();
        if (!any) {
            std::copy(x, x + 6, box);
            any = true;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            box[2 * a] = std::min(box[2 * a], x[2 * a]);
            box[2 * a + 1] = std::max(box[2 * a + 1], x[2 * a + 1]);
        }
    }
    return any;
}

// ---- Bounded plane helpers ----

// Messages of the bounded plane.
constexpr int kMsgPlaneWrongType = 30099;
constexpr int kMsgPlaneIntersecting = 30100;
constexpr int kMsgPlaneOpen = 30101;
// Two curve ends closer than this are joined.
constexpr double kJoinTolerance = 1e-3;

using Chain = std::vector<double>;  // x, y, z per point

double Dist(const double* a, const double* b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

size_t PointCount(const Chain& c) { return c.size() / 3; }
const double* Pt(const Chain& c, size_t i) { return c.data() + 3 * i; }

// Joins the open chains end to end into closed loops; false when a chain
// cannot be closed.
bool ChainIntoLoops(std::vector<Chain> pieces, std::vector<Chain>& loops)
{
    while (!pieces.empty()) {
        Chain loop = std::move(pieces.back());
        pieces.pop_back();
        for (;;) {
            if (PointCount(loop) >= 3 && Dist(Pt(loop, 0), Pt(loop, PointCount(loop) - 1)) <= kJoinTolerance)
                break;
            bool joined = false;
            const double* end = Pt(loop, PointCount(loop) - 1);
            for (size_t k = 0; k < pieces.size() && !joined; ++k) {
                Chain& p = pieces[k];
                const size_t n = PointCount(p);
                if (Dist(end, Pt(p, 0)) <= kJoinTolerance) {
                    loop.insert(loop.end(), p.begin() + 3, p.end());
                    joined = true;
                } else if (Dist(end, Pt(p, n - 1)) <= kJoinTolerance) {
                    for (size_t i = n - 1; i-- > 0;)
                        loop.insert(loop.end(), Pt(p, i), Pt(p, i) + 3);
                    joined = true;
                }
                if (joined)
                    pieces.erase(pieces.begin() + static_cast<long>(k));
            }
            if (!joined)
                return false;
        }
        loop.resize(loop.size() - 3);  // the closing point repeats the first
        loops.push_back(std::move(loop));
    }
    return true;
}

// Proper crossing or touching of two segments in the plane coordinates.
bool SegmentsMeet(const double* a, const double* b, const double* c, const double* d)
{
    auto cross = [](const double* o, const double* p, const double* q) {
        return (p[0] - o[0]) * (q[1] - o[1]) - (p[1] - o[1]) * (q[0] - o[0]);
    };
    const double d1 = cross(c, d, a), d2 = cross(c, d, b);
    const double d3 = cross(a, b, c), d4 = cross(a, b, d);
    const double eps = 1e-12;
    if (((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) &&
        ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps)))
        return true;
    auto onSegment = [](const double* p, const double* q, const double* r) {
        return std::min(p[0], q[0]) - 1e-9 <= r[0] && r[0] <= std::max(p[0], q[0]) + 1e-9 &&
               std::min(p[1], q[1]) - 1e-9 <= r[1] && r[1] <= std::max(p[1], q[1]) + 1e-9;
    };
    return (std::fabs(d1) <= eps && onSegment(c, d, a)) || (std::fabs(d2) <= eps && onSegment(c, d, b)) ||
           (std::fabs(d3) <= eps && onSegment(a, b, c)) || (std::fabs(d4) <= eps && onSegment(a, b, d));
}

// True when two loops cross or touch, or a loop crosses itself (segments
// that share a vertex inside a loop are not a crossing).
bool LoopsIntersect(const std::vector<std::vector<double>>& loops2d)
{
    const size_t n = loops2d.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& a = loops2d[i];
        const size_t na = a.size() / 2;
        for (size_t j = i; j < n; ++j) {
            const auto& b = loops2d[j];
            const size_t nb = b.size() / 2;
            for (size_t s = 0; s < na; ++s) {
                const double* a0 = &a[2 * s];
                const double* a1 = &a[2 * ((s + 1) % na)];
                for (size_t t = (i == j ? s + 1 : 0); t < nb; ++t) {
                    if (i == j && (t == s + 1 || (s == 0 && t == na - 1)))
                        continue;  // neighbours share a vertex
                    const double* b0 = &b[2 * t];
                    const double* b1 = &b[2 * ((t + 1) % nb)];
                    if (SegmentsMeet(a0, a1, b0, b1))
                        return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// ---- Copies ----

std::unique_ptr<CEntite> CCaoDoc::CloneEntity(const CEntite* entity) const
{
    if (entity == nullptr)
        return nullptr;
    std::unique_ptr<CEntite> out;
    const CEntite& e = *entity;
    CloneAs<CPointCao>(e, out) || CloneAs<CPolyligne>(e, out) || CloneAs<CCourbeBezier>(e, out) ||
        CloneAs<CArcCercle>(e, out) || CloneAs<CTexte>(e, out) || CloneAs<CMaillage>(e, out) ||
        CloneAs<CSurfaceBezier>(e, out) || CloneAs<CSurfacePlane>(e, out) ||
        CloneAs<CCourbeNurbs>(e, out) || CloneAs<CSurfaceNurbs>(e, out) ||
        CloneAs<CHachure>(e, out) || CloneAs<CCote2Points>(e, out) ||
        CloneAs<CCoteRayon>(e, out) || CloneAs<CCote3Points>(e, out) ||
        CloneAs<CTrajectoire3D>(e, out) || CloneAs<CGroupe>(e, out) || CloneAs<CListeIds>(e, out);
    return out;
}

// ---- Delete and groups ----

std::vector<int> CCaoDoc::SelectedWithNestedMembers() const
{
    const int n = GetEntityCount();
    std::vector<char> in(static_cast<size_t>(n), 0);
    std::vector<int> pending;
    for (int i = 0; i < n; ++i) {
        const CEntite* e = GetEntity(i);
        if (e != nullptr && e->GetType() > 0 && e->GetSelectionState() == 1) {
            in[static_cast<size_t>(i)] = 1;
            if (e->GetType() == kEntGroupe)
                pending.push_back(i);
        }
    }
    // Selecting a group selects its own members; those of the groups nested
    // in it belong to the picked object as much and are worked on too.
    while (!pending.empty()) {
        const auto* group = static_cast<const CGroupe*>(GetEntity(pending.back()));
        pending.pop_back();
        for (int k = 0; k < group->GetCount(); ++k) {
            const int m = group->GetMembers()[k];
            const CEntite* e = GetEntity(m);
            if (e == nullptr || e->GetType() <= 0 || in[static_cast<size_t>(m)] != 0)
                continue;
            in[static_cast<size_t>(m)] = 1;
            if (e->GetType() == kEntGroupe)
                pending.push_back(m);
        }
    }
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        if (in[static_cast<size_t>(i)] != 0)
            out.push_back(i);
    return out;
}


void CCaoDoc::DeleteEntity(int index)
{
    CEntite* e = GetEntity(index);
    if (e == nullptr || e->IsDeleted())
        return;
    const int holder = e->GetGroupIndex();
    if (holder >= 0) {
        e->SetGroupIndex(-1);
        CEntite* h = GetEntity(holder);
        if (h != nullptr && h->GetType() == kEntGroupe) {
            // The holder changes too: undoing the deletion must bring back
            // the group with this member (and the group itself when it goes).
            KeepUndoCopy(holder);
            auto* group = static_cast<CGroupe*>(h);
            if (group->RemoveMember(index) == 0)
                DeleteEntity(holder);
            else
                UpdateGroupExtents(holder);  // the box of the members left
        }
    }
    e->MarkDeleted();
    ++m_deletedCount;
    m_modified = true;
}

void CCaoDoc::AddToGroup(int group, int member)
{
    CEntite* g = GetEntity(group);
    CEntite* m = GetEntity(member);
    if (g == nullptr || g->GetType() != kEntGroupe || m == nullptr)
        return;
    static_cast<CGroupe*>(g)->AddMember(member);
    m->SetGroupIndex(group);
}

void CCaoDoc::RemoveFromGroup(int group, int member)
{
    if (CEntite* m = GetEntity(member))
        m->SetGroupIndex(-1);
    CEntite* g = GetEntity(group);
    if (g == nullptr || g->GetType() != kEntGroupe)
        return;
    if (static_cast<CGroupe*>(g)->RemoveMember(member) == 0)
        DeleteEntity(group);
}

void CCaoDoc::UpdateGroupExtents(int index)
{
    auto* group = dynamic_cast<CGroupe*>(GetEntity(index));
    double box[6];
    if (group != nullptr && MembersBox(*this, group->GetMembers(), group->GetCount(), box))
        std::copy(box, box + 6, group->GetExtents());
}

void CCaoDoc::UpdateIdListExtents(int index)
{
    auto* ids = dynamic_cast<CListeIds*>(GetEntity(index));
    double box[6];
    if (ids != nullptr && MembersBox(*this, ids->GetIds(), ids->GetCount(), box))
        std::copy(box, box + 6, ids->GetExtents());
}

void CCaoDoc::OnGroup()
{
    const std::vector<int> selected = SelectedWithNestedMembers();
    if (selected.empty())
        return;
    // The members move to the drawing layer, which must be seen.
    ClearNeededLayers();
    MarkNeededLayer(m_drawingDefaults.layer);
    if (EnsureLayersVisible() < 0)
        return;
    BeginUndoStep();
    std::vector<int> members;
    std::vector<int> groups;
    for (int i : selected)
        if (GetEntity(i)->GetType() == kEntGroupe)
            groups.push_back(i);
    for (int i : selected) {
        // A selected group may already be gone, emptied by the deletion of
        // a group it held: it is no member of the new group either.
        if (std::find(groups.begin(), groups.end(), i) != groups.end()) {
            // Its members were selected with it and join the new group.
            KeepUndoCopy(i);
            DeleteEntity(i);
        } else {
            members.push_back(i);
        }
    }
    // A member belongs to one holder: it leaves the group or id list that
    // still lists it, whose box shrinks to its remaining members; a group
    // left empty goes, all within this step.
    for (int i : members) {
        KeepUndoCopy(i);
        const int holder = GetEntity(i)->GetGroupIndex();
        CEntite* h = GetEntity(holder);
        if (h == nullptr || h->IsDeleted())
            continue;
        if (auto* old = dynamic_cast<CGroupe*>(h)) {
            KeepUndoCopy(holder);
            GetEntity(i)->SetGroupIndex(-1);
            if (old->RemoveMember(i) == 0)
                DeleteEntity(holder);
            else
                UpdateGroupExtents(holder);
        } else if (auto* ids = dynamic_cast<CListeIds*>(h)) {
            KeepUndoCopy(holder);
            std::vector<int> kept;
            for (int k = 0; k < ids->GetCount(); ++k)
                if (ids->GetIds()[k] != i)
                    kept.push_back(ids->GetIds()[k]);
            ids->SetIds(static_cast<int>(kept.size()), kept.data());
            UpdateIdListExtents(holder);
        }
        UpdateEntityInViews(holder);
    }
    auto group = std::make_unique<CGroupe>();
    group->SetMembers(static_cast<int>(members.size()), members.data());
    const int index = AddEntity(std::move(group));
    if (index < 0)
        return;
    UpdateGroupExtents(index);
    for (int i : members) {
        CEntite* m = GetEntity(i);
        m->SetGroupIndex(index);
        m->SetLayer(m_drawingDefaults.layer);
    }
    DeselectAll();
    SelectEntity(index, false);
    ComputeSelectionExtents();
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUpdateGroup(DocCmdUI& ui) const
{
    ui.enabled = GetCaoAppServices().moduleFlag == 0 && m_selectedCount >= 1;
}

// ---- Moving the whole drawing ----

int CCaoDoc::TranslateAllEntities(const double v[3])
{
    const double m[16] = {1, 0, 0, v[0], 0, 1, 0, v[1], 0, 0, 1, v[2], 0, 0, 0, 1};
    TransformAllInOneStep(m);
    ComputeSelectionExtents();
    RebuildPropertySheet();
    UpdateHighlightInViews();
    UpdateViews();
    return 0;
}

void CCaoDoc::TransformAllInOneStep(const double m[16])
{
    BeginUndoStep();
    const int suspended = m_viewRedrawSuspended;
    m_viewRedrawSuspended = 1;
    const int count = GetEntityCount();
    for (int i = 0; i < count; ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetType() <= 0)
            continue;
        KeepUndoCopy(i);
        e->Transform(m);
        e->ComputeExtents();
        UpdateEntityInViews(i);
    }
    // Groups and id lists draw nothing and have no geometry of their own:
    // their boxes follow their members (id lists first, groups may hold them).
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const CEntite* e = GetEntity(i);
            if (e == nullptr || e->GetType() <= 0)
                continue;
            if (pass == 0 && e->GetType() == kEntListeIds)
                UpdateIdListExtents(i);
            else if (pass == 1 && e->GetType() == kEntGroupe)
                UpdateGroupExtents(i);
        }
    }
    m_viewRedrawSuspended = suspended;
    m_modified = true;
}

// ---- Bounded plane ----

int CCaoDoc::BuildBoundedPlane()
{
    // The selected curves; the members of a selected group are selected with it.
    std::vector<Chain> pieces;
    const double tolerance = std::max(m_segmentationStep, 0.01);
    for (int i = 0; i < GetEntityCount(); ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetType() <= 0 || e->GetSelectionState() != 1)
            continue;
        const int type = e->GetType();
        if (type == kEntGroupe || type == kEntListeIds)
            continue;
        if (type != kEntPolyligne && type != kEntCourbeBezier && type != kEntArcCercle) {
            ShowMessage(kMsgPlaneWrongType, kMbOk);
            return -1;
        }
        CDiscretisation d;
        if (e->Discretize(tolerance, d, 0.0) < 0 || d.count < 2) {
            ShowMessage(kMsgPlaneOpen, kMbOk);
            return -1;
        }
        // Consecutive repeated points would make zero-length segments.
        Chain c;
        for (int k = 0; k < d.count; ++k) {
            const double* p = &d.points[3 * static_cast<size_t>(k)];
            if (!c.empty() && Dist(p, &c[c.size() - 3]) <= 1e-12)
                continue;
            c.insert(c.end(), p, p + 3);
        }
        if (PointCount(c) >= 2)
            pieces.push_back(std::move(c));
    }
    std::vector<Chain> loops;
    const double firstZ = pieces.empty() ? 0.0 : pieces.front()[2];
    if (pieces.empty() || !ChainIntoLoops(std::move(pieces), loops)) {
        ShowMessage(kMsgPlaneOpen, kMbOk);
        return -1;
    }
    // Contours drawn flat at several heights make one plane at the height
    // of the first selected one, not a plane tilted between them.
    {
        bool flat = true;
        for (const Chain& loop : loops)
            for (size_t k = 1; flat && k < PointCount(loop); ++k)
                flat = std::fabs(Pt(loop, k)[2] - Pt(loop, 0)[2]) <= 1e-10;
        if (flat) {
            for (Chain& loop : loops)
                for (size_t k = 0; k < PointCount(loop); ++k)
                    loop[3 * k + 2] = firstZ;
        }
    }

    // The plane through three points of the loops far apart: the first
    // point, the farthest from it, and the farthest from the line of both
    // (an area-weighted normal would vanish for a figure of eight).
    double normal[3] = {0, 0, 0};
    {
        const double* p0 = Pt(loops.front(), 0);
        const double* p1 = p0;
        for (const Chain& loop : loops)
            for (size_t k = 0; k < PointCount(loop); ++k)
                if (Dist(p0, Pt(loop, k)) > Dist(p0, p1))
                    p1 = Pt(loop, k);
        const double e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        double best = 0.0;
        for (const Chain& loop : loops) {
            for (size_t k = 0; k < PointCount(loop); ++k) {
                const double* q = Pt(loop, k);
                const double f[3] = {q[0] - p0[0], q[1] - p0[1], q[2] - p0[2]};
                const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2],
                                     e[0] * f[1] - e[1] * f[0]};
                const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (len > best) {
                    best = len;
                    for (int a = 0; a < 3; ++a)
                        normal[a] = n[a] / len;
                }
            }
        }
        if (best <= 1e-12) {
            ShowMessage(kMsgPlaneOpen, kMbOk);  // collinear points enclose nothing
            return -1;
        }
        // Faces the positive side of its main axis (+Z for a drawing in XY).
        int main = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(normal[a]) > std::fabs(normal[main]))
                main = a;
        if (normal[main] < 0)
            for (double& x : normal)
                x = -x;
    }
    // Axes of the plane: U along the world axis least aligned with the normal.
    double u[3];
    {
        double ref[3] = {1, 0, 0};
        if (std::fabs(normal[0]) > 0.9) {
            ref[0] = 0;
            ref[1] = 1;
        }
        const double dot = ref[0] * normal[0] + ref[1] * normal[1] + ref[2] * normal[2];
        for (int a = 0; a < 3; ++a)
            u[a] = ref[a] - dot * normal[a];
        const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& x : u)
            x /= len;
    }
    const double v[3] = {normal[1] * u[2] - normal[2] * u[1], normal[2] * u[0] - normal[0] * u[2],
                         normal[0] * u[1] - normal[1] * u[0]};
    const double* o = Pt(loops.front(), 0);
    const double height = (o[0] * normal[0] + o[1] * normal[1] + o[2] * normal[2]);
    std::vector<std::vector<double>> planar;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const Chain& loop : loops) {
        std::vector<double> p;
        for (size_t k = 0; k < PointCount(loop); ++k) {
            const double* q = Pt(loop, k);
            const double s = q[0] * u[0] + q[1] * u[1] + q[2] * u[2];
            const double t = q[0] * v[0] + q[1] * v[1] + q[2] * v[2];
            p.push_back(s);
            p.push_back(t);
            lo[0] = std::min(lo[0], s);
            hi[0] = std::max(hi[0], s);
            lo[1] = std::min(lo[1], t);
            hi[1] = std::max(hi[1], t);
        }
        planar.push_back(std::move(p));
    }
    if (LoopsIntersect(planar)) {
        ShowMessage(kMsgPlaneIntersecting, kMbOk);
        return -1;
    }
    const double w = hi[0] - lo[0], h = hi[1] - lo[1];
    if (w <= 1e-12 || h <= 1e-12) {
        ShowMessage(kMsgPlaneOpen, kMbOk);
        return -1;
    }
    auto world = [&](double s, double t, double* out) {
        for (int a = 0; a < 3; ++a)
            out[a] = s * u[a] + t * v[a] + height * normal[a];
    };
    // c0 the (lo, lo) corner, c2 along U, c1 along V, c3 opposite c0.
    double corners[12];
    world(lo[0], lo[1], corners + 0);
    world(lo[0], hi[1], corners + 3);
    world(hi[0], lo[1], corners + 6);
    world(hi[0], hi[1], corners + 9);
    std::vector<TrimPolyline> trims;
    for (const auto& p : planar) {
        std::vector<double> uv;
        for (size_t k = 0; k < p.size() / 2; ++k) {
            uv.push_back((p[2 * k] - lo[0]) / w);
            uv.push_back((p[2 * k + 1] - lo[1]) / h);
        }
        uv.push_back(uv[0]);  // a trim loop is a closed chain of its points
        uv.push_back(uv[1]);
        TrimPolyline t;
        t.SetPoints(static_cast<int>(uv.size() / 2), uv.data());
        trims.push_back(std::move(t));
    }
    // Outer boundaries counter-clockwise and holes clockwise, however they
    // were drawn: the shading and the kernel take the material from that.
    OrientTrimLoops(static_cast<int>(trims.size()), trims.data());
    auto surface = std::make_unique<CSurfacePlane>();
    surface->SetCorners(corners);
    const double range[4] = {0.0, 1.0, 0.0, 1.0};
    surface->SetParameterRange(range);
    surface->SetTrimLoops(static_cast<int>(trims.size()), trims.data());
    surface->ComputeExtents();

    BeginUndoStep();
    AddEntity(std::move(surface));
    EnterSelectionMode();
    m_modified = true;
    UpdateViews();
    return 0;
}
