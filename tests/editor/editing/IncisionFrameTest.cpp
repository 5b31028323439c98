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
#include "tests/editor/editing/MainFrameSession.h"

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
    test_support::MainFrameSession session("incision");
    const fs::path drawing = session.Dir() / "cercle.zpn";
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

    ASSERT_NO_FATAL_FAILURE(session.Open(drawing));
    CMainFrame& frame = session.Frame();
    CCaoDoc& d = session.Doc();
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
}

}  // namespace
