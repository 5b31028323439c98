// The store editor as a user drives it: started on a fresh user's seeded
// copies of the shipped stores, its window's controls clicked offscreen.
#include <gtest/gtest.h>

#include <filesystem>

#include "ArmatelierTestSupport.h"
#include "editor/armatelier/Armatelier.h"
#include "editor/armatelier/ArmatelierDlg.h"
#include "editor/armatelier/StoreSet.h"
#include "editor/machining/MachiningStores.h"
#include "platform/profile/Profile.h"
#include "platform/ui/App.h"
#include "platform/ui/Testing.h"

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
        {"no diameter", {{kToolDiameter, "0"}}, 0, "Le diamètre doit être d'au moins 0,01 mm."},
        {"below a hundredth", {{kToolDiameter, "0.004"}}, 0, "Le diamètre doit être d'au moins 0,01 mm."},
        {"flat V", {{kToolAngle, "90"}}, 1, "L'angle du cône doit être compris entre 0 et 90 degrés."},
        {"V without angle", {{kToolAngle, "0"}}, 4, "L'angle du cône doit être compris entre 0 et 90 degrés."},
        {"corner past the axis", {{kToolAngle, "2.6"}}, 5,
         "Le rayon de coin doit être positif et au plus égal à la moitié du diamètre."},
        {"no cutting length", {{kToolCuttingLength, "0"}}, 0, "La longueur de coupe doit être d'au moins 0,01 mm."},
        {"reach below the edge", {{kToolUsefulLength, "10"}}, 0,
         "La longueur utile ne peut être inférieure à la longueur de coupe."},
        {"beyond 32 bits", {{kToolDiameter, "30000000"}, {kToolUsefulLength, "30000000"}}, 0,
         "Une valeur est trop grande pour le magasin."},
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
    const struct {
        int tool;
        Typed typed;
        const char* message;
    } cases[] = {
        {kMill6, {kCuttingSpindle, "0"}, "La vitesse de broche doit être comprise entre 1 et 65535 tr/min."},
        {kMill6, {kCuttingSpindle, "70000"}, "La vitesse de broche doit être comprise entre 1 et 65535 tr/min."},
        {kMill6, {kCuttingPlunge, "0"}, "Veuillez entrer une vitesse de descente d'au moins 0,01 mm/s."},
        {kMill6, {kCuttingFeed, "0"}, "Veuillez entrer une vitesse d'avance d'au moins 0,01 mm/s."},
        {kMill6, {kCuttingFeed, "0.004"}, "Veuillez entrer une vitesse d'avance d'au moins 0,01 mm/s."},
        {kMill6, {kCuttingDepth, "-1"}, "La profondeur de passe ne peut être négative."},
        {kDrill5, {kCuttingPeck, "-0.5"}, "Les hauteurs de débourrage et de brise-copeaux ne peuvent être négatives."},
        {kDrill5, {kCuttingRetract, "-0.5"}, "Les hauteurs de débourrage et de brise-copeaux ne peuvent être négatives."},
        {kMill6, {kCuttingFeed, "30000000"}, "Une valeur est trop grande pour le magasin."},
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
    script.OnMessageBox().Expect("Le fichier " + materials + " est illisible ou endommagé : il ne sera pas modifié.");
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
