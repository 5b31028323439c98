#pragma once
// CCaoView: the editor's document view. An OpenGL widget (compatibility
// profile 2.1) that shows a CCaoDoc through the view core (ViewCore.h): four
// projections and the four-view layout, display lists kept in step with the
// document through IDocView, picks, zooms and the rulers of the 2D views.
// When OpenGL cannot start the view says so and stays empty.
#include "editor/app/ViewCore.h"
#include "editor/app/ViewInput.h"
#include "editor/document/DocViews.h"
#include "platform/ui/Document.h"

#include <memory>

namespace platform::gfx {
class DeviceContext;
}
namespace ui {
struct PrintPage;
}

namespace velmar {

class CCaoDocument;
class CMainFrame;
class CViewRuler;

class CCaoView : public ui::View, public IDocView {
public:
    CCaoView();
    ~CCaoView() override;

    QWidget* CreateWidget(QWidget* parent) override;
    void OnInitialUpdate() override;
    void OnUpdate(ui::View* sender, long hint, void* hintObject) override;
    void OnActivateView(bool activate, ui::View* activated, ui::View* deactivated) override;

    CCaoDocument* GetCaoDocument() const;
    ViewCore& Core() { return m_core; }
    const ViewCore& Core() const { return m_core; }
    // The mouse and keyboard input of the view (the widget forwards its events).
    ViewInput& Input() { return m_input; }
    // False until the widget's OpenGL context is up, and for good when it failed.
    bool IsGlReady() const { return m_glReady; }
    bool HasGlFailed() const { return m_glFailed; }

    // ---- IDocView ----
    void RebuildEntityList(int index) override { m_core.RebuildEntityList(index); }
    void RebuildAllEntityLists() override { m_core.RebuildAllEntityLists(); }
    // The drawing tool's preview (list 30).
    void BuildHighlightList() override { m_input.BuildHighlightList(); }
    void UpdateSheetOutline() override { m_core.UpdateSheetOutline(); }
    void UpdateGrid() override { m_core.UpdateGrid(); }
    void BuildStockAndGripLists() override { m_core.BuildStockAndGripLists(); }
    void Redraw() override;
    bool HasKeyboardFocus() const override;
    void ShowUnshadedPerspective() override { m_core.SetPerspectiveView(false); }
    void ShowTopView() override { m_core.SetTopView(); }

    // The corner (0), horizontal (1) and vertical (2) rulers; null before the widget.
    const CViewRuler* GetRuler(int which) const;
    // Shows a cursor point of the view's plane in the main frame and on the rulers.
    void UpdateCursorReadout(const double point[2]);
    // The document's state in the main frame (the view took the focus).
    void ShowDocumentState();

    // ---- Printing and clipboard copy ----
    // The print-scale dialog; false when cancelled.
    bool OnPreparePrinting();
    void OnFilePrint();
    void OnFilePrintPreview();
    // The page: projection, header texts, then the GDI drawing.
    void OnPrint(platform::gfx::DeviceContext& dc, const ui::PrintPage& page);
    // The GDI drawing of a print or of the clipboard copy.
    void OnDrawGdi(platform::gfx::DeviceContext& dc);
    int DrawStockBoxGdi(platform::gfx::DeviceContext& dc);
    int DrawEntitiesGdi(platform::gfx::DeviceContext& dc);
    // True when the selection went to the clipboard.
    bool OnEditCopy();
    void OnEditCut();

    // ---- Called by the widget ----
    void OnGlInitialized(bool ok);
    void OnGlResized(int width, int height);
    void OnGlPaint();
    void OnWidgetResized(int width, int height);
    // Mouse messages in device pixels of the GL widget, with the MK_ flags.
    void OnMouseMessage(int type, unsigned flags, int x, int y);

private:
    struct Widgets;
    CMainFrame* MainFrame() const;
    void RegisterCommands();
    void RegisterPrintCommands();
    void PlaceRulers();
    void ShowRulers(bool show);
    void SetRulerRanges(const RulerRanges& r);
    void BuildAllLists();
    bool MakeContextCurrent();

    ViewCore m_core;
    ViewInput m_input{m_core};
    std::unique_ptr<Widgets> m_w;
    bool m_registered = false;
    bool m_glReady = false;
    bool m_glFailed = false;
};

// The view that last took a drawing-tool point, or the last one made.
CCaoView* GetActiveCaoView();

// Readies a top-level window, before it is first shown, to hold the views that will open in
// it, so that the first one does not make the toolkit replace the window on screen (nothing
// where OpenGL cannot start).
void PrepareWindowForViews(QWidget* window);

}  // namespace velmar
