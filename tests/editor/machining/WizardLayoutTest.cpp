// The wizard's windows as a user meets them: each unit on its field's line,
// a drilling cycle's fields appearing without moving any button, the
// micro-joint choices shown as the (unavailable) controls they are, and
// every step within a 1280 x 800 screen. With MACHINING_SCREENSHOT set (run
// under a display), each step is also kept as a picture beside that file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include <cstdlib>
#include <map>
#include <string>

#include "MachiningTestSupport.h"
#include "editor/app/EditorResources.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "platform/ui/Testing.h"

namespace {

using Cutting = CDlgParametresCoupe;
using Advanced = CDlgFonctionsAvancees;

struct WizardLayout : ::testing::Test {
    mtest::Drawing d;
    static void SetUpTestSuite()
    {
        ui::testing::EnsureApplication();
        velmar::RegisterEditorStrings();
    }
    void SetUp() override
    {
        mtest::GiveFlatTool(R(), 6.0);
        R().finishingTool.slot = 3;
        R().kind = kMachiningOutsideContour;
        R().depth = 5.0;
    }
    MachiningRecord& R() { return d.doc.m_machining; }
};

// Where a control lies in its window.
QRect Place(ui::Dialog& dlg, unsigned id)
{
    QWidget* w = dlg.GetDlgItem(id).Widget();
    return w == nullptr ? QRect() : QRect(w->mapTo(dlg.Widget(), QPoint(0, 0)), w->size());
}

bool OnOneLine(const QRect& a, const QRect& b)
{
    return a.isValid() && b.isValid() && a.top() < b.bottom() && b.top() < a.bottom();
}

// Shows the window as the user sees it, checks it fits the smallest screen
// and keeps its picture when asked.
void Show(ui::Dialog& dlg, const char* name)
{
    ASSERT_TRUE(dlg.EnsureWindow());
    QWidget* w = dlg.Widget();
    w->show();
    ui::testing::ProcessEvents();
    EXPECT_LE(w->frameGeometry().width(), 1280) << name;
    EXPECT_LE(w->frameGeometry().height(), 800) << name;
    const char* env = std::getenv("MACHINING_SCREENSHOT");
    if (env == nullptr || *env == '\0')
        return;
    std::string base(env);
    if (base.size() > 4 && base.substr(base.size() - 4) == ".png")
        base.resize(base.size() - 4);
    EXPECT_TRUE(w->grab().save(QString::fromStdString(base + "-" + name + ".png"))) << name;
}

TEST_F(WizardLayout, CuttingStepUnitsSitAfterTheirFields)
{
    Cutting dlg(0, 7, &R());
    ASSERT_NO_FATAL_FAILURE(Show(dlg, "cutting"));
    const struct {
        unsigned field, unit;
    } rows[] = {{Cutting::kFeed, Cutting::kFeedUnit},
                {Cutting::kPlunge, Cutting::kPlungeUnit},
                {Cutting::kPass, Cutting::kPassUnit}};
    for (const auto& row : rows) {
        const QRect field = Place(dlg, row.field), unit = Place(dlg, row.unit);
        EXPECT_TRUE(OnOneLine(field, unit)) << row.unit;
        EXPECT_GE(unit.left(), field.right()) << row.unit;
    }
    EXPECT_EQ(dlg.GetDlgItemText(Cutting::kFeedUnit), "mm/s");
    dlg.DestroyWindow();
}

// A click meant for "Terminé" must not land on the store's save button
// because a cycle's field has just appeared.
TEST_F(WizardLayout, ChoosingADrillingCycleMovesNoButton)
{
    R().finishingTool.toolKind = 3;
    R().kind = kMachiningDrilling;
    Cutting dlg(0, 7, &R());
    ASSERT_NO_FATAL_FAILURE(Show(dlg, "drilling-none"));
    const unsigned buttons[] = {ui::IDOK, Cutting::kSave, Cutting::kDefaults, Cutting::kPrevious,
                                Cutting::kCancel, Cutting::kHelp};
    std::map<unsigned, QRect> before;
    for (unsigned id : buttons)
        before[id] = Place(dlg, id);
    const QSize size = dlg.Widget()->size();
    for (unsigned radio : {Cutting::kPeckCycle, Cutting::kChipBreakCycle, Cutting::kNoCycle, Cutting::kPeckCycle}) {
        auto* button = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(radio).Widget());
        ASSERT_NE(button, nullptr);
        button->click();
        ui::testing::ProcessEvents();
        EXPECT_EQ(dlg.GetDlgItem(Cutting::kPeck).IsWindowVisible(), radio == Cutting::kPeckCycle) << radio;
        EXPECT_EQ(dlg.GetDlgItem(Cutting::kDescent).IsWindowVisible(), radio == Cutting::kChipBreakCycle);
        for (unsigned id : buttons)
            EXPECT_EQ(Place(dlg, id), before[id]) << "button " << id << " after radio " << radio;
        EXPECT_EQ(dlg.Widget()->size(), size) << radio;
    }
    // The peck step beside its unit.
    EXPECT_TRUE(OnOneLine(Place(dlg, Cutting::kPeck), Place(dlg, Cutting::kPeckUnit)));
    ASSERT_NO_FATAL_FAILURE(Show(dlg, "drilling-peck"));
    dlg.DestroyWindow();
}

// The micro-joints are not available: their width and their three
// positions are shown as disabled controls, the width on the check's line.
TEST_F(WizardLayout, MicroJointChoicesAreDisabledControls)
{
    R().kind = kMachiningInsidePocket;
    Advanced dlg(&R());
    ASSERT_NO_FATAL_FAILURE(Show(dlg, "advanced"));
    const char* labels[] = {"Espacées de ", "Au milieu des segments", "Manuelles"};
    for (unsigned k = 0; k < 3; ++k) {
        auto* radio = qobject_cast<QRadioButton*>(dlg.GetDlgItem(1128 + k).Widget());
        ASSERT_NE(radio, nullptr) << 1128 + k;
        EXPECT_EQ(radio->text().toStdString(), labels[k]);
        EXPECT_FALSE(radio->isEnabled());
    }
    auto* width = qobject_cast<QLineEdit*>(dlg.GetDlgItem(1127).Widget());
    ASSERT_NE(width, nullptr);
    EXPECT_FALSE(width->isEnabled());
    EXPECT_TRUE(OnOneLine(Place(dlg, 1126), Place(dlg, 1127)));
    dlg.DestroyWindow();
}

// The other steps a 2D machining walks through fit the screen (and are kept
// as pictures with the rest).
TEST_F(WizardLayout, ToolAndToolpathStepsFitTheScreen)
{
    ToolStoreEntry tools[2];
    for (int k = 0; k < 2; ++k) {
        tools[k].slot = k;
        std::snprintf(tools[k].name, sizeof tools[k].name, "Fraise %d mm", 2 + k);
        tools[k].toolKind = 2;
        tools[k].diameter = 2.0 + k;
        tools[k].cuttingLength = 10.0;
        tools[k].usefulLength = 30.0;
        tools[k].colour = k == 0 ? 0x00800000 : 0x0000C0C0;
    }
    CDlgChoixOutil choice;
    choice.mode = 0;
    choice.category = 2;
    choice.record = &R();
    choice.toolCount = 2;
    choice.tools = tools;
    choice.selection = 1;
    ASSERT_NO_FATAL_FAILURE(Show(choice, "tool"));
    choice.DestroyWindow();

    CDlgTrajectoireUsinage path(0, 20.0, &R());
    ASSERT_NO_FATAL_FAILURE(Show(path, "toolpath"));
    path.DestroyWindow();
}

}  // namespace
