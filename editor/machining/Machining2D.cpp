#include "editor/machining/Machining2D.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "editor/document/CaoDoc.h"
#include "editor/entities/CourbeBezier.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Texte.h"
#include "editor/geometry/ContourNesting.h"
#include "editor/geometry/ContourOffset.h"
#include "editor/geometry/ContourPrimitives.h"
#include "editor/machining/MachiningTexts.h"
#include "platform/base/Numeric.h"
#include "platform/ui/EventPump.h"

namespace {

// Raises the UI thread for the computation and restores it on every exit.
// The system may refuse the raise (an unprivileged user): the computation
// then runs at the usual priority.
class ScopedHighPriority {
public:
    ScopedHighPriority() : tid_(static_cast<id_t>(::syscall(SYS_gettid)))
    {
        errno = 0;
        const int current = ::getpriority(PRIO_PROCESS, tid_);
        if (errno != 0)
            return;
        old_ = current;
        raised_ = ::setpriority(PRIO_PROCESS, tid_, current - 2) == 0;
    }
    ~ScopedHighPriority()
    {
        if (raised_)
            ::setpriority(PRIO_PROCESS, tid_, old_);
    }

private:
    id_t tid_;
    int old_ = 0;
    bool raised_ = false;
};

// The busy state of a computation: wait cursor, busy flag and one undo step
// for every entity it adds.
class ComputationScope {
public:
    explicit ComputationScope(CCaoDoc& doc) : doc_(doc)
    {
        doc_.m_busy = 1;
        doc_.BeginUndoStep();
    }
    ~ComputationScope()
    {
        doc_.m_busy = 0;
        doc_.UpdateViews();
    }

private:
    CCaoDoc& doc_;
    ui::WaitCursor cursor_;
};

// The progress window of one contour's step.
class StepProgress {
public:
    StepProgress(CCaoDoc& doc, int textId, int index, int count)
        : window_(doc.GetProgressWindow())
    {
        if (window_ == nullptr)
            return;
        window_->Create(MachiningStepText(textId, index + 1, count));
        window_->SetPos(platform::MulDiv(index + 1, 100, count));
    }
    ~StepProgress()
    {
        if (window_ != nullptr)
            window_->Destroy();
    }

private:
    IProgressWindow* window_;
};

// Stop pressed in the progress window of the step in hand: the window's pending events are
// handled first, so that a press made while the step was computed is seen.
bool StopPressed(CCaoDoc& doc)
{
    IProgressWindow* window = doc.GetProgressWindow();
    return window != nullptr && window->StopPressedAfterPumping();
}

CElementContour Segment(const double* a, const double* b)
{
    CElementContour e;
    e.start = CPoint3D(a[0], a[1], a[2]);
    e.end = CPoint3D(b[0], b[1], b[2]);
    return e;
}

void AddPolyline(CContour& contour, const double* points, int count)
{
    for (int i = 0; i + 1 < count; ++i)
        contour.Add(Segment(points + 3 * i, points + 3 * (i + 1)));
}

bool AddDiscretised(CContour& contour, CEntite& entity, double step)
{
    CDiscretisation d;
    if (entity.Discretize(step, d, 0.0) < 0 || d.count < 2 ||
        static_cast<int>(d.points.size()) < 3 * d.count)
        return false;
    AddPolyline(contour, d.points.data(), d.count);
    return true;
}

// A text outline group: straight runs as they are, Bezier pieces (three or
// four control points, a quadratic raised to a cubic) through a temporary
// curve discretised with the segmentation step.
void AddOutlineGroup(CContour& contour, const CacheGroup& group, double step)
{
    for (const CachePolyline& pl : group.polylines) {
        const int n = pl.GetPointCount();
        if (pl.kind == 1) {
            AddPolyline(contour, pl.points.data(), n);
            continue;
        }
        if (n != 3 && n != 4)
            continue;
        double cubic[12];
        if (n == 4) {
            std::copy_n(pl.points.data(), 12, cubic);
        } else {
            const double* q = pl.points.data();
            for (int k = 0; k < 3; ++k) {
                cubic[k] = q[k];
                cubic[3 + k] = q[k] + 2.0 / 3.0 * (q[3 + k] - q[k]);
                cubic[6 + k] = q[6 + k] + 2.0 / 3.0 * (q[3 + k] - q[6 + k]);
                cubic[9 + k] = q[6 + k];
            }
        }
        CCourbeBezier curve;
        curve.SetControlPoints(4, cubic);
        AddDiscretised(contour, curve, step);
    }
}

bool IsBreak(const CElementContour& previous, const CElementContour& e)
{
    const CPoint3D d = e.start - previous.end;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > 1e-8;
}

bool HasPath(const CListeContours& list)
{
    for (const CContour& c : list.Items())
        if (!c.IsEmpty())
            return true;
    return false;
}

std::unique_ptr<CTrajectoire3D> NewToolpath(const CContour& contour)
{
    auto path = std::make_unique<CTrajectoire3D>();
    path->SetCurves(contour.EntityIdCount(), contour.entityIds.data());
    return path;
}

bool ShareCurve(const CTrajectoire3D& a, const CTrajectoire3D& b)
{
    const std::int32_t* ia = a.GetCurveIndices();
    const std::int32_t* ib = b.GetCurveIndices();
    for (int i = 0; i < a.GetCurveCount(); ++i)
        for (int j = 0; j < b.GetCurveCount(); ++j)
            if (ia[i] == ib[j])
                return true;
    return false;
}

// Appends the ids the toolpath does not name yet: each source entity is
// named once in its curve list.
void AppendNewCurves(CTrajectoire3D& path, int count, const std::int32_t* ids)
{
    std::vector<std::int32_t> added;
    for (int k = 0; k < count; ++k) {
        const std::int32_t* own = path.GetCurveIndices();
        const std::int32_t* end = own + path.GetCurveCount();
        if (std::find(own, end, ids[k]) == end &&
            std::find(added.begin(), added.end(), ids[k]) == added.end())
            added.push_back(ids[k]);
    }
    path.AppendCurves(static_cast<int>(added.size()), added.data());
}

// Toolpaths that share a source entity become one: the later one's curves
// and passes join the earlier one, and the scan starts again with the
// enlarged curve list. hasPaths follows the merge.
void MergeSharedCurves(std::vector<std::unique_ptr<CTrajectoire3D>>& paths,
                       std::vector<bool>& hasPaths)
{
    for (std::size_t a = 0; a < paths.size(); ++a) {
        if (!paths[a])
            continue;
        for (std::size_t b = a + 1; b < paths.size(); ++b) {
            if (!paths[b] || !ShareCurve(*paths[a], *paths[b]))
                continue;
            AppendNewCurves(*paths[a], paths[b]->GetCurveCount(), paths[b]->GetCurveIndices());
            for (int list = 0; list < CTrajectoire3D::kPassListCount; ++list)
                paths[a]->AppendPasses(list, *paths[b]->GetPassList(list));
            hasPaths[a] = hasPaths[a] || hasPaths[b];
            paths[b].reset();
            b = a;  // again from the first later entity
        }
    }
}

void AddToolpaths(CCaoDoc& doc, std::vector<std::unique_ptr<CTrajectoire3D>>& paths,
                  const std::vector<bool>& hasPaths)
{
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i] || !hasPaths[i])
            continue;
        const int index = doc.AddEntity(std::move(paths[i]));
        if (index >= 0)
            doc.m_lastToolpath = index;
    }
}

// The loops of an offset result: a loop ends at a separator or where the
// next element does not start at its end.
std::vector<CContour> SplitAtBreaks(const CContour& ring, const CContour& ids)
{
    std::vector<CContour> loops;
    bool open = false;
    for (int i = 0; i < ring.GetSize(); ++i) {
        const CElementContour& e = ring[i];
        if (e.kind == CElementContour::kSeparator) {
            open = false;
            continue;
        }
        if (!open || IsBreak(ring[i - 1], e)) {
            loops.emplace_back();
            loops.back().entityIds = ids.entityIds;
            open = true;
        }
        loops.back().Add(e);
    }
    return loops;
}

bool InsideAnIsland(const CContour& loop, const CListeContours& islands)
{
    const CPoint2D p = loop[0].start.To2D();
    for (const CContour& island : islands.Items())
        if (!island.IsEmpty() && island.ContainsPoint(p))
            return true;
    return false;
}

// The islands that lie inside a loop: the ones its own pocketing must keep.
CListeContours IslandsInside(const CContour& loop, const CListeContours& islands)
{
    CListeContours mine;
    for (const CContour& island : islands.Items())
        if (!island.IsEmpty() && loop.ContainsPoint(island[0].start.To2D()))
            mine.Add(island);
    return mine;
}

double Turn(CPoint2D a, CPoint2D b, CPoint2D c)
{
    const CPoint2D u = b - a, v = c - a;
    return u.x * v.y - u.y * v.x;
}

// The shortest distance between two segments of the plane; 0 when they cross.
double SegmentGap(CPoint2D a0, CPoint2D a1, CPoint2D b0, CPoint2D b1)
{
    const double d1 = Turn(b0, b1, a0), d2 = Turn(b0, b1, a1);
    const double d3 = Turn(a0, a1, b0), d4 = Turn(a0, a1, b1);
    if (((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) && ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0)))
        return 0.0;
    return std::min({DistancePointSegment(a0, b0, b1), DistancePointSegment(a1, b0, b1),
                     DistancePointSegment(b0, a0, a1), DistancePointSegment(b1, a0, a1)});
}

// What a link between two rings must keep clear of: the machined contour
// with its islands (after separators), as chords, and the tool radius.
struct LinkClearance {
    std::vector<std::pair<CPoint2D, CPoint2D>> edges;
    double radius = 0.0;
    // The offsets are as exact as the chords they are built on, and islands
    // are shifted by a thousandth before offsetting: a ring's point may lie
    // that much nearer the part than the tool radius.
    double slack = 0.0;

    LinkClearance(const CContour& part, double toolRadius)
    {
        const double tolerance = ChordTolerance();
        CContour chords = part;
        SegmentArcs(&chords, tolerance);
        for (const CElementContour& e : chords.Elements())
            if (e.kind == CElementContour::kSegment)
                edges.emplace_back(e.start.To2D(), e.end.To2D());
        radius = toolRadius;
        slack = tolerance + 2e-3;
    }

    // True when a straight move of the tool centre from a to b keeps the
    // tool off the part.
    bool Clear(CPoint2D a, CPoint2D b) const
    {
        for (const auto& [p, q] : edges)
            if (SegmentGap(a, b, p, q) < radius - slack)
                return false;
        return true;
    }
};

// The offset rings walked from the innermost (last) to the first, linked
// into one pass by a straight move at depth from the end of one ring to the
// start of the next. A ring is not linked after one whose start the
// offsetter took from an island, nor where the straight move would bring
// the tool into the part (an island or the outline): the pass ends there,
// and the writer lifts the tool, travels and plunges again.
void LinkRings(CCaoDoc& doc, const CListeContours& rings, PassList& list, bool reverseUnlinked,
               bool reverseLinked, const LinkClearance& clearance)
{
    bool linked = false;
    double end[3] = {0.0, 0.0, 0.0};
    for (int i = rings.GetSize() - 1; i >= 0; --i) {
        CContour c = rings[i];
        if (c.IsEmpty()) {
            linked = false;
            continue;
        }
        bool linkNext = true;
        if (linked) {
            c.StartNearestPoint(end, reverseLinked, &linkNext);
            const std::vector<double>* at = list.passes.empty() ? nullptr : &list.passes.back().points;
            if (at == nullptr || at->size() < 3 ||
                !clearance.Clear(CPoint2D((*at)[at->size() - 3], (*at)[at->size() - 2]), c.First().start.To2D()))
                linked = false;
        } else {
            if (reverseUnlinked)
                c.Reverse();
            end[0] = c.First().start.x;
            end[1] = c.First().start.y;
            end[2] = c.First().start.z;
        }
        SegmentArcs(&c);
        MergeCollinearSegments(&c);
        if (c.IsEmpty()) {
            linked = false;
            continue;
        }
        ContourToPasses(doc, c, list, linked, false);
        linked = linkNext;
    }
}

}  // namespace

bool ContourToPasses(CCaoDoc& doc, const CContour& contour, PassList& list, bool append,
                     bool finishingFeed)
{
    const MachiningRecord& r = doc.m_machining;
    const double feed = finishingFeed ? r.roughingCutting.feed : r.finishingCutting.feed;
    std::vector<const CElementContour*> elements;
    elements.reserve(static_cast<std::size_t>(contour.GetSize()));
    for (const CElementContour& e : contour.Elements())
        if (e.kind != CElementContour::kSeparator)
            elements.push_back(&e);
    std::size_t pass = list.passes.size();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const CElementContour& e = *elements[i];
        if (i == 0 || IsBreak(*elements[i - 1], e)) {
            if (!append || list.passes.empty()) {
                ToolPass p;
                p.kind = 2;
                p.feed = feed;
                list.passes.push_back(std::move(p));
                pass = list.passes.size() - 1;
            } else {
                pass = list.passes.size() - 1;
            }
            auto& pts = list.passes[pass].points;
            pts.insert(pts.end(), {e.start.x, e.start.y, e.start.z});
        }
        if (e.kind == CElementContour::kSegment) {
            auto& pts = list.passes[pass].points;
            pts.insert(pts.end(), {e.end.x, e.end.y, e.end.z});
        }
    }
    if (!list.passes.empty())
        list.passes.front().feed = feed;
    return true;
}

void ChainSelectionContours(CCaoDoc& doc, CListeContours& contours,
                            const std::vector<int>& selected)
{
    const double step = doc.m_segmentationStep;
    for (int index : selected) {
        CEntite* e = doc.GetEntity(index);
        if (e == nullptr || e->IsDeleted())
            continue;
        const int id = e->GetGroupIndex() >= 0 ? e->GetGroupIndex() : index;
        std::vector<CContour> made;
        switch (e->GetType()) {
        case kEntPoint: {
            double p[3];
            static_cast<CPointCao*>(e)->GetPosition(p);
            made.emplace_back();
            made.back().Add(Segment(p, p));
            break;
        }
        case kEntPolyligne:
        case kEntCourbeBezier:
        case kEntArcCercle:
        case kEntCourbeNurbs: {
            CContour c;
            if (AddDiscretised(c, *e, step))
                made.push_back(std::move(c));
            break;
        }
        case kEntTexte: {
            if (e->GetDisplayCache() == nullptr)
                e->BuildDisplayCache();
            const CCacheAffichage* cache = e->GetDisplayCache();
            for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g) {
                CContour c;
                AddOutlineGroup(c, cache->GetGroup(g), step);
                if (!c.IsEmpty())
                    made.push_back(std::move(c));
            }
            break;
        }
        default:
            break;
        }
        for (CContour& c : made) {
            c.AddEntityId(id);
            if (doc.m_machining.kind != kMachiningToolCentre3D) {
                for (CElementContour& el : c.Elements()) {
                    el.start.z = 0.0;
                    el.end.z = 0.0;
                }
            }
            contours.Add(c);
        }
    }
}

void ComputeDrillingMachining(CCaoDoc& doc, CListeContours& contours)
{
    // All the holes of the selection make one toolpath: one plunge per
    // element start, the curve list naming every source entity.
    ComputationScope scope(doc);
    const MachiningRecord& r = doc.m_machining;
    if (contours.IsEmpty())
        return;
    auto path = std::make_unique<CTrajectoire3D>();
    PassList& list = *path->GetPassList(1);
    for (const CContour& c : contours.Items()) {
        AppendNewCurves(*path, c.EntityIdCount(), c.entityIds.data());
        for (const CElementContour& e : c.Elements()) {
            if (e.kind == CElementContour::kSeparator)
                continue;
            ToolPass hole;
            hole.kind = 3;
            hole.feed = r.finishingCutting.plungeFeed;
            hole.points = {e.start.x, e.start.y, e.start.z};
            list.passes.push_back(std::move(hole));
        }
    }
    path->SetMachiningRecord(r);
    const int index = doc.AddEntity(std::move(path));
    if (index >= 0)
        doc.m_lastToolpath = index;
}

void ComputeToolCentreMachining(CCaoDoc& doc, CListeContours& contours)
{
    ComputationScope scope(doc);
    const int n = contours.GetSize();
    std::vector<std::unique_ptr<CTrajectoire3D>> paths;
    for (int q = 0; q < n; ++q) {
        CContour& c = contours[q];
        auto path = NewToolpath(c);
        if (doc.m_machining.climbDirection == 0)
            c.Reverse();
        StepProgress progress(doc, kTextToolCentreStep, q, n);
        ContourToPasses(doc, c, *path->GetPassList(1), false, false);
        path->SetMachiningRecord(doc.m_machining);
        paths.push_back(std::move(path));
        // Stop ends the computation: what was computed is kept, the later contours are not.
        if (StopPressed(doc))
            break;
    }
    std::vector<bool> hasPaths(paths.size(), true);
    MergeSharedCurves(paths, hasPaths);
    AddToolpaths(doc, paths, hasPaths);
}

void ComputeContourMachining(CCaoDoc& doc, CListeContours& contours, bool& allMachinable)
{
    ComputationScope scope(doc);
    const MachiningRecord& r = doc.m_machining;
    if (r.kind == kMachiningOutsidePocket) {
        const double sx = doc.GetStockX(), sy = doc.GetStockY();
        const double corners[5][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0}, {0, 0, 0}};
        CContour stock;
        AddPolyline(stock, &corners[0][0], 5);
        contours.Add(stock);
    }
    NestContours(&contours);

    ToolBlock tool;
    tool.shape = r.finishingTool.shape;
    tool.diameter = r.finishingTool.diameter;
    tool.angle = r.finishingTool.angleOrCorner;
    tool.coneHeight = r.finishingTool.cuttingLength;
    const double w = ToolWidthAtDepth(tool, r.depth);
    if (!(w > 0.0) || !std::isfinite(w)) {
        allMachinable = false;
        return;
    }

    const bool pocket = r.kind == kMachiningOutsidePocket || r.kind == kMachiningInsidePocket;
    const bool withFinishing = r.roughAndFinish != 0 && r.finishingStock > 0.0;
    const int n = contours.GetSize();
    std::vector<std::unique_ptr<CTrajectoire3D>> paths;
    std::vector<bool> hasPaths;
    for (int q = 0; q < n; ++q) {
        const CContour& c = contours[q];
        auto path = NewToolpath(c);
        ui::TakeEscapePress();  // a press from before this contour does not stop it
        StepProgress progress(doc, pocket ? kTextPocketStep : kTextContourStep, q, n);
        CListeContours rings;
        OffsetContourRings(doc, c, rings, true, w, nullptr, false);
        const LinkClearance clearance(c, w / 2.0);
        const bool made = HasPath(rings);
        if (!made) {
            allMachinable = false;
        } else if (withFinishing) {
            const bool climb = r.roughingClimb != 0;
            LinkRings(doc, rings, *path->GetPassList(1), climb, climb, clearance);
            rings.RemoveAll();
            OffsetContourRings(doc, c, rings, true, w, nullptr, true);
            for (int i = rings.GetSize() - 1; i >= 0; --i) {
                CContour ring = rings[i];
                if (ring.IsEmpty())
                    continue;
                if (r.climbDirection != 0)
                    ring.Reverse();
                SegmentArcs(&ring);
                MergeCollinearSegments(&ring);
                ContourToPasses(doc, ring, *path->GetPassList(2), false, true);
            }
        } else {
            const bool climb = r.climbDirection != 0;
            const bool reverseUnlinked = r.kind == kMachiningOutsideContour ? !climb : climb;
            LinkRings(doc, rings, *path->GetPassList(1), reverseUnlinked, climb, clearance);
        }
        path->SetMachiningRecord(r);
        paths.push_back(std::move(path));
        hasPaths.push_back(made);
        // Stop ends the computation: what was computed is kept, the later contours are not.
        if (StopPressed(doc))
            break;
    }
    MergeSharedCurves(paths, hasPaths);
    AddToolpaths(doc, paths, hasPaths);
}

void OffsetContourRings(CCaoDoc& doc, const CContour& source, CListeContours& result,
                        bool firstRing, double toolWidth, CListeContours* islandList,
                        bool finishingPass)
{
    const MachiningRecord& r = doc.m_machining;
    CListeContours own;
    CListeContours& islands = islandList != nullptr ? *islandList : own;
    const double step = toolWidth * (100.0 - r.roughingStepOver) / 100.0;
    const bool allowance = !finishingPass && r.roughAndFinish != 0 && r.finishingStock > 0.0;
    const double firstDistance = allowance ? (toolWidth + r.finishingStock) / 2.0 : toolWidth / 2.0;
    const bool outward = r.kind == kMachiningOutsideContour;
    const bool pocket = r.kind > kMachiningInsideContour && !finishingPass;
    // Pocketing never runs with a step that does not shrink the ring (the
    // caller refuses such an overlap); contours take one ring only.
    if (pocket && !(step > 0.0))
        return;

    CContour current = source;
    bool first = firstRing;
    for (;;) {
        CContour ring;
        if (OffsetContours(&current, outward, first ? firstDistance : step, &ring, &islands) <= 0)
            break;
        std::vector<CContour> loops = SplitAtBreaks(ring, source);
        if (loops.empty())
            break;
        for (std::size_t i = 0; i + 1 < loops.size(); ++i) {
            const CContour& piece = loops[i];
            if (InsideAnIsland(piece, islands))
                continue;
            result.Add(piece);
            result.Add(CContour());
            if (pocket && piece.IsClosed()) {
                CListeContours mine = IslandsInside(piece, islands);
                OffsetContourRings(doc, piece, result, false, toolWidth, &mine, finishingPass);
            }
        }
        const CContour& last = loops.back();
        if (InsideAnIsland(last, islands))
            break;
        if (first) {
            for (const CContour& island : islands.Items()) {
                if (island.IsEmpty())
                    continue;
                result.Add(island);
                result.Add(CContour());
            }
        }
        result.Add(last);
        // Escape or Stop in the progress window ends the pocketing after this ring.
        if (!pocket || !last.IsClosed() || StopPressed(doc) || ui::TakeEscapePress())
            break;
        // The next ring is offset from this loop alone, with the islands
        // that lie inside it.
        islands = IslandsInside(last, islands);
        current = last;
        first = false;
    }
}

int Compute2DMachining(CCaoDoc& doc)
{
    const MachiningRecord& r = doc.m_machining;
    if ((r.kind == kMachiningOutsidePocket || r.kind == kMachiningInsidePocket) &&
        !PocketOverlapComputed(r.roughingStepOver)) {
        doc.ShowMessage(0, kMbOk, kOverlapRefusedText);
        return -1;
    }
    std::vector<int> selected;
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        const CEntite* e = doc.GetEntity(i);
        if (e != nullptr && !e->IsDeleted() && e->GetSelectionState() == 1)
            selected.push_back(i);
    }
    CListeContours contours;
    bool allMachinable = true;
    {
        ScopedHighPriority priority;
        ChainSelectionContours(doc, contours, selected);
        if ((r.autoWeld != 0 && r.finishingTool.toolKind != 3 && r.weldDistance >= 0.0) ||
            r.kind >= kMachiningOutsidePocket)
            WeldContours(&contours, r.autoWeld != 0, r.weldDistance, r.autoClose != 0);
        if (IsDrilling(r))
            ComputeDrillingMachining(doc, contours);
        else if (r.kind == kMachiningToolCentre2D || r.kind == kMachiningToolCentre3D)
            ComputeToolCentreMachining(doc, contours);
        else if (r.kind >= kMachiningOutsideContour && r.kind <= kMachiningInsidePocket)
            ComputeContourMachining(doc, contours, allMachinable);
        contours.RemoveAll();
    }
    if (!allMachinable)
        doc.ShowMessage(kMsgUnmachinable, kMbOk, MachiningText(kMsgUnmachinable));
    return 0;
}
