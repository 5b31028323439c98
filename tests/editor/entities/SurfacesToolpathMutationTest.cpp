/*
 * Damages stored entity records at random and checks that whatever the reader still accepts can be
 * used. Intact records of a plane, a Bezier surface and a toolpath are copied, altered and read
 * back with ReadRecord; an accepted entity is then measured, written again and drawn. The fixed
 * seed repeats the same damage on each run.
 */
#include "OwnProfileDir.h"

#include "editor/entities/SurfaceBezier.h"
#include "editor/entities/SurfacePlane.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"
#include "platform/gfx/DeviceContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> Record(CEntite& e)
{
    platform::Archive ar;
    e.SerializeRecord(ar, 5, 0);
    return ar.TakeBytes();
}

// A unit square, closed by repeating its first point, with a closed triangle inside it, so that
// two trim loops are there to be damaged.
std::vector<std::uint8_t> PlaneRecord()
{
    CSurfacePlane p;
    TrimPolyline loops[2];
    const double a[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const double b[8] = {0.2, 0.2, 0.2, 0.4, 0.4, 0.4, 0.2, 0.2};
    loops[0].SetPoints(5, a);
    loops[1].SetPoints(4, b);
    p.SetTrimLoops(2, loops);
    return Record(p);
}

std::vector<std::uint8_t> BezierRecord()
{
    std::vector<double> g;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 4; ++j)
            g.insert(g.end(), {1.0 * i, 1.0 * j, 0.5 * (i % 2)});
    CSurfaceBezier s;
    s.SetControlGrid(7, 4, g.data());
    return Record(s);
}

std::vector<std::uint8_t> ToolpathRecord()
{
    CTrajectoire3D t;
    ToolpathPassList l;
    ToolpathPass p;
    p.points = {0, 0, 0, 5, 5, 0, 5, 0, 1};
    l.passes = {p, p};
    t.SetPasses(0, l);
    t.SetPasses(1, l);
    const std::int32_t idx[] = {1, 2};
    t.SetSurfaces(2, idx);
    t.SetCurves(2, idx);
    return Record(t);
}

// Damaged records are either refused or read into entities that can be
// measured, written and drawn on paper.
TEST(SurfacesToolpathMutation, DamagedRecordsAreReadOrRefusedSafely)
{
    const std::vector<std::uint8_t> originals[] = {PlaneRecord(), BezierRecord(), ToolpathRecord()};
    std::mt19937 random(4242);
    int accepted = 0;
    platform::gfx::ImageDC dc(32, 32);
    DeviceTransform t;
    for (const std::vector<std::uint8_t>& original : originals) {
        for (int round = 0; round < 800; ++round) {
            std::vector<std::uint8_t> bytes = original;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int c = 0; c < changes; ++c) {
                // Damage starts at byte 104; the bytes before it keep their values.
                const size_t at = 104 + random() % (bytes.size() - 104);
                // Either one byte or a 32-bit word; a word starting in the last three bytes would
                // run past the end and is left out.
                if (random() % 2 == 0) {
                    bytes[at] = static_cast<std::uint8_t>(random());
                } else if (at + 4 <= bytes.size()) {
                    const std::int32_t v = random() % 2 ? -1 : static_cast<std::int32_t>(random());
                    std::memcpy(bytes.data() + at, &v, 4);
                }
            }
            // About one round in eight also shortens the record, to between 0 and size - 1 bytes.
            if (random() % 8 == 0)
                bytes.resize(random() % bytes.size());
            platform::Archive in(bytes);
            std::unique_ptr<CEntite> e = CEntite::ReadRecord(in, 5, 0);
            if (!e)
                continue;
            ++accepted;
            e->ComputeExtents();
            platform::Archive out;
            e->SerializeRecord(out, 5, 0);
            EXPECT_EQ(static_cast<int>(out.Size()), e->GetRecordSize());
            e->DrawGDI(dc, t);
        }
    }
    // Out of 3 x 800 = 2400 rounds; without this floor, a reader refusing everything would pass.
    EXPECT_GT(accepted, 100);
}

}  // namespace
