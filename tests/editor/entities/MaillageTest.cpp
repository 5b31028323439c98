/*
 * Checks the triangle mesh: its facet storage, extents, file record, transformation and outline
 * drawing. A facet is 12 doubles, the normal followed by three vertices, and that layout underlies
 * the offsets and sizes used here. Record tests build bytes from a mesh, sometimes damage them,
 * and read them back through helpers from NurbsTestUtil.h.
 */
#include "editor/entities/Maillage.h"

#include "NurbsTestUtil.h"
#include "editor/entities/Palette.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gfx = platform::gfx;
using namespace nurbstest;

namespace {

// n facets in the plane z = k (facet k), normal +z, each a right triangle
// (0, 0), (10, 0), (0, 10) shifted by k in x.
std::vector<double> Facets(int n)
{
    // Each facet differs from the others, so a lost or misplaced one shows in a comparison. Facet
    // 2, for instance, has the vertices (2, 0, 2), (12, 0, 2) and (2, 10, 2).
    std::vector<double> f;
    for (int k = 0; k < n; ++k) {
        const double facet[12] = {0, 0, 1, double(k), 0, double(k), k + 10.0, 0, double(k),
                                  double(k), 10, double(k)};
        f.insert(f.end(), facet, facet + 12);
    }
    return f;
}

double Length(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(Maillage, NewMesh)
{
    CMaillage m;
    EXPECT_EQ(m.GetType(), kEntMaillage);
    EXPECT_EQ(m.GetFacetCount(), 0);
    EXPECT_EQ(m.GetCapacity(), 0);
    EXPECT_EQ(m.GetFacets(), nullptr);
    EXPECT_EQ(m.GetDataSize(), 4);
    EXPECT_EQ(m.GetDisplayCache(), nullptr);
    m.ComputeExtents();  // no facet to read: the extents are zero
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m.GetExtents()[i], 0.0);
}

TEST(Maillage, SetFacetsGrowsOnly)
{
    CMaillage m;
    const std::vector<double> ten = Facets(10);
    EXPECT_EQ(m.SetFacets(10, ten.data()), 10);
    EXPECT_GT(m.GetDate(), 0.0);
    EXPECT_EQ(m.GetCapacity(), 10);
    // Kept to compare addresses after the smaller set, which must reuse this storage. The pointer
    // is not used once twelve facets have replaced the array.
    const double* array = m.GetFacets();

    const std::vector<double> four = Facets(4);
    EXPECT_EQ(m.SetFacets(4, four.data()), 4);
    EXPECT_EQ(m.GetFacetCount(), 4);
    EXPECT_EQ(m.GetCapacity(), 10);
    EXPECT_EQ(m.GetAllocatedFacets(), 10);
    EXPECT_EQ(m.GetFacets(), array);  // the array is kept

    const std::vector<double> twelve = Facets(12);
    m.SetFacets(12, twelve.data());
    EXPECT_EQ(m.GetCapacity(), 12);
    EXPECT_EQ(m.GetAllocatedFacets(), 12);
    // 144 doubles are 12 facets of 12 values.
    EXPECT_EQ(std::vector<double>(m.GetFacets(), m.GetFacets() + 144), twelve);
}

TEST(Maillage, ExtentsOverVerticesOnly)
{
    std::vector<double> f = Facets(3);
    // If normals were counted, the maximum x would become 100 instead of 12, the far corner of
    // facet 2.
    f[0] = 100.0;  // a normal component is not a coordinate
    CMaillage m;
    m.SetFacets(3, f.data());
    m.ComputeExtents();
    // Ordered as minimum and maximum per axis: x from 0 to 2 + 10, y from 0 to 10, z from 0 to 2.
    const double expected[6] = {0, 12, 0, 10, 0, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(m.GetExtents()[i], expected[i]) << i;
}

TEST(Maillage, RecordRoundTrip)
{
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        CMaillage m;
        const std::vector<double> f = Facets(n);
        m.SetFacets(n, f.data());
        EXPECT_EQ(m.GetDataSize(), 4 + 96 * n);
        EXPECT_EQ(DataChunk(m).size(), static_cast<size_t>(4 + 96 * n));
        const std::vector<uint8_t> bytes = Record(m);
        // The 100 + 12 bytes ahead of the chunk put the facet count at offset 112, which the
        // damaged record below relies on.
        EXPECT_EQ(bytes.size(), static_cast<size_t>(100 + 12 + 4 + 96 * n));
        // Starts at the opposite of the expected result, so the check passes only if the helper
        // really sets it.
        bool failed = true;
        std::unique_ptr<CEntite> e = ReadBack(bytes, &failed);
        ASSERT_FALSE(failed);
        auto* back = dynamic_cast<CMaillage*>(e.get());
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->GetFacetCount(), n);
        EXPECT_EQ(back->GetCapacity(), 0);
        if (n > 0) {
            EXPECT_EQ(std::vector<double>(back->GetFacets(), back->GetFacets() + 12 * n), f);
        }
    }
}

// A mesh read from a file reports capacity 0, so the next SetFacets with
// one facet replaces the array even though the old one was larger.
TEST(Maillage, ReadMeshReplacesArrayOnNextSet)
{
    CMaillage m;
    const std::vector<double> five = Facets(5);
    m.SetFacets(5, five.data());
    std::unique_ptr<CEntite> e = ReadBack(Record(m));
    auto* back = dynamic_cast<CMaillage*>(e.get());
    ASSERT_NE(back, nullptr);
    back->SetFacets(1, five.data());
    EXPECT_EQ(back->GetCapacity(), 1);
    EXPECT_EQ(back->GetAllocatedFacets(), 1);
}

TEST(Maillage, HostileCountsAreRefused)
{
    // Only one facet of data follows, so even a count of 2 asks for 192 bytes where 96 remain. The
    // last value times 96 is 2147483712, which is 64 more than 2^31 and no longer fits a signed
    // 32-bit size.
    const int32_t counts[] = {-1, 2, 0x7FFFFFFF, 22369622 /* 96 x this wraps 32 bits */};
    for (int32_t count : counts) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> chunk;
        AppendInt32(chunk, count);
        for (int i = 0; i < 12; ++i)
            AppendDouble(chunk, 1.0);  // one facet's worth
        CMaillage m;
        EXPECT_FALSE(ReadChunk(m, chunk));
        EXPECT_EQ(m.GetFacetCount(), 0);
    }
    // The same through a whole record: refused, never a crash.
    CMaillage m;
    const std::vector<double> f = Facets(2);
    m.SetFacets(2, f.data());
    std::vector<uint8_t> bytes = Record(m);
    // Claims three facets while the record carries two.
    PutInt32(bytes, 112, 3);
    bool failed = false;
    EXPECT_EQ(ReadBack(bytes, &failed), nullptr);
    EXPECT_TRUE(failed);
}

// The matrix is row-major and acts on column vectors, with the translation in elements 3, 7 and
// 11.
struct TransformCase {
    const char* name;
    double m[16];
    double normal[3];  // expected normal of a facet with normal (1, 0, 0)
};

TEST(Maillage, TransformNormalsAndVertices)
{
    const double c = std::cos(0.3), s = std::sin(0.3);
    // Translation must leave a normal alone, and scaling by 3 must not leave it 3 long. In the
    // collapse case the normal maps to the zero vector, which cannot be normalised, and (0, 0, 1)
    // is expected in its place.
    const TransformCase cases[] = {
        {"translation", {1, 0, 0, 5, 0, 1, 0, -2, 0, 0, 1, 7, 0, 0, 0, 1}, {1, 0, 0}},
        {"rotation", {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {c, s, 0}},
        {"scaling", {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}, {1, 0, 0}},
        // Projection onto the plane x = 0, which contains the normal's direction.
        {"collapse", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1}},
    };
    for (const TransformCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The three vertices lie on one line, so the expected normals cannot be obtained by
        // recomputing them from the vertices; the stored normal itself has to be transformed.
        const double facet[12] = {1, 0, 0, 0, 1, 2, 0, 3, 4, 0, 5, 6};
        CMaillage m;
        m.SetFacets(1, facet);
        EXPECT_EQ(m.Transform(tc.m), 0);
        const double* f = m.GetFacets();
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(f[a], tc.normal[a], 1e-12);
        EXPECT_NEAR(Length(f), 1.0, 1e-12);
        // Vertices, unlike the normal, take the full affine transform, including the translation
        // column.
        for (int v = 1; v <= 3; ++v)
            for (int r = 0; r < 3; ++r) {
                const double* p = facet + 3 * v;
                const double expected = tc.m[4 * r] * p[0] + tc.m[4 * r + 1] * p[1] +
                                        tc.m[4 * r + 2] * p[2] + tc.m[4 * r + 3];
                EXPECT_NEAR(f[3 * v + r], expected, 1e-12);
            }
    }
}

// Compares with the white the tests clear to, so ink of another colour counts whatever its shade.
bool Inked(const gfx::ImageDC& dc, int x, int y) { return dc.PixelAt(x, y) != gfx::RGB(255, 255, 255); }

TEST(Maillage, DrawsFacetOutlinesOnPaper)
{
    PaletteReset();
    // A right triangle whose long edge runs from (50, 10) to (10, 50), along x + y = 60. That puts
    // (30, 30) on the edge, (20, 20) inside and (55, 55) outside.
    const double facet[12] = {0, 0, 1, 10, 10, 0, 50, 10, 0, 10, 50, 0};
    CMaillage m;
    m.SetFacets(1, facet);
    m.SetThickness(1.0);
    gfx::ImageDC dc(64, 64);
    dc.Clear(gfx::RGB(255, 255, 255));
    DeviceTransform t;  // one device unit per mm
    m.DrawGDI(dc, t);
    EXPECT_TRUE(Inked(dc, 30, 10));   // edge 1-2
    EXPECT_TRUE(Inked(dc, 10, 30));   // edge 3-1
    EXPECT_TRUE(Inked(dc, 30, 30));   // edge 2-3
    EXPECT_FALSE(Inked(dc, 20, 20));  // inside: outlines only
    EXPECT_FALSE(Inked(dc, 55, 55));
}

TEST(Maillage, DashedOutlinesLeaveGaps)
{
    PaletteReset();
    // The first edge is horizontal along row 10 and 60 units long, enough for the dash pattern to
    // repeat.
    const double facet[12] = {0, 0, 1, 2, 10, 0, 62, 10, 0, 2, 60, 0};
    CMaillage m;
    m.SetFacets(1, facet);
    m.SetThickness(1.0);
    m.SetLineType(1);
    gfx::ImageDC dc(64, 64);
    dc.Clear(gfx::RGB(255, 255, 255));
    m.DrawGDI(dc, DeviceTransform{});
    int inked = 0;
    for (int x = 2; x < 62; ++x)
        inked += Inked(dc, x, 10) ? 1 : 0;
    // The lower bound rules out a missing line and the upper one a solid line, which would ink
    // nearly all 60 pixels sampled. The exact dash lengths are left open.
    EXPECT_GT(inked, 10);
    EXPECT_LT(inked, 55);
}

}  // namespace
