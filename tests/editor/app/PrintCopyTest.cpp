// Printing and clipboard copy through the command ids of the running editor: the page is
// checked on the PDF as poppler rasterises it, the copy on the metafile as libuemf reads it,
// and a cut selection comes back by the editor's own paste.
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Polyligne.h"
#include "platform/system/Process.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Testing.h"

#include <QApplication>
#include <QDialog>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include <uemf.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kNew = 57600, kPrint = 57607, kPreview = 57609, kCopy = 57634, kCut = 57635,
                   kPaste = 57637, kUndo = 32805, kPrintSetup = 57606;
constexpr unsigned kScaleDialog = 744, kScaleEdit = 1001, kFitCheck = 1002, kTextCheck = 1003;

// Dark pixels' box of a page rasterised by pdftoppm, in millimetres from the top left.
struct InkBox {
    bool found = false;
    double left = 0, top = 0, right = 0, bottom = 0;
};

InkBox RasterInk(const fs::path& pdf, int dpi)
{
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-raster");
    InkBox box;
    if (platform::RunProcess({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-singlefile", pdf.string(),
                              prefix.string()}) != 0)
        return box;
    std::ifstream in(prefix.string() + ".pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    std::vector<unsigned char> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    in.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
    if (magic != "P5" || !in)
        return box;
    int l = w, t = h, r = -1, b = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] < 128) {
                l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
            }
    if (r < 0)
        return box;
    const double mm = 25.4 / dpi;
    box = {true, l * mm, t * mm, (r + 1) * mm, (b + 1) * mm};
    return box;
}

std::string PdfText(const fs::path& pdf)
{
    const fs::path out = pdf.parent_path() / (pdf.stem().string() + ".txt");
    if (platform::RunProcess({"pdftotext", pdf.string(), out.string()}) != 0)
        return {};
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PrintCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = velmar::test_support::NewTestFolder("print");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        // The user's stores are this run's own, never those of the real home.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        ui::testing::EnsureApplication();
        GetCaoAppServices().moduleFlag = 0;
        m_app = std::make_unique<CCaoApp>();
        m_app->SetArguments({"Velmar3d"});
        ASSERT_TRUE(m_app->InitInstance());
        {
            // A new drawing starts with its parameters sheet.
            ui::testing::Script script;
            script.OnDialog(30090).Press(ui::IDOK);
            ASSERT_TRUE(Frame().RouteCommand(kNew));
            ASSERT_TRUE(script.Done()) << script.Report();
        }
        for (const auto& t : m_app->Templates())
            for (ui::Document* d : t->Documents())
                m_doc = dynamic_cast<CCaoDocument*>(d);
        ASSERT_NE(m_doc, nullptr);
        ASSERT_FALSE(m_doc->Views().empty());
        m_view = dynamic_cast<CCaoView*>(m_doc->Views().front());
        ASSERT_NE(m_view, nullptr);
        Frame().SetActiveDocument(&m_doc->Doc());
    }
    void TearDown() override
    {
        if (m_doc)
            m_doc->SetModifiedFlag(false);
        if (m_doc)
            m_doc->Doc().SetModifiedFlag(false);
        m_app.reset();
        ui::testing::ProcessEvents();
        fs::remove_all(m_dir);
    }
    CMainFrame& Frame() { return *m_app->GetMainFrame(); }
    CCaoDoc& Doc() { return m_doc->Doc(); }
    void Stock(double x, double y, double z)
    {
        const double s[3] = {x, y, z};
        Doc().SetStockSize(s);
    }
    // A selected polyline through the given points (z = 0).
    int AddSelectedPolyline(const std::vector<double>& xy)
    {
        std::vector<double> p;
        for (size_t i = 0; i + 1 < xy.size(); i += 2)
            p.insert(p.end(), {xy[i], xy[i + 1], 0.0});
        auto line = std::make_unique<CPolyligne>();
        line->SetPoints(static_cast<int>(p.size() / 3), p.data());
        line->ComputeExtents();
        const int index = Doc().AddEntity(std::move(line));
        Doc().SelectEntity(index, false);
        return index;
    }
    void FocusView()
    {
        QWidget* w = m_view->Widget();
        w->window()->activateWindow();
        QApplication::setActiveWindow(w->window());
        w->setFocus();
        ui::testing::ProcessEvents();
        ASSERT_TRUE(m_view->HasKeyboardFocus());
    }
    fs::path PrintToPdf(const std::string& name, int scale, bool fit, bool texts)
    {
        const fs::path pdf = m_dir / name;
        ui::testing::Script script;
        // The dialog shows the values of the previous print.
        auto& dlg = script.OnDialog(kScaleDialog);
        dlg.Check(kFitCheck, fit ? 1 : 0);
        if (!fit)
            dlg.Set(kScaleEdit, std::to_string(scale));
        dlg.Check(kTextCheck, texts ? 1 : 0).Press(ui::IDOK);
        script.OnPrintDialog().ToPdf(pdf.string());
        EXPECT_TRUE(Frame().RouteCommand(kPrint));
        EXPECT_TRUE(script.Done()) << script.Report();
        return pdf;
    }

    fs::path m_dir;
    std::unique_ptr<CCaoApp> m_app;
    CCaoDocument* m_doc = nullptr;
    CCaoView* m_view = nullptr;
};

// The stock box of the top view on an A4 sheet: to scale and centred, or fitted to the width
// or to the height less the 40 mm kept for the texts.
TEST_F(PrintCopy, PrintedStockIsToScaleAndCentredOnTheSheet)
{
    struct Case {
        const char* name;
        double x, y;
        int scale;
        bool fit;
        double left, top, right, bottom;  // mm from the sheet's top left
        bool fourViews = false;
    };
    const Case cases[] = {
        {"full.pdf", 200, 100, 100, false, 5.0, 98.5, 205.0, 198.5},
        {"half.pdf", 200, 100, 50, false, 55.0, 123.5, 155.0, 173.5},
        {"fit-width.pdf", 200, 100, 100, true, 0.0, 96.0, 210.0, 201.0},
        // 100 x 300: the height less 40 mm wins, 257 mm tall.
        {"fit-height.pdf", 100, 300, 100, true, 62.17, 20.0, 147.83, 277.0},
        // The four-view layout prints its top view.
        {"four.pdf", 200, 100, 100, false, 5.0, 98.5, 205.0, 198.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stock(c.x, c.y, 10);
        if (c.fourViews)
            m_view->Core().SetFourViews();
        const InkBox ink = RasterInk(PrintToPdf(c.name, c.scale, c.fit, false), 100);
        ASSERT_TRUE(ink.found);
        const double tol = 0.6;  // the pen's half width and a pixel
        EXPECT_NEAR(ink.left, c.left, tol);
        EXPECT_NEAR(ink.top, c.top, tol);
        EXPECT_NEAR(ink.right, c.right, tol);
        EXPECT_NEAR(ink.bottom, c.bottom, tol);
    }
}

// The header: the file name when there is one, the scale text with one percent sign.
TEST_F(PrintCopy, HeaderTextsShowTheScaleAndTheFile)
{
    Stock(200, 100, 10);
    std::string text = PdfText(PrintToPdf("header.pdf", 50, false, true));
    EXPECT_NE(text.find("Echelle : 50 %"), std::string::npos) << text;
    EXPECT_EQ(text.find("%%"), std::string::npos);
    text = PdfText(PrintToPdf("fitted.pdf", 100, true, true));
    EXPECT_NE(text.find("Echelle : Ajusté à la page"), std::string::npos) << text;
    m_doc->SetPathName((m_dir / "plan.zpn").string(), false);
    text = PdfText(PrintToPdf("named.pdf", 100, false, true));
    EXPECT_NE(text.find("plan.zpn"), std::string::npos) << text;
    // A path wider than the sheet still shows the file's name.
    m_doc->SetPathName((m_dir / std::string(120, 'w') / "plan.zpn").string(), false);
    text = PdfText(PrintToPdf("deep.pdf", 100, false, true));
    EXPECT_NE(text.find("plan.zpn"), std::string::npos) << text;
    // Without the texts nothing but the drawing is printed.
    EXPECT_EQ(PdfText(PrintToPdf("plain.pdf", 100, false, false)).find("Echelle"), std::string::npos);
}

// Cancel in the scale dialog or in the printer dialog prints nothing.
TEST_F(PrintCopy, CancelledPrintWritesNothing)
{
    {
        ui::testing::Script script;
        script.OnDialog(kScaleDialog).Press(ui::IDCANCEL);
        EXPECT_TRUE(Frame().RouteCommand(kPrint));
        EXPECT_TRUE(script.Done()) << script.Report();
    }
    ui::testing::Script script;
    script.OnDialog(kScaleDialog).Press(ui::IDOK);
    script.OnPrintDialog().Cancel();
    EXPECT_TRUE(Frame().RouteCommand(kPrint));
    EXPECT_TRUE(script.Done()) << script.Report();
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_NE(e.path().extension(), ".pdf") << e.path();
}

// The preview shows the page (its picture is kept) and prints from it.
TEST_F(PrintCopy, PreviewShowsThePageAndPrintsFromIt)
{
    Stock(200, 100, 10);
    AddSelectedPolyline({20, 20, 180, 80});
    const fs::path png = m_dir / "preview.png";
    const fs::path pdf = m_dir / "from-preview.pdf";
    ui::testing::Script script;
    script.OnDialog(kScaleDialog).Press(ui::IDOK);
    script.OnPrintPreview().Grab(png.string()).Print();
    script.OnPrintDialog().ToPdf(pdf.string());
    EXPECT_TRUE(Frame().RouteCommand(kPreview));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_GT(fs::file_size(png), 1000u);
    EXPECT_TRUE(RasterInk(pdf, 50).found);
    if (const char* keep = std::getenv("VELMAR_ARTEFACTS"))
        fs::copy_file(png, fs::path(keep) / "print-preview.png", fs::copy_options::overwrite_existing);
}

// The metafile's units follow the stock: 0.01 mm, 0.1 mm, then 0.01 inch; the selection is
// placed by its x and y whatever the view shows.
TEST_F(PrintCopy, CopyRecordsTheSelectionInUnitsOfTheStockSize)
{
    struct Case {
        double x, y, z;
        std::uint32_t mode;
        double unitsPerMm;
    };
    const Case cases[] = {
        {299, 299, 10, U_MM_HIMETRIC, 100.0},
        {300, 10, 10, U_MM_LOMETRIC, 10.0},
        {3000, 10, 10, U_MM_LOENGLISH, 100.0 / 25.4},
    };
    AddSelectedPolyline({10, 20, 30, 40});
    m_view->Core().SetFrontView();
    FocusView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Stock(c.x, c.y, c.z);
        ui::SetClipboardData("text/plain", {'x'});
        EXPECT_TRUE(Frame().RouteCommand(kCopy));
        const std::vector<unsigned char> emf = ui::ClipboardData("image/emf");
        ASSERT_FALSE(emf.empty());
        EXPECT_EQ(ui::ClipboardData("image/x-emf"), emf);
        std::uint32_t mode = 0;
        std::vector<std::pair<int, int>> points;
        for (size_t at = 0; at + 8 <= emf.size();) {
            std::uint32_t type, size;
            std::memcpy(&type, &emf[at], 4);
            std::memcpy(&size, &emf[at + 4], 4);
            if (type == U_EMR_SETMAPMODE)
                std::memcpy(&mode, &emf[at + 8], 4);
            if (type == U_EMR_MOVETOEX || type == U_EMR_LINETO) {
                std::int32_t xy[2];
                std::memcpy(xy, &emf[at + 8], 8);
                points.emplace_back(xy[0], xy[1]);
            }
            if (type == U_EMR_POLYLINETO16) {
                U_EMRPOLYLINETO16 head;
                std::memcpy(&head, &emf[at], sizeof head);
                for (std::uint32_t i = 0; i < head.cpts; ++i) {
                    std::int16_t xy[2];
                    std::memcpy(xy, &emf[at + offsetof(U_EMRPOLYLINETO16, apts) + 4 * i], 4);
                    points.emplace_back(xy[0], xy[1]);
                }
            }
            at += size;
        }
        EXPECT_EQ(mode, c.mode);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0], std::make_pair(int(10 * c.unitsPerMm), int(20 * c.unitsPerMm)));
        EXPECT_EQ(points[1], std::make_pair(int(30 * c.unitsPerMm), int(40 * c.unitsPerMm)));
    }
}

// Copy and cut need a selection and the drawing module.
TEST_F(PrintCopy, CopyIsGreyedWithoutSelectionOrInTheMachiningModule)
{
    const int index = AddSelectedPolyline({0, 0, 10, 10});
    FocusView();
    Frame().UpdateCommandUI();
    EXPECT_TRUE(Frame().IsMenuItemEnabled(kCopy));
    EXPECT_TRUE(Frame().IsMenuItemEnabled(kCut));
    Doc().DeselectAll();
    Frame().UpdateCommandUI();
    EXPECT_FALSE(Frame().IsMenuItemEnabled(kCopy));
    EXPECT_FALSE(Frame().IsMenuItemEnabled(kCut));
    Doc().SelectEntity(index, false);
    GetCaoAppServices().moduleFlag = 1;
    Frame().UpdateCommandUI();
    EXPECT_FALSE(Frame().IsMenuItemEnabled(kCopy));
    EXPECT_FALSE(Frame().IsMenuItemEnabled(kCut));
    ui::SetClipboardData("text/plain", {'x'});
    Frame().RouteCommand(kCut);
    EXPECT_FALSE(ui::ClipboardHasData("image/emf"));
    EXPECT_FALSE(Doc().GetEntity(index)->IsDeleted());
    GetCaoAppServices().moduleFlag = 0;
}

// A cut selection leaves the drawing in one undo step and reads back from the clipboard, by
// the editor's paste, at the same place.
TEST_F(PrintCopy, CutSelectionPastesBackAtTheSamePlace)
{
    Stock(250, 250, 10);
    const int index = AddSelectedPolyline({12.5, 20, 100, 40, 100, 90});
    FocusView();
    EXPECT_TRUE(Frame().RouteCommand(kCut));
    EXPECT_TRUE(Doc().GetEntity(index)->IsDeleted());
    EXPECT_EQ(Doc().m_selectedCount, 0);
    ASSERT_TRUE(ui::ClipboardHasData("image/x-emf"));

    const int before = Doc().GetEntityCount();
    EXPECT_TRUE(Frame().RouteCommand(kPaste));
    ASSERT_GT(Doc().GetEntityCount(), before);
    const CPolyligne* pasted = nullptr;
    for (int i = before; i < Doc().GetEntityCount(); ++i)
        if (auto* p = dynamic_cast<const CPolyligne*>(Doc().GetEntity(i)))
            pasted = p;
    ASSERT_NE(pasted, nullptr);
    ASSERT_EQ(pasted->GetPointCount(), 3);
    const double expected[3][2] = {{12.5, 20}, {100, 40}, {100, 90}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pasted->GetPoints()[3 * i], expected[i][0], 0.011);
        EXPECT_NEAR(pasted->GetPoints()[3 * i + 1], expected[i][1], 0.011);
    }

    // Undo of the paste, then of the cut, brings the original back.
    EXPECT_TRUE(Frame().RouteCommand(kUndo));
    EXPECT_TRUE(Frame().RouteCommand(kUndo));
    EXPECT_FALSE(Doc().GetEntity(index)->IsDeleted());
}

// "Configuration de l'impression..." in the toolkit's own French page set-up: "Paysage"
// chosen, the next print comes out landscape; "Portrait" brings the sheet back upright.
TEST_F(PrintCopy, PageSetupOrientationReachesTheNextPrint)
{
    auto setUp = [this](const QString& orientation) {
        bool chosen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || chosen)
                return;
            for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
                if (r->text().remove('&') == orientation) {
                    r->click();
                    chosen = true;
                }
            dialog->accept();
        });
        poll.start(20);
        EXPECT_TRUE(Frame().InvokeMenuItem(kPrintSetup));
        poll.stop();
        return chosen;
    };
    // The sheet's pixel size, from the first page rasterised.
    auto sheet = [](const fs::path& pdf) {
        const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-sheet");
        std::pair<int, int> size{0, 0};
        if (platform::RunProcess({"pdftoppm", "-gray", "-r", "10", "-singlefile", pdf.string(), prefix.string()}) != 0)
            return size;
        std::ifstream in(prefix.string() + ".pgm", std::ios::binary);
        std::string magic;
        in >> magic >> size.first >> size.second;
        return size;
    };
    ASSERT_TRUE(Frame().IsMenuItemEnabled(kPrintSetup));
    ASSERT_TRUE(setUp(QStringLiteral("Paysage")));
    const auto landscape = sheet(PrintToPdf("landscape.pdf", 100, true, false));
    EXPECT_GT(landscape.first, landscape.second);
    ASSERT_TRUE(setUp(QStringLiteral("Portrait")));
    const auto portrait = sheet(PrintToPdf("portrait.pdf", 100, true, false));
    EXPECT_LT(portrait.first, portrait.second);
}

}  // namespace
