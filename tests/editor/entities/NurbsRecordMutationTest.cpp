// Damaged records of the mesh, NURBS curve and NURBS surface: whatever the
// reader accepts can be measured, drawn into a cache, discretised, meshed and
// written again without a crash or an unbounded allocation.
#include "editor/entities/CourbeNurbs.h"
#include "editor/entities/Maillage.h"
#include "editor/entities/SurfaceNurbs.h"

#include "NurbsTestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace nurbstest;

namespace {

// Builds one well-formed record for each of three entity kinds, damages copies of them and hands
// the copies to the record reader. An entity that comes back goes through Exercise, which runs the
// geometry, cache and writing calls in sequence; a null result is dropped. Surviving the calls is
// most of the test, so the explicit checks are few: the rewritten size and the number of accepted
// records.
std::vector<uint8_t> MeshRecord()
{
    const double facets[24] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                               0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0};
    CMaillage m;
    m.SetFacets(2, facets);
    return Record(m);
}

std::vector<uint8_t> CurveRecord()
{
    // Nine knots are five poles plus degree 3 plus 1; the end values are repeated four times to
    // clamp the curve.
    const double knots[] = {0, 0, 0, 0, 1, 2, 2, 2, 2};
    std::vector<double> poles;
    for (int i = 0; i < 5; ++i)
        poles.insert(poles.end(), {double(i), double(i * i), 0, 1.0 + i});
    CCourbeNurbs c;
    c.SetDegree(3);
    c.SetKnots(9, knots);
    c.SetPoles(5, poles.data());
    return Record(c);
}

std::vector<uint8_t> SurfaceRecord()
{
    const double knots[] = {0, 0, 0, 1, 1, 1};
    std::vector<double> poles;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            poles.insert(poles.end(), {10.0 * i, 10.0 * j, double(i * j), 1});
    CSurfaceNurbs s;
    s.SetDegrees(2, 2);
    s.SetKnots(6, 6, knots, knots);
    s.SetPoles(3, 3, poles.data());
    // A closed triangle in parameter space: the fourth pair repeats the first.
    const double pts[] = {0.2, 0.2, 0.8, 0.2, 0.8, 0.8, 0.2, 0.2};
    TrimWire wire;
    wire.pieces.emplace_back();
    wire.pieces[0].SetPoints(4, pts);
    s.SetTrimLoops(1, &wire);
    return Record(s);
}

void Exercise(CEntite& e, bool mesh)
{
    e.ComputeExtents();
    e.BuildDisplayCache();
    CDiscretisation d;
    e.Discretize(0.05, d, 0.5);
    if (mesh)
        if (auto* s = dynamic_cast<CSurfaceNurbs*>(&e))
            s->BuildShadingMesh();
    // Row-major translation by (1, 2, 3), so the geometry is changed once before it is written
    // again.
    const double m[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    e.Transform(m);
    const std::vector<uint8_t> again = Record(e);
    EXPECT_EQ(again.size(), static_cast<size_t>(e.GetRecordSize()));
}

TEST(NurbsRecordMutation, DamagedRecordsAreReadOrRefusedSafely)
{
    const std::vector<uint8_t> originals[] = {MeshRecord(), CurveRecord(), SurfaceRecord()};
    // The fixed seed repeats the same damage in every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    int accepted = 0;
    for (const std::vector<uint8_t>& original : originals) {
        for (int round = 0; round < 1500; ++round) {
            std::vector<uint8_t> bytes = original;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int c = 0; c < changes; ++c) {
                // Mostly the type data (counts and values), sometimes anywhere.
                const size_t lo = (random() % 4 == 0) ? 0 : 104;
                // Needs records longer than 104 bytes: the subtraction is unsigned, and a zero
                // modulus is undefined.
                const size_t at = lo + random() % (bytes.size() - lo);
                switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                    break;
                default:
                    // Within the last three bytes the write is skipped, because four bytes would
                    // run past the end.
                    if (at + 4 <= bytes.size())
                        PutInt32(bytes, at, static_cast<int32_t>(random() % 2 ? -1 : random()));
                }
            }
            // The new length is below the old one and may be 0, so an empty record is tried too.
            if (random() % 8 == 0)
                bytes.resize(random() % bytes.size());
            bool failed = false;
            std::unique_ptr<CEntite> e = ReadBack(bytes, &failed);
            if (e) {
                ++accepted;
                Exercise(*e, round % 10 == 0);
            }
        }
    }
    // Out of 4500 attempts; without this floor, a reader that refused everything would pass.
    EXPECT_GT(accepted, 100);  // the mutations leave plenty of readable records
}

}  // namespace
