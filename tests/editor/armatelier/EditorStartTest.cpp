// A fresh user's first start of the editor: the store settings name the
// user's copies of the stores shipped below the program's root folder, and
// the machining reads them; the installed (here the build tree's) copies are
// never written.
#include <gtest/gtest.h>

#include "ArmatelierTestSupport.h"
#include "editor/app/CaoApp.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningStores.h"
#include "platform/base/Paths.h"
#include "platform/ui/Testing.h"

using namespace storetest;

TEST(EditorStart, AFreshUsersFirstStartSeedsTheStoresAndNamesThem)
{
    FreshUser user;
    ui::testing::EnsureApplication();
    const std::string shipped = platform::JoinPath(platform::RootFolder(), "CFAO");
    const std::vector<std::uint8_t> shippedTools = Bytes(platform::JoinPath(shipped, kToolStoreFileName));
    ASSERT_FALSE(shippedTools.empty()) << shipped;
    {
        velmar::CCaoApp app;
        app.SetArguments({"Velmar3d"});
        ASSERT_TRUE(app.InitInstance());
        platform::Profile& settings = app.GetProfile();
        EXPECT_EQ(settings.GetString(kStoreSettingsSection, "OutPath"),
                  (user.StoreFolder() / kToolStoreFileName).string());
        EXPECT_EQ(settings.GetString(kStoreSettingsSection, "MatPath"),
                  (user.StoreFolder() / kMaterialStoreFileName).string());
        for (const char* name : {kToolStoreFileName, kCuttingDataFileName, kMaterialStoreFileName})
            EXPECT_EQ(Bytes(user.StoreFolder() / name), Bytes(platform::JoinPath(shipped, name))) << name;

        // The Options command finds the materials: no "Aucune matière".
        MaterialStoreEntry materials[kMaterialStoreSlots];
        EXPECT_GT(app.LoadMaterialStore(materials), 0);
    }
    ui::testing::ProcessEvents();
    EXPECT_EQ(Bytes(platform::JoinPath(shipped, kToolStoreFileName)), shippedTools);
}
