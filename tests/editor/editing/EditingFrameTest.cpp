// The real editor under a display: the sample drawing opened in the main
// frame, everything selected and turned by 90 degrees three times as copies
// from the menus, one Annuler, then again and saved; the saved file holds
// the originals and the three rotated copies. A picture of the window is
// kept (EDITING_SHOT_PNG).
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/editing/TransformDialogs.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "platform/ui/Testing.h"
#include "tests/editor/editing/MainFrameSession.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";

int LiveCount(const CCaoDoc& d)
{
    int n = 0;
    for (int i = 0; i < d.GetEntityCount(); ++i)
        n += d.GetEntity(i)->IsDeleted() ? 0 : 1;
    return n;
}

// The box of the live entities from index `from` on (groups included: their
// boxes are those of their members).
bool Box(const CCaoDoc& d, int from, int to, double box[4])
{
    bool any = false;
    for (int i = from; i < to; ++i) {
        const CEntite* e = d.GetEntity(i);
        if (e->IsDeleted())
            continue;
        const double* x = e->GetExtents();
        if (!any) {
            box[0] = x[0], box[1] = x[1], box[2] = x[2], box[3] = x[3];
            any = true;
        }
        box[0] = std::min(box[0], x[0]);
        box[1] = std::max(box[1], x[1]);
        box[2] = std::min(box[2], x[2]);
        box[3] = std::max(box[3], x[3]);
    }
    return any;
}

TEST(EditingInTheMainFrame, RotationCopiesFromTheMenusAreUndoneAndSaved)
{
    test_support::MainFrameSession session("editing");
    const fs::path drawing = session.Dir() / "dessin.zpn";
    fs::copy_file(kSample, drawing);

    ASSERT_NO_FATAL_FAILURE(session.Open(drawing));
    CMainFrame& frame = session.Frame();
    CCaoDoc& d = session.Doc();
    const int before = d.GetEntityCount();
    const int live = LiveCount(d);

    auto rotate = [&] {
        ASSERT_TRUE(frame.InvokeMenuItem(32822));  // Tout sélectionner
        ASSERT_GT(d.m_selectedCount, 0);
        d.ComputeSelectionExtents();
        ui::testing::Script script;
        script.OnDialog(kIddRotation)
            .Set(CDlgRotation::kIdAngle, "90")
            .Check(CDlgRotation::kIdCopy)
            .Set(CDlgRotation::kIdCopies, "3")
            .Press(ui::IDOK);
        ASSERT_TRUE(frame.InvokeMenuItem(32844));  // Rotation
        ASSERT_TRUE(script.Done()) << script.Report();
    };

    rotate();
    const int copied = d.GetEntityCount() - before;
    ASSERT_GT(copied, 0);
    ASSERT_EQ(copied % 3, 0);
    ASSERT_TRUE(frame.InvokeMenuItem(32805));  // Annuler
    EXPECT_EQ(LiveCount(d), live);

    double original[4];
    ASSERT_TRUE(Box(d, 0, before, original));
    const double qx = original[0], qy = original[2];  // the anchor's bottom left corner
    rotate();
    // The first copy is the drawing turned a quarter about the anchor.
    const int perCopy = copied / 3;
    double turned[4];
    ASSERT_TRUE(Box(d, d.GetEntityCount() - copied, d.GetEntityCount() - copied + perCopy, turned));
    EXPECT_NEAR(turned[0], qx - (original[3] - qy), 1e-6);
    EXPECT_NEAR(turned[1], qx - (original[2] - qy), 1e-6);
    EXPECT_NEAR(turned[2], qy + (original[0] - qx), 1e-6);
    EXPECT_NEAR(turned[3], qy + (original[1] - qx), 1e-6);

    // Everything in sight for the picture: the copies lie left of and below the originals.
    frame.InvokeMenuItem(32822);
    frame.InvokeMenuItem(32812);  // Zoom sélection
    ui::testing::ProcessEvents();
    if (const char* shot = std::getenv("EDITING_SHOT_PNG")) {
        EXPECT_TRUE(frame.Widget()->grab().save(QString::fromUtf8(shot), "PNG"));
    }

    ASSERT_TRUE(frame.InvokeMenuItem(57603));  // Enregistrer
    {
        // Read back while the frame it reports to still exists.
        CCaoDoc reader;
        ASSERT_TRUE(reader.OnOpenDocument(drawing.string()));
        EXPECT_EQ(reader.GetEntityCount(), live + copied);
    }
}

}  // namespace
