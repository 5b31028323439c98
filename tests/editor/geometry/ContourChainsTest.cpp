// The pair finder behind offset trimming: over a table of awkward contour sets, every pair of
// elements that meet (apart from consecutive elements at their shared vertex) must be found,
// both ways, and only pairs whose boxes overlap are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ContourTestUtil.h"
#include "editor/geometry/ContourChains.h"
#include "editor/geometry/ContourNesting.h"

using namespace contour_test;

namespace {

CContour Chorded(CContour c)
{
    SegmentArcs(&c);
    return c;
}

// A closed zigzag: long teeth whose sides run close together.
CContour Comb(double x0, double y0, int teeth, double width, double height)
{
    std::vector<CPoint2D> p;
    for (int i = 0; i < teeth; ++i) {
        p.push_back({x0 + i * width, y0});
        p.push_back({x0 + i * width + 0.5 * width, y0 + height});
    }
    p.push_back({x0 + teeth * width, y0});
    p.push_back({x0 + teeth * width, y0 - 1});
    p.push_back({x0, y0 - 1});
    return Polygon(p);
}

// A five-pointed star drawn in one stroke: it crosses itself.
CContour Pentagram(double cx, double cy, double r)
{
    std::vector<CPoint2D> p;
    for (int i = 0; i < 5; ++i) {
        const double a = 1.5707963267948966 + i * 4.0 * 3.141592653589793 / 5.0;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return Polygon(p);
}

// An arc of three quarters of a circle closed by its chord: not monotone in x or y.
CContour ThreeQuarterDisc(double cx, double cy, double r)
{
    CContour c;
    c.Add(Arc(cx, cy, cx + r, cy, cx, cy - r, true));
    c.Add(Seg(cx, cy - r, cx + r, cy));
    return c;
}

struct PairCase {
    const char* name;
    std::vector<CContour> contours;
};

std::vector<PairCase> Cases()
{
    std::vector<PairCase> cases;
    cases.push_back({"crossing_squares", {Rect(0, 0, 10, 10), Rect(5, 5, 15, 15)}});
    cases.push_back({"staircase_and_square",
                     {Polygon({{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {6, 4}, {6, 6}, {0, 6}}),
                      Rect(1, 1, 5, 5)}});
    cases.push_back({"comb_against_itself_and_a_bar",
                     {Comb(0, 0, 12, 1.0, 8.0), Rect(-1, 3, 13, 3.2)}});
    cases.push_back({"pentagram", {Rect(-20, -20, 20, 20), Pentagram(0, 0, 10)}});
    cases.push_back({"non_monotone_arcs",
                     {Rect(-3, -3, 3, 3), ThreeQuarterDisc(0, 0, 2.5), ThreeQuarterDisc(1, 1, 2),
                      Circle(-1, 0.5, 1.2)}});
    std::vector<CContour> grid{Rect(0, 0, 40, 30)};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            grid.push_back(Chorded(Circle(5 + 10 * i, 5 + 10 * j, i == 1 ? 6.0 : 4.0)));
    cases.push_back({"chorded_circles_some_overlapping", grid});
    // Enough contours, chains and elements for every stage of the finder to be shared among
    // the worker threads.
    std::vector<CContour> large{Rect(0, 0, 120, 75)};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 5; ++j)
            large.push_back(
                Chorded(Circle(7.5 + 15 * i, 7.5 + 15 * j, (i + j) % 3 == 0 ? 8.0 : 6.0)));
    // Whole circles: their two arcs are neighbours on one circle, which island neighbours pair.
    large.push_back(Circle(60, 37.5, 9.0));
    large.push_back(Circle(100, 20, 4.0));
    cases.push_back({"many_chorded_circles_some_overlapping", large});
    cases.push_back({"apart_convex_islands_and_one_touching_the_outer",
                     {Rect(0, 0, 30, 30), Chorded(Circle(10, 10, 3)), Chorded(Circle(20, 20, 3)),
                      Chorded(Circle(27.5, 15, 3))}});
    return cases;
}

bool Consecutive(int a, int b, int count)
{
    const int d = a - b;
    return d == 1 || d == -1 || (count > 2 && (d == count - 1 || d == 1 - count));
}

TEST(ContourPairFinder, FindsEveryMeetingPairBothWaysAndOnlyOverlappingBoxes)
{
    for (const PairCase& c : Cases()) {
        for (const bool islandNeighbours : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (islandNeighbours ? ", island neighbours" : ""));
            std::vector<const CContour*> contours;
            for (const CContour& k : c.contours)
                contours.push_back(&k);
            ContourPairFinder finder;
            finder.Build(contours, islandNeighbours);
            std::vector<std::vector<int32_t>> found;
            std::vector<const CElementContour*> flat;
            std::vector<int> contourOf, indexIn;
            for (size_t k = 0; k < contours.size(); ++k)
                for (int e = 0; e < contours[k]->GetSize(); ++e) {
                    const int32_t i = finder.Offset(static_cast<int32_t>(k)) + e;
                    ASSERT_EQ(i, static_cast<int32_t>(flat.size()));
                    flat.push_back(&(*contours[k])[e]);
                    contourOf.push_back(static_cast<int>(k));
                    indexIn.push_back(e);
                    found.emplace_back(finder.CandidatesBegin(i), finder.CandidatesEnd(i));
                    const std::vector<int32_t>& list = found.back();
                    EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(),
                                                   std::greater_equal<int32_t>()) == list.end())
                        << "candidates of " << i << " not ascending without repeats";
                }
            std::vector<ContourBox> boxes;
            for (const CElementContour* e : flat)
                boxes.push_back(e->BoundingBox());
            CElementContour o1, o2;
            int meeting = 0;
            for (size_t i = 0; i < flat.size(); ++i)
                for (size_t j = 0; j < flat.size(); ++j) {
                    if (i == j)
                        continue;
                    const bool reported = std::binary_search(found[i].begin(), found[i].end(),
                                                             static_cast<int32_t>(j));
                    const bool overlap = boxes[i].Overlaps(boxes[j]);
                    if (reported) {
                        EXPECT_TRUE(overlap) << i << " " << j;
                        EXPECT_TRUE(std::binary_search(found[j].begin(), found[j].end(),
                                                       static_cast<int32_t>(i)));
                    }
                    const int count = c.contours[static_cast<size_t>(contourOf[i])].GetSize();
                    const bool neighbours = contourOf[i] == contourOf[j] &&
                                            Consecutive(indexIn[i], indexIn[j], count);
                    // Elements that meet have overlapping boxes.
                    if (neighbours || !overlap ||
                        IntersectElements(*flat[i], *flat[j], &o1, &o2) == 0)
                        continue;
                    ++meeting;
                    EXPECT_TRUE(reported) << "missed " << contourOf[i] << ":" << indexIn[i]
                                          << " and " << contourOf[j] << ":" << indexIn[j];
                }
            EXPECT_GT(meeting, 0);
        }
    }
}

// Boxes handed in for the contours after the first only have to hold them: exact ones change
// nothing, looser ones may pair more elements but never fewer, and each contour still reports
// its exact box (inside tests rely on it).
TEST(ContourPairFinder, GivenBoundsLoseNoPairAndLeaveTheContourBoxesExact)
{
    for (const PairCase& c : Cases()) {
        std::vector<const CContour*> contours;
        for (const CContour& k : c.contours)
            contours.push_back(&k);
        std::vector<ContourBox> exact;
        for (const CContour& k : c.contours) {
            ContourBox b{1e300, -1e300, 1e300, -1e300};
            for (const CElementContour& e : k.Elements())
                b.Union(e.BoundingBox());
            exact.push_back(b);
        }
        for (const bool islandNeighbours : {false, true}) {
            ContourPairFinder plain;
            plain.Build(contours, islandNeighbours);
            for (const double margin : {0.0, 0.5, 50.0}) {
                SCOPED_TRACE(std::string(c.name) + ", margin " + std::to_string(margin) +
                             (islandNeighbours ? ", island neighbours" : ""));
                std::vector<ContourBox> bounds;
                for (size_t k = 1; k < exact.size(); ++k)
                    bounds.push_back(ContourBox{exact[k].xmin - margin, exact[k].xmax + margin,
                                                exact[k].ymin - margin, exact[k].ymax + margin});
                ContourPairFinder given;
                given.Build(contours, islandNeighbours, &bounds);
                for (size_t k = 0; k < exact.size(); ++k) {
                    const ContourBox& b = given.ContourBoxOf(static_cast<int32_t>(k));
                    EXPECT_TRUE(b.xmin == exact[k].xmin && b.xmax == exact[k].xmax &&
                                b.ymin == exact[k].ymin && b.ymax == exact[k].ymax)
                        << "box of contour " << k;
                }
                const int32_t n = given.Offset(static_cast<int32_t>(contours.size()));
                for (int32_t i = 0; i < n; ++i) {
                    const std::vector<int32_t> before(plain.CandidatesBegin(i),
                                                      plain.CandidatesEnd(i));
                    const std::vector<int32_t> after(given.CandidatesBegin(i),
                                                     given.CandidatesEnd(i));
                    if (margin == 0.0)
                        EXPECT_EQ(before, after) << "element " << i;
                    else
                        EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(),
                                                  before.end()))
                            << "element " << i << " lost a pair";
                }
            }
        }
    }
}

TEST(ContourPairFinder, IslandArcsNotTangentToTheirNeighbourArePaired)
{
    // A lens of two arcs meeting at sharp corners: consecutive, yet they meet at both ends.
    CContour lens;
    lens.Add(Arc(0, -3, -4, 0, 4, 0, false));
    lens.Add(Arc(0, 3, 4, 0, -4, 0, false));
    // A segment followed by an arc tangent to it: they meet at their shared vertex only.
    CContour tangent;
    tangent.Add(Seg(0, 0, 10, 0));
    tangent.Add(Arc(10, 1, 10, 0, 10, 2, true));
    tangent.Add(Seg(10, 2, 0, 2));
    tangent.Add(Seg(0, 2, 0, 0));
    const CContour outer = Rect(-100, -100, 100, 100);
    ContourPairFinder finder;
    finder.Build({&outer, &lens, &tangent}, true);
    auto paired = [&](int32_t a, int32_t b) {
        return std::binary_search(finder.CandidatesBegin(a), finder.CandidatesEnd(a), b);
    };
    const int32_t l = finder.Offset(1), t = finder.Offset(2);
    EXPECT_TRUE(paired(l, l + 1));
    EXPECT_FALSE(paired(t, t + 1));
    EXPECT_FALSE(paired(t + 1, t + 2));
    // Without the neighbour test, no consecutive pair at all.
    finder.Build({&outer, &lens, &tangent}, false);
    EXPECT_FALSE(paired(l, l + 1));
}

}  // namespace
