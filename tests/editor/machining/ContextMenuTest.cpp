// The machining commands of the view's context menu, as a user reaches them:
// a right click in the view opens the menu, a click on its item (through a
// sub-menu for the modifications) starts the wizard, whose steps a script
// answers, and the machining is computed. The menu deletes itself when it
// closes and the computations pump events: the command must run once the
// menu is done with the click, never inside it, where it would return into a
// destroyed menu.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>

#include <optional>

#include "WizardTestSupport.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/MachiningWizard.h"
#include "editor/machining/WizardSteps3D.h"
#include "platform/ui/Testing.h"
#include "platform/ui/ViewSupport.h"
#include "tests/platform/ui/PumpUntil.h"

using namespace mtest;
namespace t = ui::testing;

namespace {

struct ContextMenu : ::testing::Test {
    std::unique_ptr<velmar::CCaoApp> app;
    velmar::CCaoDocument* document = nullptr;
    QOpenGLWidget* gl = nullptr;
    RecordingMessages messages;

    void SetUp() override
    {
        t::EnsureApplication();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under Xvfb)";
        UseOwnUserDataFolder();
        fs::create_directories(TempFile("cfao"));
        SetSetting("Temp", "Path", TempFile("cfao"));
        app = std::make_unique<velmar::CCaoApp>();
        app->SetArguments({"Velmar3d"});
        ASSERT_TRUE(app->InitInstance());
        GetCaoAppServices().rootFolder = ShippedRoot();
        {
            t::Script sheet;
            sheet.OnDialog(30090).Press(ui::IDOK);
            ASSERT_TRUE(app->GetMainFrame()->ExecuteCommand(57600));  // Fichier > Nouveau
        }
        for (const auto& tpl : app->Templates())
            for (ui::Document* d : tpl->Documents())
                document = dynamic_cast<velmar::CCaoDocument*>(d);
        ASSERT_NE(document, nullptr);
        Doc().SetMessageSink(&messages);
        auto* view = dynamic_cast<velmar::CCaoView*>(document->Views().front());
        ASSERT_TRUE(zephan_test_support::PumpUntil([&] { return view->IsGlReady(); }));
        gl = view->Widget()->findChild<QOpenGLWidget*>();
        ASSERT_NE(gl, nullptr);
        {
            t::Script stock;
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
        t::ProcessEvents();
        GetCaoAppServices().moduleFlag = 0;
    }
    CCaoDoc& Doc() { return document->Doc(); }

    // A rectangle with a round island, both selected.
    void SelectPocketDrawing()
    {
        const auto [polyline, circle] = AddRectangleAroundCircle(Doc(), 40, 30, 5);
        Doc().SelectEntity(polyline, false);
        Doc().SelectEntity(circle, true);
    }
    void SelectSurface()
    {
        const double size[3] = {40.0, 40.0, 20.0};
        Doc().SetStockSize(size);
        Doc().SelectEntity(Doc().AddEntity(BulgePatch()), false);
    }

    // Clicks a menu's item with the mouse, as a user does.
    static void ClickItem(QMenu* menu, QAction* item)
    {
        const QPoint at = menu->actionGeometry(item).center();
        t::SendMouseMove(menu, at);
        t::SendClick(menu, Qt::LeftButton, at);
    }

    // Right click in the view, then the item `id`, reached through the
    // sub-menu "Modifier l'usinage" when asked. Answers the menu opened.
    QPointer<QMenu> Choose(unsigned id, bool throughModify)
    {
        t::SendMouseMove(gl, QPoint(gl->width() / 2, gl->height() / 2));
        t::SendClick(gl, Qt::RightButton, QPoint(gl->width() / 2, gl->height() / 2));
        QPointer<QMenu> menu = t::LastPopupMenu();
        EXPECT_TRUE(menu != nullptr);
        if (menu == nullptr || !zephan_test_support::PumpUntil([&] { return menu->isVisible(); }))
            return nullptr;
        QMenu* holder = menu;
        if (throughModify) {
            QAction* parent = nullptr;
            for (QAction* a : menu->actions())
                if (a->menu() != nullptr && a->text() == "Modifier l'usinage")
                    parent = a;
            EXPECT_NE(parent, nullptr);
            if (parent == nullptr)
                return nullptr;
            ClickItem(menu, parent);
            holder = parent->menu();
            if (!zephan_test_support::PumpUntil([&] { return holder->isVisible(); }))
                return nullptr;
        }
        QAction* item = holder->findChild<QAction*>(QStringLiteral("id:%1").arg(id));
        EXPECT_NE(item, nullptr) << id;
        if (item == nullptr)
            return nullptr;
        EXPECT_TRUE(item->isEnabled()) << id;
        ClickItem(holder, item);
        return menu;
    }
};

// How a table row answers the wizard's steps.
// RealCuttingParameters3D: no script; the real window is shown and its
// "Terminé" clicked, so the command runs a modal loop of its own.
enum class Steps { Pocket, Finishing3D, FinishingTool3D, CuttingParameters3D, RealCuttingParameters3D };

void Answer(t::Script& script, Steps steps)
{
    switch (steps) {
    case Steps::Pocket:
        script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, kMill6Row).Press(CDlgChoixOutil::kNext);
        script.OnDialog(CDlgTrajectoireUsinage::kDialogId)
            .Click(CDlgTrajectoireUsinage::kPocket)
            .Check(CDlgTrajectoireUsinage::kInside)
            .Set(CDlgTrajectoireUsinage::kDepth, "2")
            .Press(CDlgTrajectoireUsinage::kNext);
        script.OnDialog(CDlgParametresCoupe::kDialogId).Press(ui::IDOK);
        break;
    case Steps::Finishing3D:
        script.OnDialog(CDlgTypeUsinage3D::kDialogId).Check(CDlgTypeUsinage3D::kFinishing).Press(ui::IDOK);
        script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, kBall6Row).Press(CDlgChoixOutil::kNext);
        script.OnDialog(CDlgStrategieFinition::kDialogId)
            .Check(CDlgStrategieFinition::kAutomatic)
            .Check(CDlgStrategieFinition::kRapid)
            .Press(ui::IDOK);
        script.OnDialog(CDlgParametresCoupe3D::kDialogId).Press(ui::IDOK);
        break;
    case Steps::FinishingTool3D:
        script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, kMill6Row).Press(CDlgChoixOutil::kNext);
        script.OnDialog(CDlgParametresCoupe3D::kDialogId).Press(ui::IDOK);
        break;
    case Steps::CuttingParameters3D:
        script.OnDialog(CDlgParametresCoupe3D::kDialogId).Press(ui::IDOK);
        break;
    case Steps::RealCuttingParameters3D:
        break;
    }
}

// Every computing command of the menu: a new machining, then the selected
// one modified through "Modifier l'usinage", in 2D and 3D. Each gives one
// machining in the order, in place of the one it modifies.
TEST_F(ContextMenu, EveryComputingCommandRunsOnceTheMenuHasClosed)
{
    struct Case {
        const char* name;
        bool threeD;
        unsigned modify;  // 0: a new machining only
        Steps modifySteps;
    } cases[] = {
        {"poche", false, 0, Steps::Pocket},
        {"poche modifiée", false, kCmdModifyMachiningAll, Steps::Pocket},
        {"finition 3D", true, 0, Steps::Finishing3D},
        {"finition 3D modifiée", true, kCmdModifyMachiningAll, Steps::Finishing3D},
        {"outil de finition 3D", true, kCmdViewFinishingTool, Steps::FinishingTool3D},
        {"paramètres de coupe 3D", true, kCmdViewCuttingParameters, Steps::CuttingParameters3D},
        {"paramètres de coupe 3D, fenêtre ouverte", true, kCmdViewCuttingParameters,
         Steps::RealCuttingParameters3D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc().DeselectAll();
        Doc().GetMachiningOrder().clear();
        if (c.threeD)
            SelectSurface();
        else
            SelectPocketDrawing();

        std::vector<std::pair<unsigned, Steps>> commands = {{kCmdNewMachining, c.threeD ? Steps::Finishing3D
                                                                                         : Steps::Pocket}};
        if (c.modify != 0)
            commands.emplace_back(c.modify, c.modifySteps);
        for (const auto& [command, steps] : commands) {
            const std::vector<std::int32_t> before = Doc().GetMachiningOrder();
            std::optional<t::Script> script;
            if (steps != Steps::RealCuttingParameters3D) {
                script.emplace();
                Answer(*script, steps);
            }
            // The open window's "Terminé", clicked once it shows.
            bool clicked = false;
            QTimer user;
            user.setInterval(20);
            QObject::connect(&user, &QTimer::timeout, [&] {
                QWidget* open = QApplication::activeModalWidget();
                if (clicked || open == nullptr || t::FindControl(open, CDlgParametresCoupe3D::kDialogId).Widget() != open)
                    return;
                if (auto* ok = qobject_cast<QAbstractButton*>(t::FindControl(open, ui::IDOK).Widget())) {
                    clicked = true;
                    ok->click();
                }
            });
            if (!script)
                user.start();
            auto answered = [&] { return script ? script->Done() : clicked; };
            // The clicks arrive from the running event loop, as the program's do.
            QPointer<QMenu> menu;
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                menu = Choose(command, command != kCmdNewMachining);
                // The click itself only closed the menu: the wizard has not begun.
                EXPECT_FALSE(menu != nullptr && menu->isVisible()) << command;
                EXPECT_FALSE(answered()) << command << ": the command ran inside the menu's click";
                loop.quit();
            });
            loop.exec();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(zephan_test_support::PumpUntil(answered)) << command << ": " << (script ? script->Report() : "");
            // The pop-up went away as it always does, and nothing runs in it.
            EXPECT_TRUE(zephan_test_support::PumpUntil([&] { return menu == nullptr; })) << command;

            const std::vector<std::int32_t>& order = Doc().GetMachiningOrder();
            ASSERT_EQ(order.size(), 1u) << command << (messages.texts.empty() ? "" : messages.texts.back());
            if (!before.empty())
                EXPECT_NE(order[0], before[0]) << command << ": the modification gave a new toolpath";
            auto* path = dynamic_cast<CTrajectoire3D*>(Doc().GetEntity(order[0]));
            ASSERT_NE(path, nullptr);
            EXPECT_GT(path->GetPassList(1)->GetPassCount(), 0);
            EXPECT_EQ(path->GetSelectionState(), 1);
        }
    }
}

}  // namespace
