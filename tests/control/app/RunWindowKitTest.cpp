// The run window on the program's own simulation kit: a simulation run in the realistic view
// shows the floor the tool cut in the tool's colour, where the restart showed none.
#include <chrono>
#include <thread>

#include <QWidget>

#include "ProgramKitFixture.h"
#include "control/app/ProgramKit.h"
#include "control/app/RunWindow.h"
#include "control/sim/cl/KitSettings.h"
#include "control/sim/cl/KitSite.h"
#include "control/sim/render/KitFacade.h"
#include "control/sim/render/KitImage.h"
#include "control/sim/render/KitSim.h"
#include "control/sim/render/KitViews.h"
#include "control/sim/render/KitWindow.h"

namespace rastor::testing {
namespace {

namespace sim = control::sim;

class RunWindowKit : public ProgramKitFixture {
protected:
    static void SetUpTestSuite() { StartKit(255, 255, 255); }
    // The pixels of the kit's picture in the colours of tool 3 (the cut floor).
    static int ToolPixels()
    {
        const sim::KitImage& image = sim::KitWindowImage;
        const std::int32_t colour = sim::KitToolColour(3);
        int count = 0;
        for (std::size_t i = 0; i < std::size_t(image.width) * std::size_t(image.height); ++i)
            count += InRamp(image.ibuffer[i], colour) ? 1 : 0;
        return count;
    }
    // The sample's pocket cut by a tool drawn in red, apart from the stock's colour.
    static std::vector<uint8_t> RedToolPcb()
    {
        control::PcbWriter w;
        control::PcbStockDef stock;
        stock.sizeX = 100, stock.sizeY = 60, stock.sizeZ = 20;
        w.StockDefinition(stock);
        control::PcbToolDef t;
        t.number = 3, t.diameter = 6, t.cuttingHeight = 20, t.usableHeight = 40, t.name = "Fraise 6";
        t.red = 255;
        w.ToolDefinition(t);
        w.SpindleSpeed(18000);
        w.ToolChange(3);
        w.Rapid(PcbPointRecord::Xyz(10, 10, 5));
        w.Linear(PcbPointRecord::OnlyZ(-2));
        w.Linear(PcbPointRecord::Xy(50, 10));
        w.Linear(PcbPointRecord::Xy(50, 40));
        w.End();
        return w.TakeBytes();
    }
    static bool InRamp(std::uint16_t index, std::int32_t colour)
    {
        return index >= sim::KitColourFirst(colour) && index <= sim::KitColourFull(colour);
    }
};

TEST_F(RunWindowKit, RealisticSimulationCutsTheStockInTheToolsColour)
{
    Start();
    const std::string file = Write("piece.pcb", RedToolPcb());
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox();   // the first tool to place
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
    }
    CurrentRun().runKind = 1;
    ASSERT_TRUE(RunWindow().EnsureWindow());
    ClickRun(IDC_RUN_VIEW_XY);
    ClickRun(IDC_RUN_REALISTIC);
    EXPECT_EQ(ToolPixels(), 0);   // all material back
    RunWindow().SetDlgItemText(IDC_RUN_START_PERCENT, "0");
    ClickRun(IDC_RUN_LAUNCH);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CurrentRun().running && std::chrono::steady_clock::now() < end) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(CurrentRun().running);
    ASSERT_EQ(sim::KitSimRecords[0].active, 1);
    EXPECT_GT(ToolPixels(), 0);
    ClickRun(IDC_RUN_QUIT);   // a simulation shows "Quitter", not OK
}

// The view and the simulation move nothing and ask the machine nothing: with a machine named but
// not there (no line, no board library), the window stays open well past its watch's period,
// paused and simulating, without a box.
TEST_F(RunWindowKit, SimulationAsksTheMachineNothing)
{
    Start();
    const std::string file = Write("piece.pcb", RedToolPcb());
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox();   // the first tool to place
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
    }
    Flags().noMachine = false;
    Flags().simulationOnly = false;
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        ui::testing::Script boxes;
        for (int i = 0; i < 3; ++i)
            boxes.OnMessageBox();   // room for the boxes, so that they are counted
        CurrentRun().runKind = kind;
        ASSERT_TRUE(RunWindow().EnsureWindow());
        const auto pump = [](int ms) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end) {
                ui::testing::ProcessEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        pump(1000);
        if (kind == 1) {
            ClickRun(IDC_RUN_LAUNCH);
            pump(1000);
        }
        EXPECT_TRUE(boxes.Messages().empty()) << boxes.Report();
        RunWindow().EndRun();
        RunWindow().DestroyWindow();
        SetRunWindowReady(false);
    }
}

}  // namespace
}  // namespace rastor::testing
