// A model file of 1,000 trimmed bicubic B-spline surfaces read and faceted at tolerance 0.5, as
// the kit loads a machine solid. Goal: under 1 s. Prints faces, points and peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "control/sim/render/KitIges.h"
#include "control/sim/render/KitModel.h"
#include "tests/control/sim/render/IgesText.h"

using namespace control::sim;
using control::sim::testing::IgesEntity;

namespace {

constexpr int kSurfaces = 1000;

// A wavy bicubic patch of 15 x 15 at (x0, y0), trimmed by a square loop inset in (u, v).
void AddPatch(std::vector<IgesEntity>& out, double x0, double y0, int seed) {
    // Parameters of a type 128 surface: upper index 3 and degree 3 both ways, five flags, then two
    // clamped knot vectors. Index 3 means 4 x 4 poles, hence the 16 unit weights and 16 points
    // that follow.
    std::string s = "3,3,3,3,0,0,1,0,0,0,0,0,0,1,1,1,1,0,0,0,0,1,1,1,1";
    for (int i = 0; i < 16; ++i) s += ",1";
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            char c[96];
            std::snprintf(c, sizeof c, ",%.3f,%.3f,%.3f", x0 + 5.0 * i, y0 + 5.0 * j,
                          4.0 * std::sin(0.7 * (i + seed)) * std::cos(0.9 * j));
            s += c;
        }
    s += ",0,1,0,1";
    const int base = int(out.size());
    // A directory entry takes two lines, so the entity at index n has the odd number 2n + 1. A
    // patch adds eight entities: in the second one base is 8 and de(0) gives 17. The k values used
    // below therefore depend on the push order.
    auto de = [&](int k) { return std::to_string(2 * (base + k) + 1); };
    out.push_back({128, s, 0, 0, 0, 1});
    const double lo = 0.1, hi = 0.9;
    // The fifth corner repeats the first, so the four segments close the loop.
    const double corners[5][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}};
    for (int k = 0; k < 4; ++k) {
        char c[160];
        std::snprintf(c, sizeof c, "%g,%g,0,%g,%g,0", corners[k][0], corners[k][1], corners[k + 1][0], corners[k + 1][1]);
        out.push_back({110, c, 0, 0, 0, 1});
    }
    out.push_back({102, "4," + de(1) + "," + de(2) + "," + de(3) + "," + de(4), 0, 0, 0, 1});
    out.push_back({142, "1," + de(0) + "," + de(5) + ",0,1", 0, 0, 0, 1});
    // One outer boundary, de(6), and no inner ones.
    out.push_back({144, de(0) + ",1,0," + de(6)});
}

std::string MakeFile() {
    std::vector<IgesEntity> entities;
    // Patches 15 wide at a pitch of 20 stay apart, 40 to a row: n = 41 lands at (20, 20).
    for (int n = 0; n < kSurfaces; ++n) AddPatch(entities, 20.0 * (n % 40), 20.0 * (n / 40), n);
    const std::string path = "/tmp/sim_iges_bench_" + std::to_string(::getpid()) + ".igs";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << control::sim::testing::IgesText(entities);
    return path;
}

void BM_ReadAndFacet(benchmark::State& state) {
    const std::string path = MakeFile();
    static KitModelSlot slot;
    ModelSlotInit(slot);
    slot.tolerance = 0.5f;
    std::int32_t faces = 0, points = 0;
    for (auto _ : state) {
        slot.tolerance = 0.5f;
        // The kit's progress lines go to standard output: kept out of the report.
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const bool ok = IgesFileRead(path.c_str(), slot) == 0 && ModelSlotBuildFacets(slot, slot.body, 1) == 0;
        // Flushed while descriptor 1 still points to /dev/null; text left in the buffer would
        // otherwise reach the restored output.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
        faces = slot.body.faceCount;
        points = slot.body.pointCount;
        ModelSlotClear(slot, 1);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["faces"] = faces;
    state.counters["points"] = points;
    // Linux gives ru_maxrss in kilobytes, as the peak of the whole process, including the making
    // of the file.
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    std::fprintf(stderr, "faces %d points %d peak memory %.1f MB\n", faces, points, usage.ru_maxrss / 1024.0);
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadAndFacet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
