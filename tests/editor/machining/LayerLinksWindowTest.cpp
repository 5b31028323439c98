// The machinings linked to the CAD layers, through the editor's command as
// the user clicks it: a script points at a layer, unlinks and links it
// again, switches the automatic mode and closes the window; the link file
// and the settings show what the window did.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "MachiningTestSupport.h"
#include "WizardTestSupport.h"
#include "editor/app/CaoDocument.h"
#include "editor/machining/DlgChoixOutil.h"
#include "editor/machining/DlgParametresCoupe.h"
#include "editor/machining/DlgTrajectoireUsinage.h"
#include "editor/machining/DlgUsinageAuto.h"
#include "editor/machining/MachiningWizard.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningStores.h"
#include "platform/ui/Testing.h"

namespace {

constexpr unsigned kLayerLinksCommand = 32924;
using Dlg = CUSINAGEAUTO;

struct LayerLinksWindow : ::testing::Test {
    std::unique_ptr<velmar::CCaoDocument> document;
    mtest::RecordingMessages messages;
    std::string path;
    std::string rootFolder;

    void SetUp() override
    {
        ui::testing::EnsureApplication();
        rootFolder = GetCaoAppServices().rootFolder;
        document = std::make_unique<velmar::CCaoDocument>();
        document->Doc().SetMessageSink(&messages);
        path = mtest::TempFile("layers.upc");
        // Layer 6 drills with tool slot 2; layer 2 keeps a 3D record, unlinked.
        UpcLinkTable table;
        table.head = {1, 2, 3, 4};
        table.linked[6] = 1;
        table.records[6].kind = 4;
        table.records[6].finishingTool.slot = 2;
        table.records[2].kind = 2;
        table.records[3].kind = 9;
        ASSERT_TRUE(WriteLinkTable(document->Doc(), path, table));
        mtest::SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", path);
        GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 1);
    }
    void TearDown() override
    {
        document.reset();
        GetCaoAppServices().moduleFlag = 0;
        mtest::SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", "");
        GetCaoAppServices().WriteProfileInt("UsinagePlanCAO", "Actif", 0);
        GetCaoAppServices().rootFolder = rootFolder;
    }
    UpcLinkTable FileTable()
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        UpcLinkTable t;
        EXPECT_TRUE(DecodeLinkTable(bytes, t));
        return t;
    }
    int Active() { return GetCaoAppServices().GetProfileInt("UsinagePlanCAO", "Actif", 0); }
};

TEST_F(LayerLinksWindow, CommandChangesTheFileAndTheSwitchOnlyOnOk)
{
    struct Case {
        const char* name;
        std::vector<unsigned> clicks;  // on layer 6
        bool untick;
        int end;
        int linked6;
        int active;
    };
    const Case cases[] = {
        {"unlink, then Annuler: nothing written", {Dlg::kUnlink}, false, ui::IDCANCEL, 1, 1},
        {"unlink, then OK", {Dlg::kUnlink}, false, ui::IDOK, 0, 1},
        {"link again with the record it kept", {Dlg::kRelink}, false, ui::IDOK, 1, 1},
        {"automatic mode off", {}, true, ui::IDOK, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::testing::Script script;
        auto& step = script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 6);
        for (unsigned id : c.clicks)
            step.Click(id);
        if (c.untick)
            step.Check(Dlg::kActive, 0);
        step.Press(c.end);
        ASSERT_TRUE(document->DoCommand(kLayerLinksCommand));
        EXPECT_TRUE(script.Done()) << script.Report();
        const UpcLinkTable t = FileTable();
        EXPECT_EQ(t.linked[6], c.linked6);
        // The record stays with the layer; the head is written back as read.
        EXPECT_EQ(t.records[6].kind, 4);
        EXPECT_EQ(t.records[6].finishingTool.slot, 2);
        EXPECT_EQ(t.head, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
        EXPECT_EQ(Active(), c.active);
    }
    EXPECT_TRUE(messages.texts.empty());
}

// Without a link file, OK asks where to write it and keeps the path.
TEST_F(LayerLinksWindow, OkWithoutALinkFileAsksForOne)
{
    mtest::SetSetting("UsinagePlanCAO", "FichierUsiPlanCao", "");
    const std::string chosen = mtest::TempFile("chosen.upc");
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Press(ui::IDOK);
    script.OnFileDialog().Choose(chosen);
    ASSERT_TRUE(document->DoCommand(kLayerLinksCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.FileDialogs().size(), 1u);
    EXPECT_EQ(script.FileDialogs()[0].filter, "Fichier liant usinages et plans CAO (*.upc)|*.upc||");
    EXPECT_EQ(mtest::fs::file_size(chosen), kLinkTableSize);
    EXPECT_EQ(GetCaoAppServices().GetProfileString("UsinagePlanCAO", "FichierUsiPlanCao", ""), chosen);
}

// Rows, their colours and which buttons the layer pointed at allows.
TEST_F(LayerLinksWindow, RowsColoursAndButtonsOfTheLayerPointedAt)
{
    Dlg dlg(document->Doc());
    ASSERT_TRUE(dlg.EnsureWindow());
    CMaListCtrl list(dlg.GetDlgItem(Dlg::kList).Widget());
    ASSERT_EQ(list.GetItemCount(), kLinkLayers);
    EXPECT_EQ(list.GetItemText(0, 1), "Dessin");
    EXPECT_EQ(list.GetItemText(3, 1), "Hachure");
    EXPECT_EQ(list.GetItemText(4, 1), "Plan 1");
    EXPECT_EQ(list.GetItemText(19, 1), "Plan 16");
    EXPECT_EQ(list.GetItemText(6, 2), "OUI");
    EXPECT_EQ(list.GetItemText(6, 3), "3");
    EXPECT_EQ(list.GetItemText(5, 2), "NON");
    EXPECT_EQ(list.GetItemText(5, 3), "");
    for (int row : {0, 7, 19}) {
        EXPECT_EQ(list.GetCellBackground(row, 0), ToolSlotColour(row));
        EXPECT_EQ(list.GetCellTextColour(row, 0), CMaListCtrl::TextColourOn(ToolSlotColour(row)));
        EXPECT_EQ(list.GetCellBackground(row, 2), CMaListCtrl::kOtherCellsBack);
    }

    struct Case {
        int row;
        bool relink, unlink;
    };
    auto* tree = qobject_cast<QTreeWidget*>(list.Widget());
    for (const Case c : {Case{6, false, true}, Case{2, false, false}, Case{3, true, false}}) {
        SCOPED_TRACE(c.row);
        tree->setCurrentItem(tree->topLevelItem(c.row));  // as the user's click
        EXPECT_EQ(dlg.CurrentRow(), c.row);
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kRelink).IsWindowEnabled(), c.relink);
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kUnlink).IsWindowEnabled(), c.unlink);
        // The editor's document installs the machining wizard: a layer
        // without a machining can be linked, a linked one edited.
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kLink).IsWindowEnabled(), !c.unlink);
        EXPECT_EQ(dlg.GetDlgItem(Dlg::kEdit).IsWindowEnabled(), c.unlink);
    }
    // Unlinking layer 6 and linking it again gives the same machining.
    tree->setCurrentItem(tree->topLevelItem(6));
    dlg.DoCommand(Dlg::kUnlink);
    EXPECT_EQ(list.GetItemText(6, 2), "NON");
    EXPECT_TRUE(dlg.GetDlgItem(Dlg::kRelink).IsWindowEnabled());
    dlg.DoCommand(Dlg::kRelink);
    EXPECT_EQ(list.GetItemText(6, 2), "OUI");
    EXPECT_EQ(list.GetItemText(6, 3), "3");
    EXPECT_EQ(dlg.Table().records[6].kind, 4);
}

TEST(MaListCtrlColours, TextIsWhiteOnDarkColours)
{
    struct Case {
        std::uint32_t colour, text;
    };
    for (const Case c : {Case{0x800000, 0xFFFFFF},    // (0, 0, 128): 1408
                         Case{0x00FFFF, 0x000000},    // (255, 255, 0)
                         Case{0x000000, 0xFFFFFF}}) {
        EXPECT_EQ(CMaListCtrl::TextColourOn(c.colour), c.text) << std::hex << c.colour;
    }
}

}  // namespace

namespace {

// Points on the linked layer 6 wait for a drilling. Opening the drawing in
// the machining module offers to machine them (the question is declined
// here); storing it only cleans the order and asks nothing.
TEST_F(LayerLinksWindow, OpenOffersTheLinkedMachiningsSaveDoesNot)
{
    CCaoDoc& doc = document->Doc();
    const int point = doc.AddEntity(std::make_unique<CPointCao>());
    doc.GetEntity(point)->SetLayer(6);
    doc.GetMachiningOrder() = {point};  // no toolpath: dropped
    GetCaoAppServices().moduleFlag = 1;
    const std::string file = mtest::TempFile("linked.zpn");
    const std::string question = "Les usinages vont être générés automatiquement.";

    ASSERT_TRUE(document->OnSaveDocument(file));
    EXPECT_TRUE(doc.GetMachiningOrder().empty());
    for (const auto& text : messages.texts)
        EXPECT_EQ(text.find(question), std::string::npos) << text;

    velmar::CCaoDocument reopened;
    mtest::RecordingMessages asked;
    asked.answers = {kIdCancel};
    reopened.Doc().SetMessageSink(&asked);
    ASSERT_TRUE(reopened.OnOpenDocument(file));
    GetCaoAppServices().moduleFlag = 1;
    reopened.Doc().ValidateEntityLinks();  // as the drawing's window is activated
    GetCaoAppServices().moduleFlag = 0;
    ASSERT_FALSE(asked.texts.empty());
    EXPECT_EQ(asked.texts.back().rfind(question, 0), 0u) << asked.texts.back();
    EXPECT_TRUE(reopened.Doc().GetMachiningOrder().empty());
}

// A machining linked to a layer is defined with the drawing's material: the
// tool chosen brings its cutting data for that material, which "Terminé"
// accepts as they are (no value of zero to refuse).
TEST_F(LayerLinksWindow, LinkingALayerProposesTheCuttingDataOfTheDrawingsMaterial)
{
    mtest::UseOwnUserDataFolder();
    GetCaoAppServices().rootFolder = mtest::ShippedRoot();
    InstallMachiningWizard();
    document->Doc().SetMaterialName(mtest::kShippedMaterial);
    ui::testing::Script script;
    script.OnDialog(Dlg::kDialogId).Select(Dlg::kList, 5).Click(Dlg::kLink).Press(ui::IDOK);
    script.OnDialog(CDlgChoixOutil::kDialogId).Select(CDlgChoixOutil::kList, mtest::kMill6Row).Press(CDlgChoixOutil::kNext);
    script.OnDialog(CDlgTrajectoireUsinage::kDialogId)
        .Click(CDlgTrajectoireUsinage::kPocket)
        .Set(CDlgTrajectoireUsinage::kDepth, "3")
        .Press(CDlgTrajectoireUsinage::kNext);
    script.OnDialog(CDlgParametresCoupe::kDialogId).Press(ui::IDOK);
    ASSERT_TRUE(document->DoCommand(kLayerLinksCommand));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();

    const UpcLinkTable table = FileTable();
    ASSERT_EQ(table.linked[5], 1);
    const MachiningRecord& r = table.records[5];
    EXPECT_EQ(r.finishingTool.slot, 4);
    EXPECT_STREQ(r.finishingTool.name, "Fraise 6 mm");
    EXPECT_EQ(std::string(r.materialName), mtest::kShippedMaterial);
    CuttingDataValues stored;
    ASSERT_EQ(ReadCuttingData(document->Doc(), &stored, r.finishingTool.slot,
                              FindMaterial(document->Doc(), mtest::kShippedMaterial)),
              0);
    EXPECT_GT(stored.spindleSpeed, 0.0);
    EXPECT_GT(stored.plungeFeed, 0.0);
    EXPECT_GT(stored.feed, 0.0);
    EXPECT_GT(stored.maxDepthPerPass, 0.0);
    EXPECT_EQ(r.finishingCutting.spindleSpeed, stored.spindleSpeed);
    EXPECT_DOUBLE_EQ(r.finishingCutting.plungeFeed, stored.plungeFeed);
    EXPECT_DOUBLE_EQ(r.finishingCutting.feed, stored.feed);
    EXPECT_DOUBLE_EQ(r.finishingCutting.maxDepthPerPass, stored.maxDepthPerPass);
}

}  // namespace
