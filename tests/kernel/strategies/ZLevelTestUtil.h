#pragma once
// Helpers of the Z-level, pencil and rest machining tests: a mesh job run through the
// kernel's dispatcher, the moves of its recorded output, and hand-made section sets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/core/KernelEntry.h"
#include "kernel/core/ToolpathOutput.h"
#include "tests/kernel/strategies/ProfileTestUtil.h"
#include "tests/kernel/strategies/StrategyTestModels.h"
#include "tests/kernel/strategies/StrategyTestUtil.h"
#include "tests/kernel/strategies/ToolGeometry.h"

namespace kernel::testing {

struct MeshModel {
    const char* name;
    std::vector<double> facets;
};

// The test meshes shared with the other strategy tests.
inline const std::vector<MeshModel>& ZLevelModels() {
    static const std::vector<MeshModel> models = {
        {"hemisphere", HemisphereMesh(8, 8, 16)},
        {"tilted plane", HeightFieldMesh(-8, 8, -6, 6, 4, 3, [](double x, double y) { return 0.4 * x + 0.15 * y; })},
        {"pocket", PocketMesh(9, 4, 6, 1)},
        {"terrain", HeightFieldMesh(-9, 9, -9, 9, 24, 24,
                                    [](double x, double y) {
                                        return 2 * std::sin(x * 0.5) * std::cos(y * 0.4) + 0.8 * std::sin(x * 1.3 + y);
                                    })},
    };
    return models;
}

// A mesh job with a ball tool, ready for KernelDispatch; the output is recorded, points are
// emitted at the ball centre (no tool-tip lowering).
inline KernelJob* MakeBallJob(const std::vector<double>& facets, double diam) {
    RegisterKernelStrategies();
    ResetPointEmitter();
    RecordedOps().clear();
    FailAtOp() = -1;
    KernelJob* job = MakeMeshJob(facets);
    MachParams& p = job->params;
    p.Type = 0;
    p.Diam = diam;
    p.Corn = diam / 2;
    p.CHTol = 0.01;
    p.ToolTip = false;
    p.ClearPlaneZabs = 40;
    p.ApproachPlaneZabs = 30;
    job->callbacks.output = RecordOutput;
    return job;
}

inline void EndJob(KernelJob* job) {
    FreeKernelJob(job);
    BindKernelJob(nullptr);
}

struct Move {
    double a[3], b[3];
    int feed;
};

// Straight moves between consecutive output points, with the feed kind in force.
inline std::vector<Move> RecordedMoves() {
    std::vector<Move> moves;
    int feed = -1;
    bool have = false;
    double last[3] = {};
    for (const OutputOp& o : RecordedOps()) {
        if (o.op == kOutputFeedKind) feed = o.arg;
        if (o.op != kOutputPoint) continue;
        if (have) moves.push_back({{last[0], last[1], last[2]}, {o.p[0], o.p[1], o.p[2]}, feed});
        for (int k = 0; k < 3; ++k) last[k] = o.p[k];
        have = true;
    }
    return moves;
}

// Deepest sinking of the ball along the cutting moves (rapid moves excluded); `where`
// receives the worst move.
inline double WorstCuttingPenetration(const std::vector<double>& facets, const std::vector<Move>& moves, double r,
                                      Move* where = nullptr) {
    double worst = 0;
    for (const Move& m : moves) {
        if (m.feed == 0) continue;
        const double d[3] = {m.b[0] - m.a[0], m.b[1] - m.a[1], m.b[2] - m.a[2]};
        const int steps = std::max(1, int(std::ceil(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 0.2)));
        for (int k = 0; k <= steps; ++k) {
            const double t = double(k) / steps;
            const double q[3] = {m.a[0] + d[0] * t, m.a[1] + d[1] * t, m.a[2] + d[2] * t};
            const double pen = BallPenetration(facets, q, r);
            if (pen > worst) {
                worst = pen;
                if (where) *where = m;
            }
        }
    }
    return worst;
}

// Section set `set` (direction d: 0 along X, 1 along Y) of hand-made profiles, one per
// position, each built by `profile(position)`.
template <typename F>
void MakeSectionSet(SectionSet* set, const std::vector<double>& positions, F profile) {
    FreeSectionSet(set);
    InitSectionSet(set);
    ReserveSectionSet(set, int32_t(positions.size()));
    set->count = int32_t(positions.size());
    for (size_t k = 0; k < positions.size(); ++k) {
        InitSectionProfile(&set->sections[k]);
        MakeProfile(&set->sections[k], profile(positions[k]), positions[k]);
        set->sections[k].state = kSectionComputed;
    }
}

// A scratch folder for a job's files, removed with the object.
struct ScratchFolder {
    std::filesystem::path path;
    // The process id keeps two runs of the suite at once (or two binaries) out of each other's folder.
    explicit ScratchFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace kernel::testing
