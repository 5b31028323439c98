// The real editor under a display: a drawing of a circle crossed by a line
// opened in the main frame, the line selected, Incision "Couper toutes les
// entitées" from the menu, one Annuler, then again and saved; the saved file
// holds the three pieces of the line and the two arcs of the circle.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/editing/SmallDialogs.h"
#include "editor/entities/ArcCercle.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"
#include "platform/ui/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

int LiveOfType(const CCaoDoc& d, int type)
{
    int n = 0;
    for (int i = 0; i < d.GetEntityCount(); ++i)
        n += d.GetEntity(i)->GetType() == type ? 1 : 0;
    return n;
}

TEST(IncisionInTheMainFrame, ACircleCrossedByALineIsCutUndoneAndSaved)
{
    const fs::path dir = fs::temp_directory_path() / ("velmar-incision-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("ZEPHAN_PROFILE_DIR", (dir / "profile").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    const fs::path drawing = dir / "cercle.zpn";
    ui::testing::EnsureApplication();
    GetCaoAppServices().moduleFlag = 0;
    {
        CCaoDoc fixture;
        auto circle = std::make_unique<CArcCercle>();
        circle->SetRadius(20.0);
        circle->ComputeExtents();
        fixture.AddEntity(std::move(circle));
        auto line = std::make_unique<CPolyligne>();
        const double xyz[6] = {-40.0, 5.0, 0.0, 40.0, 5.0, 0.0};
        line->SetPoints(2, xyz);
        line->ComputeExtents();
        fixture.AddEntity(std::move(line));
        ASSERT_EQ(fixture.SaveDocumentTo(drawing.string()), 0);
    }

    auto app = std::make_unique<CCaoApp>();
    app->SetArguments({"Velmar3d", drawing.string()});
    ASSERT_TRUE(app->InitInstance());
    CMainFrame& frame = *app->GetMainFrame();
    auto* document = dynamic_cast<CCaoDocument*>(app->Templates().at(0)->Documents().at(0));
    ASSERT_NE(document, nullptr);
    CCaoDoc& d = document->Doc();
    frame.SetActiveDocument(&d);
    ui::testing::ProcessEvents();
    ASSERT_EQ(d.GetEntityCount(), 2);

    auto incise = [&] {
        d.DeselectAll();
        d.SelectEntity(1, false);
        ASSERT_EQ(d.m_selectedCount, 1);
        ui::testing::Script script;
        script.OnDialog(kIddIncision).Check(CDlgIncision::kIdMode).Press(ui::IDOK);
        ASSERT_TRUE(frame.InvokeMenuItem(32872));  // Incision
        ASSERT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(LiveOfType(d, kEntPolyligne), 3);
        EXPECT_EQ(LiveOfType(d, kEntArcCercle), 2);
    };
    incise();
    ASSERT_TRUE(frame.InvokeMenuItem(32805));  // Annuler
    EXPECT_EQ(LiveOfType(d, kEntPolyligne), 1);
    EXPECT_EQ(LiveOfType(d, kEntArcCercle), 1);
    EXPECT_FALSE(d.GetEntity(0)->IsDeleted());
    EXPECT_FALSE(d.GetEntity(1)->IsDeleted());
    incise();

    ASSERT_TRUE(frame.InvokeMenuItem(57603));  // Enregistrer
    {
        CCaoDoc reader;
        ASSERT_TRUE(reader.OnOpenDocument(drawing.string()));
        EXPECT_EQ(reader.GetEntityCount(), 5);
        EXPECT_EQ(LiveOfType(reader, kEntPolyligne), 3);
        EXPECT_EQ(LiveOfType(reader, kEntArcCercle), 2);
    }

    document->SetModifiedFlag(false);
    d.SetModifiedFlag(false);
    app.reset();
    ui::testing::ProcessEvents();
    fs::remove_all(dir);
}

}  // namespace
