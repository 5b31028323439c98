// "Quitter" during a cut on the framed-ASCII controller, as the run takes it: the stop, then
// the stop sequence (pause, end of program). After the stop only Z moves, upwards, until it is
// at its parking height; then the parking may move X and Y.
#include "tests/control/core/Kirv_Pilot/ExecFixture.h"

#include <cmath>
#include <mutex>

namespace kexectest {
namespace {

using control::PcbPointRecord;
using control::PcbWriter;

struct Where {
    std::string command;  // the command about to act, "" for the end
    double x, y, z;       // machine coordinates before it acts
};

struct ScaleCase {
    const char* name;
    double emulatorScale;  // controller units per count of the position reply
};

// The run fixture fits the emulator to the machine's scale (1/80); a controller answering in
// another scale reports positions ten times too small.
class FramedQuitTest : public ExecMachine, public ::testing::WithParamInterface<ScaleCase> {
protected:
    void Configure() override {
        ExecMachine::Configure();
        const double scale = GetParam().emulatorScale;
        emu.EditMachine([scale](devices::FramedMachine& m) {
            for (char a : {'X', 'Y', 'Z'}) m.scale[a] = scale;
        });
    }
};

TEST_P(FramedQuitTest, OnlyZMovesAfterTheStopAndOnlyUpwardsUntilParked) {
    ConnectAndHome();
    PcbWriter w;
    w.SpindleState(1);
    w.Feed(1200);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Linear(PcbPointRecord::Xyz(0, 0, -1));
    w.Linear(PcbPointRecord::Xyz(40, 30, -1));
    w.Linear(PcbPointRecord::Xyz(60, 30, -1));
    w.End();
    std::mutex traceLock;
    std::vector<Where> trace;
    bool tracing = false;
    emu.SetExecuteHook([&](const std::string& text, devices::FramedMachine& m) {
        std::lock_guard<std::mutex> l(traceLock);
        if (tracing) trace.push_back({text, m.Pos('X'), m.Pos('Y'), m.Pos('Z')});
    });
    QuitOutcome quit;
    const RunOutcome out = Run(w.TakeBytes(), [&](size_t index, const control::PcbRecord&) {
        if (index != 5) return Action::None;  // in the cut at (40, 30, -1)
        {
            std::lock_guard<std::mutex> l(traceLock);
            tracing = true;
        }
        quit = QuitAsTheRunDoes();
        return Action::Stop;
    });
    EXPECT_EQ(out.error, kCancelled);
    EXPECT_TRUE(quit == (QuitOutcome{0, 0, 0})) << quit.stop << " " << quit.pause << " " << quit.end;
    std::vector<Where> path;
    {
        std::lock_guard<std::mutex> l(traceLock);
        path = trace;
    }
    path.push_back({"", EmuMm('X'), EmuMm('Y'), EmuMm('Z')});
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front().command, "BSS");
    // Machine coordinates of the cut: part origin (50, 50, 50).
    bool parkedZ = false;
    for (const Where& p : path) {
        if (parkedZ) break;
        EXPECT_NEAR(p.x, 90, 1e-6) << "before " << p.command;
        EXPECT_NEAR(p.y, 80, 1e-6) << "before " << p.command;
        EXPECT_GE(p.z, 49 - 1e-6) << "before " << p.command;
        parkedZ = std::fabs(p.z - 90) < 1e-6;
    }
    EXPECT_TRUE(parkedZ);
    EXPECT_NEAR(EmuMm('Z'), 90, 1e-6);
    EXPECT_EQ(emu.Machine().spindle, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, FramedQuitTest,
                         ::testing::Values(ScaleCase{"fitted", 1.0 / 80}, ScaleCase{"tenTimesOff", 1.0 / 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kexectest
