// The drawing attribute pages and the settings pages on their own, as the settings sheet
// shows them (no document): lists, blank-able numbers, the font, texts and pass-colour
// buttons, "Défaut", ranges, the colour and folder choosers and the advanced values.
#include "tests/editor/document/pages/PageTestSupport.h"

#include "editor/document/pages/OptionsPages.h"
#include "editor/document/pages/PageSupport.h"
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>

using namespace testpages;
using ui::testing::Script;

namespace {

// The sheet is built with this id and every script's OnDialog uses it to address that sheet, which
// keeps its steps apart from those of the dialogs opened over it (202, 263, 268).
constexpr unsigned kOptions = 150;

// One page in the settings sheet; the application's font dialog answers "Police...".
struct OneSheet {
    CProps sheet{kOptions};
    FontDialogs fonts;
    // The page is passed by address and stays the test's own, so a test declares it before this
    // object and it outlives the sheet. The module flag is global and is put back to 0 here,
    // because a test that ran earlier may have left another value.
    OneSheet(ui::PropertyPage& page)
    {
        ui::testing::EnsureApplication();
        GetCaoAppServices().moduleFlag = 0;
        // This setting is shared by all documents. When a test builds a second OneSheet, the
        // second one's dialogs replace the first's, so the first sheet has to be run before the
        // second is constructed.
        CCaoDoc::SetDefaultDialogs(&fonts);
        sheet.AddPage(&page);
    }
    // The dialogs object is a member and dies with this one; without the reset the shared pointer
    // would dangle into the next test.
    ~OneSheet() { CCaoDoc::SetDefaultDialogs(nullptr); }
    // DoModal does not return until the sheet closes, so the script must be filled in beforehand.
    // The check on Done is an EXPECT, since a gtest ASSERT cannot be used in a function that
    // returns a value. The result is the button that closed the sheet.
    int Run(Script& script)
    {
        const int r = sheet.DoModal();
        EXPECT_TRUE(script.Done()) << script.Report();
        return r;
    }
};

TEST(AttributeLists, LabelsSayWhatIsDrawn)
{
    const auto& colours = pages::ColourNames();
    ASSERT_EQ(colours.size(), 15u);
    // An entry's position is the colour number the pages store: choosing "Bleu" in the pass-colour
    // dialog further down gives 3.
    EXPECT_EQ(colours[3], "Bleu");
    EXPECT_EQ(colours[13], "Jaune Foncé");
    EXPECT_EQ(colours[14], "Magenta Foncé");
    const auto& widths = pages::ThicknessLabels();
    ASSERT_EQ(widths.size(), 8u);
    EXPECT_EQ(widths.front(), "0,25 mm");
    EXPECT_EQ(widths.back(), "2,50 mm");
    const std::vector<std::string> layers = {"Dessin", "Texte", "Cote", "Hachure",
                                             "Plan 1", "Plan 2", "Plan 3", "Plan 4"};
    // Without a document there are no drawing-specific names to show, so the eight built-in ones
    // are expected, in this order.
    EXPECT_EQ(pages::LayerNames(nullptr), layers);
}

TEST(AttributeLists, NoSelectionReadsBackMinusOne)
{
    CDessin page;
    OneSheet s(page);
    Script script;
    // The lists are left alone, so OK has to read a list without a selected item as -1 and not as
    // its first entry, 0.
    script.OnDialog(kOptions).Press(ui::IDOK);
    ASSERT_EQ(s.Run(script), ui::IDOK);
    EXPECT_EQ(page.m_current.colour, -1);
    EXPECT_EQ(page.m_current.thickness, -1);
    EXPECT_EQ(page.m_current.layer, -1);
    EXPECT_EQ(page.m_current.lineType, -1);
}

TEST(HatchPage, BlankableNumbers)
{
    // A text that is not one number of the range is refused, naming the field, and the angle
    // stays as it was.
    struct Case { double stored; const char* shown; const char* typed; double read; bool taken; };
    // Columns: the angle before opening, the text shown for it (three decimals), the text typed,
    // the angle after OK, and whether OK was accepted. Stored 30.0 shows "30.000"; typing "12,5"
    // gives 12.5, while "mot" is refused and leaves 30.0. An empty field stands for kEmpty in both
    // directions. " 7.25e1 " is refused even though a C conversion would read it as 72.5:
    // exponents are not accepted.
    const Case cases[] = {
        {CDlgHachure::kEmpty, "", "", CDlgHachure::kEmpty, true},
        {30.0, "30.000", "12,5", 12.5, true},
        {30.0, "30.000", "12.5", 12.5, true},
        {30.0, "30.000", "mot", 30.0, false},
        {1.5, "1.500", " 7.25e1x", 1.5, false},
        {1.5, "1.500", " 7.25e1 ", 1.5, false},
        {1.5, "1.500", "nan", 1.5, false},
        {1.5, "1.500", "inf", 1.5, false},
        {1.5, "1.500", "0x10", 1.5, false},
        {1.5, "1.500", "15O00", 1.5, false},
        {1.5, "1.500", "-1000000", 1.5, false},   // would read back as an empty angle
        {1.5, "1.500", "-3", -3.0, true},
        // Any angle a drawing may hold: beyond a turn, stored or typed.
        {1.5, "1.500", "361", 361.0, true},
        {725.0, "725.000", "725.000", 725.0, true},
        {-1080.0, "-1080.000", "-1080,5", -1080.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CDlgHachure page;
        page.m_angle = c.stored;
        OneSheet s(page);
        // Create shows the sheet without a modal loop, so the test can read and fill the controls
        // directly and learn from PressOK whether the values were taken.
        ASSERT_TRUE(s.sheet.Create());
        EXPECT_EQ(page.GetDlgItemText(1125), c.shown);
        EXPECT_FALSE(page.GetDlgItem(1130).IsWindowEnabled());
        page.SetDlgItemText(1125, c.typed);
        // It has no steps; it is there to record the message box of a refusal, so it must exist
        // before PressOK.
        Script script;
        EXPECT_EQ(s.sheet.PressOK(), c.taken);
        if (!c.taken) {
            ASSERT_EQ(script.Messages().size(), 1u);
            // rfind with position 0 matches at the start only: the field's name must come first,
            // and the reason after the line break is left free.
            EXPECT_EQ(script.Messages()[0].text.rfind("Champ « Angle (degrés) » :\n", 0), 0u) << script.Messages()[0].text;
        }
        EXPECT_DOUBLE_EQ(page.m_angle, c.read);
        // No modal loop closes this sheet, so its window is destroyed while the page and the sheet
        // still exist.
        s.sheet.DestroyWindow();
    }
}

// The font dialog works in whole sizes: 24.7 is handed over as 24. OK brings 24.0 back, whereas
// Cancel must leave 24.7 and not the truncated value. The 40-character face name has to survive
// both directions uncut.
TEST(TextPage, FontDialogTruncatesTheSizeOnOkOnly)
{
    for (bool ok : {true, false}) {
        CPageTexte page;
        page.m_size = 24.7;
        page.m_font = std::string(40, 'F');   // a face name longer than 31 characters
        page.m_style[2] = 1;
        OneSheet s(page);
        s.fonts.answerOk = ok;
        Script script;
        // Button 1053 opens the font dialog, which s.fonts answers according to answerOk; the
        // sheet itself is closed with OK in both rounds, so the dialog's answer alone makes the
        // difference.
        script.OnDialog(kOptions).Click(1053).Press(ui::IDOK);
        ASSERT_EQ(s.Run(script), ui::IDOK);
        ASSERT_EQ(s.fonts.shown.size(), 1u);
        EXPECT_EQ(s.fonts.shown[0].size, 24);
        EXPECT_EQ(s.fonts.shown[0].face.size(), 40u);
        EXPECT_DOUBLE_EQ(page.m_size, ok ? 24.0 : 24.7);
        EXPECT_EQ(page.m_font.size(), 40u);
        EXPECT_EQ(page.m_style[2], 1);   // underline is not the font dialog's
        EXPECT_EQ(page.m_styleChanged, ok);
    }
}

TEST(TextPage, DefaultRestoresEverythingAndEditFollowsTheFlag)
{
    CPageTexte page;
    page.m_textEditable = 1;
    page.m_defaultText = "défaut";
    page.m_defaultStyle[0] = 0;
    page.m_style[0] = 1;
    page.m_size = 10;
    page.m_font = "Courier";
    OneSheet s(page);
    Script script;
    // The default button, 1052, is clicked after the edits, so it has to overwrite them: "tapé"
    // gives way to m_defaultText and thickness item 5 to 2. The style comes from m_defaultStyle,
    // which is why it goes from 1 to 0.
    script.OnDialog(kOptions).Set(1092, "tapé").Select(1055, 5).Click(1052).Press(ui::IDOK);
    ASSERT_EQ(s.Run(script), ui::IDOK);
    EXPECT_EQ(page.m_text, "défaut");
    EXPECT_EQ(page.m_font, "Arial");
    EXPECT_DOUBLE_EQ(page.m_size, 24.0);
    EXPECT_EQ(page.m_style[0], 0);
    EXPECT_EQ(page.m_current.colour, 0);
    EXPECT_EQ(page.m_current.thickness, 2);
    EXPECT_EQ(page.m_current.layer, 1);

    CPageTexte locked;
    OneSheet t(locked);
    Script refused;
    refused.OnDialog(kOptions).Set(1092, "x").Press(ui::IDCANCEL);
    // DoModal is called directly because Run would expect the script to finish without trouble,
    // and here the Set on the disabled edit is meant to fail.
    t.sheet.DoModal();
    EXPECT_FALSE(refused.Errors().empty());   // the disabled edit takes nothing
}

TEST(DimensionPage, DecimalsRangeAndTexts)
{
    CDlgCotation page;
    page.m_decimals = 3;
    page.m_valueEditable = 0;
    page.m_prefix = "P";
    OneSheet s(page);
    Script script;
    // The 7 is refused and the sheet stays open, so the same chain goes on with 4. Click(1120)
    // then opens dialog 202, whose steps are given on the next line and are played before the
    // final OK.
    script.OnDialog(kOptions).Set(1124, "7").Press(ui::IDOK).Set(1124, "4").Click(1120).Press(ui::IDOK);
    script.OnDialog(202).Set(1093, "Ø").Press(ui::IDOK);
    ASSERT_EQ(s.Run(script), ui::IDOK);
    ASSERT_EQ(script.Messages().size(), 1u);
    // The message must quote the limit, 6, and not merely report an error.
    EXPECT_NE(script.Messages()[0].text.find("6"), std::string::npos);
    EXPECT_EQ(page.m_decimals, 4);
    EXPECT_EQ(page.m_prefix, "Ø");

    CDlgCotationTextes texts;
    texts.m_valueEditable = 0;
    // The page gets a window of its own here, outside any sheet, and must still disable the value
    // field when m_valueEditable is 0.
    ASSERT_TRUE(texts.EnsureWindow());
    EXPECT_FALSE(texts.GetDlgItem(1127).IsWindowEnabled());
    texts.DestroyWindow();
}

TEST(ToolpathPage, PassColoursKeepOtherEdits)
{
    CDlgToolpath page;
    page.m_current = {1, 2, 0, 0};
    OneSheet s(page);
    Script script;
    // Thickness 5 is still an unsaved edit when button 1256 opens the pass-colour dialog.
    // Accepting that dialog refreshes the page's colour, and must not reload the other lists from
    // the old values and lose the 5.
    script.OnDialog(kOptions).Select(1250, 5).Click(1256).Press(ui::IDOK);
    script.OnDialog(263).Set(1254, "Bleu").Press(ui::IDOK);
    ASSERT_EQ(s.Run(script), ui::IDOK);
    EXPECT_EQ(page.m_pass[0], 3);
    // The page's own colour follows that of the first pass.
    EXPECT_EQ(page.m_current.colour, 3);
    EXPECT_EQ(page.m_current.thickness, 5);

    CDlgToolpath cancelled;
    OneSheet t(cancelled);
    Script second;
    second.OnDialog(kOptions).Click(1256).Press(ui::IDOK);
    second.OnDialog(263).Set(1254, "Bleu").Press(ui::IDCANCEL);
    ASSERT_EQ(t.Run(second), ui::IDOK);
    // Nothing set this colour beforehand, so 1 is the value a new page starts with; Cancel in the
    // inner dialog keeps it although the sheet is closed with OK.
    EXPECT_EQ(cancelled.m_pass[0], 1);
}

// The advanced page takes its values from the profile when it is constructed, and the profile
// outlives a test. The entries these tests depend on are deleted before each one, so that what a
// test reads is either a default or something it wrote itself.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        CaoAppServices& s = GetCaoAppServices();
        for (const char* v : {"Retrait", "Segmentation", "MaillageOriente", "EbStock"})
            s.GetProfile().DeleteValue("Preferences\\Avances", v);
        s.GetProfile().DeleteValue("Preferences\\Approche", "UtiliseArc");
    }
};

TEST_F(OptionsTest, AdvancedValuesAndTheirDefaults)
{
    CaoAppServices& s = GetCaoAppServices();
    // Both entries must be written before the page is constructed. They hold unusable values: the
    // 2 is read as 0 and "abc" as 0.0, while the absent "Retrait" gives 5.0.
    s.WriteProfileInt("Preferences\\Avances", "MaillageOriente", 2);
    s.WriteProfileString("Preferences\\Avances", "Segmentation", "abc");
    CDlgFaoAdv page;
    EXPECT_DOUBLE_EQ(page.m_retract, 5.0);
    EXPECT_EQ(page.m_meshOriented, 0);
    EXPECT_DOUBLE_EQ(page.m_segmentation, 0.0);
    OneSheet sheet(page);
    Script script;
    // 0.2 is refused with a message that quotes 0.1. The sheet stays open with the bad text in it,
    // and button 1272 replaces it with a default, so the second OK passes. The button's defaults
    // are not those of an absent or unreadable entry: the retract becomes 1.0, not 5.0, and the
    // segmentation 0.0025, not 0.0.
    script.OnDialog(kOptions).Set(1191, "0.2").Press(ui::IDOK).Click(1272).Press(ui::IDOK);
    ASSERT_EQ(sheet.Run(script), ui::IDOK);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_NE(script.Messages()[0].text.find("0.1"), std::string::npos);
    EXPECT_DOUBLE_EQ(page.m_retract, 1.0);
    EXPECT_DOUBLE_EQ(page.m_segmentation, 0.0025);
}

TEST_F(OptionsTest, RoughingDialogAcceptsNegativeStockAndCancelKeeps)
{
    // The sheet is closed with OK in both rounds; only the button of inner dialog 268 changes. The
    // second round builds a new page without clearing the profile and still expects 0.5, so the -5
    // accepted in the first must not reach a later page this way.
    for (int button : {ui::IDOK, ui::IDCANCEL}) {
        CDlgFaoAdv page;
        OneSheet sheet(page);
        Script script;
        script.OnDialog(kOptions).Click(1269).Press(ui::IDOK);
        script.OnDialog(268).Set(1274, "-5").Press(button);
        ASSERT_EQ(sheet.Run(script), ui::IDOK);
        EXPECT_DOUBLE_EQ(page.m_values.roughStock, button == ui::IDOK ? -5.0 : 0.5);
    }
}

TEST_F(OptionsTest, CircularApproachEnablesItsRadius)
{
    CDlgFaoAdv page;
    OneSheet sheet(page);
    ASSERT_TRUE(sheet.sheet.Create());
    // Disabled at first because SetUp removed "UtiliseArc", which leaves the circular approach
    // off.
    EXPECT_FALSE(page.GetDlgItem(1259).IsWindowEnabled());
    // The box is changed from code and not by a click; the radius field must follow that too, in
    // both directions.
    page.GetButton(1258).SetCheck(ui::BST_CHECKED);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(page.GetDlgItem(1259).IsWindowEnabled());
    page.GetButton(1258).SetCheck(ui::BST_UNCHECKED);
    EXPECT_FALSE(page.GetDlgItem(1259).IsWindowEnabled());
    sheet.sheet.DestroyWindow();
}

TEST_F(OptionsTest, EnvironmentColours)
{
    CDlgCouleur page;
    page.m_grid = 0x010203;
    page.m_selection = 0x040506;
    OneSheet sheet(page);
    Script script;
    // The two buttons open two colour choosers in turn, and the script answers them in the order
    // given below: green for the grid, Cancel for the selection. The unequal bytes of the starting
    // colours would reveal a mix-up of the two members.
    script.OnDialog(kOptions).Click(1064).Click(1066).Press(ui::IDOK);
    script.OnColorDialog().Choose(0x00FF00);
    script.OnColorDialog().Cancel();
    ASSERT_EQ(sheet.Run(script), ui::IDOK);
    EXPECT_EQ(script.Choosers()[0].initialColor, 0x010203u);
    EXPECT_EQ(page.m_grid, 0x00FF00u);
    EXPECT_EQ(page.m_selection, 0x040506u);

    CDlgCouleur defaults;
    OneSheet second(defaults);
    Script d;
    d.OnDialog(kOptions).Click(1065).Press(ui::IDOK);
    ASSERT_EQ(second.Run(d), ui::IDOK);
    EXPECT_EQ(defaults.m_backgroundFao, 0x00FFFFu);   // red 255, green 255, blue 0
    EXPECT_EQ(defaults.m_backgroundCao, 0xFFFFFFu);
}

TEST_F(OptionsTest, FolderButtonsEndTheChosenFolderWithOneSeparator)
{
    struct Case { const char* edit; const char* initial; bool choose; const char* chosen; const char* result; };
    // Columns: the folder in the field, the folder the chooser opens on, whether a folder is
    // chosen, which one, and the field's final value. The chooser receives the folder without its
    // last separator; the answer gets one added if it has none. "/data/plans" becomes
    // "/data/plans/", while "/data/plans/" and the root "/" are kept, not doubled. Cancel leaves
    // the original text.
    const Case cases[] = {
        {"/data/travail/", "/data/travail", true, "/data/plans", "/data/plans/"},
        {"/data/travail/", "/data/travail", true, "/", "/"},
        {"/data/travail/", "/data/travail", true, "/data/plans/", "/data/plans/"},
        {"", "", true, "/data", "/data/"},
        {"/data/travail/", "/data/travail", false, "", "/data/travail/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        CDlgFao2DAdv page;
        page.m_cfaoDir = c.edit;
        OneSheet sheet(page);
        Script script;
        script.OnDialog(kOptions).Click(1013).Press(ui::IDOK);
        if (c.choose)
            script.OnFolderDialog().Choose(c.chosen);
        else
            script.OnFolderDialog().Cancel();
        ASSERT_EQ(sheet.Run(script), ui::IDOK);
        ASSERT_EQ(script.Choosers().size(), 1u);
        EXPECT_EQ(script.Choosers()[0].initialFolder, c.initial);
        EXPECT_EQ(script.Choosers()[0].title, "Dossier par défaut des fichiers CFAO :");
        EXPECT_EQ(page.m_cfaoDir, c.result);
    }
}

}  // namespace
