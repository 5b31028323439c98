/*
 * Tests how the kernel indexes, loads and writes its text geometry files. Each case writes a small
 * file to a temporary folder, has IndexGeometryFile list its elements by role, then loads single
 * elements by number into one reused record and checks the values or the error. The index that
 * loading relies on is held by the kernel, not by the fixture, so a file must be indexed before
 * anything can be loaded, and indexing another file redirects later loads to it.
 */
#include "kernel/core/GeomFile.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/platform/base/HostileFiles.h"

#include <string>

#include "kernel/core/KernelError.h"
#include "tests/kernel/core/KernelTestUtil.h"

namespace kernel {
namespace {

using testing::CrLf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Degree 1 in both directions needs 2 x 2 poles of three numbers, so a loaded record holds 12
// values, and the z of the raised corner is the last, at index 11.
const char* const kBilinear =
    "type\t = spole\n"
    "deg\t = 1 1\n"
    "poles = \n"
    "\t  0.0 0.0\t0.0\n"
    "\t  0.0 10.0\t0.0\n"
    "\t  10.0 0.0\t0.0\n"
    "\t  10.0 10.0\t2.0\n"
    "nbloop =\t0\n"
    "\n";

// A planar NURBS patch over the knot range 2..6, trimmed by a triangle, as the editor writes it.
const char* const kTrimmedNurbs =
    "type\t   = nurbs\n"
    "deg\t   = 1\t1\n"
    "nbknots = 4\t4\n"
    "nbpoles = 2\t2\n"
    "knotU = \n\t 2.0\n\t 2.0\n\t 6.0\n\t 6.0\n"
    "knotV = \n\t 0.0\n\t 0.0\n\t 1.0\n\t 1.0\n"
    "poles = \n"
    "\t  0.0 0.0\t0.0 1.0\n"
    "\t  0.0 20.0\t0.0 1.0\n"
    "\t  40.0 0.0\t0.0 1.0\n"
    "\t  40.0 20.0\t0.0 1.0\n"
    "nbloop =\t1\n\n"
    "loop\t= 0\n\n"
    "nbedge =\t1\n\n"
    "edge\t= 0\n\n"
    "nbpts = 4\n\n"
    "pts = \n"
    "\t  2.0 0.0\n"
    "\t  4.0 0.0\n"
    "\t  7.0 0.5\n"
    "\t  2.0 0.0\n"
    "\n";

// A facet is four rows of three numbers, the corners being the first three rows, so two facets
// load as 24 values and the second starts at index 12.
const char* const kMesh =
    "type\t = mesh3\n"
    "nbfct = 2\n"
    "fct\t = \n"
    "\t  0.0 0.0\t1.0\n\t  1.0 0.0\t1.0\n\t  0.0 1.0\t1.0\n\t  0.0 0.0\t1.0\n"
    "\t  1.0 0.0\t1.0\n\t  1.0 1.0\t1.0\n\t  0.0 1.0\t1.0\n\t  0.0 0.0\t1.0\n";

class GeomFileTest : public ::testing::Test {
protected:
    void SetUp() override { BindKernelError(&error_); }
    // The file index and the error binding outlive the fixture, so both are released here; a
    // binding left behind would point at the destroyed error_ of a finished case.
    void TearDown() override {
        FreeGeometry(record_);
        FreeGeomIndex(&index_);
        FreeGeometryFileIndex();
        UnbindKernelError();
    }

    // Overwrites the file of an earlier call in the same case and returns the indexing result, 0
    // or a negative code. No element is loaded yet.
    int Index(const std::string& text) {
        path_ = dir_.File("mrdl.geo");
        WriteFile(path_, text);
        std::snprintf(source_.path, sizeof source_.path, "%s", path_.c_str());
        return IndexGeometryFile(&source_, &index_);
    }
    // Indexes a file holding one surface element and loads it.
    int LoadOne(const std::string& element) {
        if (int rc = Index("model = surface\n" + element); rc < 0) return rc;
        return LoadGeometryElement(0, &record_);
    }

    TempDir dir_;
    std::string path_;
    GeomSource source_;
    GeomIndex index_;
    GeometryRecord record_;
    KernelError error_;
};

TEST_F(GeomFileTest, IndexesElementsByRoleAndLoadsThemOnDemand) {
    std::string text = "#\n# Meridial -\tfichier\tgeometrie (v3.1)\n#\n\nmodel = surface\n\n" +
                       std::string(kBilinear) + kBilinear +
                       "model = contain_string\n\ntype\t = string\nnbpts = 2\npts = \n\t  1 2\t3\n\t  4 5\t6\n"
                       "model = plunge_pts\ntype = point\ncoord = 1.5 -2 3\n"
                       "model = clear_plane\ntype = line\npts =\n   0 0 50\n   0 0 51\n";
    // The second spole differs by its last pole, so that loading it shows the seek.
    std::size_t second = text.find("type", text.find("type") + 1);
    // The search starts at the second "type" because the first spole contains the same pole text.
    // The 13 characters replaced are exactly the text searched for.
    text.replace(text.find("10.0 10.0\t2.0", second), 13, "10.0 10.0\t7.0");
    ASSERT_EQ(Index(CrLf(text)), 0);
    EXPECT_EQ(index_.lists[kRoleSurface].count, 2);
    EXPECT_EQ(index_.lists[kRoleSurface].numbers[0], 0);
    EXPECT_EQ(index_.lists[kRoleSurface].numbers[1], 1);
    EXPECT_EQ(index_.lists[kRoleContainString].numbers[0], 2);
    EXPECT_EQ(index_.lists[kRolePlungePts].numbers[0], 3);
    EXPECT_EQ(index_.lists[kRoleClearPlane].numbers[0], 4);
    EXPECT_EQ(GeometryFileElementCount(), 5);

    ASSERT_EQ(LoadGeometryElement(1, &record_), kKindSpole);
    EXPECT_EQ(record_.number, 1);
    EXPECT_EQ(record_.surface.spole.nu, 2);
    EXPECT_EQ(record_.surface.spole.nv, 2);
    ASSERT_EQ(record_.surface.spole.poles.size(), 12u);
    EXPECT_DOUBLE_EQ(record_.surface.spole.poles[11], 7.0);
    EXPECT_EQ(record_.surface.trim.loopCount, 0);

    ASSERT_EQ(LoadGeometryElement(2, &record_), kKindString);
    ASSERT_EQ(record_.curve.pointCount, 2);
    EXPECT_DOUBLE_EQ(record_.curve.points[5], 6.0);
    ASSERT_EQ(LoadGeometryElement(3, &record_), kKindPoint);
    EXPECT_DOUBLE_EQ(record_.point[0], 1.5);
    EXPECT_DOUBLE_EQ(record_.point[1], -2);
    ASSERT_EQ(LoadGeometryElement(4, &record_), kKindLine);
    EXPECT_DOUBLE_EQ(record_.curve.line[1][2], 51);
    // Five elements give the valid numbers 0 to 4, so 5 is a bad argument, and the failed load
    // must also clear the line loaded just before.
    EXPECT_EQ(LoadGeometryElement(5, &record_), kKernelErrArgs);
    EXPECT_EQ(record_.kind, kKindNone);
}

TEST_F(GeomFileTest, RoleNamesMatchByPrefix) {
    ASSERT_EQ(Index("model = surfaceX\n" + std::string(kBilinear) + "model = interset2\n" + kBilinear), 0);
    EXPECT_EQ(index_.lists[kRoleSurface].count, 1);
    EXPECT_EQ(index_.lists[kRoleInterset2].count, 1);
}

TEST_F(GeomFileTest, IndexingRefusesWhatHasNoRole) {
    // An element ahead of the first model line belongs to no role. The error record keeps the
    // refused line without its line end, together with the file's path.
    EXPECT_EQ(Index("type = spole\nmodel = surface\n"), kKernelErrSyntax);
    EXPECT_STREQ(error_.line, "type = spole");
    EXPECT_STREQ(error_.fileName, path_.c_str());
    EXPECT_EQ(Index("model = volume\n"), kKernelErrSyntax);
    EXPECT_EQ(Index("model = surface\n" + std::string(300, 'x') + "\n"), kKernelErrSyntax);
    source_.path[0] = '\0';
    std::snprintf(source_.path, sizeof source_.path, "%s", dir_.File("none.geo").c_str());
    EXPECT_EQ(IndexGeometryFile(&source_, &index_), kKernelErrOpen);
    EXPECT_STREQ(error_.fileName, source_.path);
}

TEST_F(GeomFileTest, NurbsKnotsAndTrimmingAreNormalised) {
    // Knots 2..6 are mapped to 0..1 by (u - 2) / 4, and the trimming points go through the same
    // mapping: u = 2, 4 and 7 give 0, 0.5 and 1.25, the last clamped to 1. The v knots already run
    // from 0 to 1, so v stays as written.
    ASSERT_EQ(LoadOne(kTrimmedNurbs), kKindNurbs);
    const NurbsData& n = record_.surface.nurbs;
    EXPECT_EQ(n.spansU, 1);
    EXPECT_DOUBLE_EQ(n.knotsU[0], 0);
    EXPECT_DOUBLE_EQ(n.knotsU[3], 1);
    EXPECT_DOUBLE_EQ(n.rangeU[0], 0);
    EXPECT_DOUBLE_EQ(n.rangeU[1], 1);
    const TrimLoops& t = record_.surface.trim;
    ASSERT_EQ(t.loopCount, 1);
    // The triangle's corners split its single edge into three.
    ASSERT_EQ(t.loops[0].edgeCount, 3);
    const TrimEdge& first = t.loops[0].edges[0];
    ASSERT_EQ(first.pointCount, 2);
    EXPECT_DOUBLE_EQ(first.points[2], 0.5);  // u = 4 in 2..6
    const TrimEdge& second = t.loops[0].edges[1];
    EXPECT_DOUBLE_EQ(second.points[0], 0.5);
    EXPECT_DOUBLE_EQ(second.points[2], 1.0);  // u = 7 is clamped
    EXPECT_EQ(t.edgeCount, 3);
    // Each edge stores both its end points, so the two inner corners are held twice: 4 points in
    // the file become 3 edges of 2 points.
    EXPECT_EQ(t.pointCount, 6);
    EXPECT_DOUBLE_EQ(t.loops[0].umax, 1.0);
    EXPECT_DOUBLE_EQ(t.vmax, 0.5);
}

TEST_F(GeomFileTest, TrimmingEdgesSplitOnlyAtCorners) {
    std::string edge = "nbloop = 1\nloop = 0\nnbedge = 1\nedge = 0\nnbpts = 3\npts =\n 0 0\n 0.5 0\n 0.5 0.5\n";
    // kBilinear already ends with a loop count of 0; the count of 1 appended after it must be
    // accepted and its loop read.
    ASSERT_EQ(LoadOne(std::string(kBilinear) + edge), kKindSpole);
    const TrimLoop& corner = record_.surface.trim.loops[0];
    ASSERT_EQ(corner.edgeCount, 2);
    EXPECT_EQ(corner.edges[0].pointCount, 2);
    EXPECT_DOUBLE_EQ(corner.edges[1].points[0], 0.5);
    EXPECT_DOUBLE_EQ(corner.edges[1].points[1], 0.0);

    // The second segment advances 0.5 in u and 0.05 in v, a turn of about 6 degrees, which must
    // not split the edge as the 90 degree turn above does.
    std::string smooth = "nbloop = 1\nloop = 0\nnbedge = 1\nedge = 0\nnbpts = 3\npts =\n 0 0\n 0.5 0\n 1 0.05\n";
    ASSERT_EQ(LoadOne(std::string(kBilinear) + smooth), kKindSpole);
    EXPECT_EQ(record_.surface.trim.loops[0].edgeCount, 1);
}

TEST_F(GeomFileTest, MeshFacetsLoad) {
    ASSERT_EQ(LoadOne(kMesh), kKindMesh3);
    EXPECT_EQ(record_.surface.mesh3.facetCount, 2);
    ASSERT_EQ(record_.surface.mesh3.facets.size(), 24u);
    EXPECT_DOUBLE_EQ(record_.surface.mesh3.facets[12 + 4], 1.0);  // y of the second facet's second corner
    ASSERT_EQ(LoadOne("type = mesh3\nnbfct = 0\nfct =\nstock = 0.25\n"), kKindMesh3);
    EXPECT_DOUBLE_EQ(record_.surface.stock, 0.25);
}

// The name becomes the suffix of a test name, so it must be unique and free of blanks and
// punctuation. The text leaves out the model line, which LoadOne adds.
struct BadElement {
    const char* name;
    std::string text;
};

class BadElementTest : public GeomFileTest, public ::testing::WithParamInterface<BadElement> {};

TEST_P(BadElementTest, IsRefusedAndLeavesTheRecordCleared) {
    EXPECT_EQ(LoadOne(GetParam().text), kKernelErrSyntax);
    EXPECT_EQ(record_.kind, kKindNone);
    EXPECT_EQ(error_.code, kKernelErrSyntax);
    EXPECT_STREQ(error_.fileName, path_.c_str());
}

// Degree 3 in both directions needs (3 + 1) x (3 + 1) = 16 pole lines, so the argument decides
// whether the element is complete; 15 is one short.
std::string Spole33(int poleLines) {
    std::string s = "type = spole\ndeg = 3 3\npoles =\n";
    for (int i = 0; i < poleLines; ++i) s += " 1 2 3\n";
    return s;
}

// The elements break rules of order (degrees and counts come before the values that need them), of
// range, of unknown or repeated keys, or end too soon. In KnotsOutOfOrder the first 6.0 becomes
// 1.0, giving 2, 2, 1, 6. Loops and edges count from 0, so loop 1 of 1 is out of range.
// HugeFacetCount announces 2,000,000,000 facets of 12 numbers, 192 GB as doubles, and must still
// end as a plain syntax error.
INSTANTIATE_TEST_SUITE_P(
    Elements, BadElementTest,
    ::testing::Values(
        BadElement{"MissingPoleLines", Spole33(15)},
        BadElement{"DegreeZero", "type = spole\ndeg = 0 3\npoles =\n 0 0 0\n 0 0 1\n 0 0 2\n 0 0 3\n"},
        BadElement{"DegreeAboveTable", "type = spole\ndeg = 11 1\npoles =\n 0 0 0\n"},
        BadElement{"PolesBeforeDegree", "type = spole\npoles =\n 0 0 0\ndeg = 1 1\n"},
        BadElement{"RepeatedKey", "type = mesh3\nstock = 1\nstock = 2\nnbfct = 0\nfct =\n"},
        BadElement{"UnknownKey", "type = mesh3\ncolour = 2\n"},
        BadElement{"UnknownKind", "type = torus\n"},
        BadElement{"BadPoleValue", "type = spole\ndeg = 1 1\npoles =\n 0 0 0\n 0 1 x\n 1 0 0\n 1 1 0\n"},
        BadElement{"KnotsBeforeCounts", "type = nurbs\nknotU =\n 0\n"},
        BadElement{"KnotsOutOfOrder", std::string(kTrimmedNurbs).replace(std::string(kTrimmedNurbs).find("6.0"), 3, "1.0")},
        BadElement{"MissingFacets", "type = mesh3\nnbfct = 3\nfct =\n 0 0 0\n"},
        BadElement{"FacetsWithoutCount", "type = mesh3\nfct =\n 0 0 0\n"},
        BadElement{"HugeFacetCount", "type = mesh3\nnbfct = 2000000000\nfct =\n 0 0 0\n 0 0 0\n"},
        BadElement{"StringWithoutPoints", "type = string\nnbpts = 2\n"},
        BadElement{"HugeLoopCount", std::string(kBilinear) + "nbloop = 2000000000\n"},
        BadElement{"LoopOutOfRange", std::string(kBilinear) + "nbloop = 1\nloop = 1\n"},
        BadElement{"EdgeOutOfRange", std::string(kBilinear) + "nbloop = 1\nloop = 0\nnbedge = 1\nedge = 3\n"},
        BadElement{"LoopWithoutEdges", std::string(kBilinear) + "nbloop = 1\nloop = 0\n"},
        BadElement{"EdgeWithoutPoints",
                   std::string(kBilinear) + "nbloop = 1\nloop = 0\nnbedge = 2\nedge = 0\nnbpts = 1\npts =\n 0 0\n"},
        BadElement{"PointsAnnouncedButNeverGiven",
                   std::string(kBilinear) + "nbloop = 1\nloop = 0\nnbedge = 1\nedge = 0\nnbpts = 4\n"},
        BadElement{"PointsTwice", std::string(kBilinear) +
                                      "nbloop = 1\nloop = 0\nnbedge = 1\nedge = 0\nnbpts = 1\npts =\n 0 0\npts =\n 0 0\n"},
        BadElement{"NegativeEdgeCount", std::string(kBilinear) + "nbloop = 1\nloop = 0\nnbedge = -2\n"}),
    [](const ::testing::TestParamInfo<BadElement>& info) { return info.param.name; });

TEST_F(GeomFileTest, AnElementEndsAtTheNextModelOrType) {
    // Keys after the next "model" line belong to nobody: the element itself is complete.
    ASSERT_EQ(Index("model = surface\n" + std::string(kBilinear) + "model = rough_surf\n" + kMesh), 0);
    EXPECT_EQ(LoadGeometryElement(0, &record_), kKindSpole);
    EXPECT_EQ(LoadGeometryElement(1, &record_), kKindMesh3);
}

TEST_F(GeomFileTest, AFileChangedAfterIndexingIsRefusedAtLoad) {
    ASSERT_EQ(Index("model = surface\n" + std::string(kBilinear) + kBilinear), 0);
    // The file now holds only the model line, while element 1 was indexed beyond a whole spole.
    // Each load opens the file again by its path, which is why deleting it below turns the result
    // into an open error.
    WriteFile(path_, "model = surface\n");  // the offsets now point past the end
    EXPECT_EQ(LoadGeometryElement(1, &record_), kKernelErrSyntax);
    std::remove(path_.c_str());
    EXPECT_EQ(LoadGeometryElement(0, &record_), kKernelErrOpen);
}

// A geometry file grown or rewritten while it is indexed, or while an element is loaded, is
// refused: offsets and values would come from two versions of it.
TEST_F(GeomFileTest, AFileChangedWhileReadIsRefused) {
    namespace zt = zephan_test_support;
    const std::string text = "model = surface\n" + std::string(kBilinear) + kBilinear;
    for (const char* change : {"grown", "rewritten"}) {
        for (const char* step : {"index", "load"}) {
            SCOPED_TRACE(std::string(change) + " while read to " + step);
            path_ = dir_.File("mrdl.geo");
            WriteFile(path_, text);
            // For the load step the file is indexed while nothing disturbs it. The helper that
            // changes it is created afterwards, so only the load meets the change.
            if (step == std::string("load")) {
                ASSERT_EQ(Index(text), 0);
            }
            // Just one of the two is created in a round, and it is destroyed at the end of that
            // round, before the next one writes the file afresh.
            std::unique_ptr<zt::GrowsWhileRead> grows;
            std::unique_ptr<zt::RewrittenWhileRead> rewritten;
            if (change == std::string("grown"))
                grows = std::make_unique<zt::GrowsWhileRead>(path_);
            else
                rewritten = std::make_unique<zt::RewrittenWhileRead>(path_);
            if (step == std::string("index")) {
                // IndexGeometryFile is called directly because Index would write the file once
                // more while the helper is active on it.
                std::snprintf(source_.path, sizeof source_.path, "%s", path_.c_str());
                EXPECT_EQ(IndexGeometryFile(&source_, &index_), kKernelErrSyntax);
                EXPECT_EQ(GeometryFileElementCount(), 0);
            } else {
                EXPECT_EQ(LoadGeometryElement(1, &record_), kKernelErrSyntax);
                EXPECT_EQ(record_.kind, kKindNone);
            }
            EXPECT_NE(std::string(error_.line).find("a changé pendant sa lecture"), std::string::npos) << error_.line;
        }
    }
}

TEST_F(GeomFileTest, WriterOutputIndexesAndLoadsTheSameElements) {
    std::string text = "model = surface\n" + std::string(kTrimmedNurbs) + kBilinear + kMesh +
                       "model = contain_string\ntype = string\nnbpts = 2\npts =\n 1 2 3\n 4 5 6\n"
                       "model = cut_planes\ntype = point\ncoord = 1 2 3\n"
                       "model = approach_plane\ntype = line\npts =\n 0 0 1\n 0 0 2\n";
    ASSERT_EQ(Index(text), 0);
    std::string out = dir_.File("dump.geo");
    // The writer gets LoadGeometryElement as its source, so the kernel's index must still be that
    // of mrdl.geo when the dump is made.
    ASSERT_EQ(DumpKernelGeometryFile(&index_, LoadGeometryElement, out.c_str()), 0);
    std::string dumped = ReadFile(out);
    EXPECT_EQ(dumped.rfind(CrLf("#\n# MERIDIAL GEOM\n#\n\nmodel = surface\n\ntype = nurbs\n\nstock = 0.000000\n"), 0), 0u);

    GeomIndex again;
    GeomSource src;
    std::snprintf(src.path, sizeof src.path, "%s", out.c_str());
    // This replaces the kernel's index, so the loads below read dump.geo. With the mesh gone, the
    // string moves from number 3 to 2, the point from 4 to 3 and the line from 5 to 4.
    ASSERT_EQ(IndexGeometryFile(&src, &again), 0);
    // The mesh is not written by the kernel's writer.
    EXPECT_EQ(again.lists[kRoleSurface].count, 2);
    ASSERT_EQ(LoadGeometryElement(0, &record_), kKindNurbs);
    EXPECT_EQ(record_.surface.trim.loops[0].edgeCount, 3);
    EXPECT_DOUBLE_EQ(record_.surface.trim.loops[0].edges[1].points[0], 0.5);
    EXPECT_DOUBLE_EQ(record_.surface.nurbs.poles[8], 40.0);
    ASSERT_EQ(LoadGeometryElement(1, &record_), kKindSpole);
    EXPECT_DOUBLE_EQ(record_.surface.spole.poles[11], 2.0);
    ASSERT_EQ(LoadGeometryElement(2, &record_), kKindString);
    EXPECT_DOUBLE_EQ(record_.curve.points[3], 4.0);
    ASSERT_EQ(LoadGeometryElement(3, &record_), kKindPoint);
    ASSERT_EQ(LoadGeometryElement(4, &record_), kKindLine);
    EXPECT_DOUBLE_EQ(record_.curve.line[1][2], 2.0);
    FreeGeomIndex(&again);
}

TEST(GeomIndexLists, GrowAndCopy) {
    GeomIndexList list;
    // An empty list takes the size asked for, 5 for the small list below, or 1000 when asked for
    // 0. A list that already has room goes from 1000 to 2000 although only 5 is asked for.
    ASSERT_EQ(GrowIndexList(&list, 0), 0);
    EXPECT_EQ(list.capacity, 1000);
    ASSERT_EQ(GrowIndexList(&list, 5), 0);
    EXPECT_EQ(list.capacity, 2000);
    GeomIndexList small;
    ASSERT_EQ(GrowIndexList(&small, 5), 0);
    EXPECT_EQ(small.capacity, 5);

    GeomIndex a, b;
    ASSERT_EQ(GrowIndexList(&a.lists[kRoleCutPlanes], 2), 0);
    a.lists[kRoleCutPlanes].numbers[0] = 7;
    a.lists[kRoleCutPlanes].count = 1;
    // The destination comes first. The later change of a from 7 to 8 must not show in b, so each
    // index owns its numbers.
    ASSERT_EQ(CopyGeomIndex(&b, &a), 0);
    a.lists[kRoleCutPlanes].numbers[0] = 8;
    EXPECT_EQ(b.lists[kRoleCutPlanes].count, 1);
    EXPECT_EQ(b.lists[kRoleCutPlanes].numbers[0], 7);
    FreeGeomIndex(&b);
    EXPECT_EQ(b.lists[kRoleCutPlanes].count, 0);
    EXPECT_TRUE(b.lists[kRoleCutPlanes].numbers.empty());
}

}  // namespace
}  // namespace kernel
