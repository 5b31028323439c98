/*
 * Draws the document for paper, preview or clipboard through one route: a caller sets a flag and a
 * projection, then OnDrawGdi draws what the flag asks for. Settings and projection are held in two
 * function-level statics rather than passed as arguments, so both must be filled before OnDrawGdi
 * is called. Printing and preview first run the options dialog, then rebuild the projection from
 * the page size and the current view in OnPrint. Copying writes a plain x/y projection instead and
 * records the selection into a metafile; cutting is a copy followed by an undoable deletion.
 */
#include "editor/app/ViewPrint.h"

#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/CaoView.h"
#include "editor/editing/EditFrame.h"
#include "editor/editing/ViewDialogs.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/gfx/DeviceContext.h"
#include "platform/gfx/MetafileDC.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Printing.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmar {

namespace gfx = platform::gfx;

namespace {

enum : unsigned {
    kCmdPrint = 57607,
    kCmdPrintDirect = 57608,
    kCmdPrintPreview = 57609,
    kCmdCopy = 57634,
    kCmdCut = 57635,
};
constexpr int kMsgScaleFitted = 30110;
constexpr int kMsgScale = 30111;
constexpr int kMsgClipboardUnavailable = 30121;
constexpr int kMsgClipboardNotEmptied = 30122;

// The types other programs read a metafile under.
const std::vector<std::string> kMetafileTypes = {"image/emf", "image/x-emf"};

// Only the first "%d" and the first "%%" are replaced, by hand and not by printf, so a text
// lacking either is still usable. With a scale of 50, "%d %%" becomes "50 %".
std::string ScaleText(const PrintSettings& s)
{
    if (s.fitToPage)
        return LoadResString(kMsgScaleFitted);
    std::string text = LoadResString(kMsgScale);
    if (const size_t at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(s.scale));
    if (const size_t at = text.find("%%"); at != std::string::npos)
        text.replace(at, 2, "%");
    return text;
}

}  // namespace

// The settings live until the program ends, so the options dialog opens with the values last
// accepted. Callers get a reference and change the shared object directly.
PrintSettings& GetPrintSettings()
{
    static PrintSettings settings;
    return settings;
}

PrintProjection& GetPrintProjection()
{
    static PrintProjection projection;
    return projection;
}

// Only the first two rows are handed on, those that give the horizontal and vertical page
// position; the depth row plays no part in the drawing.
DeviceTransform PrintProjection::Transform() const
{
    DeviceTransform t;
    t.m0 = m[0][0], t.m1 = m[0][1], t.m2 = m[0][2], t.m3 = m[0][3];
    t.m4 = m[1][0], t.m5 = m[1][1], t.m6 = m[1][2], t.m7 = m[1][3];
    return t;
}

// Extents are in millimetres and the result in hundredths of a millimetre, with y running from 0
// at the top of the page to -pageHeight. Example: a 200 x 100 stock at origin 0, fitted to a 21000
// x 29700 page, gives k = min(21000/20000, 25700/10000) = 1.05. Its height becomes 10500 and its y
// offset 9600 - 29700 = -20100, so it spans -20100 to -9600 with 9600 free above and below.
PrintProjection ComputePrintProjection(const PrintLayout& l, double* kOut)
{
    const double* e = l.extents;
    double ex = 100.0 * (e[1] - e[0]);
    double ey = 100.0 * (e[3] - e[2]);
    // This percentage also stays in force when a fit is requested but its conditions fail.
    double k = l.scale / 100.0;
    // A stock of no width or height, or a page too small for the texts,
    // cannot be fitted: it is printed full size instead.
    if (l.fitToPage && ex > 0.0 && ey > 0.0 && l.pageHeight > 4000.0)
        k = std::min(l.pageWidth / ex, (l.pageHeight - 4000.0) / ey);
    ex *= k;
    ey *= k;
    PrintProjection p;
    // Row 0 yields the page's horizontal axis, row 1 its vertical axis and row 2 the depth. In
    // case 1, for instance, x runs across and z runs up.
    double r[3][3] = {};
    switch (l.viewType) {
    case 1:
        r[0][0] = 1, r[1][2] = 1, r[2][1] = -1;
        break;
    case 2:
        r[0][1] = -1, r[1][2] = 1, r[2][0] = -1;
        break;
    // A turn by angleZ about z followed by one by angleX about x. With both angles at 0 this is
    // the same matrix as the default case.
    case 3: {
        const double a = l.angleX * std::numbers::pi / 180.0, b = l.angleZ * std::numbers::pi / 180.0;
        const double rows[3][3] = {{std::cos(b), -std::sin(b), 0.0},
                                   {std::cos(a) * std::sin(b), std::cos(a) * std::cos(b), -std::sin(a)},
                                   {std::sin(a) * std::sin(b), std::sin(a) * std::cos(b), std::cos(a)}};
        std::copy(&rows[0][0], &rows[0][0] + 9, &r[0][0]);
        break;
    }
    default:
        r[0][0] = 1, r[1][1] = 1, r[2][2] = 1;
        break;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[i][j] = r[i][j] * 100.0 * k;
    // Half of the free space centres the stock, and subtracting the scaled lower extent cancels a
    // stock that does not start at 0. The y line also subtracts the page height, because the page
    // lies below the origin.
    p.m[0][3] = (l.pageWidth - ex) / 2.0 - 100.0 * k * e[0];
    p.m[1][3] = (l.pageHeight - ey) / 2.0 - 100.0 * k * e[2] - l.pageHeight;
    if (kOut != nullptr)
        *kOut = k;
    return p;
}

// Picks the finest unit that keeps each stock dimension below 30000 units in the two metric modes.
// The limits are strict: a side of exactly 300 mm already moves to tenths of a millimetre and
// measures 3000 units. The mode and the factor belong together, so a caller must apply both.
void ClipboardUnits(const double stock[3], int& mapMode, double& unitsPerMm)
{
    auto all = [&](double limit) { return stock[0] < limit && stock[1] < limit && stock[2] < limit; };
    if (all(300.0)) {
        mapMode = gfx::MM_HIMETRIC;
        unitsPerMm = 100.0;
    } else if (all(3000.0)) {
        mapMode = gfx::MM_LOMETRIC;
        unitsPerMm = 10.0;
    } else {
        mapMode = gfx::MM_LOENGLISH;
        unitsPerMm = 100.0 / 25.4;
    }
}

// ---- The view's commands ----

void CCaoView::RegisterPrintCommands()
{
    CommandTarget::OnCommand(kCmdPrint, [this] { OnFilePrint(); });
    // The direct command takes the same path as the normal one, so it shows the options dialog
    // too.
    CommandTarget::OnCommand(kCmdPrintDirect, [this] { OnFilePrint(); });
    CommandTarget::OnCommand(kCmdPrintPreview, [this] { OnFilePrintPreview(); });
    CommandTarget::OnCommand(kCmdCopy, [this] { OnEditCopy(); });
    CommandTarget::OnCommand(kCmdCut, [this] { OnEditCut(); });
    // Copy and cut share one enabling rule, evaluated anew at each update because the document and
    // its selection can change.
    for (unsigned id : {kCmdCopy, kCmdCut})
        CommandTarget::OnUpdate(id, [this](ui::CmdUI& ui) {
            const CCaoDocument* document = GetCaoDocument();
            ui.Enable(GetCaoAppServices().moduleFlag == 0 && document != nullptr &&
                      document->Doc().m_selectedCount > 0);
        });
}

// Cancelling returns false before anything is written back, so the stored settings stay as they
// were and the callers stop.
bool CCaoView::OnPreparePrinting()
{
    PrintSettings& s = GetPrintSettings();
    CDlgEchelleImpression dlg;
    dlg.scale = s.scale;
    dlg.fitToPage = s.fitToPage ? 1 : 0;
    dlg.showText = s.headerTexts ? 1 : 0;
    if (dlg.DoModal() != ui::IDOK)
        return false;
    s.scale = dlg.scale;
    s.fitToPage = dlg.fitToPage != 0;
    s.headerTexts = dlg.showText != 0;
    return true;
}

void CCaoView::OnFilePrint()
{
    if (!OnPreparePrinting())
        return;
    const CCaoDocument* document = GetCaoDocument();
    ui::PrintPageWithDialog(document != nullptr ? document->GetTitle() : std::string(),
                            [this](gfx::DeviceContext& dc, const ui::PrintPage& page) { OnPrint(dc, page); });
}

void CCaoView::OnFilePrintPreview()
{
    if (!OnPreparePrinting())
        return;
    const CCaoDocument* document = GetCaoDocument();
    ui::PreviewPage(document != nullptr ? document->GetTitle() : std::string(),
                    [this](gfx::DeviceContext& dc, const ui::PrintPage& page) { OnPrint(dc, page); });
}

void CCaoView::OnPrint(gfx::DeviceContext& dc, const ui::PrintPage& page)
{
    PrintSettings& s = GetPrintSettings();
    // Set on every call, since OnDrawGdi clears the flag once it has drawn.
    s.printing = true;
    dc.SetMapMode(gfx::MM_HIMETRIC);
    PrintLayout layout;
    // Pixels become hundredths of a millimetre through 2540 per inch: 4960 pixels at 600 dpi give
    // about 20997. A resolution of 0 gives a size of 0, which also rules out fitting in
    // ComputePrintProjection.
    layout.pageWidth = page.dpiX > 0 ? std::fabs(double(page.widthPx)) * 2540.0 / page.dpiX : 0.0;
    layout.pageHeight = page.dpiY > 0 ? std::fabs(double(page.heightPx)) * 2540.0 / page.dpiY : 0.0;
    // The four-view layout prints its top view.
    layout.viewType = m_core.GetViewType() == kViewFour ? kViewXY : m_core.GetViewType();
    layout.angleX = m_core.GetAngleX();
    layout.angleZ = m_core.GetAngleZ();
    m_core.StockPageRect(layout.viewType, layout.extents);
    layout.fitToPage = s.fitToPage;
    layout.scale = s.scale;
    GetPrintProjection() = ComputePrintProjection(layout);

    if (s.headerTexts) {
        const int Wp = static_cast<int>(layout.pageWidth), Hp = static_cast<int>(layout.pageHeight);
        gfx::Font font = gfx::CreateFont(400, 0, 0, false, "");
        gfx::Font old = dc.SelectFont(font);
        const CCaoDocument* document = GetCaoDocument();
        if (document != nullptr && !document->GetPathName().empty()) {
            // A path wider than the sheet loses its folders from the left, never the file's name.
            std::string path = document->GetPathName();
            // Each turn cuts the original path afresh, so the dots appear only once: "/home/a.x"
            // becomes "...home/a.x", then "...ome/a.x". The test on cut keeps at least one
            // character, and the 200 units leave 1 mm free on either side.
            for (size_t cut = 0; dc.GetTextExtent(path).cx > Wp - 200 && cut + 1 < document->GetPathName().size();)
                path = "..." + document->GetPathName().substr(++cut);
            dc.SetTextAlign(gfx::TA_CENTER | gfx::TA_TOP);
            dc.TextOut(Wp / 2, -1000, path);
        }
        const QString now = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        dc.SetTextAlign(gfx::TA_LEFT | gfx::TA_BOTTOM);
        // Heights are negative downwards, so 100 - Hp lies 1 mm above the lower edge of the page.
        dc.TextOut(100, 100 - Hp, now.toStdString());
        dc.SetTextAlign(gfx::TA_RIGHT | gfx::TA_BOTTOM);
        dc.TextOut(Wp - 100, 100 - Hp, ScaleText(s));
        // The previous font goes back first, because a GDI font must not be deleted while it is
        // selected into a device context.
        dc.SelectFont(old);
        gfx::DeleteFont(font);
    }
    OnDrawGdi(dc);
}

// The metafile flag wins over the printing flag, and with neither set nothing is drawn. Each
// request is used up by one call.
void CCaoView::OnDrawGdi(gfx::DeviceContext& dc)
{
    PrintSettings& s = GetPrintSettings();
    if (s.metafile) {
        DrawEntitiesGdi(dc);
        // Cleared only after drawing, because DrawEntitiesGdi reads the same flag to restrict
        // itself to the selection.
        s.metafile = false;
    } else if (s.printing) {
        DrawStockBoxGdi(dc);
        DrawEntitiesGdi(dc);
        s.printing = false;
    }
}

// The stock's upper face lies at z = 0 and its lower face at -Z. Corners are listed in order
// around the face, so equal indices in both arrays are joined by an upright edge.
int CCaoView::DrawStockBoxGdi(gfx::DeviceContext& dc)
{
    const CCaoDocument* document = GetCaoDocument();
    if (document == nullptr)
        return 0;
    const CCaoDoc& doc = document->Doc();
    const DeviceTransform t = GetPrintProjection().Transform();
    const double X = doc.GetStockX(), Y = doc.GetStockY(), Z = doc.GetStockZ();
    gfx::POINT top[4], bottom[4];
    const double corners[4][2] = {{0, 0}, {X, 0}, {X, Y}, {0, Y}};
    for (int i = 0; i < 4; ++i) {
        t.Map(corners[i][0], corners[i][1], 0.0, top[i].x, top[i].y);
        t.Map(corners[i][0], corners[i][1], -Z, bottom[i].x, bottom[i].y);
    }
    for (const gfx::POINT* face : {top, bottom}) {
        dc.MoveTo(face[0]);
        // The remainder brings index 4 back to corner 0 and closes the outline.
        for (int i = 1; i <= 4; ++i)
            dc.LineTo(face[i % 4]);
    }
    for (int i = 0; i < 4; ++i) {
        dc.MoveTo(top[i]);
        dc.LineTo(bottom[i]);
    }
    return 0;
}

// Entities whose ScreenKind is 0 are left out in both modes; for a metafile, those not in
// selection state 1 are left out as well.
int CCaoView::DrawEntitiesGdi(gfx::DeviceContext& dc)
{
    CCaoDocument* document = GetCaoDocument();
    if (document == nullptr)
        return 0;
    CCaoDoc& doc = document->Doc();
    const bool selectionOnly = GetPrintSettings().metafile;
    const DeviceTransform t = GetPrintProjection().Transform();
    for (int i = 0; i < doc.GetEntityCount(); ++i) {
        if (m_core.ScreenKind(i) == 0)
            continue;
        CEntite* e = doc.GetEntity(i);
        if (selectionOnly && e->GetSelectionState() != 1)
            continue;
        e->DrawGDI(dc, t);
    }
    return 0;
}

// Returns true only when the clipboard has accepted the data, which OnEditCut depends on before it
// deletes anything.
bool CCaoView::OnEditCopy()
{
    if (!HasKeyboardFocus() || GetCaoAppServices().moduleFlag != 0)
        return false;
    const CCaoDocument* document = GetCaoDocument();
    if (document == nullptr)
        return false;
    const CCaoDoc& doc = document->Doc();
    // Raised after the early returns, so a refused copy cannot leave it set for a later drawing.
    GetPrintSettings().metafile = true;
    gfx::MetafileDC dc("whatever");
    const double stock[3] = {doc.GetStockX(), doc.GetStockY(), doc.GetStockZ()};
    int mode;
    double k;
    ClipboardUnits(stock, mode, k);
    dc.SetMapMode(mode);
    // The selection by its x and y in every view type, without offset.
    PrintProjection& p = GetPrintProjection();
    // Resetting the whole matrix removes offsets and rotation left by an earlier print. Nothing is
    // restored afterwards, as OnPrint computes its own projection each time.
    p = PrintProjection{};
    p.m[0][0] = p.m[1][1] = k;
    p.m[2][2] = p.m[3][3] = 1.0;
    OnDrawGdi(dc);
    // Closing ends the recording and yields its bytes, so it has to follow the drawing.
    const std::vector<unsigned char> bytes = dc.Close();
    switch (ui::SetClipboardFormats(kMetafileTypes, bytes)) {
    case ui::ClipboardResult::Ok:
        return true;
    case ui::ClipboardResult::Unavailable:
        ui::AfxMessageBox(LoadResString(kMsgClipboardUnavailable));
        return false;
    case ui::ClipboardResult::NotTaken:
        ui::AfxMessageBox(LoadResString(kMsgClipboardNotEmptied));
        return false;
    }
    return false;
}

void CCaoView::OnEditCut()
{
    if (!HasKeyboardFocus() || GetCaoAppServices().moduleFlag != 0)
        return;
    // The selection is deleted only once it is safe on the clipboard.
    if (!OnEditCopy())
        return;
    CCaoDocument* document = GetCaoDocument();
    if (document == nullptr)
        return;
    CCaoDoc& doc = document->Doc();
    // The indices are collected before any deletion, so the loops below do not depend on a
    // selection that is changing.
    const std::vector<int> selected = editing::SelectedIndices(doc);
    if (selected.empty())
        return;
    editing::RunCommandFrame(doc, [&] {
        // Undo copies of all selected entities are taken before the first one is deleted.
        for (int i : selected)
            doc.KeepUndoCopy(i);
        for (int i : selected) {
            doc.DeleteEntity(i);
            // The same index is used after the deletion, so this loop relies on DeleteEntity not
            // shifting the other entities.
            doc.UpdateEntityInViews(i);
        }
        doc.m_selectedCount = 0;
        return 0;
    });
}

}  // namespace velmar
