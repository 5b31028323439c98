// Weld (curves joined end to end into Bézier curves) and ungroup; the group
// command itself is a document service (DocServices.cpp).
#include "editor/editing/EditFrame.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

using namespace editing;

namespace {

// "Chaînage impossible...": a selected entity that cannot be welded.
constexpr int kMsgWeldWrongType = 30095;

// The ends of the control polygons by cell of the tolerance, so that each
// extension of a chain looks at the few polygons that end nearby instead of
// scanning them all. Every candidate is still measured, so the chains are
// those of a scan by increasing index.
class EndGrid {
public:
    // Files both end points of each polygon under the cell that holds them. A tolerance that is
    // zero, negative or NaN leaves the maps empty, and Find then returns -1, so each curve stays a
    // chain of its own.
    EndGrid(const CDiscretisation* inputs, int count, double tolerance)
        : m_inputs(inputs), m_tolerance(tolerance)
    {
        if (!(tolerance > 0.0))
            return;
        for (int j = 0; j < count; ++j) {
            // An empty polygon has no first or last point to read, so it is left out and can't be
            // found as a neighbour.
            if (inputs[j].count < 1)
                continue;
            Add(m_starts, First(j), j);
            Add(m_ends, Last(j), j);
        }
    }

    const double* First(int j) const { return m_inputs[j].points.data(); }
    const double* Last(int j) const
    {
        return m_inputs[j].points.data() + 3 * static_cast<size_t>(m_inputs[j].count - 1);
    }
    bool Near(const double* a, const double* b) const
    {
        // The comparison is strict: ends exactly one tolerance apart don't join.
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz) < m_tolerance;
    }

    // The lowest-index polygon not yet used with an end within the tolerance
    // of p; -1 when none.
    int Find(const double* p, const std::vector<int>& use) const
    {
        if (!(m_tolerance > 0.0))
            return -1;
        std::int64_t c[3];
        if (!Cell(p, c))
            return -1;
        int best = -1;
        // A cell is one tolerance wide, so two points closer than that differ by at most one cell
        // on each axis, and the 27 cells around p are enough. With tolerance 0.5, x = 0.9 lies in
        // cell 1 and a match at 1.3 in cell 2.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const std::int64_t k[3] = {c[0] + dx, c[1] + dy, c[2] + dz};
                    const std::uint64_t key = Key(k);
                    // Both scans share `best`, so an index found among the starts also cuts short
                    // the search among the ends.
                    Scan(m_starts, key, p, use, true, best);
                    Scan(m_ends, key, p, use, false, best);
                }
        return best;
    }

private:
    using Map = std::unordered_map<std::uint64_t, std::vector<int>>;

    bool Cell(const double* p, std::int64_t out[3]) const
    {
        // The bound stays under the 64-bit maximum of about 9.2e18, so the cast below is defined
        // and the one-cell offsets in Find can't overflow.
        constexpr double kLimit = 4.0e18;
        for (int a = 0; a < 3; ++a) {
            const double v = std::floor(p[a] / m_tolerance);
            if (!(std::fabs(v) < kLimit))
                return false;  // not a finite position
            out[a] = static_cast<std::int64_t>(v);
        }
        return true;
    }
    // Different cells may hash to the same key. That costs time but joins nothing wrongly, because
    // Scan measures the real distance of a candidate before taking it.
    static std::uint64_t Key(const std::int64_t c[3])
    {
        std::uint64_t h = 1469598103934665603ull;
        for (int a = 0; a < 3; ++a) {
            h ^= static_cast<std::uint64_t>(c[a]) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            h *= 1099511628211ull;
        }
        return h;
    }
    void Add(Map& map, const double* p, int j)
    {
        std::int64_t c[3];
        if (Cell(p, c))
            map[Key(c)].push_back(j);
    }
    void Scan(const Map& map, std::uint64_t key, const double* p, const std::vector<int>& use,
              bool starts, int& best) const
    {
        auto it = map.find(key);
        if (it == map.end())
            return;
        for (int j : it->second) {
            // This early exit relies on the constructor adding polygons by rising j; filling the
            // maps in another order would lose the lowest-index rule.
            if (best >= 0 && j >= best)
                break;  // the lists are in increasing index
            if (use[static_cast<size_t>(j)] != 0)
                continue;
            if (Near(p, starts ? First(j) : Last(j)))
                best = j;
        }
    }

    // Borrowed, not copied: the array must outlive the grid and keep its points unchanged
    // meanwhile.
    const CDiscretisation* m_inputs;
    double m_tolerance;
    Map m_starts;
    Map m_ends;
};

}  // namespace

// Grows a chain from each unused polygon, first past its end and then before its start, and
// afterwards writes the points out. `out` needs room for `count` chains, the case where nothing
// joins. Returns the number of chains.
int CCaoDoc::ChainCurves(int count, const CDiscretisation* inputs, CurveChain* out) const
{
    if (count <= 0)
        return 0;
    const EndGrid grid(inputs, count, m_segmentationStep);
    // 0 is unused, 1 runs in its own direction, -1 runs reversed.
    std::vector<int> use(static_cast<size_t>(count), 0);
    // Links each polygon to the one after it in its chain; -1 marks the tail.
    std::vector<int> next(static_cast<size_t>(count), -1);
    std::vector<int> heads;
    auto U = [&use](int j) -> int& { return use[static_cast<size_t>(j)]; };

    for (int a = 0; a < count; ++a) {
        if (U(a) != 0)
            continue;
        // Marked before the search, otherwise a closed curve would find itself as its own
        // neighbour.
        U(a) = 1;
        heads.push_back(a);
        if (inputs[a].count < 1)
            continue;  // nothing to join to
        // Forward from the chain's end.
        int tail = a;
        double e[3] = {grid.Last(a)[0], grid.Last(a)[1], grid.Last(a)[2]};
        // Each pass marks one more polygon as used, so the loop ends even when the curves form a
        // ring.
        for (int j; (j = grid.Find(e, use)) >= 0;) {
            const double* p;
            // The start is tested first, so a polygon with both ends in reach is taken in its own
            // direction.
            if (grid.Near(e, grid.First(j))) {
                U(j) = 1;
                p = grid.Last(j);
            } else {
                U(j) = -1;
                p = grid.First(j);
            }
            std::copy(p, p + 3, e);
            next[static_cast<size_t>(tail)] = j;
            tail = j;
        }
        // Backward from its start.
        int head = a;
        double b[3] = {grid.First(a)[0], grid.First(a)[1], grid.First(a)[2]};
        for (int j; (j = grid.Find(b, use)) >= 0;) {
            const double* p;
            // Going backward the roles swap: a polygon that touches with its first point must run
            // reversed to finish there, and its last point becomes the new start of the chain.
            if (grid.Near(b, grid.First(j))) {
                U(j) = -1;
                p = grid.Last(j);
            } else {
                U(j) = 1;
                p = grid.First(j);
            }
            std::copy(p, p + 3, b);
            next[static_cast<size_t>(j)] = head;
            head = j;
        }
        // The chain now begins at the last polygon put in front, no longer at `a`.
        heads.back() = head;
    }

    const int chains = static_cast<int>(heads.size());
    for (int c = 0; c < chains; ++c) {
        CurveChain& chain = out[c];
        chain.points.clear();
        const int head = heads[static_cast<size_t>(c)];
        // An empty polygon still takes a slot in `out`, with count 0, which OnWeld skips.
        if (inputs[head].count < 1) {
            chain.count = 0;
            continue;
        }
        // The first point is written once here, and each polygon then adds all but its leading
        // point. Two polygons of 4 points give 1 + 3 + 3 = 7, which keeps the 3k + 1 pattern of
        // joined cubic pieces.
        const double* first = U(head) > 0 ? grid.First(head) : grid.Last(head);
        chain.points.insert(chain.points.end(), first, first + 3);
        // Where two polygons meet the earlier one's end stays.
        for (int p = head; p >= 0; p = next[static_cast<size_t>(p)]) {
            const int n = inputs[p].count;
            const double* pts = inputs[p].points.data();
            if (U(p) > 0) {
                for (int k = 1; k < n; ++k)
                    chain.points.insert(chain.points.end(), pts + 3 * k, pts + 3 * k + 3);
            } else {
                // Reversed, the leading point is n - 1, so the copy starts at n - 2.
                for (int k = n - 2; k >= 0; --k)
                    chain.points.insert(chain.points.end(), pts + 3 * k, pts + 3 * k + 3);
            }
        }
        chain.count = static_cast<int>(chain.points.size() / 3);
    }
    return chains;
}

// Checks the selection, layer and conversions before the command frame opens, so a refusal there
// leaves the entities as they were. A selected group adds no curve itself but is deleted along
// with the rest.
void CCaoDoc::OnWeld()
{
    const std::vector<int> selected = SelectedIndices(*this);
    if (selected.empty())
        return;
    std::vector<int> curves;
    for (int i : selected) {
        const int type = GetEntity(i)->GetType();
        if (type == kEntPolyligne || type == kEntCourbeBezier || type == kEntArcCercle)
            curves.push_back(i);
        else if (type != kEntGroupe) {
            ShowMessage(kMsgWeldWrongType, kMbOk);
            return;
        }
    }
    if (curves.empty())
        return;
    ClearNeededLayers();
    MarkNeededLayer(m_drawingDefaults.layer);
    if (EnsureLayersVisible() < 0)
        return;
    // One chain per curve is the most ChainCurves can return.
    std::vector<CDiscretisation> polygons(curves.size());
    for (size_t k = 0; k < curves.size(); ++k)
        if (GetEntity(curves[k])->ToBezier(polygons[k]) < 0)
            return;
    std::vector<CurveChain> chains(curves.size());
    const int n = ChainCurves(static_cast<int>(curves.size()), polygons.data(), chains.data());
    polygons.clear();

    RunCommandFrame(*this, [&] {
        std::vector<int> made;
        for (int c = 0; c < n; ++c) {
            // A single point makes no curve.
            if (chains[static_cast<size_t>(c)].count < 2)
                continue;
            auto curve = std::make_unique<CCourbeBezier>();
            curve->SetControlPoints(chains[static_cast<size_t>(c)].count,
                                    chains[static_cast<size_t>(c)].points.data());
            curve->ComputeExtents();
            const int index = AddEntity(std::move(curve));
            if (index >= 0)
                made.push_back(index);
        }
        // All undo copies are taken before the first deletion, since deleting one entity may alter
        // another, such as the box of its group.
        for (int i : selected)
            KeepUndoCopy(i);
        for (int i : selected) {
            DeleteEntity(i);
            UpdateEntityInViews(i);
        }
        // Clears the old selection first, so that the new curves are what ends up selected.
        DeselectAll();
        for (int i : made)
            SelectEntity(i, false);
        return 0;
    });
}

void CCaoDoc::OnUpdateWeld(DocCmdUI& ui) const { ui.enabled = m_selectedCount > 0; }

// Frees the members of each selected group, then deletes the group; the members themselves stay in
// the drawing.
void CCaoDoc::OnUngroup()
{
    std::vector<int> groups;
    for (int i : SelectedIndices(*this))
        if (GetEntity(i)->GetType() == kEntGroupe)
            groups.push_back(i);
    if (groups.empty())
        return;
    RunCommandFrame(*this, [&] {
        for (int g : groups) {
            auto* group = static_cast<CGroupe*>(GetEntity(g));
            if (group->IsDeleted())
                continue;
            KeepUndoCopy(g);
            // Works on a copy of the member list, so changes to the entities can't disturb the
            // loop.
            const std::vector<int> members(group->GetMembers(), group->GetMembers() + group->GetCount());
            for (int m : members) {
                CEntite* e = GetEntity(m);
                // A member that is gone, or that now names another group, is left alone.
                if (e == nullptr || e->GetGroupIndex() != g)
                    continue;
                // Copied before the index changes, so the undo copy still holds the membership.
                KeepUndoCopy(m);
                e->SetGroupIndex(-1);
            }
            // Leaving its own holder, if any, shrinks that holder's box.
            DeleteEntity(g);
            UpdateEntityInViews(g);
        }
        return 0;
    });
}

void CCaoDoc::OnUpdateUngroup(DocCmdUI& ui) const
{
    // The selection may hold no group at all; OnUngroup then returns without doing anything.
    ui.enabled = GetCaoAppServices().moduleFlag == 0 && m_selectedCount >= 1;
}
