// The real editor under a display: Outils > Etiquettes from the menu with
// the default layout, a fixture imported through the file dialog, the font
// dialog opened from the text dialog; saved, and read back: the frames of
// the ten labels and the imported texts. Pictures of the font dialog and of
// the sheet in the main frame are kept (LABELS_SHOT_DIR).
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/editing/FontChoice.h"
#include "editor/editing/LabelDialogs.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Texte.h"
#include "platform/ui/Testing.h"
#include "tests/editor/editing/MainFrameSession.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";
const char* kFixture = ZEPHAN_SOURCE_DIR "/tests/editor/editing/data/labels-2x2.txt";

std::vector<std::string> TextsFrom(const CCaoDoc& d, int from)
{
    std::vector<std::string> texts;
    for (int i = from; i < d.GetEntityCount(); ++i)
        if (const auto* t = dynamic_cast<const CTexte*>(d.GetEntity(i)); t != nullptr && !t->IsDeleted())
            texts.push_back(t->GetText() != nullptr ? t->GetText() : "");
    return texts;
}

TEST(LabelsInTheMainFrame, DefaultSheetWithImportedTextsIsSavedAndReadBack)
{
    test_support::MainFrameSession session("labels");
    const fs::path drawing = session.Dir() / "etiquettes.zpn";
    fs::copy_file(kSample, drawing);
    const char* shots = std::getenv("LABELS_SHOT_DIR");
    const std::string fontShot = shots != nullptr ? std::string(shots) + "/labels-font-dialog.png" : "";
    GetCaoAppServices().WriteProfileString("Fontes", "Path", ZEPHAN_SOURCE_DIR "/resources/Velmar3d/CFAO/POLICES");

    ASSERT_NO_FATAL_FAILURE(session.Open(drawing));
    CMainFrame& frame = session.Frame();
    CCaoDoc& d = session.Doc();
    const int before = d.GetEntityCount();

    {
        ui::testing::Script s;
        s.OnDialog(kIddEtiquettes).Press(ui::IDOK);
        auto& texts = s.OnDialog(kIddEtiquettes2).Click(CDlgEtiquettes2::kIdImport).Click(CDlgEtiquettes2::kIdFont);
        texts.Press(ui::IDOK);
        s.OnDialog(kIddEtiquettesImport).Press(ui::IDOK);
        s.OnFileDialog().Choose(kFixture);
        auto& font = s.OnDialog(kIddPolices);
        if (!fontShot.empty())
            font.Grab(fontShot);
        font.Press(ui::IDOK);
        ASSERT_TRUE(frame.InvokeMenuItem(kCmdLabels));
        ASSERT_TRUE(s.Done()) << s.Report();
    }
    const int added = d.GetEntityCount() - before;
    const std::vector<std::string> texts = TextsFrom(d, before);
    EXPECT_EQ(added - static_cast<int>(texts.size()), 80);  // 10 labels of 8 frame entities
    EXPECT_FALSE(texts.empty());

    frame.InvokeMenuItem(32822);  // Tout sélectionner
    frame.InvokeMenuItem(32812);  // Zoom sélection
    ui::testing::ProcessEvents();
    if (shots != nullptr)
        EXPECT_TRUE(frame.Widget()->grab().save(QString::fromStdString(std::string(shots) + "/labels-sheet.png"), "PNG"));

    // The font dialog with its list dropped down and a CAD font previewed
    // beside it: a picture of the screen.
    if (shots != nullptr) {
        CDlgPolices dlg;
        dlg.faceName = "ROMANS";
        dlg.size = 5;
        ASSERT_TRUE(dlg.EnsureWindow(frame.Widget()));
        dlg.Widget()->setWindowFlag(Qt::Dialog);
        dlg.Widget()->move(40, 40);
        dlg.Widget()->show();
        auto* list = qobject_cast<QComboBox*>(dlg.GetComboBox(CDlgPolices::kIdFont).Widget());
        ASSERT_NE(list, nullptr);
        list->showPopup();
        list->view()->setCurrentIndex(list->model()->index(std::max(0, list->findText("ROMANS")), 0));
        for (int waited = 0; waited < 20000 && dlg.fontList.Preview().Shown().empty(); waited += 50) {
            ui::testing::ProcessEvents();
            usleep(50000);
        }
        EXPECT_TRUE(dlg.fontList.Preview().IsCadFont());
        ui::testing::ProcessEvents();
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->grabWindow(0, 0, 0, 700, 500)
                        .save(QString::fromStdString(std::string(shots) + "/labels-font-preview.png"), "PNG"));
        list->hidePopup();
        dlg.DestroyWindow();
    }

    ASSERT_TRUE(frame.InvokeMenuItem(57603));  // Enregistrer
    {
        CCaoDoc reader;
        ASSERT_TRUE(reader.OnOpenDocument(drawing.string()));
        EXPECT_EQ(reader.GetEntityCount(), d.GetEntityCount());
        EXPECT_EQ(TextsFrom(reader, before), texts);
    }
}

}  // namespace
