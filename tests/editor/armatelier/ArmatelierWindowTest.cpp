// The store editor as a user drives it: started on a fresh user's seeded
// copies of the shipped stores, its window's controls clicked offscreen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "ArmatelierTestSupport.h"
#include "editor/armatelier/Armatelier.h"
#include "editor/armatelier/ArmatelierDlg.h"
#include "editor/armatelier/StoreSet.h"
#include "editor/machining/MachiningStores.h"
#include "platform/base/FileAccess.h"
#include "platform/profile/Profile.h"
#include "platform/ui/App.h"
#include "platform/ui/Testing.h"
#include "tests/platform/base/HostileFiles.h"

using namespace armatelier;
using namespace storetest;
using Script = ui::testing::Script;

namespace {

// Slots of the shipped stores the cases use.
constexpr int kFreeToolSlot = 18, kMill6 = 4, kDrill5 = 17;
constexpr int kFreeMaterialSlot = 30, kPine = 0, kMdf = 6;

class ArmatelierWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::testing::EnsureApplication();
        RegisterArmatelierStrings();
        ui::RegisterFrameworkStrings();
        // The editor started once: the user's copies are there.
        platform::Profile profile("Velmar");
        PrepareUserStores(profile, ShippedRoot());
    }

    // Runs the program's window over the user's stores; the script answers it.
    void Run(Script& script)
    {
        platform::Profile profile("Velmar");
        EXPECT_EQ(RunArmatelier(profile, ShippedRoot()), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
    }

    std::string UserStore(const char* name) const { return (m_user.StoreFolder() / name).string(); }
    std::vector<std::uint8_t> AllStores() const
    {
        std::vector<std::uint8_t> all;
        for (const char* name : {kToolStoreFileName, kCuttingDataFileName, kMaterialStoreFileName}) {
            const std::vector<std::uint8_t> b = Bytes(UserStore(name));
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

    FreshUser m_user;
};

struct Typed {
    unsigned id;
    std::string text;
};

struct RefusalCase {
    const char* what;
    std::vector<Typed> typed;
    int shape;  // combo index in the tool dialog
    const char* message;
};

}  // namespace

TEST_F(ArmatelierWindow, AToolTheStoresCannotHoldIsRefusedAndNothingIsWritten)
{
    // A number the store cannot hold is refused by its field, naming what it takes.
    const char* const kDiameterWanted = "Champ « Diamètre (mm) » :\nEntrez un nombre compris entre 0.01 et 21474836.47.";
    const std::vector<Typed> valid = {{kToolName, "Fraise 5 mm"},
                                      {kToolDiameter, "5"},
                                      {kToolAngle, "0"},
                                      {kToolCuttingLength, "15"},
                                      {kToolUsefulLength, "30"}};
    const RefusalCase cases[] = {
        {"no name", {{kToolName, ""}}, 0, "Veuillez entrer un nom."},
        {"50 characters", {{kToolName, std::string(50, 'a')}}, 0, "Le nom ne peut dépasser 49 caractères."},
        {"outside Windows-1252", {{kToolName, "Fraise \xE2\x9C\x93"}}, 0,
         "Le nom contient un caractère que le magasin ne peut pas enregistrer."},
        // A new tool's 0 typed again is the 0 shown, no diameter a tool can have: refused by
        // its field all the same.
        {"no diameter", {{kToolDiameter, "0"}}, 0, kDiameterWanted},
        {"below a hundredth", {{kToolDiameter, "0.004"}}, 0, kDiameterWanted},
        {"flat V", {{kToolAngle, "90"}}, 1, "L'angle du cône doit être compris entre 0 et 90 degrés."},
        {"V without angle", {{kToolAngle, "0"}}, 4, "L'angle du cône doit être compris entre 0 et 90 degrés."},
        {"corner past the axis", {{kToolAngle, "2.6"}}, 5,
         "Le rayon de coin doit être positif et au plus égal à la moitié du diamètre."},
        {"no cutting length", {{kToolCuttingLength, "0"}}, 0, "La longueur de coupe doit être d'au moins 0,01 mm."},
        {"cutting length below a hundredth", {{kToolCuttingLength, "0,001"}}, 0,
         "Champ « Longueur de coupe (mm) » :\nEntrez un nombre compris entre 0.01 et 21474836.47."},
        {"reach below the edge", {{kToolUsefulLength, "10"}}, 0,
         "La longueur utile ne peut être inférieure à la longueur de coupe."},
        {"beyond 32 bits", {{kToolDiameter, "30000000"}, {kToolUsefulLength, "30000000"}}, 0, kDiameterWanted},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> before = AllStores();
        Script script;
        script.OnDialog(kMainDialog).Select(kToolCombo, kFreeToolSlot).Click(kToolAdd).Press(ui::IDCANCEL);
        auto& tool = script.OnDialog(kToolDialog);
        tool.Select(kToolKind, 1).Select(kToolShape, c.shape);
        for (const Typed& t : valid)
            tool.Set(t.id, t.text);
        for (const Typed& t : c.typed)
            tool.Set(t.id, t.text);
        tool.Press(ui::IDOK).Press(ui::IDCANCEL);
        script.OnMessageBox().Expect(c.message);
        Run(script);
        EXPECT_EQ(AllStores(), before);
    }
}

TEST_F(ArmatelierWindow, AMaterialNameTheStoreCannotFindIsRefused)
{
    const struct {
        int slot;
        unsigned button;
        std::string name;
        const char* message;
    } cases[] = {
        {kFreeMaterialSlot, kMaterialAdd, "", "Veuillez entrer un nom."},
        {kFreeMaterialSlot, kMaterialAdd, "Pin", "Un autre matériau porte déjà ce nom."},
        {kMdf, kMaterialEdit, "Pin", "Un autre matériau porte déjà ce nom."},
        {kFreeMaterialSlot, kMaterialAdd, std::string(50, 'b'), "Le nom ne peut dépasser 49 caractères."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> before = AllStores();
        Script script;
        script.OnDialog(kMainDialog).Select(kMaterialCombo, c.slot).Click(c.button).Press(ui::IDCANCEL);
        script.OnDialog(kMaterialDialog).Set(kMaterialName, c.name).Press(ui::IDOK).Press(ui::IDCANCEL);
        script.OnMessageBox().Expect(c.message);
        Run(script);
        EXPECT_EQ(AllStores(), before);
    }
}

TEST_F(ArmatelierWindow, CuttingDataTheWizardCouldNotUseIsRefused)
{
    // Each field takes what the wizard can use and the store holds (a drill may have no feed).
    const char* const kFeedWanted = "Champ « Vitesse d'avance (mm/s) » :\nEntrez un nombre compris entre 0.01 et 21474836.47.";
    // Whole turns a minute: a decimal is refused, never rounded.
    const char* const kSpindleWanted = "Champ « Vitesse de broche (tr/min) » :\nEntrez un entier compris entre 1 et 65535.";
    const struct {
        int tool;
        Typed typed;
        const char* message;
    } cases[] = {
        {kMill6, {kCuttingSpindle, "0"}, kSpindleWanted},
        {kMill6, {kCuttingSpindle, "70000"}, kSpindleWanted},
        {kMill6, {kCuttingSpindle, "0,4"}, kSpindleWanted},
        {kMill6, {kCuttingSpindle, "12,5"}, kSpindleWanted},
        {kMill6, {kCuttingSpindle, "12000.5"}, kSpindleWanted},
        {kMill6, {kCuttingPlunge, "0"},
         "Champ « Vitesse de descente (mm/s) » :\nEntrez un nombre compris entre 0.01 et 21474836.47."},
        {kMill6, {kCuttingFeed, "0"}, kFeedWanted},
        {kMill6, {kCuttingFeed, "0.004"}, kFeedWanted},
        {kDrill5, {kCuttingFeed, "-0.01"},
         "Champ « Vitesse d'avance (mm/s) » :\nEntrez un nombre compris entre 0 et 21474836.47."},
        {kMill6, {kCuttingDepth, "-1"},
         "Champ « Profondeur de passe maximum (mm) » :\nEntrez un nombre compris entre 0 et 21474836.47."},
        {kDrill5, {kCuttingPeck, "-0.5"}, "Champ « Pas de débourrage (mm) » :\nEntrez un nombre compris entre 0 et 21474836.47."},
        {kDrill5, {kCuttingRetract, "-0.5"},
         "Champ « Remontée brise-copeaux (mm) » :\nEntrez un nombre compris entre 0 et 21474836.47."},
        {kMill6, {kCuttingFeed, "30000000"}, kFeedWanted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.text);
        const std::vector<std::uint8_t> before = AllStores();
        Script script;
        script.OnDialog(kMainDialog)
            .Select(kToolCombo, c.tool)
            .Select(kMaterialCombo, kMdf)
            .Click(kCuttingEdit)
            .Press(ui::IDCANCEL);
        script.OnDialog(kCuttingDialog).Set(c.typed.id, c.typed.text).Press(ui::IDOK).Press(ui::IDCANCEL);
        script.OnMessageBox().Expect(c.message);
        Run(script);
        EXPECT_EQ(AllStores(), before);
    }
}

// A pair new in the store (a material just added: every value 0) takes what a machine can cut
// with as a whole: a value left at 0 beside the ones typed is refused naming its field, and the
// store keeps the pair as it was; typed whole, the pair is written.
TEST_F(ArmatelierWindow, ANewPairIsTakenWholeOrNotAtAll)
{
    const char* const kSpindle = "Champ « Vitesse de broche (tr/min) » :\nEntrez un entier compris entre 1 et 65535.";
    const char* const kPlunge = "Champ « Vitesse de descente (mm/s) » :\nEntrez un nombre compris entre 0.01 et 21474836.47.";
    const char* const kFeed = "Champ « Vitesse d'avance (mm/s) » :\nEntrez un nombre compris entre 0.01 et 21474836.47.";
    const struct {
        const char* what;
        std::vector<Typed> typed;
        const char* message;   // none: written
    } cases[] = {
        // Untouched, OK writes nothing and closes, whatever the new pair holds.
        {"untouched", {}, nullptr},
        {"the spindle alone", {{kCuttingSpindle, "12000"}}, kPlunge},
        {"the spindle and the plunge", {{kCuttingSpindle, "12000"}, {kCuttingPlunge, "2"}}, kFeed},
        {"the feeds, a decimal speed", {{kCuttingSpindle, "12,5"}, {kCuttingPlunge, "2"}, {kCuttingFeed, "8"}}, kSpindle},
        {"whole", {{kCuttingSpindle, "12000"}, {kCuttingPlunge, "2"}, {kCuttingFeed, "8"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shipped stores seeded again: the material slot is free for each case.
        std::filesystem::remove_all(m_user.StoreFolder());
        platform::Profile profile("Velmar");
        PrepareUserStores(profile, ShippedRoot());
        const std::string cutting = UserStore(kCuttingDataFileName);
        Script script;
        script.OnDialog(kMainDialog)
            .Select(kMaterialCombo, kFreeMaterialSlot)
            .Click(kMaterialAdd)
            .Select(kToolCombo, kMill6)
            .Click(kCuttingEdit)
            .Press(ui::IDCANCEL);
        script.OnDialog(kMaterialDialog).Set(kMaterialName, "Matière d'essai").Press(ui::IDOK);
        auto& pair = script.OnDialog(kCuttingDialog);
        for (const Typed& t : c.typed)
            pair.Set(t.id, t.text);
        pair.Press(ui::IDOK);
        if (c.message != nullptr) {
            pair.Press(ui::IDCANCEL);
            script.OnMessageBox().Expect(c.message);
        }
        EXPECT_EQ(RunArmatelier(profile, ShippedRoot()), 0);
        EXPECT_TRUE(script.Done()) << script.Report();
        CuttingDataValues v;
        ASSERT_EQ(ReadCuttingDataFile(cutting, &v, kMill6, kFreeMaterialSlot), 0);
        const bool written = c.message == nullptr && !c.typed.empty();
        EXPECT_EQ(v.spindleSpeed, written ? 12000 : 0);
        EXPECT_EQ(v.plungeFeed, written ? 2 : 0);
        EXPECT_EQ(v.feed, written ? 8 : 0);
    }
}

TEST_F(ArmatelierWindow, ToolsMaterialsAndCuttingDataAreWrittenForTheEditorsReaders)
{
    const std::vector<std::uint8_t> shippedTools = Bytes(UserStore(kToolStoreFileName));
    {
        // A new tool in a free slot, then its cutting data in MDF, and a drill
        // without feed (a drill only plunges).
        Script script;
        script.OnDialog(kMainDialog)
            .Select(kToolCombo, kFreeToolSlot)
            .Click(kToolAdd)
            .Select(kMaterialCombo, kMdf)
            .Click(kCuttingEdit)
            .Select(kToolCombo, kDrill5)
            .Click(kCuttingEdit)
            .Press(ui::IDCANCEL);
        script.OnDialog(kToolDialog)
            .Set(kToolName, "Fraise torique 6 mm")
            .Select(kToolKind, 1)
            .Select(kToolShape, 5)
            .Set(kToolDiameter, "6")
            .Set(kToolAngle, "1")
            .Set(kToolCuttingLength, "18")
            .Set(kToolUsefulLength, "30")
            .Press(ui::IDOK);
        script.OnDialog(kCuttingDialog)
            .Set(kCuttingSpindle, "18000")
            .Set(kCuttingPlunge, "3")
            .Set(kCuttingFeed, "12.345")
            .Set(kCuttingDepth, "2")
            .Press(ui::IDOK);
        script.OnDialog(kCuttingDialog).Set(kCuttingFeed, "0").Set(kCuttingPlunge, "4").Press(ui::IDOK);
        Run(script);
    }
    ToolStoreEntry tools[kToolStoreSlots];
    ASSERT_EQ(ReadToolStoreFile(UserStore(kToolStoreFileName), tools), kToolStoreSlots);
    EXPECT_STREQ(tools[kFreeToolSlot].name, "Fraise torique 6 mm");
    EXPECT_EQ(tools[kFreeToolSlot].toolKind, 2);
    EXPECT_EQ(tools[kFreeToolSlot].shape, 5);
    EXPECT_DOUBLE_EQ(tools[kFreeToolSlot].angleOrCorner, 1.0);
    EXPECT_DOUBLE_EQ(tools[kFreeToolSlot].usefulLength, 30.0);
    // Only the new tool's record changed: the title and the other slots are kept.
    std::vector<std::uint8_t> now = Bytes(UserStore(kToolStoreFileName));
    const std::size_t record = 56 + 176 * kFreeToolSlot;
    std::fill(now.begin() + record, now.begin() + record + 176, 0);
    std::vector<std::uint8_t> expected = shippedTools;
    std::fill(expected.begin() + record, expected.begin() + record + 176, 0);
    EXPECT_EQ(now, expected);

    CuttingDataValues v;
    ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kFreeToolSlot, kMdf), 0);
    EXPECT_DOUBLE_EQ(v.spindleSpeed, 18000.0);
    EXPECT_DOUBLE_EQ(v.feed, 12.35);   // typed 12.345: kept to the nearest hundredth
    EXPECT_DOUBLE_EQ(v.maxDepthPerPass, 2.0);
    ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kDrill5, kMdf), 0);
    EXPECT_DOUBLE_EQ(v.feed, 0.0);
    EXPECT_DOUBLE_EQ(v.plungeFeed, 4.0);

    {
        // Removing the tool and a material takes their cutting data with them.
        Script script;
        script.OnDialog(kMainDialog)
            .Select(kToolCombo, kFreeToolSlot)
            .Click(kToolRemove)
            .Select(kMaterialCombo, kPine)
            .Click(kMaterialRemove)
            .Press(ui::IDCANCEL);
        script.OnMessageBox().Expect("Supprimer l'outil « Fraise torique 6 mm » et ses données de coupe ?").Answer(ui::IDYES);
        script.OnMessageBox().Expect("Supprimer le matériau « Pin » et ses données de coupe ?").Answer(ui::IDYES);
        Run(script);
    }
    ASSERT_EQ(ReadToolStoreFile(UserStore(kToolStoreFileName), tools), kToolStoreSlots);
    EXPECT_EQ(tools[kFreeToolSlot].toolKind, 0);
    EXPECT_EQ(Bytes(UserStore(kToolStoreFileName)), shippedTools);
    EXPECT_EQ(FindMaterialSlot(UserStore(kMaterialStoreFileName), "Pin"), -1);
    ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kFreeToolSlot, kMdf), 0);
    EXPECT_DOUBLE_EQ(v.spindleSpeed, 0.0);
    ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kMill6, kPine), 0);
    EXPECT_DOUBLE_EQ(v.spindleSpeed, 0.0);
    ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kMill6, kMdf), 0);
    EXPECT_GT(v.spindleSpeed, 0.0);
}

TEST_F(ArmatelierWindow, CommandsOnAFreeSlotOrAnUnusableStoreAreGreyed)
{
    {
        Script script;
        script.OnDialog(kMainDialog).Select(kToolCombo, kFreeToolSlot).Click(kToolEdit);
        platform::Profile profile("Velmar");
        RunArmatelier(profile, ShippedRoot());
        ASSERT_FALSE(script.Errors().empty());
        EXPECT_NE(script.Errors()[0].find("disabled"), std::string::npos) << script.Report();
    }
    // A material store cut short is named at the start and left alone.
    const std::string materials = UserStore(kMaterialStoreFileName);
    std::vector<std::uint8_t> shortStore = Bytes(materials);
    shortStore.resize(100);
    ASSERT_TRUE(SaveStoreImage(materials, shortStore));
    Script script;
    script.OnMessageBox().Expect("Le fichier " + materials + " est illisible ou endommagé : il ne sera pas modifié.\n"
                                 "Le fichier " + materials + " est plus court que son format : 100 octets (au moins 12704).");
    script.OnDialog(kMainDialog).Click(kMaterialAdd);
    platform::Profile profile("Velmar");
    RunArmatelier(profile, ShippedRoot());
    ASSERT_FALSE(script.Errors().empty());
    EXPECT_NE(script.Errors()[0].find("disabled"), std::string::npos) << script.Report();
    EXPECT_EQ(Bytes(materials), shortStore);
}

TEST(ArmatelierStores, AFailedWriteLeavesEveryFileAndTheStoresAsTheyWere)
{
    FreshUser user;
    platform::Profile profile("Velmar");
    PrepareUserStores(profile, ShippedRoot());
    const std::string tools = (user.StoreFolder() / kToolStoreFileName).string();
    const std::string cutting = (user.StoreFolder() / kCuttingDataFileName).string();
    StoreSet stores;
    stores.Load(tools, (user.StoreFolder() / kMaterialStoreFileName).string());
    const std::vector<std::uint8_t> cuttingBefore = Bytes(cutting), toolImage = stores.Tools().image;

    // The tool store cannot be replaced any more: removing a tool writes the
    // cutting data first, then fails on the tool store.
    std::filesystem::remove(tools);
    std::filesystem::create_directory(tools);
    std::string failed;
    EXPECT_FALSE(stores.RemoveTool(kMill6, &failed));
    EXPECT_EQ(failed, tools);
    EXPECT_EQ(Bytes(cutting), cuttingBefore);
    EXPECT_EQ(stores.CuttingData().image, cuttingBefore);
    EXPECT_EQ(stores.Tools().image, toolImage);
    EXPECT_EQ(stores.Tool(kMill6).toolKind, 2);
}

namespace {
// The store folder's disk filling up: every write there from the n-th on fails.
struct FullDiskFrom {
    static inline int seen = 0, from = 0;
    static inline std::string folder;   // the stores' disk
    static bool Gate(const std::string& path) { return path.rfind(folder, 0) != 0 || seen++ < from; }
    FullDiskFrom(int n, const std::string& storeFolder)
    {
        seen = 0;
        from = n;
        folder = storeFolder + "/";
        platform::SetWriteGate(&Gate);
    }
    ~FullDiskFrom() { platform::SetWriteGate(nullptr); }
    bool Refused() const { return seen > from; }
};

}  // namespace

// A disk that fills up during a change made in the window (every write from the n-th on
// fails): the change is told as not stored, naming the file, and the three stores are left as
// they were; or, full half-way with no room to put the first store back, told as finished at
// the next start, which finishes it; or it was all written, and nothing is told. After the next
// start the stores hold the old state whole or the new one whole, never a mix.
TEST_F(ArmatelierWindow, AChangeMetByAFullDiskIsToldAndLeavesTheStoresWhole)
{
    const std::string notStored = " n'a pas pu être enregistré. Le magasin n'a pas été modifié.";
    const std::string finishedLater =
        " n'a pas pu être enregistré, ni remis comme avant : la modification sera terminée au prochain démarrage "
        "d'Armatelier.";
    const auto removed = [&] {
        ToolStoreEntry tools[kToolStoreSlots];
        CuttingDataValues v;
        return ReadToolStoreFile(UserStore(kToolStoreFileName), tools) == kToolStoreSlots &&
               tools[kMill6].toolKind == 0 &&
               ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kMill6, kMdf) == 0 && v.spindleSpeed == 0.0;
    };
    bool refused = true;
    for (int from = 0; refused && from < 10; ++from) {
        SCOPED_TRACE(from);
        std::filesystem::remove_all(m_user.StoreFolder());
        platform::Profile profile("Velmar");
        PrepareUserStores(profile, ShippedRoot());
        const std::vector<std::uint8_t> before = AllStores();
        // Removing a tool with its cutting data changes two stores.
        Script script;
        script.OnDialog(kMainDialog).Select(kToolCombo, kMill6).Click(kToolRemove).Press(ui::IDCANCEL);
        script.OnMessageBox().Answer(ui::IDYES);
        script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        {
            FullDiskFrom disk(from, m_user.StoreFolder().string());
            EXPECT_EQ(RunArmatelier(profile, ShippedRoot()), 0);
            refused = disk.Refused();
        }
        EXPECT_TRUE(script.Done()) << script.Report();
        std::vector<std::string> told;
        for (const ui::testing::ShownMessage& m : script.Messages())
            if (m.text.rfind("Le fichier ", 0) == 0)
                told.push_back(m.text);
        const std::string prefix = "Le fichier " + m_user.StoreFolder().string() + "/";
        // The change writes its journal, then the cutting data, then the tools: the file told is
        // the one whose write failed.
        const std::string written[] = {std::string(".") + kCuttingDataFileName + ".journal", kCuttingDataFileName,
                                       kToolStoreFileName};
        if (from < 3 && !told.empty())
            EXPECT_EQ(told[0].rfind(prefix + written[from] + " ", 0), 0u) << told[0];
        if (AllStores() == before) {
            ASSERT_EQ(told.size(), 1u) << script.Report();
            EXPECT_EQ(told[0].rfind(prefix, 0), 0u) << told[0];
            EXPECT_NE(told[0].find(notStored), std::string::npos) << told[0];
        } else if (removed()) {
            EXPECT_TRUE(told.empty()) << script.Report();
        } else {
            ASSERT_EQ(told.size(), 1u) << script.Report();
            EXPECT_EQ(told[0].rfind(prefix, 0), 0u) << told[0];
            EXPECT_NE(told[0].find(finishedLater), std::string::npos) << told[0];
        }
        const bool wasBefore = AllStores() == before;
        // The next start, with room again.
        Script next;
        next.OnDialog(kMainDialog).Press(ui::IDCANCEL);
        Run(next);
        EXPECT_TRUE(wasBefore ? AllStores() == before : removed());
    }
    EXPECT_FALSE(refused);
}

namespace {
// The store folder's disk full for a while: its writes from the n-th to the one before the
// m-th fail, the others go through.
struct FullDiskBetween {
    static inline int seen = 0, from = 0, until = 0;
    static inline std::string folder;
    static bool Gate(const std::string& path)
    {
        if (path.rfind(folder, 0) != 0)
            return true;
        const int n = seen++;
        return n < from || n >= until;
    }
    FullDiskBetween(int n, int m, const std::string& storeFolder)
    {
        seen = 0;
        from = n;
        until = m;
        folder = storeFolder + "/";
        platform::SetWriteGate(&Gate);
    }
    ~FullDiskBetween() { platform::SetWriteGate(nullptr); }
};
}  // namespace

// A tool removed with its cutting data meets a full disk half-way (told as finished at the
// next start), then, in the same session, the cutting data of another pair is changed: while
// the disk is still full that change is told as not stored; once there is room again the
// half-done removal is finished first, so the next start finds the removal and the new cutting
// data whole, never the tool back beside its cleared data.
TEST_F(ArmatelierWindow, AChangeAfterOneLeftHalfWrittenIsToldForItselfAndFinishesItFirst)
{
    const std::string notStored = " n'a pas pu être enregistré. Le magasin n'a pas été modifié.";
    const std::string finishedLater = "la modification sera terminée au prochain démarrage d'Armatelier.";
    struct Case {
        const char* what;
        int fullWrites;     // how many store writes fail from the first one the removal fails
        bool laterStored;   // the later change finds room
    };
    const Case cases[] = {
        {"disk still full", 1000, false},
        {"room again", 2, true},
    };
    for (const Case& c : cases) {
        bool halfWritten = false;
        for (int from = 0; !halfWritten && from < 6; ++from) {
            SCOPED_TRACE(std::string(c.what) + ", full from write " + std::to_string(from));
            std::filesystem::remove_all(m_user.StoreFolder());
            platform::Profile profile("Velmar");
            PrepareUserStores(profile, ShippedRoot());
            Script script;
            script.OnDialog(kMainDialog)
                .Select(kToolCombo, kMill6)
                .Click(kToolRemove)
                .Select(kToolCombo, kDrill5)
                .Select(kMaterialCombo, kMdf)
                .Click(kCuttingEdit)
                .Press(ui::IDCANCEL);
            script.OnMessageBox().Answer(ui::IDYES);
            script.OnDialog(kCuttingDialog).Set(kCuttingSpindle, "4321").Press(ui::IDOK);
            script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
            {
                FullDiskBetween disk(from, from + c.fullWrites, m_user.StoreFolder().string());
                EXPECT_EQ(RunArmatelier(profile, ShippedRoot()), 0);
            }
            std::vector<std::string> told;
            for (const ui::testing::ShownMessage& m : script.Messages())
                if (m.text.rfind("Le fichier ", 0) == 0)
                    told.push_back(m.text);
            halfWritten = !told.empty() && told[0].find(finishedLater) != std::string::npos;
            if (!halfWritten)
                continue;
            EXPECT_TRUE(script.Done()) << script.Report();
            if (c.laterStored) {
                EXPECT_EQ(told.size(), 1u) << script.Report();
            } else {
                ASSERT_EQ(told.size(), 2u) << script.Report();
                EXPECT_EQ(told[1], "Le fichier " + UserStore(kCuttingDataFileName) + notStored);
            }
            // The next start, with room.
            Script next;
            next.OnDialog(kMainDialog).Press(ui::IDCANCEL);
            Run(next);
            ToolStoreEntry tools[kToolStoreSlots];
            CuttingDataValues v;
            ASSERT_EQ(ReadToolStoreFile(UserStore(kToolStoreFileName), tools), kToolStoreSlots);
            EXPECT_EQ(tools[kMill6].toolKind, 0);
            ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kMill6, kMdf), 0);
            EXPECT_DOUBLE_EQ(v.spindleSpeed, 0.0);
            ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kDrill5, kMdf), 0);
            EXPECT_EQ(v.spindleSpeed == 4321.0, c.laterStored) << v.spindleSpeed;
        }
        EXPECT_TRUE(halfWritten) << c.what;
    }
}

// Anything but a store in place of one of the three: the start names the file, says why in
// French on a line of its own, and leaves the file as it is.
TEST_F(ArmatelierWindow, AHostileFileInPlaceOfAStoreIsNamedWithItsReason)
{
    namespace zt = zephan_test_support;
    enum class Kind { Fifo, Device, Folder, Huge, LinkLoop, Unreadable, Growing, Rewritten };
    struct Case {
        const char* what;
        Kind kind;
        std::string reason;
    };
    const Case cases[] = {
        {"FIFO", Kind::Fifo, "n'est pas un fichier ordinaire : c'est un tube"},
        {"device", Kind::Device, "n'est pas un fichier ordinaire : c'est un périphérique"},
        {"folder", Kind::Folder, "n'est pas un fichier ordinaire : c'est un dossier."},
        {"2 GB sparse", Kind::Huge, "est trop gros pour son format : 2147483648 octets (au plus 1048576)."},
        {"loop of links", Kind::LinkLoop, "n'est pas un fichier ordinaire : c'est un lien qui boucle sur lui-même."},
        {"unreadable", Kind::Unreadable, "n'est pas lisible"},
        {"growing", Kind::Growing, "a changé pendant sa lecture."},
        {"rewritten while read", Kind::Rewritten, "a changé pendant sa lecture."},
    };
    namespace fs = std::filesystem;
    for (const char* store : {kToolStoreFileName, kMaterialStoreFileName, kCuttingDataFileName}) {
        const std::string path = UserStore(store);
        const std::vector<std::uint8_t> good = Bytes(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store) + ": " + c.what);
            fs::remove(path);
            std::unique_ptr<zt::GrowsWhileRead> grows;
            std::unique_ptr<zt::RewrittenWhileRead> rewritten;
            switch (c.kind) {
            case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
            case Kind::Device: fs::create_symlink("/dev/zero", path); break;
            case Kind::Folder: fs::create_directory(path); break;
            case Kind::Huge:
                std::ofstream(path, std::ios::binary).close();
                fs::resize_file(path, std::uint64_t(2) << 30);
                break;
            case Kind::LinkLoop: fs::create_symlink(path, path); break;
            case Kind::Unreadable:
                ASSERT_TRUE(SaveStoreImage(path, good));
                fs::permissions(path, fs::perms::none);
                break;
            case Kind::Growing:
                ASSERT_TRUE(SaveStoreImage(path, good));
                grows = std::make_unique<zt::GrowsWhileRead>(path);
                break;
            case Kind::Rewritten:
                ASSERT_TRUE(SaveStoreImage(path, good));
                rewritten = std::make_unique<zt::RewrittenWhileRead>(path);
                break;
            }
            const bool readAnyway = c.kind == Kind::Unreadable && ::access(path.c_str(), R_OK) == 0;  // root
            struct stat before {};
            ::lstat(path.c_str(), &before);
            if (!readAnyway) {
                Script script;
                script.OnMessageBox();
                script.OnDialog(kMainDialog).Press(ui::IDCANCEL);
                Run(script);
                grows.reset();
                rewritten.reset();
                ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
                const std::string& text = script.Messages()[0].text;
                EXPECT_EQ(text.rfind("Le fichier " + path + " est illisible ou endommagé : il ne sera pas modifié.\n", 0),
                          0u)
                    << text;
                EXPECT_NE(text.find(c.reason), std::string::npos) << text;
                struct stat after {};
                ::lstat(path.c_str(), &after);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
            grows.reset();
            rewritten.reset();
            std::error_code ec;
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
            fs::remove_all(path);
            ASSERT_TRUE(SaveStoreImage(path, good));
        }
    }
}

namespace {

// Stores where every tool slot is used and every pair of a used tool and a used material has
// cutting data, so that a pair read back tells which changes it holds: a pair has cutting
// data exactly when its tool and its material are both still there.
void FillEveryPair(const std::string& tools, const std::string& materials, const std::string& cutting)
{
    std::vector<std::uint8_t> toolImage = Bytes(tools), cuttingImage = Bytes(cutting);
    StoreSet stores;
    stores.Load(tools, materials);
    for (int t = 0; t < kToolStoreSlots; ++t) {
        ToolStoreEntry tool;
        tool.slot = t;
        tool.toolKind = 2;
        tool.diameter = 1 + t;
        tool.cuttingLength = 10;
        tool.usefulLength = 20;
        PutTool(toolImage, tool, "Fraise " + std::to_string(t));
        for (int m = 0; m < kMaterialStoreSlots; ++m) {
            CuttingDataValues v;
            v.spindleSpeed = 1000 + t;
            v.plungeFeed = 1;
            v.feed = 2;
            PutCuttingData(cuttingImage, t, m, stores.MaterialName(m).empty() ? CuttingDataValues{} : v);
        }
    }
    ASSERT_TRUE(SaveStoreImage(tools, toolImage));
    ASSERT_TRUE(SaveStoreImage(cutting, cuttingImage));
}

// The changes a user makes one after the other: every tool and material removed with its
// cutting data, and between them the cutting data of remaining pairs changed.
void RunChanges(const std::string& tools, const std::string& materials, const std::vector<int>& order)
{
    StoreSet stores;
    stores.Load(tools, materials);
    for (int op : order) {
        std::string failed;
        if (op < kToolStoreSlots) {
            stores.RemoveTool(op, &failed);
        } else if (op < kToolStoreSlots + kMaterialStoreSlots) {
            if (!stores.MaterialName(op - kToolStoreSlots).empty())
                stores.RemoveMaterial(op - kToolStoreSlots, &failed);
        } else {
            for (int m = 0; m < kMaterialStoreSlots; ++m) {
                const int t = (op + m) % kToolStoreSlots;
                if (stores.Tool(t).toolKind != 0 && !stores.MaterialName(m).empty()) {
                    CuttingDataValues v = stores.Cutting(t, m);
                    v.feed += 1;
                    stores.SetCuttingData(t, m, v, &failed);
                    break;
                }
            }
        }
    }
}

}  // namespace

// A change of two stores killed at any moment: what the next start reads back is the pair
// before the change or the pair after it, never a tool still listed with its cutting data
// gone, nor cutting data left to a tool or a material removed.
TEST(ArmatelierStores, AKilledChangeLeavesTheOldPairOrTheNewOne)
{
    namespace fs = std::filesystem;
    FreshUser user;
    platform::Profile profile("Velmar");
    PrepareUserStores(profile, ShippedRoot());
    const std::string tools = (user.StoreFolder() / kToolStoreFileName).string();
    const std::string materials = (user.StoreFolder() / kMaterialStoreFileName).string();
    const std::string cutting = (user.StoreFolder() / kCuttingDataFileName).string();
    FillEveryPair(tools, materials, cutting);
    const std::vector<std::uint8_t> tools0 = Bytes(tools), materials0 = Bytes(materials), cutting0 = Bytes(cutting);

    const unsigned seed = 20261214;
    std::printf("order seed %u\n", seed);
    std::mt19937 random(seed);
    std::vector<int> order;
    for (int op = 0; op < kToolStoreSlots + kMaterialStoreSlots; ++op)
        order.push_back(op);
    for (int op = 0; op < 40; ++op)
        order.push_back(kToolStoreSlots + kMaterialStoreSlots + op);
    std::shuffle(order.begin(), order.end(), random);

    const auto reset = [&] {
        for (const auto& entry : fs::directory_iterator(user.StoreFolder()))
            fs::remove(entry.path());
        ASSERT_TRUE(SaveStoreImage(tools, tools0));
        ASSERT_TRUE(SaveStoreImage(materials, materials0));
        ASSERT_TRUE(SaveStoreImage(cutting, cutting0));
    };
    const auto runChild = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            RunChanges(tools, materials, order);
            ::_exit(0);
        }
        return child;
    };
    // How long all the changes take here, so that the kills fall anywhere among them.
    const auto start = std::chrono::steady_clock::now();
    const pid_t whole = runChild();
    ASSERT_GT(whole, 0);
    int status = 0;
    ::waitpid(whole, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::printf("all changes: %lld us\n", static_cast<long long>(span.count()));

    std::uniform_int_distribution<long long> when(0, span.count());
    int mixed = 0;
    for (int kill = 0; kill < 100; ++kill) {
        reset();
        const pid_t child = runChild();
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);

        StoreSet read;
        read.Load(tools, materials);
        ASSERT_TRUE(read.Tools().Usable() && read.Materials().Usable() && read.CuttingData().Usable());
        for (int t = 0; t < kToolStoreSlots; ++t)
            for (int m = 0; m < kMaterialStoreSlots; ++m) {
                const bool both = read.Tool(t).toolKind != 0 && !read.MaterialName(m).empty();
                const bool data = read.Cutting(t, m).spindleSpeed != 0;
                if (both != data && mixed++ < 5)
                    ADD_FAILURE() << "kill " << kill << ": tool " << t << " material " << m
                                  << (both ? " without cutting data" : " removed, its cutting data kept");
            }
        // Whatever a start mended is gone: nothing is left to apply a second time.
        EXPECT_FALSE(fs::exists(StoreJournalPath(tools))) << "kill " << kill;
    }
    EXPECT_EQ(mixed, 0);
}

// Every number of the tool and cutting-data windows: a text that is not one number is refused
// naming its field, a number the store cannot take is refused with the store's reason, and the
// stores are left as they were.
TEST_F(ArmatelierWindow, EveryNumberTakesOnlyOneNumberOfItsRange)
{
    struct Window {
        const char* what;
        unsigned dialog;
        std::function<void(Script&)> open;   // the main window's clicks
        std::function<void(Script::DialogStep&)> prepare;
    };
    const Window windows[] = {
        {"tool", kToolDialog,
         [](Script& s) { s.OnDialog(kMainDialog).Select(kToolCombo, kFreeToolSlot).Click(kToolAdd).Press(ui::IDCANCEL); },
         [](Script::DialogStep& step) {
             step.Set(kToolName, "Fraise 5 mm").Select(kToolKind, 1).Select(kToolShape, 0);
             step.Set(kToolDiameter, "5").Set(kToolAngle, "0").Set(kToolCuttingLength, "15").Set(kToolUsefulLength, "30");
         }},
        {"cutting data", kCuttingDialog,
         [](Script& s) {
             s.OnDialog(kMainDialog).Select(kToolCombo, kDrill5).Select(kMaterialCombo, kMdf).Click(kCuttingEdit).Press(ui::IDCANCEL);
         },
         [](Script::DialogStep&) {}},
    };
    for (const Window& w : windows) {
        std::vector<ui::testing::NumberField> fields;
        {
            Script look;
            w.open(look);
            look.OnDialog(w.dialog).Look([&fields](QWidget* window) { fields = ui::testing::NumberFields(window); }).Press(ui::IDCANCEL);
            Run(look);
        }
        ASSERT_FALSE(fields.empty()) << w.what;
        for (const ui::testing::NumberField& f : fields) {
            if (!f.enabled)
                continue;
            const std::string where = std::string(w.what) + " / " + f.name;
            ASSERT_FALSE(f.name.empty()) << where;
            const struct {
                const char* text;
                bool named;   // refused by the field itself; else by the store's own reason
            } rows[] = {{"15O00", true}, {"abc", true}, {"", true},     {"-1", false}, {"1e300", true},
                        {"nan", true},   {"inf", true}, {"0x10", true}, {"21474837", false}};
            const std::vector<std::uint8_t> before = AllStores();
            Script script;
            w.open(script);
            Script::DialogStep& step = script.OnDialog(w.dialog);
            w.prepare(step);
            for (const auto& row : rows)
                step.Set(f.id, row.text).Press(ui::IDOK);
            step.Press(ui::IDCANCEL);
            Run(script);
            ASSERT_EQ(script.Messages().size(), std::size(rows)) << where << script.Report();
            for (size_t i = 0; i < std::size(rows); ++i)
                if (rows[i].named) {
                    EXPECT_EQ(script.Messages()[i].text.rfind("Champ « " + f.name + " » :\n", 0), 0u)
                        << where << " \"" << rows[i].text << "\": " << script.Messages()[i].text;
                    // What is wanted: a number, whole for a speed (the store tells its own bounds
                    // once it is one).
                    EXPECT_NE(script.Messages()[i].text.find(f.whole ? "Entrez un entier" : "Entrez un nombre"),
                              std::string::npos)
                        << where << " \"" << rows[i].text << "\": " << script.Messages()[i].text;
                }
            EXPECT_EQ(AllStores(), before) << where;
        }
    }
}

// What each number of the tool and cutting-data windows takes, typed as a French user types
// it: the ends of what the store keeps, a value of the shipped stores, and a decimal with a
// comma or a point; each is written to the store as the number typed (the spindle speed a whole
// number of turns, the rest in hundredths).
TEST_F(ArmatelierWindow, EveryNumberTakesEachValueOfItsRange)
{
    struct Row {
        bool tool;     // the tool window (a new milling tool); else the cutting data of a pair
        unsigned id;
        const char* text;
        double stored;
    };
    const Row rows[] = {
        {true, kToolDiameter, "0,01", 0.01},          {true, kToolDiameter, "21474836,47", 21474836.47},
        {true, kToolDiameter, "3.18", 3.18},          {true, kToolDiameter, "12,5", 12.5},
        {true, kToolCuttingLength, "0.01", 0.01},     {true, kToolCuttingLength, "5,92", 5.92},
        {true, kToolCuttingLength, "12,5", 12.5},     {true, kToolCuttingLength, "12.5", 12.5},
        {true, kToolUsefulLength, "21474836.47", 21474836.47}, {true, kToolUsefulLength, "52", 52},
        {true, kToolUsefulLength, "12,5", 12.5},
        {false, kCuttingSpindle, "1", 1},             {false, kCuttingSpindle, "65535", 65535},
        {false, kCuttingSpindle, "24000", 24000},     {false, kCuttingSpindle, " 12000 ", 12000},
        {false, kCuttingPlunge, "0,01", 0.01},        {false, kCuttingPlunge, "21474836.47", 21474836.47},
        {false, kCuttingPlunge, "12,5", 12.5},        {false, kCuttingFeed, "0.01", 0.01},
        {false, kCuttingFeed, "49,8", 49.8},          {false, kCuttingFeed, "12.5", 12.5},
        {false, kCuttingDepth, "0", 0},               {false, kCuttingDepth, "0,15", 0.15},
        {false, kCuttingDepth, "12,5", 12.5},         {false, kCuttingPeck, "12,5", 12.5},
        {false, kCuttingDescent, "0,5", 0.5},         {false, kCuttingRetract, "12.5", 12.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id) + " \"" + row.text + "\"");
        Script script;
        if (row.tool) {
            // Added to the free slot by the first row, changed by the others.
            ToolStoreEntry tools[kToolStoreSlots];
            ASSERT_EQ(ReadToolStoreFile(UserStore(kToolStoreFileName), tools), kToolStoreSlots);
            const unsigned command = tools[kFreeToolSlot].toolKind == 0 ? kToolAdd : kToolEdit;
            script.OnDialog(kMainDialog).Select(kToolCombo, kFreeToolSlot).Click(command).Press(ui::IDCANCEL);
            Script::DialogStep& step = script.OnDialog(kToolDialog);
            step.Set(kToolName, "Fraise").Select(kToolKind, 1).Select(kToolShape, 0);
            step.Set(kToolDiameter, "5").Set(kToolAngle, "0").Set(kToolCuttingLength, "5").Set(kToolUsefulLength, "30");
            step.Set(row.id, row.text).Press(ui::IDOK);
        } else {
            script.OnDialog(kMainDialog)
                .Select(kToolCombo, kMill6)
                .Select(kMaterialCombo, kMdf)
                .Click(kCuttingEdit)
                .Press(ui::IDCANCEL);
            script.OnDialog(kCuttingDialog).Set(row.id, row.text).Press(ui::IDOK);
        }
        Run(script);
        EXPECT_TRUE(script.Messages().empty()) << script.Report();
        if (row.tool) {
            ToolStoreEntry tools[kToolStoreSlots];
            ASSERT_EQ(ReadToolStoreFile(UserStore(kToolStoreFileName), tools), kToolStoreSlots);
            const ToolStoreEntry& t = tools[kFreeToolSlot];
            const double got = row.id == kToolDiameter ? t.diameter
                               : row.id == kToolCuttingLength ? t.cuttingLength
                                                              : t.usefulLength;
            EXPECT_DOUBLE_EQ(got, row.stored);
        } else {
            CuttingDataValues v;
            ASSERT_EQ(ReadCuttingDataFile(UserStore(kCuttingDataFileName), &v, kMill6, kMdf), 0);
            const double values[] = {v.spindleSpeed, v.plungeFeed, v.feed, v.maxDepthPerPass,
                                     v.peckStep, v.chipBreakDescent, v.chipBreakRetract};
            EXPECT_DOUBLE_EQ(values[row.id - kCuttingSpindle], row.stored);
        }
    }
}

// Every tool and every pair of the shipped stores, opened and validated unchanged, is taken
// as it is: no window refuses what the shipped stores hold.
TEST_F(ArmatelierWindow, EveryShippedValueIsTakenUnchanged)
{
    const std::vector<std::uint8_t> before = AllStores();
    ToolStoreEntry tools[kToolStoreSlots];
    ASSERT_EQ(ReadToolStoreFile(UserStore(kToolStoreFileName), tools), kToolStoreSlots);
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int materialCount = ReadMaterialStoreFile(UserStore(kMaterialStoreFileName), materials);
    ASSERT_GT(materialCount, 0);
    Script script;
    Script::DialogStep& main = script.OnDialog(kMainDialog);
    int opened = 0;
    for (int t = 0; t < kToolStoreSlots; ++t) {
        if (tools[t].toolKind == 0)
            continue;
        main.Select(kToolCombo, t).Click(kToolEdit);
        script.OnDialog(kToolDialog).Press(ui::IDOK);
        for (int m = 0; m < materialCount; ++m) {
            main.Select(kMaterialCombo, materials[m].slot).Click(kCuttingEdit);
            script.OnDialog(kCuttingDialog).Press(ui::IDOK);
        }
        ++opened;
    }
    main.Press(ui::IDCANCEL);
    ASSERT_GT(opened, 0);
    Run(script);
    EXPECT_TRUE(script.Messages().empty()) << script.Report();
    EXPECT_EQ(AllStores(), before);
}
