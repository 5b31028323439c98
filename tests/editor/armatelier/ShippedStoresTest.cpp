// The stores the suite ships, read back through the editor's own readers, and
// the user's copies a fresh user gets without writing a setting or a file.
#include <gtest/gtest.h>

#include <set>

#include "ArmatelierTestSupport.h"
#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningDoc.h"
#include "editor/machining/MachiningStores.h"
#include "platform/base/Text.h"
#include "platform/profile/Profile.h"

using namespace storetest;

namespace {

// Both limits are inclusive: a spindle speed of exactly 8000 or 24000 passes.
constexpr double kRouterMinSpeed = 8000.0, kRouterMaxSpeed = 24000.0;

}  // namespace

// Crosses each filled tool slot with each material read from the store, so a tool or material
// added to the shipped stores needs cutting data for all of its pairs before this passes.
TEST(ShippedStores, EveryToolHasCuttingDataForEveryMaterialWithinASmallRoutersLimits)
{
    ToolStoreEntry tools[kToolStoreSlots];
    // The count returned covers the whole table, empty slots included, which is why the loop below
    // has to skip some entries.
    ASSERT_EQ(ReadToolStoreFile(ShippedStore(kToolStoreFileName), tools), kToolStoreSlots);
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int materialCount = ReadMaterialStoreFile(ShippedStore(kMaterialStoreFileName), materials);
    ASSERT_GT(materialCount, 0);
    std::vector<std::uint8_t> materialImage = Bytes(ShippedStore(kMaterialStoreFileName));

    std::set<int> kinds, shapes;
    // The start values lie beyond the expected sizes, so the first flat tool replaces both. With
    // no flat tool they stay at 1e9 and 0, and both size checks at the end fail.
    double smallestFlat = 1e9, largestFlat = 0.0;
    for (const ToolStoreEntry& t : tools) {
        // Kind 0 marks an empty slot. Letting it through would also put 0 in the set of kinds,
        // which is compared exactly below.
        if (t.toolKind == 0)
            continue;
        // Stored names are CP1252, while the entry check and the failure messages take UTF-8.
        const std::string name = platform::Cp1252ToUtf8(t.name);
        EXPECT_EQ(CheckToolEntry(t, name), StoreRefusal::None) << name;
        kinds.insert(t.toolKind);
        shapes.insert(t.shape);
        if (t.shape == 0) {
            smallestFlat = std::min(smallestFlat, t.diameter);
            largestFlat = std::max(largestFlat, t.diameter);
        }
        for (int i = 0; i < materialCount; ++i) {
            const MaterialStoreEntry& m = materials[i];
            CuttingDataValues v;
            // Cutting data is looked up by the slots recorded in the two entries, not by the loop
            // index. The read must return 0 before the values in v are judged.
            ASSERT_EQ(ReadCuttingDataFile(ShippedStore(kCuttingDataFileName), &v, t.slot, m.slot), 0);
            const std::string pair = name + " / " + platform::Cp1252ToUtf8(m.name);
            EXPECT_EQ(CheckCuttingData(v, t.toolKind), StoreRefusal::None) << pair;
            EXPECT_GE(v.spindleSpeed, kRouterMinSpeed) << pair;
            EXPECT_LE(v.spindleSpeed, kRouterMaxSpeed) << pair;
            // Kind 3 is judged by its peck step and chip-break retract; the other kinds need a
            // pass depth above zero and no deeper than the cutting length.
            if (t.toolKind != 3) {
                EXPECT_GT(v.maxDepthPerPass, 0.0) << pair;
                EXPECT_LE(v.maxDepthPerPass, t.cuttingLength) << pair;
                EXPECT_LE(v.plungeFeed, v.feed) << pair;
            } else {
                EXPECT_GT(v.peckStep, 0.0) << pair;
                EXPECT_GT(v.chipBreakRetract, 0.0) << pair;
            }
        }
    }
    // Engraving, milling and drilling tools; flat, V, ball and drill shapes;
    // flat end mills from about 1 to 12 mm.
    EXPECT_EQ(kinds, (std::set<int>{1, 2, 3}));
    // Unlike the kinds, further shapes would be accepted here.
    EXPECT_TRUE(shapes.count(0) && shapes.count(1) && shapes.count(2) && shapes.count(3));
    EXPECT_LE(smallestFlat, 1.0);
    EXPECT_GE(largestFlat, 12.0);

    // Each material is found by its name (the names are unique).
    for (int i = 0; i < materialCount; ++i) {
        const std::string name = platform::Cp1252ToUtf8(materials[i].name);
        EXPECT_EQ(CheckMaterialName(materialImage, materials[i].slot, name), StoreRefusal::None) << name;
        // The lookup takes the stored CP1252 name, not the converted one. If two materials shared
        // a name, one lookup would give the other's slot and fail.
        EXPECT_EQ(FindMaterialSlot(ShippedStore(kMaterialStoreFileName), materials[i].name), materials[i].slot);
    }
}

TEST(UserStores, AFreshUserGetsSettingsNamingSeededCopiesOfTheShippedStores)
{
    FreshUser user;
    platform::Profile profile("Velmar");
    PrepareUserStores(profile, ShippedRoot());
    EXPECT_EQ(profile.GetString(kStoreSettingsSection, "OutPath"), (user.StoreFolder() / kToolStoreFileName).string());
    EXPECT_EQ(profile.GetString(kStoreSettingsSection, "MatPath"),
              (user.StoreFolder() / kMaterialStoreFileName).string());
    for (const char* name : {kToolStoreFileName, kCuttingDataFileName, kMaterialStoreFileName})
        EXPECT_EQ(Bytes(user.StoreFolder() / name), Bytes(ShippedStore(name))) << name;
}

TEST(UserStores, TheWizardsReadersFindTheStoresWhenNoSettingWasEverWritten)
{
    FreshUser user;
    // PrepareUserStores is not called here: given only the root folder, the first read has to set
    // up the copies and settings itself.
    GetCaoAppServices().rootFolder = ShippedRoot();
    CCaoDoc doc;
    ToolStoreEntry tools[kToolStoreSlots];
    ASSERT_EQ(ReadToolStore(doc, tools), kToolStoreSlots);
    const int oak = FindMaterial(doc, "Chêne");
    // Slot 0 is a valid result; a material that is not found gives -1.
    ASSERT_GE(oak, 0);
    CuttingDataValues v;
    ASSERT_EQ(ReadCuttingData(doc, &v, tools[4].slot, oak), 0);
    EXPECT_GT(v.spindleSpeed, 0.0);
    EXPECT_GT(v.feed, 0.0);
    // The settings now name the user's copies, for the machine-control program too.
    const platform::Profile profile("Velmar");
    // This profile was opened after the reads, so it shows what they stored.
    EXPECT_EQ(profile.GetString(kStoreSettingsSection, "OutPath"), (user.StoreFolder() / kToolStoreFileName).string());
    EXPECT_EQ(profile.GetString(kStoreSettingsSection, "MatPath"),
              (user.StoreFolder() / kMaterialStoreFileName).string());
}

TEST(UserStores, TheNextStartKeepsTheUsersCopiesAndTheSettingsTheUserWrote)
{
    FreshUser user;
    GetCaoAppServices().rootFolder = ShippedRoot();
    platform::Profile profile("Velmar");
    PrepareUserStores(profile, ShippedRoot());

    // The user changed a tool in the copy, and named no material store.
    const std::string copy = (user.StoreFolder() / kToolStoreFileName).string();
    std::vector<std::uint8_t> image;
    ASSERT_EQ(LoadStoreImage(copy, kToolStoreFileSize, image), StoreLoad::Ok);
    ToolStoreEntry tools[kToolStoreSlots];
    ToolsFromImage(image, tools);
    tools[4].diameter = 6.35;
    // The new name goes only into the image; tools[4].name keeps the old one until the store is
    // read again below.
    PutTool(image, tools[4], "Fraise 1/4 pouce");
    ASSERT_TRUE(SaveStoreImage(copy, image));
    // An empty value still counts as a setting, unlike a missing one, and the next start must
    // leave it alone.
    ASSERT_TRUE(profile.WriteString(kStoreSettingsSection, "MatPath", ""));

    PrepareUserStores(profile, ShippedRoot());
    EXPECT_EQ(Bytes(copy), image);
    // A missing setting would return the default "absent", so this proves that the empty value is
    // still there.
    EXPECT_EQ(profile.GetString(kStoreSettingsSection, "MatPath", "absent"), "");
    CCaoDoc doc;
    // The seeded material copy is still in the user's folder, but the empty setting keeps it from
    // being used.
    EXPECT_EQ(FindMaterial(doc, "Chêne"), -1);
    ASSERT_EQ(ReadToolStore(doc, tools), kToolStoreSlots);
    EXPECT_STREQ(tools[4].name, "Fraise 1/4 pouce");

    // A copy the user lost is seeded again at the next start.
    std::filesystem::remove(copy);
    // OutPath still names the removed file. The new copy is the shipped store again, without the
    // 6.35 tool.
    PrepareUserStores(profile, ShippedRoot());
    EXPECT_EQ(Bytes(copy), Bytes(ShippedStore(kToolStoreFileName)));
}

TEST(UserStores, AProgramOutsideItsInstalledTreeMakesNoCopyAndWritesNoSetting)
{
    FreshUser user;
    platform::Profile profile("Velmar");
    // The user's own folder stands in as the root, and it has no shipped stores to copy.
    PrepareUserStores(profile, user.Path().string());
    EXPECT_FALSE(profile.HasValue(kStoreSettingsSection, "OutPath"));
    EXPECT_FALSE(profile.HasValue(kStoreSettingsSection, "MatPath"));
    EXPECT_FALSE(std::filesystem::exists(user.StoreFolder()));
}
