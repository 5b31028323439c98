// The editor under a display (Xvfb): a closed polyline around a circle
// selected, "Créer un nouvel usinage ..." from the machining menu, a tool
// picked in the tool choice window, then a pocket with its depth and cutting
// values: the computed toolpath joins the drawing and the order, is
// selected and shown (screenshot), and its machining file reads back. A 3D
// finishing over a surface reaches its cutting parameters and "Terminer".
// The 2D toolpath, cutting-parameter and 3D strategy dialogs are built
// apart; here their steps are answered by setting what the user would
// enter, while the tool choice window and the computations are the
// editor's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "WizardTestSupport.h"
#include "control/core/PcbFile.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/Machining3D.h"
#include "editor/machining/PcbFileWriter.h"
#include "platform/ui/Testing.h"

using namespace mtest;

namespace {

// The editor's tool step and computations; the other steps as a user fills
// them in, given by the test.
struct EditorSteps : WizardStepRunner {
    std::function<void(MachiningRecord&, int step)> fill;
    std::vector<int> steps;
    EditorSteps() { SetWizardStepRunner(this); }
    ~EditorSteps() override { SetWizardStepRunner(nullptr); }
    WizardStepResult RunStep(CCaoDoc& doc, int step, int mode, int toolFilter) override
    {
        steps.push_back(step);
        if (step == kStepFirstTool || step == kStepFinishingTool)
            return doc.StepToolChoice(toolFilter, mode);
        fill(doc.m_machining, step);
        return kResultNext;
    }
    int Compute(CCaoDoc& doc, bool threeD) override
    {
        steps.push_back(threeD ? kStepCompute3D : kStepCompute2D);
        return threeD ? Compute3DToolpath(doc) : Compute2DMachining(doc);
    }
};

struct WizardEndToEnd : ::testing::Test {
    std::unique_ptr<velmar::CCaoApp> app;
    velmar::CCaoDocument* document = nullptr;
    RecordingMessages messages;

    void SetUp() override
    {
        ui::testing::EnsureApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        InstallSampleStores();
        fs::create_directories(TempFile("cfao"));
        SetSetting("Temp", "Path", TempFile("cfao"));
        app = std::make_unique<velmar::CCaoApp>();
        app->SetArguments({"Velmar3d"});
        ASSERT_TRUE(app->InitInstance());
        {
            // A new drawing opens the property sheet on its defaults: take them.
            ui::testing::Script sheet;
            sheet.OnDialog(30090).Press(ui::IDOK);
            ASSERT_TRUE(app->GetMainFrame()->ExecuteCommand(57600));  // Fichier > Nouveau
        }
        for (const auto& t : app->Templates())
            for (ui::Document* d : t->Documents())
                document = dynamic_cast<velmar::CCaoDocument*>(d);
        ASSERT_NE(document, nullptr);
        Doc().SetMessageSink(&messages);
        Doc().SetMaterialName("Acier");
        auto* view = dynamic_cast<velmar::CCaoView*>(document->Views().front());
        // Bounded: about 20 s for the window to be shown and its GL context made.
        for (int i = 0; i < 1000 && !view->IsGlReady(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(view->IsGlReady());
        {
            // The machining module asks for the stock and the material first.
            ui::testing::Script stock;
            stock.OnDialog(235).Press(ui::IDOK);
            ASSERT_TRUE(document->DoCommand(kCmdModuleFao));
        }
        Doc().SetMaterialName("Acier");
    }
    void TearDown() override
    {
        if (document != nullptr)
            document->SetModifiedFlag(false);
        app.reset();
        ui::testing::ProcessEvents();
        GetCaoAppServices().moduleFlag = 0;
    }
    CCaoDoc& Doc() { return document->Doc(); }
    // The command as the machining menu sends it: through the main frame.
    void Click(unsigned id)
    {
        ui::CmdUI state(id);
        ASSERT_TRUE(app->GetMainFrame()->RouteUpdate(state));
        ASSERT_TRUE(state.Enabled()) << id;
        ASSERT_TRUE(app->GetMainFrame()->ExecuteCommand(id));
    }
};

TEST_F(WizardEndToEnd, PocketAroundACircle)
{
    auto outline = std::make_unique<CPolyligne>();
    const double pts[] = {0, 0, 0, 60, 0, 0, 60, 40, 0, 0, 40, 0, 0, 0, 0};
    outline->SetPoints(5, pts);
    const int polyline = Doc().AddEntity(std::move(outline));
    auto island = std::make_unique<CArcCercle>();
    const double centre[3] = {30, 20, 0};
    island->SetCentre(centre);
    island->SetRadius(8);
    island->SetFullCircle(1);
    const int circle = Doc().AddEntity(std::move(island));
    Doc().SelectEntity(polyline, false);
    Doc().SelectEntity(circle, false);

    EditorSteps steps;
    steps.fill = [](MachiningRecord& r, int step) {
        if (step == kStepToolpath2D) {  // "Vidage de poche", 3 mm deep
            r.kind = kMachiningInsidePocket;
            r.depth = 3.0;
            r.roughingStepOver = 40.0;
        }
        if (step == kStepCuttingParameters2D)  // "Terminé" with two passes in depth
            r.finishingCutting.maxDepthPerPass = 1.5;
    };
    ui::testing::Script script;
    script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, 0).Press(CDlgChoixOutil::kNext);
    Click(kCmdNewMachining);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(steps.steps, (std::vector<int>{1, 12, 13, 14}));

    ASSERT_EQ(Doc().GetMachiningOrder().size(), 1u);
    const int made = Doc().GetMachiningOrder()[0];
    auto* path = static_cast<CTrajectoire3D*>(Doc().GetEntity(made));
    ASSERT_EQ(path->GetType(), kEntTrajectoire3D);
    EXPECT_EQ(path->GetSelectionState(), 1);
    EXPECT_EQ(path->GetMachiningRecord()->finishingTool.slot, 0);  // "Fraise 6"
    EXPECT_EQ(path->GetMachiningRecord()->finishingCutting.spindleSpeed, 12000);
    // Every tool centre keeps a tool radius (3 mm) off the island.
    ASSERT_GT(path->GetPassList(1)->GetPassCount(), 0);
    for (const ToolPass& p : path->GetPassList(1)->passes)
        for (int i = 0; i < p.GetPointCount(); ++i)
            EXPECT_GE(std::hypot(p.GetPoint(i)[0] - 30.0, p.GetPoint(i)[1] - 20.0), 11.0 - 5e-3);

    ui::testing::ProcessEvents();
    if (const char* shot = std::getenv("MACHINING_SCREENSHOT"))
        app->GetMainFrame()->Widget()->grab().save(QString::fromUtf8(shot));

    const std::string file = TempFile("wizard.pcb");
    ASSERT_EQ(WritePcbFile(Doc(), file), 0);
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    control::PcbReader reader(bytes);
    control::PcbRecord rec;
    int moves = 0;
    float deepest = 0.0f;
    while (!reader.Finished()) {
        ASSERT_EQ(reader.Next(rec), 0);
        if (rec.type == control::PcbLinear || rec.type == control::PcbRapid)
            ++moves;
        if (rec.type == control::PcbLinear && rec.point.Has(control::PcbZ))
            deepest = std::min(deepest, rec.point.Value(control::PcbZ));
    }
    EXPECT_GT(moves, 20);
    EXPECT_EQ(deepest, -3.0f);
}

TEST_F(WizardEndToEnd, FinishingOverASurfaceReachesItsCuttingParameters)
{
    const double size[3] = {40.0, 40.0, 20.0};
    Doc().SetStockSize(size);
    const int surface = Doc().AddEntity(BulgePatch());
    Doc().SelectEntity(surface, false);
    EditorSteps steps;
    bool toolpathAtStep10 = false;
    steps.fill = [&](MachiningRecord& r, int step) {
        if (step == kStepMachiningType)
            r.kind = kMachiningFinishing3D;
        if (step == kStepFinishingStrategy) {
            r.finishingMethod = 0;
            r.finishingTolerance = 0.05;
            r.scallopHeight = 0.2;
        }
        if (step == kStepCuttingParameters3D)  // "Terminer"
            toolpathAtStep10 = Doc().m_lastToolpath >= 0;
    };
    ui::testing::Script script;
    script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, 0).Press(CDlgChoixOutil::kNext);
    Click(kCmdNewMachining);
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(steps.steps, (std::vector<int>{0, 2, 5, 9, 10}));
    EXPECT_TRUE(toolpathAtStep10);
    ASSERT_EQ(Doc().GetMachiningOrder().size(), 1u) << (messages.texts.empty() ? "" : messages.texts.back());
    auto* path = static_cast<CTrajectoire3D*>(Doc().GetEntity(Doc().GetMachiningOrder()[0]));
    EXPECT_GT(path->GetPassList(1)->GetPassCount(), 0);
    EXPECT_EQ(path->GetSelectionState(), 1);
}

}  // namespace
