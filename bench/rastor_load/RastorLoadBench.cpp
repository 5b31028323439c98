// Rastor's load of a large machining program and the first picture of its run view:
// 1,000,000 feed moves (a raster of 1,000 rows of 1,000 points over 300 x 200 mm, two tools,
// a stock) walked into the program's simulation kit as "&Charger" does without the speed
// optimiser or the listing, then one wireframe draw of the run view off-screen (1280 x 1024).
// Prints the times and the memory. Goals: the load under 2 s, the first draw under 1 s, on one
// core.
#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "control/app/LoaderWalk.h"
#include "control/app/ProgramKit.h"
#include "control/core/PcbFile.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/render/KitFacade.h"
#include "platform/ui/Testing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 1000, kPerRow = 1000;

std::vector<uint8_t> RasterProgram()
{
    control::PcbWriter w;
    control::PcbStockDef stock;
    stock.sizeX = 300, stock.sizeY = 200, stock.sizeZ = 10;
    w.StockDefinition(stock);
    for (uint8_t n : {1, 2}) {
        control::PcbToolDef t;
        t.number = n, t.diameter = n == 1 ? 6.0f : 3.0f, t.cuttingHeight = 20, t.usableHeight = 40;
        t.name = n == 1 ? "Fraise 6" : "Fraise 3";
        w.ToolDefinition(t);
    }
    w.SpindleSpeed(18000);
    w.Feed(1200);
    for (int row = 0; row < kRows; ++row) {
        if (row == 0 || row == kRows / 2) {
            w.ToolChange(row == 0 ? 1 : 2);
            w.Rapid(control::PcbPointRecord::Xyz(0, 0.2f * float(row), 5));
        }
        const float y = 0.2f * float(row);
        for (int i = 0; i < kPerRow; ++i) {
            const float x = 0.3f * float((row & 1) ? kPerRow - 1 - i : i);
            if (i == 0)
                w.Linear(control::PcbPointRecord::Xyz(x, y, -1));
            else
                w.Linear(control::PcbPointRecord::Xy(x, y));
        }
    }
    w.End();
    return w.TakeBytes();
}

long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main()
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::testing::EnsureApplication();
    const std::vector<uint8_t> program = RasterProgram();
    const long rssBefore = StatusKb("VmRSS:");

    rastor::SimulationKit& kit = rastor::ProgramKit();
    // The kit's data ships with the program; started once, as at the program's start.
    control::sim::KitSetBaseFolder(ZEPHAN_SOURCE_DIR "/resources/Rastor");
    if (control::sim::KitInit(0, 0, 0, 20, "Simulation\\Ostrel.dat") != 0)
        std::fprintf(stderr, "the kit did not start\n");
    QWidget window;
    window.resize(1280, 1024);
    kit.KitAttachWindow(&window, 1280, 1024, 1);

    const auto t0 = Clock::now();
    rastor::WalkHooks hooks;
    kit.BeginToolpath();
    const rastor::WalkResult walk = rastor::WalkProgram(program.data(), program.size(), false, kit, hooks);
    kit.KitEndToolpath();
    const auto t1 = Clock::now();

    // The run view: attached to the run window's surface, fitted and drawn in wireframe.
    kit.KitAttachWindow(&window, 1280, 1024, 2);
    kit.KitSetViewMode(1);
    kit.ViewFitAll(0, 0);
    kit.KitRedraw(0, 0);
    const auto t2 = Clock::now();

    std::printf("program: %zu bytes, %d feed moves, walk error %d, %d moves stored\n", program.size(), kRows * kPerRow,
                walk.error, rastor::Loaded().simLinkCount);
    std::printf("load: %.3f s (goal under 2 s)\n", Seconds(t0, t1));
    std::printf("first wireframe draw: %.3f s (goal under 1 s)\n", Seconds(t1, t2));
    std::printf("memory: %ld kB resident after the load (%ld kB before), peak %ld kB\n", StatusKb("VmRSS:"), rssBefore,
                StatusKb("VmHWM:"));
    return walk.error == 0 ? 0 : 1;
}
