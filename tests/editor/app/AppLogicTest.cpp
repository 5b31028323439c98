// The editor's resource tables, status read-outs, combo sizing, hand-over
// text, selection filter and version record: everything of the application
// that needs no window.
#include "editor/app/EditorResources.h"
#include "editor/app/VelmarVersion.h"
#include "platform/base/ModuleVersion.h"
#include "editor/app/SelectionFilter.h"
#include "editor/app/StatusTexts.h"
#include "editor/entities/DrawingFile.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/PointCao.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/StringTable.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmar;

namespace {

// Checks the windowless logic by calling it with fixed inputs and comparing exact texts, ids and
// verdicts. The fixture loads the editor's strings once per suite, before its first test, and
// VersionRecord inherits that step and adds version registration around each test. Data mostly
// runs one way, from a table or a small record through one function to an expected value. The
// state shared between tests is process-wide: the string tables, the version resolver and g_block,
// so whatever a test installs there has to be set afresh or taken down again.
class AppLogic : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tables are emptied first because this step runs again for VersionRecord, which
        // inherits it; registration then starts from nothing each time.
        platform::ClearStringTables();
        ASSERT_TRUE(RegisterEditorStrings());
    }
};

// ---- Resources ----

TEST_F(AppLogic, StringTableHoldsTheFrameTexts)
{
    EXPECT_EQ(platform::LoadString(128), "Velmar");
    EXPECT_EQ(platform::LoadString(57345), "Pour l'aide, appuyez sur F1");
    EXPECT_EQ(platform::LoadString(210), "Sélection filtrée active.");
    EXPECT_EQ(platform::LoadString(187), "9999 entités (99999.999 x 99999.999)");
    EXPECT_EQ(platform::LoadString(188), "X=-99999.999,  Y=-99999.999");
    EXPECT_EQ(platform::LoadString(185), "TaillePolice");
    EXPECT_EQ(platform::LoadString(144), "génération des fichiers temporaires...");
}

TEST_F(AppLogic, MainMenuHasTheSevenFrenchMenusBalanced)
{
    // The menu is a flat list in which kPopup opens a level and kEnd closes it, so a popup met at
    // depth 0 is a menu of the bar itself.
    std::vector<std::string> top;
    int depth = 0;
    for (const MenuEntry& e : MainMenu()) {
        if (e.kind == MenuEntry::kPopup) {
            if (depth == 0)
                top.push_back(e.text);
            ++depth;
        } else if (e.kind == MenuEntry::kEnd) {
            --depth;
            // Checked at each end marker, since a surplus kEnd followed later by an unclosed popup
            // would still bring the final depth back to 0.
            ASSERT_GE(depth, 0);
        }
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(top, (std::vector<std::string>{"&Fichier", "&Edition", "&Affichage", "&Usinage",
                                             "&Outils", "Fe&nêtre", "&?"}));
}

TEST_F(AppLogic, ToolBarsInCreationOrderAndPalettesBesideTheirButton)
{
    std::vector<int> order;
    for (const ToolBarDef& bar : ToolBars())
        order.push_back(bar.resourceId);
    // The comparison covers order as well as content: inserting, removing or moving a bar in
    // ToolBars() means changing this list too.
    EXPECT_EQ(order, (std::vector<int>{128, 140, 325, 142, 317, 163, 165, 184, 203, 198, 219}));
    const ToolBarDef* tools = FindToolBar(140);
    ASSERT_NE(tools, nullptr);
    for (const PaletteDef& p : Palettes()) {
        SCOPED_TRACE(p.resourceId);
        // placementIndex names the button just before the one that opens the palette: with 3,
        // buttons[4] must hold openingCommand. The bound is asserted first because the next line
        // indexes with it.
        ASSERT_LT(p.placementIndex + 1, static_cast<int>(tools->buttons.size()));
        EXPECT_EQ(tools->buttons[static_cast<size_t>(p.placementIndex + 1)], p.openingCommand);
        const ToolBarDef* palette = FindToolBar(p.resourceId);
        ASSERT_NE(palette, nullptr);
        EXPECT_TRUE(palette->floatingOnly);
        EXPECT_FALSE(palette->visible);
    }
    EXPECT_TRUE(FindToolBar(219)->gripper);
    EXPECT_FALSE(FindToolBar(325)->visible);
}

TEST_F(AppLogic, PropertyPaneWidths)
{
    ASSERT_EQ(PropertyPanes().size(), static_cast<size_t>(kPropertyPaneCount));
    struct Case { int pane; int width; };
    const Case cases[] = {{0, 10}, {1, 50}, {2, 120}, {7, 60}, {14, 85}, {15, 200},
                          {19, 150}, {20, 20}, {21, 20}, {22, -1}, {23, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(PropertyPaneWidth(c.pane, 3000), c.width) << "pane " << c.pane;
    // On a small window the coordinate edits and their labels keep room for
    // their text; the other panes still shrink.
    const Case small[] = {{1, 14}, {2, 64}, {7, 22}, {8, 64}, {12, 64}, {14, 22}, {0, 2}};
    // In proportion to the 3000 case, pane 0 would get 10 * 800 / 3000 = 2.67, and 2 is expected;
    // pane 2 would get 32, but its floor of 64 wins.
    for (const Case& c : small)
        EXPECT_EQ(PropertyPaneWidth(c.pane, 800), c.width) << "pane " << c.pane;
}

// ---- Status read-outs ----

TEST_F(AppLogic, CursorReadoutByViewType)
{
    // Each number is right-aligned in ten characters with three decimals, so the second label
    // stays in place while the values change. The view type picks the two axis letters, and type 3
    // gives an empty text.
    EXPECT_EQ(FormatCursorReadout(0, 12.5, -3.25), "X=    12.500, Y=    -3.250");
    EXPECT_EQ(FormatCursorReadout(1, 12.5, -3.25), "X=    12.500, Z=    -3.250");
    // The YZ view shows the first value negated.
    EXPECT_EQ(FormatCursorReadout(2, 12.5, -3.25), "Y=   -12.500, Z=    -3.250");
    EXPECT_EQ(FormatCursorReadout(3, 12.5, -3.25), "");
}

TEST_F(AppLogic, SelectionReadout)
{
    // An output of the call, started at true so that the false seen after the first call can only
    // have been written by it.
    bool keep = true;
    EXPECT_EQ(FormatSelectionReadout(1, 0, 5, 6, 0, 0, keep), " ");
    EXPECT_FALSE(keep);
    // The singular carries an extra blank where the plural has its "s", which keeps the bracket in
    // the same column for 1 and 12 entities.
    EXPECT_EQ(FormatSelectionReadout(1, 1, 10, 20.5, 0, 0, keep),
              "   1 entité  (   10.000 x    20.500)");
    EXPECT_EQ(FormatSelectionReadout(1, 12, 100, 2, 0, 0, keep),
              "  12 entités (  100.000 x     2.000)");
    // With 12 or 10 as first argument the last two numbers are shown as a displacement, and the
    // count and size passed along do not appear; a zero displacement is still written out.
    EXPECT_EQ(FormatSelectionReadout(12, 3, 1, 1, 1.5, -2, keep),
              "dX=     1.500, dY=    -2.000");
    EXPECT_EQ(FormatSelectionReadout(10, 3, 1, 1, 0, 0, keep), "dX=     0.000, dY=     0.000");
    FormatSelectionReadout(2, 3, 1, 1, 0, 0, keep);
    EXPECT_TRUE(keep);
    FormatSelectionReadout(3, 3, 1, 1, 0, 0, keep);
    EXPECT_TRUE(keep);
}

// The arguments are item count, row height, top and bottom of the box, and screen height. Ten
// items want 12 rows of 16, so 192. A hundred want 102 rows, which fit nowhere, so the roomier
// side decides and is cut to whole rows: 900 / 16 gives 56 rows, 896 high, above; 994 / 16 gives
// 62 rows, 992 high, below.
TEST_F(AppLogic, ComboDropHeight)
{
    // Room on both sides: (n + 2) rows.
    EXPECT_EQ(AutoComboDropHeight(10, 16, 500, 520, 1024), 192);
    // Fewer than two items count as two: four rows.
    EXPECT_EQ(AutoComboDropHeight(0, 16, 500, 520, 1024), 64);
    EXPECT_EQ(AutoComboDropHeight(1, 16, 500, 520, 1024), 64);
    // Near the bottom: the rows that fit above (more room there).
    EXPECT_EQ(AutoComboDropHeight(100, 16, 900, 920, 1024), (900 / 16) * 16);
    // Near the top: the rows that fit below.
    EXPECT_EQ(AutoComboDropHeight(100, 16, 10, 30, 1024), ((1024 - 30) / 16) * 16);
}

// Not a cycle through three states: 1 and 2 both go to 0, and 1 is reached only from 0.
TEST_F(AppLogic, ToggleButtonClick)
{
    EXPECT_EQ(NextToggleCheck(0), 1);
    EXPECT_EQ(NextToggleCheck(1), 0);
    EXPECT_EQ(NextToggleCheck(2), 0);
}

TEST_F(AppLogic, HandOverTextLosesItsOuterQuotes)
{
    EXPECT_EQ(StripHandOverQuotes("\"/home/u/a b.zpn\""), "/home/u/a b.zpn");
    EXPECT_EQ(StripHandOverQuotes("/home/u/a.zpn"), "/home/u/a.zpn");
    EXPECT_EQ(StripHandOverQuotes(""), "");
    EXPECT_EQ(StripHandOverQuotes("\"\""), "");
    // Several arguments stay one text; only the outermost quotes go.
    EXPECT_EQ(StripHandOverQuotes("\"a.zpn\" \"b.zpn\""), "a.zpn\" \"b.zpn");
    // The whole run of quotes at each end goes, not just one pair, so a doubly quoted text comes
    // out bare.
    EXPECT_EQ(StripHandOverQuotes("\"\"x\"\""), "x");
}

TEST_F(AppLogic, DefaultLayerNames)
{
    EXPECT_EQ(DefaultLayerNames(), (std::vector<std::string>{"Dessin", "Texte", "Cote", "Hachure",
                                                             "Plan 1", "Plan 2", "Plan 3",
                                                             "Plan 4"}));
}

// ---- Selection filter ----

TEST_F(AppLogic, KindClasses)
{
    // Several types can share a class, as 3 and 40 do, and -1 marks a type that belongs to none of
    // them.
    struct Case { int type; int kind; };
    const Case cases[] = {{1, 0},   {2, 1},    {3, 2},    {40, 2},   {4, 3},   {5, 4},
                          {20, 5},  {30, 5},   {50, 5},   {10, -1},  {100, -1}, {201, -1},
                          {202, -1}, {203, -1}, {1000, -1}, {1001, -1}, {500, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(EntityKindClass(c.type), c.kind) << "type " << c.type;
}

TEST_F(AppLogic, EntityCriteria)
{
    CPointCao point;
    point.SetColour(4);
    point.SetThickness(0.5);  // class 1
    point.SetLineType(2);
    point.SetLayer(3);
    SelectionFilter filter;
    const MachiningFilterValues any;
    EXPECT_TRUE(filter.Passes(point, any));

    // A choice of 0 sets no criterion, and n asks for the value n - 1: colour 4 is matched by 5,
    // layer 3 by 4. The last row sets all five at once, and the point must meet them together.
    struct Case { EntityFilterChoices choices; bool passes; };
    const Case cases[] = {
        {{5, 0, 0, 0, 0}, true},  {{4, 0, 0, 0, 0}, false}, {{0, 2, 0, 0, 0}, true},
        {{0, 1, 0, 0, 0}, false}, {{0, 0, 3, 0, 0}, true},  {{0, 0, 1, 0, 0}, false},
        {{0, 0, 0, 4, 0}, true},  {{0, 0, 0, 1, 0}, false}, {{0, 0, 0, 0, 1}, true},
        {{0, 0, 0, 0, 2}, false}, {{5, 2, 3, 4, 1}, true},
    };
    for (const Case& c : cases) {
        // One filter serves all rows, so each call has to replace every earlier criterion: the
        // third row passes only if colour choice 4 from the second is gone.
        filter.SetFromChoices(c.choices);
        EXPECT_EQ(filter.Passes(point, any), c.passes)
            << c.choices.colour << c.choices.thickness << c.choices.lineType << c.choices.layer
            << c.choices.kind;
    }
}

TEST_F(AppLogic, HatchingNeverPassesAChosenKind)
{
    CHachure hatch;
    SelectionFilter filter;
    // Choices 1 to 6 stand for the classes 0 to 5 that EntityKindClass gives out.
    for (int kind = 1; kind <= 6; ++kind) {
        filter.SetFromChoices({0, 0, 0, 0, kind});
        EXPECT_FALSE(filter.Passes(hatch, {})) << kind;
    }
    // Lifts the kind criterion left over from the loop, showing that the kind alone kept the
    // hatching out.
    filter.SetFromChoices({});
    EXPECT_TRUE(filter.Passes(hatch, {}));
}

// Builds a record whose roughing and finishing blocks differ in tool number, tool kind and feed,
// so a test can make one block fail while the other passes. Slots count from 0, tool numbers from
// 1.
MachiningRecord Record(int kind)
{
    MachiningRecord r;
    r.kind = kind;
    r.roughingTool.slot = 2;  // tool number 3
    r.roughingTool.toolKind = 2;
    r.roughingCutting.feed = 10.0;
    r.finishingTool.slot = 4;  // tool number 5
    r.finishingTool.toolKind = 1;
    r.finishingCutting.feed = 5.0;
    r.depth = 2.0;
    return r;
}

TEST_F(AppLogic, MachiningTests)
{
    MachiningFilterValues v;
    EXPECT_TRUE(MachiningPassesFilter(Record(3), v));

    // Kind chosen on the page.
    v.machiningKind = 2;
    EXPECT_FALSE(MachiningPassesFilter(Record(3), v));
    EXPECT_TRUE(MachiningPassesFilter(Record(2), v));
    // Back to the defaults, which let everything here through, so that a rejection in the next
    // group comes from that group's own fields.
    v = {};

    // Tool numbers are 1-based and inclusive; kind 3 checks both blocks.
    v.firstTool = 3;
    v.lastTool = 5;
    EXPECT_TRUE(MachiningPassesFilter(Record(3), v));
    v.lastTool = 4;
    EXPECT_FALSE(MachiningPassesFilter(Record(3), v));  // finishing tool 5
    EXPECT_TRUE(MachiningPassesFilter(Record(1), v));   // roughing only
    v.firstTool = 4;
    EXPECT_FALSE(MachiningPassesFilter(Record(1), v));  // roughing tool 3
    v = {};

    // Tool kinds: the finishing block of kind 3 is an engraving tool.
    v.engraving = false;
    EXPECT_FALSE(MachiningPassesFilter(Record(3), v));
    EXPECT_TRUE(MachiningPassesFilter(Record(1), v));
    v = {};

    // Feed range inclusive at both ends, on both blocks.
    v.feedMin = 5.0;
    v.feedMax = 10.0;
    EXPECT_TRUE(MachiningPassesFilter(Record(3), v));
    v.feedMax = 9.99;
    EXPECT_FALSE(MachiningPassesFilter(Record(3), v));
    // Kind 2 reads the finishing block only: its feed of 5 lies within 5 to 9.99, while the
    // roughing feed of 10 would have failed.
    EXPECT_TRUE(MachiningPassesFilter(Record(2), v));
    v = {};

    // Depth: inclusive, ignored by the 3D kinds.
    v.depthMin = 2.0;
    v.depthMax = 2.0;
    EXPECT_TRUE(MachiningPassesFilter(Record(7), v));
    v.depthMin = 2.5;
    v.depthMax = 3.0;
    EXPECT_FALSE(MachiningPassesFilter(Record(7), v));
    // The record's depth of 2 lies outside 2.5 to 3, yet kind 3 passes because the depth is not
    // compared for it.
    EXPECT_TRUE(MachiningPassesFilter(Record(3), v));
}

TEST_F(AppLogic, ToolpathGoesThroughTheMachiningPage)
{
    CTrajectoire3D path;
    *path.GetMachiningRecord() = Record(3);
    SelectionFilter filter;
    MachiningFilterValues v;
    EXPECT_TRUE(filter.Passes(path, v));
    // The flags accumulate from here on: drilling stays off when milling is switched off, and only
    // the second change turns the path away.
    v.drilling = false;
    EXPECT_TRUE(filter.Passes(path, v));
    v.milling = false;
    EXPECT_FALSE(filter.Passes(path, v));
}

// ---- Version record ----

using platform::AboutBoxText;
using platform::kFixedFileInfoSignature;
using platform::ModuleVersionInfo;
using platform::SetModuleVersionResolver;
using platform::VersionBlock;

std::string NamedVelmar() { return "Velmar3d"; }
std::string NamedOther() { return "other-program"; }
// Handed out by address through TestRecord, so a test fills it before reading a version and resets
// it first to drop the values of an earlier test.
VersionBlock g_block;
const VersionBlock* TestRecord(const std::string&) { return &g_block; }

class VersionRecord : public AppLogic {
protected:
    // As the editor does at its start.
    void SetUp() override
    {
        AppLogic::SetUp();
        RegisterVelmarVersion();
    }
    // The resolver outlives the test; without this, later tests would still see the stubbed
    // program name and g_block.
    void TearDown() override { SetModuleVersionResolver(nullptr, nullptr); }
};

TEST_F(VersionRecord, BuildRecordIsAValidRecord)
{
    // Only the program name is replaced. With no record function given, the version comes from
    // what SetUp registered.
    SetModuleVersionResolver(&NamedVelmar, nullptr);
    ModuleVersionInfo info;
    ASSERT_TRUE(info.ReadModuleVersion("Velmar3d"));
    EXPECT_EQ(info.fixed.signature, kFixedFileInfoSignature);
    EXPECT_NE(info.fixed.fileVersionMS, 0u);
    EXPECT_EQ(info.language, 0x040c);
    EXPECT_EQ(info.codePage, 1252);
    EXPECT_FALSE(info.GetVersionString("ProductName").empty());
    const std::string text = AboutBoxText("VELMAR3D");  // module names ignore case
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("\n  Version: ", 0), 0u) << text;
    EXPECT_NE(text.find("  ProductName:\t"), std::string::npos);
}

TEST_F(VersionRecord, AnotherProgramNameShowsNoVersion)
{
    SetModuleVersionResolver(&NamedOther, nullptr);
    ModuleVersionInfo info;
    EXPECT_FALSE(info.ReadModuleVersion("Velmar3d"));
    // A failed read leaves the object usable: strings come back empty, and the about text is empty
    // as a whole.
    EXPECT_EQ(info.GetVersionString("ProductName"), "");
    EXPECT_EQ(AboutBoxText("Velmar3d"), "");
    // The running program itself (no name) is always found.
    EXPECT_TRUE(info.ReadModuleVersion());
}

TEST_F(VersionRecord, WithoutTranslationTheDefaultSubBlockIsQueried)
{
    g_block = VersionBlock{};
    g_block.fixed.signature = kFixedFileInfoSignature;
    // Each 32-bit half packs two numbers, the higher one in the upper 16 bits: 1 and 2 here, 3 and
    // 4 below, shown as 1.2.3.4.
    g_block.fixed.fileVersionMS = (1u << 16) | 2u;
    g_block.fixed.fileVersionLS = (3u << 16) | 4u;
    // The key joins language and code page as four hex digits each: 0000 for no language and 04e4,
    // which is 1252. A block without a translation is looked up under this pair.
    g_block.values["\\StringFileInfo\\000004e4\\ProductName"] = "Produit";
    g_block.values["\\StringFileInfo\\000004e4\\FileDescription"] = "Description";
    SetModuleVersionResolver(&NamedVelmar, &TestRecord);
    ModuleVersionInfo info;
    ASSERT_TRUE(info.ReadModuleVersion("Velmar3d"));
    EXPECT_EQ(info.language, 0);
    EXPECT_EQ(info.codePage, 1252);
    EXPECT_EQ(info.GetVersionString("ProductName"), "Produit");
    EXPECT_EQ(AboutBoxText("Velmar3d"),
              "\n  Version: 1.2.3.4\n\n  FileDescription:\tDescription\n\n"
              "  LegalCopyright:\t\n\n  ProductName:\tProduit\n\n");
}

TEST_F(VersionRecord, WrongSignatureFails)
{
    g_block = VersionBlock{};
    // The program name matches and a record is supplied, so the signature is what makes the read
    // fail.
    g_block.fixed.signature = 0x12345678;
    SetModuleVersionResolver(&NamedVelmar, &TestRecord);
    ModuleVersionInfo info;
    EXPECT_FALSE(info.ReadModuleVersion("Velmar3d"));
}

// ---- The shipped sample ----

TEST(SampleDrawing, LoadsWithItsEntities)
{
    DrawingFile drawing;
    // The loader returns 0 on success; the test stops otherwise, since the counts below describe a
    // loaded drawing.
    ASSERT_EQ(LoadDrawingFile(ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn", drawing), 0);
    EXPECT_EQ(drawing.entities.GetCount(), 12);
    EXPECT_EQ(drawing.header.format, 1);
}

}  // namespace
