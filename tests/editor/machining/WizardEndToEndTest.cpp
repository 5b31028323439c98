// The editor under a display (Xvfb): a closed polyline around a circle
// selected, "Créer un nouvel usinage ..." from the machining menu, a tool
// picked in the tool choice window, then a pocket with its depth and cutting
// values: the computed toolpath joins the drawing and the order, is
// selected and shown (screenshot), and its machining file reads back. A 3D
// finishing over a surface reaches its cutting parameters and "Terminer".
// Every step is the editor's own window, answered by a script as a user
// would fill it in.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <functional>
#include <cmath>
#include <QWidget>

#include "WizardTestSupport.h"
#include "control/core/PcbFile.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/DlgCompteRendu.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/WizardSteps3D.h"
#include "editor/machining/Machining2D.h"
#include "editor/machining/Machining3D.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/PcbFileWriter.h"
#include "platform/ui/Testing.h"
#include "tests/platform/ui/PumpUntil.h"

using namespace mtest;

namespace {

struct WizardEndToEnd : ::testing::Test {
    std::unique_ptr<velmar::CCaoApp> app;
    velmar::CCaoDocument* document = nullptr;
    RecordingMessages messages;

    void SetUp() override
    {
        ui::testing::EnsureApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        UseOwnUserDataFolder();
        fs::create_directories(TempFile("cfao"));
        SetSetting("Temp", "Path", TempFile("cfao"));
        app = std::make_unique<velmar::CCaoApp>();
        app->SetArguments({"Velmar3d"});
        ASSERT_TRUE(app->InitInstance());
        GetCaoAppServices().rootFolder = ShippedRoot();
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
        Doc().SetMaterialName(kShippedMaterial);
        auto* view = dynamic_cast<velmar::CCaoView*>(document->Views().front());
        // Bounded: the window shown and its GL context made, however late.
        ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return view->IsGlReady(); }));
        {
            // The machining module asks for the stock and the material first.
            ui::testing::Script stock;
            stock.OnDialog(235).Press(ui::IDOK);
            ASSERT_TRUE(document->DoCommand(kCmdModuleFao));
        }
        Doc().SetMaterialName(kShippedMaterial);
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
    // A 3D finishing of the selection through the wizard, its strategy steps answered by
    // `strategy`: the toolpath made, or null when none was.
    CTrajectoire3D* FinishSelection(const std::function<void(ui::testing::Script&)>& strategy)
    {
        ui::testing::Script script;
        script.OnDialog(CDlgTypeUsinage3D::kDialogId).Check(CDlgTypeUsinage3D::kFinishing).Press(ui::IDOK);
        script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, kBall6Row).Press(CDlgChoixOutil::kNext);
        strategy(script);
        // The cutting parameters come after the computation: "Terminer".
        script.OnDialog(CDlgParametresCoupe3D::kDialogId).Press(ui::IDOK);
        Click(kCmdNewMachining);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Doc().GetMachiningOrder().size(), 1u) << (messages.texts.empty() ? "" : messages.texts.back());
        if (Doc().GetMachiningOrder().size() != 1u)
            return nullptr;
        return static_cast<CTrajectoire3D*>(Doc().GetEntity(Doc().GetMachiningOrder()[0]));
    }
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
    const auto [polyline, circle] = AddRectangleAroundCircle(Doc(), 60, 40, 8);
    Doc().SelectEntity(polyline, false);
    Doc().SelectEntity(circle, false);

    ui::testing::Script script;
    script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, kMill6Row).Press(CDlgChoixOutil::kNext);
    // "Vidage de poche" inside, 3 mm deep, then "Terminé" with 1.5 mm a pass.
    script.OnDialog(CDlgTrajectoireUsinage::kDialogId)
        .Click(CDlgTrajectoireUsinage::kPocket)
        .Check(CDlgTrajectoireUsinage::kInside)
        .Set(CDlgTrajectoireUsinage::kDepth, "3")
        .Press(CDlgTrajectoireUsinage::kNext);
    script.OnDialog(CDlgParametresCoupe::kDialogId).Set(CDlgParametresCoupe::kPass, "1.5").Press(ui::IDOK);
    Click(kCmdNewMachining);
    EXPECT_TRUE(script.Done()) << script.Report();

    ASSERT_EQ(Doc().GetMachiningOrder().size(), 1u);
    const int made = Doc().GetMachiningOrder()[0];
    auto* path = static_cast<CTrajectoire3D*>(Doc().GetEntity(made));
    ASSERT_EQ(path->GetType(), kEntTrajectoire3D);
    EXPECT_EQ(path->GetSelectionState(), 1);
    // The tool and its cutting data in the material come from the stores.
    const MachiningRecord& record = *path->GetMachiningRecord();
    EXPECT_STREQ(record.finishingTool.name, "Fraise 6 mm");
    CuttingDataValues stored;
    ASSERT_EQ(ReadCuttingData(Doc(), &stored, record.finishingTool.slot, FindMaterial(Doc(), kShippedMaterial)), 0);
    EXPECT_GT(stored.spindleSpeed, 0.0);
    EXPECT_EQ(record.finishingCutting.spindleSpeed, stored.spindleSpeed);
    EXPECT_EQ(record.finishingCutting.feed, stored.feed);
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
    CTrajectoire3D* path = FinishSelection([](ui::testing::Script& script) {
        script.OnDialog(CDlgStrategieFinition::kDialogId)
            .Check(CDlgStrategieFinition::kAutomatic)
            .Check(CDlgStrategieFinition::kRapid)
            .Press(ui::IDOK);
    });
    ASSERT_NE(path, nullptr);
    EXPECT_GT(path->GetPassList(1)->GetPassCount(), 0);
    EXPECT_EQ(path->GetSelectionState(), 1);
}

// Two drawings open and a 3D finishing made in the one in front: "Générer le fichier
// d'usinage..." chosen from the machining menu right after the wizard works on that drawing,
// which stays in front (its report, its name offered for the file).
TEST_F(WizardEndToEnd, MachiningFileAfterAThreeDWizardStaysWithItsDrawing)
{
    auto& frame = *app->GetMainFrame();
    const fs::path other = TempFile("autre.zpn");
    fs::remove(other);
    fs::copy_file(fs::path(ShippedRoot()) / "samples" / "exemple.zpn", other);
    ASSERT_NE(app->OpenDocumentFile(other.string()), nullptr);
    ui::testing::ProcessEvents();
    ASSERT_NE(frame.MDIGetActive(), nullptr);
    ASSERT_NE(frame.MDIGetActive()->GetActiveDocument(), document);
    // The user brings the first drawing back to the front.
    for (ui::MDIChildWnd* child : frame.Children())
        if (child->GetActiveDocument() == document)
            frame.MDIActivate(child);
    ui::testing::ProcessEvents();
    ASSERT_EQ(frame.MDIGetActive()->GetActiveDocument(), document);
    Doc().SetTitle("premier.zpn");

    const double size[3] = {40.0, 40.0, 20.0};
    Doc().SetStockSize(size);
    const int surface = Doc().AddEntity(BulgePatch());
    Doc().SelectEntity(surface, false);
    ASSERT_NE(FinishSelection([](ui::testing::Script& script) {
                  script.OnDialog(CDlgStrategieFinition::kDialogId)
                      .Check(CDlgStrategieFinition::kAutomatic)
                      .Check(CDlgStrategieFinition::kRapid)
                      .Press(ui::IDOK);
              }),
              nullptr);

    ui::testing::Script script;
    script.OnDialog(CDlgCompteRendu::kDialogId).Press(ui::IDOK);
    script.OnFileDialog().Cancel();
    // Chosen in the menu: the command runs once the menu has closed.
    QAction* generate = nullptr;
    for (QAction* a : frame.Widget()->findChildren<QAction*>())
        if (a->data().toUInt() == 32901)
            generate = a;
    ASSERT_NE(generate, nullptr);
    ui::CmdUI state(32901);
    ASSERT_TRUE(frame.RouteUpdate(state));
    ASSERT_TRUE(state.Enabled());
    generate->trigger();
    EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return script.FileDialogs().size() == 1u; }));
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.FileDialogs().size(), 1u);
    EXPECT_EQ(script.FileDialogs()[0].fileName, "premier");
    ASSERT_NE(frame.MDIGetActive(), nullptr);
    EXPECT_EQ(frame.MDIGetActive()->GetActiveDocument(), document);
    for (ui::MDIChildWnd* child : frame.Children())
        if (child->GetActiveDocument() != document)
            child->GetActiveDocument()->SetModifiedFlag(false);
}

// A flat patch at height z over the 40 x 40 stock.
std::unique_ptr<CSurfaceNurbs> FlatPatchAt(double z)
{
    auto s = std::make_unique<CSurfaceNurbs>();
    s->SetDegrees(1, 1);
    const double knots[4] = {0, 0, 1, 1};
    s->SetKnots(4, 4, knots, knots);
    const double poles[16] = {0, 0, z, 1, 0, 40, z, 1, 40, 0, z, 1, 40, 40, z, 1};
    s->SetPoles(2, 2, poles);
    return s;
}

// A finishing the kernel refuses (a surface 8 mm above the stock's top, higher than the
// clearance the retract height gives) says so with the heights it measured and the setting to
// change; the value it advises, once set, lets the same finishing be computed.
TEST_F(WizardEndToEnd, RefusedFinishingSaysWhatToChange)
{
    const double size[3] = {40.0, 40.0, 20.0};
    Doc().SetStockSize(size);
    SetSetting("Preferences\\Avances", "Retrait", "5.0");
    const int surface = Doc().AddEntity(FlatPatchAt(8.0));
    Doc().SelectEntity(surface, false);
    const auto automatic = [](ui::testing::Script& script) {
        script.OnDialog(CDlgStrategieFinition::kDialogId)
            .Check(CDlgStrategieFinition::kAutomatic)
            .Check(CDlgStrategieFinition::kRapid)
            .Press(ui::IDOK);
    };
    {
        ui::testing::Script script;
        script.OnDialog(CDlgTypeUsinage3D::kDialogId).Check(CDlgTypeUsinage3D::kFinishing).Press(ui::IDOK);
        script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, kBall6Row).Press(CDlgChoixOutil::kNext);
        automatic(script);
        Click(kCmdNewMachining);
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    EXPECT_TRUE(Doc().GetMachiningOrder().empty());
    ASSERT_FALSE(messages.texts.empty());
    const std::string told = messages.texts.back();
    EXPECT_EQ(told.find("code"), std::string::npos) << told;
    EXPECT_NE(told.find("les surfaces à usiner, qui montent à 8 mm"), std::string::npos) << told;
    EXPECT_NE(told.find("« Hauteur de retrait »"), std::string::npos) << told;
    const std::string advice = "à au moins ";
    const std::size_t at = told.find(advice);
    ASSERT_NE(at, std::string::npos) << told;
    const double retract = std::stod(told.substr(at + advice.size()));
    EXPECT_GT(retract, 5.0);

    SetSetting("Preferences\\Avances", "Retrait", std::to_string(retract));
    Doc().DeselectAll();
    Doc().SelectEntity(surface, false);
    CTrajectoire3D* path = FinishSelection(automatic);
    ASSERT_NE(path, nullptr) << told;
    EXPECT_GT(path->GetPassList(1)->GetPassCount(), 0);
}

// A plane built in the drawing module with the drawing bar's surface button and its
// bounded-plane button, then machined in the machining module with a manual parallel
// finishing (sweep along X): the toolpath is computed over it.
TEST_F(WizardEndToEnd, SurfaceFromTheSurfaceButtonsIsFinishedInParallelPasses)
{
    const double size[3] = {60.0, 60.0, 20.0};
    Doc().SetStockSize(size);
    Click(32897);  // back to the drawing module
    auto outline = std::make_unique<CPolyligne>();
    const double pts[] = {10, 10, -2, 50, 10, -2, 50, 50, -2, 10, 50, -2, 10, 10, -2};
    outline->SetPoints(5, pts);
    outline->ComputeExtents();
    Doc().DeselectAll();
    Doc().SelectEntity(Doc().AddEntity(std::move(outline)), false);
    Click(kCmdSurfaceTool);
    Click(kCmdBoundedPlaneTool);
    const int plane = Doc().GetEntityCount() - 1;
    ASSERT_EQ(Doc().GetEntity(plane)->GetType(), kEntSurfacePlane);
    Click(32817);  // to the machining module
    Doc().DeselectAll();
    Doc().SelectEntity(plane, false);

    CTrajectoire3D* path = FinishSelection([](ui::testing::Script& script) {
        script.OnDialog(CDlgStrategieFinition::kDialogId).Check(CDlgStrategieFinition::kManual).Press(ui::IDOK);
        script.OnDialog(CDlgStrategieFinitionAvancee::kDialogId)
            .Check(CDlgStrategieFinitionAvancee::kMethodFirst)  // "Balayage Suivant X"
            .Press(ui::IDOK);
    });
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->GetMachiningRecord()->finishingManual, 1);
    EXPECT_EQ(path->GetMachiningRecord()->finishingMethod, 0);
    ASSERT_GT(path->GetPassList(1)->GetPassCount(), 1);
    // Swept along X: the tool travels mostly in X, stepping over in Y; its tip comes down to
    // the plane's height (-2) and never lower.
    double alongX = 0.0, alongY = 0.0;
    int onPlane = 0;
    for (const ToolPass& p : path->GetPassList(1)->passes) {
        for (int i = 0; i < p.GetPointCount(); ++i) {
            const double* q = p.GetPoint(i);
            if (i > 0) {
                alongX += std::fabs(q[0] - p.GetPoint(i - 1)[0]);
                alongY += std::fabs(q[1] - p.GetPoint(i - 1)[1]);
            }
            EXPECT_GE(q[2], -2.05);
            if (std::fabs(q[2] + 2.0) < 0.05)
                ++onPlane;
        }
    }
    EXPECT_GT(alongX, 5 * alongY);
    EXPECT_GT(onPlane, 10);
}

}  // namespace
