#pragma once
// CMainFrame: the editor's MDI main frame. It carries the prompt and status
// read-outs, the property bar, the text-entry bar, the tool bars of both
// modules and the six floating palettes, and keeps the filtered-selection
// criteria. The document reaches it through IMainFrame.
#include "editor/app/Bars.h"
#include "editor/app/SelectionFilter.h"
#include "editor/document/DocViews.h"
#include "editor/editing/PromptWindow.h"
#include "platform/ui/Frame.h"

#include <array>
#include <memory>
#include <string>

class CCaoDoc;

namespace velmar {

inline constexpr const char* kMainWindowClass = "OSTRELCFAO_V5";

// The open filtered-selection sheet as the frame sees it.
class IFilterSheet {
public:
    virtual ~IFilterSheet() = default;
    // Brings the pages' values into their members (from the controls).
    virtual void UpdateData() = 0;
    virtual EntityFilterChoices EntityChoices() const = 0;
    virtual bool HasMachiningPage() const = 0;
    virtual MachiningFilterValues MachiningValues() const = 0;
    virtual void SetFilterMode(CCaoDoc* doc) = 0;
};

class CMainFrame : public ui::MDIFrameWnd, public IMainFrame {
public:
    CMainFrame();
    ~CMainFrame() override;

    bool PreCreateWindow(ui::CreateStruct& cs) override;
    int OnCreate() override;

    // ---- IMainFrame ----
    void ShowPrompt(int stringId) override;
    void SetInteractionMode(int mode) override { m_mode = mode; }
    void SetSelectionInfo(int count, double width, double height) override;
    void SetCurrentAttributes(int colour, double thickness, int lineType,
                              const std::string& layerName) override;
    bool PassesSelectionFilter(const CEntite& entity) override;
    void RefreshMenu() override;
    void ShowTextToolBar(bool show) override;
    void DisablePropertyBarControls() override;
    void ShowToolFlyout(int flyout) override;
    void HideToolFlyout(int flyout) override;

    // ---- Read-outs ----
    void SetCursorPosition(double first, double second, int viewType);
    void SetDeltaValues(double dX, double dY);

    // ---- Palettes and module bars ----
    bool ShowCircleToolBar() { return ShowPalette(163); }
    bool ShowShapeToolBar() { return ShowPalette(165); }
    bool ShowFilletToolBar() { return ShowPalette(184); }
    bool ShowHatchToolBar() { return ShowPalette(203); }
    bool ShowDimensionToolBar() { return ShowPalette(198); }
    bool ShowSurfaceToolBar() { return ShowPalette(219); }
    void HideCircleToolBar(ui::CmdUI& ui) { HidePalette(163, ui); }
    void HideShapeToolBar(ui::CmdUI& ui) { HidePalette(165, ui); }
    void HideFilletToolBar(ui::CmdUI& ui) { HidePalette(184, ui); }
    void HideHatchToolBar(ui::CmdUI& ui) { HidePalette(203, ui); }
    void HideDimensionToolBar(ui::CmdUI& ui) { HidePalette(198, ui); }
    void HideSurfaceToolBar(ui::CmdUI& ui) { HidePalette(219, ui); }
    void ShowModuleBars();

    // ---- Filtered selection ----
    void SetActiveDocument(CCaoDoc* doc);
    CCaoDoc* GetActiveCaoDocument() const { return m_activeDoc; }
    void ResetSelectionFilter();
    void OnFilteredSelection();
    // Installs the sheet the command opens (tests give their own).
    void SetFilterSheetForTest(std::unique_ptr<IFilterSheet> sheet);
    bool IsFilterSheetOpen() const { return m_filterSheet != nullptr; }
    const SelectionFilter& GetSelectionFilter() const { return m_filter; }

    // The single-instance hand-over: the text of a second start. Says at once
    // whether the file will be opened; the opening itself comes after.
    bool OnCopyData(const std::string& text);

    // ---- Bars ----
    CPromptStatusBar& GetStatusBar() { return m_statusBar; }
    CPropertyBar& GetPropertyBar() { return m_propertyBar; }
    CTextEntryToolBar& GetTextBar() { return m_textBar; }
    ui::ToolBar* GetToolBar(int resourceId);
    bool IsUserGuideShown() const { return m_showUserGuide != 0; }
    bool IsUserGuideOpen() const;
    const CDlgConsigne& PromptWindow() const { return m_consigne; }

    // The texts of panes 187 and 188 for the current values.
    std::string SelectionPaneText(bool& keep) const;
    std::string CursorPaneText() const;

    // ---- Help ----
    // Context help (Shift+F1): the next command chosen opens its page of the
    // guide instead of running; Escape leaves the mode.
    bool IsInContextHelp() const { return m_contextHelp; }
    void RoutingChain(std::vector<ui::CommandTarget*>& chain) override;

    // The property and text bars as the document fills them.
    IPropertyBar& PropertyBarControls();
    // Shows the active drawing's values in the bars (the idle update).
    void ShowPropertyBarValues();

private:
    // The bars' controls tell the active drawing of a confirmed change.
    void ConnectPropertyBar();
    bool ShowPalette(int resourceId);
    void HidePalette(int resourceId, ui::CmdUI& ui);
    void ShowUserGuide(int stringId);
    void CloseUserGuide();
    void SetContextHelp(bool on);

    SelectionFilter m_filter;
    CPromptStatusBar m_statusBar;
    CPropertyBar m_propertyBar;
    CTextEntryToolBar m_textBar;
    std::array<ui::ToolBar, 10> m_toolBars;
    std::unique_ptr<IFilterSheet> m_filterSheet;
    int m_showUserGuide = 1;
    // The floating prompt window, shown while a tool prompt is.
    CDlgConsigne m_consigne;
    CCaoDoc* m_activeDoc = nullptr;
    class BarControls;
    std::unique_ptr<BarControls> m_barControls;
    int m_mode = 1;
    int m_viewType = 0;
    double m_cursor[2] = {0.0, 0.0};
    double m_delta[2] = {0.0, 0.0};
    int m_attrColour = 0;
    double m_attrThickness = 0.35;
    int m_attrLineType = 0;
    std::string m_attrLayer;
    bool m_contextHelp = false;
    // Takes every command while the context help waits for one.
    std::unique_ptr<ui::CommandTarget> m_helpTarget;
    int m_selCount = 0;
    double m_selSize[2] = {0.0, 0.0};
};

}  // namespace velmar
