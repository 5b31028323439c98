// The font list (every font once, recent fonts on top) and the font dialog
// reached through the document's dialogs, answered by script.
#include "EditingTestSupport.h"

#include "editor/editing/FontChoice.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/profile/Profile.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace edittest;
using ui::testing::Script;
namespace fs = std::filesystem;

namespace {

// Builds the font dialog with made-up font names, or opens it through the document with answers
// queued in a Script, and compares the list, the preview and the returned FontChoice with expected
// values. ListFixture replaces the two functions that supply font names, and its helpers pick and
// read items as a user would. Two tests set an entry in the application's shared profile, through
// which CAD fonts are found, and delete it again.
std::vector<std::string> Items(ui::ComboBox combo)
{
    std::vector<std::string> items;
    for (int k = 0; k < combo.GetCount(); ++k)
        items.push_back(combo.GetLBText(k));
    return items;
}

// A font dialog whose list holds the given fonts, its window made.
struct ListFixture {
    CDlgPolices dlg;
    explicit ListFixture(std::vector<std::string> screen, std::vector<std::string> cad = {})
    {
        // Both suppliers must be in place before EnsureWindow, since the tests read the list right
        // after construction. The vectors are captured by copy because the constructor's
        // parameters are gone when it returns, while the functions stay in the dialog.
        dlg.fontList.screenFonts = [screen] { return screen; };
        dlg.fontList.cadFonts = [cad] { return cad; };
        EXPECT_TRUE(dlg.EnsureWindow());
    }
    ui::ComboBox Combo() { return dlg.GetComboBox(CDlgPolices::kIdFont); }
    // The user picks the item of that text from the list (its first one).
    void Choose(const std::string& name)
    {
        auto* c = qobject_cast<QComboBox*>(Combo().Widget());
        ASSERT_NE(c, nullptr);
        const int index = c->findText(QString::fromStdString(name), Qt::MatchExactly);
        ASSERT_GE(index, 0) << name;
        c->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is
        // sent by hand.
        emit c->activated(index);
    }
    std::vector<std::string> Recent()
    {
        std::vector<std::string> recent;
        ui::ComboBox combo = Combo();
        // Recent items carry the item data 1. The count stops at the first item without it, so a
        // recent font placed below the block would not be counted.
        for (int k = 0; k < combo.GetCount() && combo.GetItemData(k) == 1; ++k)
            recent.push_back(combo.GetLBText(k));
        return recent;
    }
};

TEST_F(EditingTest, EveryFontIsListedOnceInCollationOrder)
{
    // Gamma comes from both sources and must appear once; the screen fonts are given in reverse to
    // show that the list sorts them.
    ListFixture f({"Gamma", "Beta", "Alpha"}, {"Gamma", "Delta"});
    EXPECT_EQ(Items(f.Combo()), (std::vector<std::string>{"Alpha", "Beta", "Delta", "Gamma"}));
}

TEST_F(EditingTest, WithoutSystemFontsTheCadFontsAreLeftOut)
{
    ListFixture f({}, {"Delta"});
    EXPECT_EQ(f.Combo().GetCount(), 0);
}

TEST_F(EditingTest, RecentFontsKeepTheSixNewestOnTopWithoutDuplicates)
{
    // The names are in list order, so the part below the recent block can be compared with them
    // directly. Seven picks for six places push out A1 in the first case; in the last, picking A1
    // again pushes out A2 in turn and leaves A1, A7, A6, A5, A4, A3.
    const std::vector<std::string> fonts = {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "Ari", "Arial"};
    struct Case {
        std::vector<std::string> chosen;
        std::vector<std::string> recent;
    } cases[] = {
        {{"A1", "A2", "A3", "A4", "A5", "A6", "A7"}, {"A7", "A6", "A5", "A4", "A3", "A2"}},
        {{"A1", "A2", "A3", "A1"}, {"A1", "A3", "A2"}},
        // A short name that begins a longer recent name moves only itself.
        {{"Arial", "Ari", "A1", "Ari"}, {"Ari", "A1", "Arial"}},
        // The oldest one dropped out of the block may come back.
        {{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A1"}, {"A1", "A7", "A6", "A5", "A4", "A3"}},
    };
    for (const Case& c : cases) {
        ListFixture f(fonts);
        for (const std::string& name : c.chosen)
            f.Choose(name);
        EXPECT_EQ(f.Recent(), c.recent);
        EXPECT_EQ(f.Combo().GetLBText(f.Combo().GetCurSel()), c.chosen.back());
        // Below the block every font still stands once, in order.
        std::vector<std::string> rest = Items(f.Combo());
        rest.erase(rest.begin(), rest.begin() + static_cast<long>(c.recent.size()));
        EXPECT_EQ(rest, fonts);
    }
}

TEST_F(EditingTest, CadFontsAreTheFontKeysAndTheFontFilesOfTheFolder)
{
    const fs::path folder = fs::temp_directory_path() / ("velmar-fonts-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const char* file : {"Hershey.fnt", "Script.FNT", "notes.txt"})
        std::ofstream(folder / file) << "x";
    platform::Profile& profile = GetCaoAppServices().GetProfile();
    // The key below Fontes gives the name Technique, expected ahead of the files. The files lose
    // their extension, .FNT counts like .fnt, and notes.txt is passed over.
    ASSERT_TRUE(profile.WriteString("Fontes\\Technique", "Path", "x"));
    const std::vector<std::string> names = CadFontNames(folder.string());
    // The key and the folder are removed before the check, so a failed comparison leaves neither
    // behind.
    profile.DeleteValue("Fontes\\Technique", "Path");
    fs::remove_all(folder);
    EXPECT_EQ(names, (std::vector<std::string>{"Technique", "Hershey", "Script"}));
}

TEST_F(EditingTest, TheFontDialogChangesTheChoiceOnOkOnly)
{
    const std::vector<std::string> system = ScreenFontFamilies();
    if (system.empty())
        GTEST_SKIP() << "no scalable font on this system";
    const std::string known = system.front();
    struct Case {
        const char* size;
        bool chooseFirst;
        bool ok;
        int expectedSize;
    } cases[] = {
        {"12", false, true, 12},
        {"7", true, true, 7},
        {"0", false, false, 3},
        {"101", false, false, 3},
    };
    for (const Case& c : cases) {
        // The choice starts at size 3, not bold, italic. Bold is ticked in every case, so it may
        // become 1 only after an accepted OK; italic is not touched and must stay 1.
        FontChoice font{known, 3, 0, 1};
        Script s;
        auto& step = s.OnDialog(kIddPolices).Set(CDlgPolices::kIdSize, c.size).Check(CDlgPolices::kIdBold);
        if (c.chooseFirst)
            step.Select(CDlgPolices::kIdFont, 0);
        step.Press(ui::IDOK);
        // Sizes 0 and 101 are refused with one message and the dialog stays open, so the script
        // has to close it with Cancel, and the choice keeps size 3.
        if (!c.ok)
            step.Press(ui::IDCANCEL);
        const bool ok = Doc().GetDialogs()->ChooseFont(font);
        ASSERT_TRUE(s.Done()) << c.size << s.Report();
        EXPECT_EQ(ok, c.ok) << c.size;
        EXPECT_EQ(s.Messages().size(), c.ok ? 0u : 1u) << c.size;
        EXPECT_EQ(font.size, c.expectedSize) << c.size;
        EXPECT_EQ(font.bold, c.ok ? 1 : 0) << c.size;
        EXPECT_EQ(font.italic, 1) << c.size;
        if (c.chooseFirst)
            EXPECT_NE(font.face, "");
        else
            EXPECT_EQ(font.face, known) << c.size;  // the name selects its own item
    }
}

// The size's spin button steps by one within 1 to 100.
TEST_F(EditingTest, TheFontSizeSpinButtonStepsWithinItsRange)
{
    const struct {
        const char* typed;
        bool up;
        int clicks;
        const char* shown;
    } cases[] = {{"12", true, 1, "13"}, {"99", true, 4, "100"}, {"3", false, 2, "1"}, {"2", false, 5, "1"}};
    for (const auto& c : cases) {
        FontChoice font{"", 3, 0, 0};
        std::string shown;
        Script s;
        // The clicks count from the typed text, not from the starting size 3: 99 raised four times
        // stops at 100, and 2 lowered five times stops at 1. The result is read inside Look, while
        // the dialog is still open.
        s.OnDialog(kIddPolices)
            .Set(CDlgPolices::kIdSize, c.typed)
            .Look([&](QWidget* w) { shown = ClickSpin(w, CDlgPolices::kIdSize, c.up, c.clicks); })
            .Press(ui::IDCANCEL);
        Doc().GetDialogs()->ChooseFont(font);
        EXPECT_TRUE(s.Done()) << s.Report();
        EXPECT_EQ(shown, c.shown) << c.typed;
    }
}

}  // namespace

namespace {

// While the list is dropped down, the timer previews the highlighted font
// beside it: a CAD font from its file, any other name as a system font.
TEST_F(EditingTest, TheDroppedListPreviewsTheHighlightedFont)
{
    GetCaoAppServices().WriteProfileString("Fontes", "Path", ZEPHAN_SOURCE_DIR "/resources/Velmar3d/CFAO/POLICES");
    // All three names come in as screen fonts, so it is the font folder set above, not the list a
    // name came from, that makes ROMANS a CAD font.
    ListFixture f({"DejaVu Sans", "ROMANS", "ZZ absente"});
    auto* c = qobject_cast<QComboBox*>(f.Combo().Widget());
    ASSERT_NE(c, nullptr);
    f.dlg.Widget()->show();
    struct Case {
        const char* name;
        bool cad;
    } cases[] = {{"ROMANS", true}, {"ZZ absente", false}, {"DejaVu Sans", false}};
    for (const Case& k : cases) {
        c->showPopup();
        c->view()->setCurrentIndex(c->model()->index(c->findText(k.name), 0));
        const CApercuPolice& preview = f.dlg.fontList.Preview();
        // Waits at most 400 rounds of 50 ms, 20 seconds, handling events in each so that the
        // preview's timer can fire. If the time runs out, the checks below fail.
        for (int waited = 0; waited < 20000 && preview.Shown() != k.name; waited += 50) {
            ui::testing::ProcessEvents();
            usleep(50000);
        }
        EXPECT_EQ(preview.Shown(), k.name);
        EXPECT_EQ(preview.IsCadFont(), k.cad) << k.name;
        ASSERT_NE(preview.Window(), nullptr);
        EXPECT_TRUE(preview.Window()->IsVisible()) << k.name;
        // To the right of the dropped list, level with its top.
        const platform::gfx::RECT list = f.Combo().GetDroppedControlRect();
        const platform::gfx::RECT shown = preview.Window()->GetWindowRect();
        EXPECT_EQ(shown.left, list.right + 5) << k.name;
        EXPECT_EQ(shown.top, list.top) << k.name;
        c->hidePopup();
        ui::testing::ProcessEvents();
    }
    GetCaoAppServices().GetProfile().DeleteValue("Fontes", "Path");
}

}  // namespace
