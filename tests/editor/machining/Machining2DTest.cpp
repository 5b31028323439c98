// The 2D computations driven as the wizard runs them: the document's current
// record and selection, then Compute2DMachining.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "control/core/PcbFile.h"
#include "editor/entities/Texte.h"
#include "editor/geometry/ContourNesting.h"
#include "editor/geometry/ContourOffset.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/PcbFileWriter.h"
#include "MachiningTestSupport.h"
#include "platform/profile/Profile.h"
#include "platform/ui/EventPump.h"

using namespace mtest;

namespace {

// The record of a 2D machining with a flat tool.
void Prepare(Drawing& d, int kind, double diameter)
{
    MachiningRecord& r = d.doc.m_machining;
    r.kind = kind;
    r.depth = 2.0;
    GiveFlatTool(r, diameter, kind >= 4 && kind <= 6 ? 3 : 2);
    r.roughingCutting.feed = 4.0;  // the finishing-pass feed of 2D contours
    // The percentage sets the distance from one pocket ring to the next: with a 4 mm tool, 50
    // gives rings 2 mm apart, which the pocket tests below count on.
    r.roughingStepOver = 50.0;
}

// The chord tolerance read from the editor's settings as the application reads it; the
// setting and the reader go when the test ends.
struct SegmentationSetting {
    // The value is stored before the reader goes in, and the reader looks it up in the profile at
    // the time of the call. Keep one instance alive at a time: the reader is global, and the
    // destructor sets it to null instead of putting an earlier one back.
    explicit SegmentationSetting(const char* text)
    {
        SetSetting("Preferences\\Avances", "Segmentation", text);
        SetContourProfileReader([](const std::string& section, const std::string& entry,
                                   const std::string& def) {
            return GetCaoAppServices().GetProfileString(section, entry, def);
        });
    }
    ~SegmentationSetting()
    {
        SetContourProfileReader(nullptr);
        GetCaoAppServices().GetProfile().DeleteValue("Preferences\\Avances", "Segmentation");
    }
};

// Adds an open arc and returns its entity index. Angles are in degrees, counterclockwise from the
// X axis: 270 to 360 round (w - r, r) runs from the bottom side to the right side.
int Arc(Drawing& d, double cx, double cy, double r, double from, double to)
{
    auto a = std::make_unique<CArcCercle>();
    const double centre[3] = {cx, cy, 0.0};
    a->SetCentre(centre);
    a->SetRadius(r);
    a->SetFullCircle(0);
    a->SetAngles(from, to);
    return d.Add(std::move(a));
}

// A rectangle with rounded corners, of lines and quarter arcs.
void RoundedRectangle(Drawing& d, double w, double h, double r)
{
    // The outline is eight separate entities whose ends meet, not one closed curve. With w 80 and
    // r 10 the bottom line ends at (70, 0), where the arc centred on (70, 10) begins. A test that
    // pockets it therefore has to switch welding on.
    d.Polyline({{r, 0, 0}, {w - r, 0, 0}});
    d.Polyline({{w, r, 0}, {w, h - r, 0}});
    d.Polyline({{w - r, h, 0}, {r, h, 0}});
    d.Polyline({{0, h - r, 0}, {0, r, 0}});
    Arc(d, w - r, r, r, 270, 360);
    Arc(d, w - r, h - r, r, 0, 90);
    Arc(d, r, h - r, r, 90, 180);
    Arc(d, r, r, r, 180, 270);
}

// Two totals that let toolpaths computed under different settings be compared without comparing
// coordinates.
struct ToolpathSize {
    std::size_t toolpaths = 0;
    std::size_t points = 0;
};

ToolpathSize Measure(Drawing& d)
{
    ToolpathSize size;
    for (CTrajectoire3D* t : d.Toolpaths()) {
        ++size.toolpaths;
        // Going through the whole set of pass lists counts roughing and finishing points together,
        // so extra chords in either one show up in the total.
        for (int list = 0; list < CTrajectoire3D::kPassListCount; ++list)
            for (const ToolPass& p : t->GetPassList(list)->passes)
                size.points += static_cast<std::size_t>(p.GetPointCount());
    }
    return size;
}

// Distance of a point to the outline of the axis-aligned box.
double DistanceToBox(const double* p, double x0, double y0, double x1, double y1)
{
    // Takes the nearest of the four side lines, without a sign. For a point inside the box this is
    // the distance to the outline: (4, 5) in a 20 by 10 box gives 4.
    return std::min({std::fabs(p[0] - x0), std::fabs(p[0] - x1), std::fabs(p[1] - y0),
                     std::fabs(p[1] - y1)});
}

}  // namespace

TEST(Compute2D, DrillingGivesOnePlungePerPoint)
{
    Drawing d;
    Prepare(d, kMachiningDrilling, 2.0);
    d.Point(1, 2, 3);
    d.Point(4, 5, 6);
    d.Point(7, 8, 9);
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);
    const PassList& list = *paths[0]->GetPassList(1);
    ASSERT_EQ(list.GetPassCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const ToolPass& p = list.passes[i];
        // Kind 3 marks a plunge and carries the 2.0 feed; the passes that follow a curve in the
        // next test have kind 2 and feed 10.0.
        EXPECT_EQ(p.kind, 3);
        EXPECT_DOUBLE_EQ(p.feed, 2.0);
        ASSERT_EQ(p.GetPointCount(), 1);
        // The points were drawn at X 1, 4 and 7, so this also checks that the holes keep the order
        // of drawing.
        EXPECT_DOUBLE_EQ(p.GetPoint(0)[0], 1.0 + 3 * i);
        EXPECT_DOUBLE_EQ(p.GetPoint(0)[2], 0.0);  // drilled from the drawing's plane
    }
    EXPECT_EQ(paths[0]->GetMachiningRecord()->kind, kMachiningDrilling);
    // The toolpath is appended after the three points, and the document remembers its index. The
    // busy mark checked next must be back to 0 once the computation returns.
    EXPECT_EQ(d.doc.m_lastToolpath, d.doc.GetEntityCount() - 1);
    EXPECT_EQ(d.doc.m_busy, 0);
    EXPECT_TRUE(d.messages.texts.empty());
}

TEST(Compute2D, ToolCentreFollowsOrReversesAndKeepsZOnlyForKind8)
{
    const struct {
        int kind;
        int climb;
        bool reversed;
        bool keepsZ;
    } cases[] = {{kMachiningToolCentre2D, 0, true, false},
                 {kMachiningToolCentre2D, 1, false, false},
                 {kMachiningToolCentre3D, 1, false, true}};
    for (const auto& c : cases) {
        Drawing d;
        Prepare(d, c.kind, 1.0);
        d.doc.m_machining.climbDirection = c.climb;
        // The curve is closed, so it starts at (0, 0) in both directions and the first point tells
        // nothing. The second point does: (10, 0) when the drawn order is followed, (0, 5) when it
        // is reversed. A different Z at each corner shows which height was kept.
        d.Polyline({{0, 0, 1}, {10, 0, 2}, {10, 5, 3}, {0, 5, 4}, {0, 0, 1}});
        ASSERT_EQ(Compute2DMachining(d.doc), 0);
        auto paths = d.Toolpaths();
        ASSERT_EQ(paths.size(), 1u);
        const PassList& list = *paths[0]->GetPassList(1);
        ASSERT_EQ(list.GetPassCount(), 1);
        const ToolPass& p = list.passes[0];
        EXPECT_EQ(p.kind, 2);
        EXPECT_DOUBLE_EQ(p.feed, 10.0);
        ASSERT_EQ(p.GetPointCount(), 5);
        const double secondX = c.reversed ? 0.0 : 10.0;
        const double secondY = c.reversed ? 5.0 : 0.0;
        EXPECT_DOUBLE_EQ(p.GetPoint(1)[0], secondX) << c.kind << " " << c.climb;
        EXPECT_DOUBLE_EQ(p.GetPoint(1)[1], secondY) << c.kind << " " << c.climb;
        // The case that keeps Z follows the drawn order, so 2.0 is the height of the second drawn
        // point; a reversed path would give 4.0 here.
        EXPECT_DOUBLE_EQ(p.GetPoint(1)[2], c.keepsZ ? 2.0 : 0.0);
    }
}

TEST(Compute2D, EntitiesOfOneGroupGiveOneToolpath)
{
    Drawing d;
    Prepare(d, kMachiningToolCentre2D, 1.0);
    // Without welding, the three lines stay three passes, which the last check counts.
    d.doc.m_machining.autoWeld = 0;
    const int a = d.Polyline({{0, 0, 0}, {10, 0, 0}});
    const int b = d.Polyline({{0, 5, 0}, {10, 5, 0}});
    d.Polyline({{0, 9, 0}, {10, 9, 0}});
    d.doc.OnGroup();  // the three selected polylines become one group
    const int group = d.doc.GetEntity(a)->GetGroupIndex();
    ASSERT_GE(group, 0);
    ASSERT_EQ(d.doc.GetEntity(b)->GetGroupIndex(), group);
    // The computation works on the selection, so members that grouping left unselected are
    // selected again, and those already in state 1 are left alone. The third polyline was added
    // right after b, hence b + 1.
    for (int i : {a, b, b + 1})
        if (d.doc.GetEntity(i)->GetSelectionState() != 1)
            d.doc.SelectEntity(i, false);
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(paths[0]->GetCurveCount(), 1);  // the group, named once
    // The toolpath refers to the group index, not to the index of a member; a group counts as one
    // curve however many entities it holds.
    EXPECT_EQ(paths[0]->GetCurveIndices()[0], group);
    EXPECT_EQ(paths[0]->GetPassList(1)->GetPassCount(), 3);
}

TEST(Compute2D, PocketRingsGoFromTheInnermostOutwardsInOnePass)
{
    Drawing d;
    Prepare(d, kMachiningInsidePocket, 4.0);
    d.Rectangle(0, 0, 20, 10);
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);
    const PassList& list = *paths[0]->GetPassList(1);
    ASSERT_EQ(list.GetPassCount(), 1);  // successive rings are linked
    const ToolPass& p = list.passes[0];
    // Keeps one distance per run of equal values, so the list reads as the order in which the
    // rings are visited. The 20 by 10 box leaves room for rings at 2 and 4; a third at 6 would lie
    // past the middle, which is 5 from the long sides. Going back to a ring would add a third
    // entry and fail the size check.
    std::vector<double> distances;
    for (int i = 0; i < p.GetPointCount(); ++i) {
        const double dist = DistanceToBox(p.GetPoint(i), 0, 0, 20, 10);
        if (distances.empty() || std::fabs(distances.back() - dist) > 1e-6)
            distances.push_back(dist);
    }
    ASSERT_EQ(distances.size(), 2u);
    EXPECT_NEAR(distances[0], 4.0, 1e-6);  // innermost first
    EXPECT_NEAR(distances[1], 2.0, 1e-6);
    EXPECT_TRUE(d.messages.texts.empty());
    d.doc.OnEditUndo();  // one undo step takes the computation back
    EXPECT_TRUE(d.Toolpaths().empty());
}

// Every feed move below the stock top in the machining file of a pocket: a
// rectangle with round islands, 6 mm tool, 50 % overlap, 5 mm deep in passes
// of 2. The tool keeps its radius off every island and off the outline,
// links between rings included (a link that cannot is a lift and a plunge).
TEST(Compute2D, PocketFeedMovesStayClearOfIslandsAndOutline)
{
    struct Island {
        double x, y, r;
    };
    const struct Case {
        const char* name;
        double width, height;
        std::vector<Island> islands;
    } cases[] = {
        {"two islands of 10 and 12", 100, 60, {{30, 30, 10}, {70, 30, 12}}},
        {"an island near the start of the rings", 60, 40, {{12, 12, 4}}},
        {"two islands side by side", 80, 40, {{25, 20, 6}, {55, 20, 6}}},
        {"an island in a corner", 60, 40, {{52, 32, 5}}},
        {"an island touching the outline's offset", 60, 40, {{11, 20, 5}}},
    };
    const double toolRadius = 3.0, tolerance = 0.01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing d;
        Prepare(d, kMachiningInsidePocket, 2 * toolRadius);
        d.doc.m_machining.depth = 5.0;
        // A depth of 5 in steps of at most 2 gives levels -2, -4 and -5, the last step removing
        // the remaining 1 mm.
        d.doc.m_machining.finishingCutting.maxDepthPerPass = 2.0;
        d.Rectangle(0, 0, c.width, c.height);
        for (const Island& i : c.islands)
            d.Circle(i.x, i.y, i.r);
        ASSERT_EQ(Compute2DMachining(d.doc), 0);
        // The file is written from the document's machining order, so the computed toolpaths are
        // entered there first. Other entities, such as the rectangle and the circles, are left
        // out.
        for (int i = 0; i < d.doc.GetEntityCount(); ++i)
            if (d.doc.GetEntity(i)->GetType() == kEntTrajectoire3D)
                d.doc.GetMachiningOrder().push_back(i);
        ASSERT_FALSE(d.doc.GetMachiningOrder().empty());
        const std::string file = TempFile("poche.pcb");
        ASSERT_EQ(WritePcbFile(d.doc, file), 0);
        const std::vector<std::uint8_t> bytes = ReadBytes(file);
        std::remove(file.c_str());

        control::PcbReader reader(bytes);
        control::PcbRecord rec;
        // The position is carried from record to record because a record may name just some of the
        // axes. Z starts at 5, above the stock top at 0, so the approach is not taken for a cut.
        double x = 0, y = 0, z = 5;
        int cuts = 0;
        std::set<double> levels;
        while (!reader.Finished()) {
            ASSERT_EQ(reader.Next(rec), 0);
            if (rec.type != control::PcbLinear && rec.type != control::PcbRapid)
                continue;
            const double nx = rec.point.Has(control::PcbX) ? rec.point.Value(control::PcbX) : x;
            const double ny = rec.point.Has(control::PcbY) ? rec.point.Value(control::PcbY) : y;
            const double nz = rec.point.Has(control::PcbZ) ? rec.point.Value(control::PcbZ) : z;
            // Both ends must lie below the stock top and the move must travel in X or Y. This
            // leaves out plunges and lifts, and it also keeps the squared length in the division
            // below from being zero.
            if (rec.type == control::PcbLinear && std::max(z, nz) < 0.0 && (nx != x || ny != y)) {
                ++cuts;
                levels.insert(nz);
                for (const Island& i : c.islands) {
                    // Distance from the island's centre to the move.
                    const double dx = nx - x, dy = ny - y;
                    // Projects the island's centre on the move and clamps to its ends, 0 being the
                    // start and 1 the end. For a move from (0, 0) to (10, 0) and a centre at (12,
                    // 12), 120 / 100 = 1.2 becomes 1, so the gap is measured from (10, 0) and is
                    // about 12.17.
                    const double t = std::clamp(((i.x - x) * dx + (i.y - y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                    const double gap = std::hypot(x + t * dx - i.x, y + t * dy - i.y);
                    EXPECT_GE(gap, i.r + toolRadius - tolerance)
                        << "(" << x << ", " << y << ") to (" << nx << ", " << ny << ") at z " << nz;
                }
                // Testing the two ends is enough here: the allowed area is a rectangle, so a
                // straight move between two points inside it stays inside. An island needs the
                // closest point of the whole move instead.
                for (const double px : {x, nx})
                    EXPECT_TRUE(px >= toolRadius - tolerance && px <= c.width - toolRadius + tolerance) << px;
                for (const double py : {y, ny})
                    EXPECT_TRUE(py >= toolRadius - tolerance && py <= c.height - toolRadius + tolerance) << py;
            }
            // Updated for rapids and vertical moves too, though they are not checked; otherwise
            // the next cut would be measured from a stale start.
            x = nx, y = ny, z = nz;
        }
        // The clearance checks pass trivially when no move reaches them, so a minimum number of
        // cuts is asked for.
        EXPECT_GT(cuts, 20);
        // The set sorts the levels from deepest up. Exact comparison works because these whole
        // numbers have exact binary values.
        EXPECT_EQ(levels, (std::set<double>{-5, -4, -2}));
    }
}

TEST(Compute2D, RoughingLeavesTheAllowanceForTheFinishingPass)
{
    Drawing d;
    Prepare(d, kMachiningInsideContour, 4.0);
    d.doc.m_machining.roughAndFinish = 1;
    d.doc.m_machining.finishingStock = 0.4;
    d.Rectangle(0, 0, 20, 10);
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);
    // List 1 holds the roughing and list 2 the finishing. The tool radius is 2, and half the 0.4
    // allowance is added for roughing: 2 + 0.4 / 2 = 2.2. Finishing runs at 2.0 with the 4.0 feed
    // that Prepare put in the record.
    const struct {
        int list;
        double distance;
        double feed;
    } expected[] = {{1, 2.2, 10.0}, {2, 2.0, 4.0}};
    for (const auto& e : expected) {
        const PassList& list = *paths[0]->GetPassList(e.list);
        ASSERT_EQ(list.GetPassCount(), 1) << e.list;
        EXPECT_DOUBLE_EQ(list.passes[0].feed, e.feed);
        const ToolPass& p = list.passes[0];
        // Four corners and the return to the start make at least five points.
        ASSERT_GE(p.GetPointCount(), 5);
        for (int i = 0; i < p.GetPointCount(); ++i)
            EXPECT_NEAR(DistanceToBox(p.GetPoint(i), 0, 0, 20, 10), e.distance, 1e-6) << e.list;
    }
}

TEST(Compute2D, ARingThatSplitsIsPocketedLoopByLoopWithItsOwnIslands)
{
    // Two squares joined by a neck narrower than the tool; an island in the
    // right square only.
    Drawing d;
    Prepare(d, kMachiningInsidePocket, 6.0);
    // Two 30 by 30 squares with a neck 4 mm high, from Y 13 to 17. A 6 mm tool cannot enter the
    // neck, so the first inward offset of 3 already falls apart into one loop per square.
    d.Polyline({{0, 0, 0}, {30, 0, 0}, {30, 13, 0}, {40, 13, 0}, {40, 0, 0}, {70, 0, 0},
                {70, 30, 0}, {40, 30, 0}, {40, 17, 0}, {30, 17, 0}, {30, 30, 0}, {0, 30, 0},
                {0, 0, 0}});
    d.Circle(55, 15, 3);
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    auto paths = d.Toolpaths();
    ASSERT_FALSE(paths.empty());
    // The island check alone would still pass if one of the two loops were dropped. The flags show
    // that both were worked: a point within 3 of the left centre, and one near the smallest
    // allowed distance of 3 + 3 = 6 from the island's centre.
    bool nearLeftCentre = false, nearRightIsland = false;
    for (CTrajectoire3D* path : paths) {
        for (const ToolPass& p : path->GetPassList(1)->passes) {
            for (int i = 0; i < p.GetPointCount(); ++i) {
                const double* q = p.GetPoint(i);
                const double island = std::hypot(q[0] - 55, q[1] - 15);
                EXPECT_GE(island, 6.0 - 5e-3) << q[0] << " " << q[1];  // never into the island
                nearLeftCentre = nearLeftCentre || std::hypot(q[0] - 15, q[1] - 15) < 3.0;
                nearRightIsland = nearRightIsland || island < 6.5;
            }
        }
    }
    EXPECT_TRUE(nearLeftCentre);   // the left square is pocketed to its middle
    EXPECT_TRUE(nearRightIsland);  // the right one is cut round its island
    EXPECT_TRUE(d.messages.texts.empty());
}

TEST(Compute2D, UnusableOverlapIsRefusedAndNothingIsComputed)
{
    // As an overlap, 100 percent would leave no advance from one ring to the next, so the limit
    // itself is refused along with a value above it and a negative one.
    for (double overlap : {100.0, 150.0, -1.0}) {
        Drawing d;
        Prepare(d, kMachiningInsidePocket, 4.0);
        d.doc.m_machining.roughingStepOver = overlap;
        d.Rectangle(0, 0, 20, 10);
        const int before = d.doc.GetEntityCount();
        EXPECT_EQ(Compute2DMachining(d.doc), -1) << overlap;
        EXPECT_EQ(d.doc.GetEntityCount(), before);
        ASSERT_EQ(d.messages.texts.size(), 1u);
        EXPECT_EQ(d.messages.texts[0], kOverlapRefusedText);
    }
}

TEST(Compute2D, AContourTooSmallForTheToolIsReportedAndTheOthersMachined)
{
    Drawing d;
    Prepare(d, kMachiningInsideContour, 12.0);
    d.Rectangle(0, 0, 20, 10);    // narrower than the tool
    d.Rectangle(30, 0, 60, 30);   // wide enough
    // The call still succeeds when part of the selection is left out; the message is what tells
    // the user. A 12 mm tool needs more than 12 mm of width: the first box offers 10, the second
    // 30.
    ASSERT_EQ(Compute2DMachining(d.doc), 0);
    EXPECT_EQ(d.Toolpaths().size(), 1u);
    ASSERT_EQ(d.messages.texts.size(), 1u);
    EXPECT_EQ(d.messages.texts[0],
              "Certains éléments ne peuvent être usinés !\n\nVotre outil n'est pas adapté à la "
              "demande.");
}

TEST(Compute2D, EscapeDuringPocketingKeepsTheRingsComputedSoFar)
{
    Drawing d;
    Prepare(d, kMachiningInsidePocket, 2.0);
    d.Rectangle(0, 0, 40, 40);
    // Escape pressed while the offsetter handles the window's events.
    SetContourMessagePump([] { ui::NoteEscapePress(); });
    const int result = Compute2DMachining(d.doc);
    // The pump is global, so it is removed before the first assertion; a failed ASSERT leaves the
    // test at once and would let the simulated key press reach later tests.
    SetContourMessagePump(nullptr);
    // Stopping with Escape is not an error: the rings finished by then are kept as a normal
    // toolpath. The first ring lies at the tool radius, 1 mm from the outline.
    ASSERT_EQ(result, 0);
    auto paths = d.Toolpaths();
    ASSERT_EQ(paths.size(), 1u);
    const ToolPass& p = paths[0]->GetPassList(1)->passes.at(0);
    for (int i = 0; i < p.GetPointCount(); ++i)
        EXPECT_NEAR(DistanceToBox(p.GetPoint(i), 0, 0, 40, 40), 1.0, 1e-6);  // the first ring only
}

TEST(Compute2D, TextOutlinesAreChainedAndKeepTheirZOnlyForKind8)
{
    // The text needs its font, which is looked up under the application's root folder. The setting
    // stays in place after this test.
    GetCaoAppServices().rootFolder =
        (fs::path(ZEPHAN_TEST_DATA_DIR) / "../../resources/Velmar3d").lexically_normal().string();
    for (int kind : {kMachiningToolCentre2D, kMachiningToolCentre3D}) {
        Drawing d;
        Prepare(d, kind, 1.0);
        auto text = std::make_unique<CTexte>();
        text->SetFontName("ROMANS");
        text->SetSize(10.0);
        text->SetPosition(5.0, 7.0, 2.0);
        text->SetText(2, "HO");
        const int index = d.Add(std::move(text));
        ASSERT_EQ(Compute2DMachining(d.doc), 0);
        auto paths = d.Toolpaths();
        ASSERT_EQ(paths.size(), 1u) << kind;  // one entity: its outlines merge
        EXPECT_EQ(paths[0]->GetCurveCount(), 1);
        EXPECT_EQ(paths[0]->GetCurveIndices()[0], index);
        const PassList& list = *paths[0]->GetPassList(1);
        ASSERT_GE(list.GetPassCount(), 2);  // one pass per outline at least
        for (const ToolPass& p : list.passes)
            for (int i = 0; i < p.GetPointCount(); ++i)
                ASSERT_DOUBLE_EQ(p.GetPoint(i)[2], kind == kMachiningToolCentre3D ? 2.0 : 0.0);
    }
}

// The "Segmentation" setting as the Options page stores it, on a pocket (rounded rectangle
// with a round island, roughing and finishing) and on a drawing of arcs contoured outside:
// a value no chord can follow gives what the default gives, and no value the page takes makes
// the toolpaths more than a bounded multiple of the default's chords.
TEST(Compute2D, SegmentationSettingKeepsTheChordsWithinABoundOfTheDefault)
{
    // Each drawing is a function, not a ready document, because it is drawn afresh for every
    // setting. The lambdas capture nothing and so convert to plain function pointers.
    const struct Drawn {
        const char* name;
        void (*draw)(Drawing&);
    } drawings[] = {
        {"pocket",
         [](Drawing& d) {
             Prepare(d, kMachiningInsidePocket, 6.0);
             // Welding and closing turn the eight pieces of the rounded rectangle into one contour
             // that can be pocketed.
             d.doc.m_machining.autoWeld = 1;
             d.doc.m_machining.weldDistance = 0.01;
             d.doc.m_machining.autoClose = 1;
             d.doc.m_machining.roughAndFinish = 1;
             d.doc.m_machining.finishingStock = 0.3;
             RoundedRectangle(d, 80, 60, 10);
             d.Circle(40, 30, 8);
         }},
        {"arcs",
         [](Drawing& d) {
             Prepare(d, kMachiningOutsideContour, 3.0);
             // Radii from 0.5 to 100 put the same chord tolerance to work on very small and very
             // large arcs.
             d.Circle(10, 10, 0.5);
             d.Circle(30, 10, 5);
             d.Circle(150, 150, 100);
             Arc(d, 30, 60, 20, 30, 250);
         }},
    };
    // How many times the default's points a setting may give at most: the chords of an arc
    // grow as one over the square root of the tolerance, five times for the finest one.
    const struct Setting {
        const char* text;
        bool sameAsDefault;
        // From 0.0025 to 0.0001 the tolerance shrinks 25 times, so the points grow about 5 times
        // and 6 leaves some margin. For 0.00001 the same rule would give about 15.8 times; the
        // bound of 6 holds if the tolerance is limited on the way down. The coarser 0.1 may not
        // add points.
        double atMost;
    } settings[] = {{"0", true, 1.0},       {"", true, 1.0},      {"abc", true, 1.0},
                    {"0.00000", true, 1.0}, {"0.0001", false, 6.0}, {"0.00001", false, 6.0},
                    {"0.1", false, 1.0}};
    for (const Drawn& drawn : drawings) {
        ToolpathSize byDefault;
        {
            // The default is written out so that the reference does not depend on what the profile
            // holds. The block ends its life before the loop installs the next setting.
            SegmentationSetting setting("0.0025");
            Drawing d;
            drawn.draw(d);
            ASSERT_EQ(Compute2DMachining(d.doc), 0);
            byDefault = Measure(d);
            // With an empty reference, the upper bound below would compare zero with zero and
            // prove nothing.
            ASSERT_GT(byDefault.toolpaths, 0u) << drawn.name;
            EXPECT_TRUE(d.messages.texts.empty()) << drawn.name;
        }
        for (const Setting& s : settings) {
            SCOPED_TRACE(std::string(drawn.name) + ", Segmentation \"" + s.text + "\"");
            SegmentationSetting setting(s.text);
            Drawing d;
            drawn.draw(d);
            ASSERT_EQ(Compute2DMachining(d.doc), 0);
            const ToolpathSize size = Measure(d);
            EXPECT_EQ(size.toolpaths, byDefault.toolpaths);
            EXPECT_TRUE(d.messages.texts.empty());
            if (s.sameAsDefault)
                EXPECT_EQ(size.points, byDefault.points);
            EXPECT_LE(static_cast<double>(size.points), s.atMost * static_cast<double>(byDefault.points));
        }
    }
}
