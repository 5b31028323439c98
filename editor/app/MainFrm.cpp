/*
 * Builds the main window's status bar, property bar and tool bars and keeps them in step with the
 * active drawing. The constructor binds the commands before any bar exists; OnCreate then creates
 * the bars, docks them and connects the property bar's controls. Callers store selection and
 * cursor values in plain members, which the status panes format when their update handlers run.
 * Property bar edits go the other way, to the active document, and the controls are then refreshed
 * from it. That document pointer may be null, so it is tested before a call is made through it.
 */
#include "editor/app/MainFrm.h"

#include "editor/app/CaoApp.h"
#include "editor/app/CaoView.h"
#include "editor/app/ChildFrm.h"
#include "editor/app/EditorResources.h"
#include "editor/app/FilterSheet.h"
#include "editor/app/Help.h"
#include "editor/app/StatusTexts.h"
#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "platform/base/Numeric.h"
#include "platform/base/StringTable.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <strings.h>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace velmar {

namespace {
constexpr unsigned kPropertyBarId = 0xE802;

unsigned BarStyle(const ToolBarDef& def)
{
    unsigned style = ui::CBRS_TOOLTIPS | ui::CBRS_FLYBY | ui::CBRS_SIZE_DYNAMIC;
    switch (def.dock) {
    case BarDock::kTop: style |= ui::CBRS_TOP; break;
    case BarDock::kLeft: style |= ui::CBRS_LEFT; break;
    case BarDock::kRight: style |= ui::CBRS_RIGHT; break;
    case BarDock::kBottom: style |= ui::CBRS_BOTTOM; break;
    // A floating bar carries the top alignment too, so one that is not floatingOnly still has a
    // side to dock at in OnCreate.
    case BarDock::kFloating: style |= ui::CBRS_TOP; break;
    }
    if (def.gripper)
        style |= ui::CBRS_GRIPPER;
    if (def.visible)
        style |= ui::WS_VISIBLE;
    return style;
}
}  // namespace

CMainFrame::CMainFrame()
{
    m_attrLayer = LoadResString(IDS_LAYER_DRAWING);
    m_showUserGuide = GetCaoAppServices().GetProfileInt("Preferences\\Options", "showUserGuide", 1);

    OnCommand(ID_FILTERED_SELECTION, [this] { OnFilteredSelection(); });
    OnUpdate(ID_FILTERED_SELECTION, [this](ui::CmdUI& ui) { ui.Enable(m_activeDoc != nullptr); });
    OnCommand(ID_SHOW_USER_GUIDE, [this] {
        // Turns 1 into 0 and 0 into 1. The new value is written to the profile at once, where the
        // constructor reads it at the next start.
        m_showUserGuide = 1 - m_showUserGuide;
        GetCaoAppServices().WriteProfileInt("Preferences\\Options", "showUserGuide",
                                            m_showUserGuide);
    });
    OnUpdate(ID_SHOW_USER_GUIDE, [this](ui::CmdUI& ui) { ui.SetCheck(m_showUserGuide); });
    // Help: the guide's contents, the page of the module worked in (F1), and
    // the context help whose next command opens its own page.
    OnCommand(ID_HELP_FINDER, [] { ShowHelpPage("index.html"); });
    OnCommand(ID_DEFAULT_HELP, [] { ShowHelpPage("index.html"); });
    // No topic row holds id 0, so this look-up always falls through to the page of the current
    // module.
    OnCommand(ID_HELP, [] { ShowHelpPage(HelpPageFor(0, GetCaoAppServices().moduleFlag)); });
    OnCommand(ID_CONTEXT_HELP, [this] { SetContextHelp(!m_contextHelp); });
    OnUpdate(ID_CONTEXT_HELP, [this](ui::CmdUI& ui) {
        ui.Enable(true);
        ui.SetCheck(m_contextHelp ? 1 : 0);
    });
    // F6 and Shift+F6: the next or previous drawing window.
    OnCommand(ui::ID_NEXT_PANE, [this] { MDINext(false); });
    OnCommand(ui::ID_PREV_PANE, [this] { MDINext(true); });
    // While context help is on, this target takes whatever command comes next, whichever part of
    // the program it was meant for, and shows its page instead of running it.
    m_helpTarget = std::make_unique<ui::CommandTarget>();
    m_helpTarget->OnCommandRange(1, 0xFFFF, [this](unsigned id) {
        // The mode ends before the page is shown, so it covers one command only. Escape and a
        // second context help command just leave the mode; without this exception the second one
        // would open a page of its own.
        SetContextHelp(false);
        if (id != static_cast<unsigned>(kCmdEscape) && id != ID_CONTEXT_HELP)
            ShowHelpPage(HelpPageFor(id, GetCaoAppServices().moduleFlag));
    });
    OnUpdate(ID_SELECTION_PANE, [this](ui::CmdUI& ui) {
        ui.Enable(true);
        // When the formatter sets keep, the pane is left with the text it already has.
        bool keep = false;
        const std::string text = SelectionPaneText(keep);
        if (!keep)
            ui.SetText(text);
    });
    OnUpdate(ID_CURSOR_PANE, [this](ui::CmdUI& ui) {
        ui.Enable(true);
        ui.SetText(CursorPaneText());
    });
}

void CMainFrame::RoutingChain(std::vector<ui::CommandTarget*>& chain)
{
    // Put in before the base class adds its own targets, so that the help target is offered a
    // command ahead of the usual handlers.
    if (m_contextHelp)
        chain.push_back(m_helpTarget.get());
    ui::MDIFrameWnd::RoutingChain(chain);
}

void CMainFrame::SetContextHelp(bool on)
{
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Returning early
    // when nothing changes keeps them paired; setting the mode on twice would otherwise leave a
    // help cursor behind.
    if (on == m_contextHelp)
        return;
    m_contextHelp = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WhatsThisCursor);
    else
        QApplication::restoreOverrideCursor();
}

CMainFrame::~CMainFrame()
{
    // The override cursor belongs to the application and would outlast this window, so it is given
    // back first. The filter sheet holds a callback into this frame and is therefore dropped while
    // the frame's members still exist.
    SetContextHelp(false);
    m_filterSheet.reset();
    CloseUserGuide();
}

bool CMainFrame::PreCreateWindow(ui::CreateStruct& cs)
{
    if (!ui::MDIFrameWnd::PreCreateWindow(cs))
        return false;
    // Set after the base class has run, so that its own choice of class name cannot replace this
    // one.
    cs.className = kMainWindowClass;
    return true;
}

int CMainFrame::OnCreate()
{
    if (ui::MDIFrameWnd::OnCreate() == -1)
        return -1;
    if (!m_statusBar.Create(this, ui::WS_VISIBLE | ui::CBRS_BOTTOM, ui::AFX_IDW_STATUS_BAR))
        return -1;
    std::vector<unsigned> panes;
    for (int id : MainStatusIndicators())
        panes.push_back(static_cast<unsigned>(id));
    if (!m_statusBar.SetIndicators(panes))
        return -1;
    SetMessageBar(&m_statusBar);

    if (!m_propertyBar.Create(this, ui::WS_VISIBLE | ui::CBRS_BOTTOM, kPropertyBarId))
        return -1;
    // The property bar is refreshed from the drawing at idle time, so code that changes the
    // drawing need not notify it.
    m_propertyBar.idleUpdate = [this] { ShowPropertyBarValues(); };

    // The text bar has a member of its own; the other bars fill m_toolBars in the order of
    // ToolBars(). If the text bar is the third definition, the fourth one uses m_toolBars[2]. The
    // docking loop below and GetToolBar count the same way, so the three must change together.
    size_t next = 0;
    for (const ToolBarDef& def : ToolBars()) {
        ui::ToolBar* bar = nullptr;
        if (def.resourceId == IDR_TB_TEXT) {
            if (!m_textBar.CreateEx(this, BarStyle(def)))
                return -1;
            bar = &m_textBar;
        } else {
            // More definitions than slots make the creation of the window fail instead of writing
            // past the end.
            if (next >= m_toolBars.size())
                return -1;
            bar = &m_toolBars[next++];
            if (!bar->CreateEx(this, BarStyle(def)))
                return -1;
        }
        if (!bar->LoadToolBar(static_cast<unsigned>(def.resourceId)))
            return -1;
    }

    EnableDocking(ui::CBRS_ALIGN_ANY);
    next = 0;
    for (const ToolBarDef& def : ToolBars()) {
        ui::ToolBar& bar = def.resourceId == IDR_TB_TEXT ? m_textBar : m_toolBars[next++];
        // These bars may not dock at any side and start hidden; they appear when something floats
        // them, as ShowPalette does.
        if (def.floatingOnly) {
            EnableBarDocking(bar, 0);
            ShowControlBar(bar, false);
        } else {
            EnableBarDocking(bar, ui::CBRS_ALIGN_ANY);
            // The alignment bits of the style double as the docking side, so the mask strips the
            // tooltip, gripper and visibility flags.
            DockControlBar(bar, BarStyle(def) & ui::CBRS_ALIGN_ANY);
            if (!def.visible)
                ShowControlBar(bar, false);
        }
    }
    ShowModuleBars();
    ConnectPropertyBar();
    PrepareWindowForViews(Widget());
    return 0;
}

// Gives null for an id that no definition has. The bar stays owned by the frame, so callers must
// not delete it.
ui::ToolBar* CMainFrame::GetToolBar(int resourceId)
{
    if (resourceId == IDR_TB_TEXT)
        return &m_textBar;
    size_t next = 0;
    for (const ToolBarDef& def : ToolBars()) {
        if (def.resourceId == IDR_TB_TEXT)
            continue;
        if (def.resourceId == resourceId)
            return &m_toolBars[next];
        ++next;
    }
    return nullptr;
}

// ---- Prompts ----

void CMainFrame::ShowPrompt(int stringId)
{
    const std::string text = LoadResString(stringId);
    // An earlier prompt may have left the hold on, so it is lifted before the new text goes in and
    // put back for every prompt but the idle one.
    m_statusBar.SetHold(false);
    m_statusBar.SetText(text);
    if (stringId != IDS_IDLE_PROMPT) {
        m_statusBar.SetHold(true);
        if (m_showUserGuide == 1)
            ShowUserGuide(stringId);
    } else {
        // Done whatever the guide setting says, so a guide window opened before the setting was
        // switched off still goes away with the idle prompt.
        CloseUserGuide();
    }
}

void CMainFrame::ShowUserGuide(int stringId)
{
    // The window is created for the first prompt and then reused; later prompts only change what
    // it shows until CloseUserGuide destroys it.
    if (!m_consigne.IsShown())
        m_consigne.Create(Widget());
    m_consigne.SetPrompt(static_cast<unsigned>(stringId));
}

void CMainFrame::CloseUserGuide()
{
    m_consigne.DestroyWindow();
}

bool CMainFrame::IsUserGuideOpen() const { return m_consigne.IsShown(); }

// ---- Read-outs ----

void CMainFrame::SetSelectionInfo(int count, double width, double height)
{
    m_selCount = count;
    m_selSize[0] = width;
    m_selSize[1] = height;
}

void CMainFrame::SetCurrentAttributes(int colour, double thickness, int lineType,
                                      const std::string& layerName)
{
    m_attrColour = colour;
    m_attrThickness = thickness;
    m_attrLineType = lineType;
    m_attrLayer = layerName;
}

void CMainFrame::SetCursorPosition(double first, double second, int viewType)
{
    m_cursor[0] = first;
    m_cursor[1] = second;
    m_viewType = viewType;
}

void CMainFrame::SetDeltaValues(double dX, double dY)
{
    m_delta[0] = dX;
    m_delta[1] = dY;
}

std::string CMainFrame::SelectionPaneText(bool& keep) const
{
    return FormatSelectionReadout(m_mode, m_selCount, m_selSize[0], m_selSize[1], m_delta[0],
                                  m_delta[1], keep);
}

std::string CMainFrame::CursorPaneText() const
{
    return FormatCursorReadout(m_viewType, m_cursor[0], m_cursor[1]);
}

// ---- Bars ----

void CMainFrame::ShowModuleBars()
{
    // Any module other than 0 counts as machining here. The three bars are dereferenced without a
    // test, so their ids must stay in ToolBars(). OnCreate calls this after docking, which lets
    // the module overrule the visibility given in the definitions.
    const bool machining = GetCaoAppServices().moduleFlag != 0;
    ShowControlBar(*GetToolBar(IDR_TB_MACHINING), machining, true);
    ShowControlBar(*GetToolBar(IDR_TB_DRAWING), !machining, true);
    ShowControlBar(*GetToolBar(IDR_TB_SNAP), !machining, true);
}

bool CMainFrame::ShowPalette(int resourceId)
{
    ui::ToolBar* palette = GetToolBar(resourceId);
    ui::ToolBar* tools = GetToolBar(IDR_TB_DRAWING);
    // A palette without an entry in Palettes() keeps placement 0 and opens beside the first item
    // of the drawing bar.
    int placement = 0;
    for (const PaletteDef& p : Palettes())
        if (p.resourceId == resourceId)
            placement = p.placementIndex;
    const platform::gfx::RECT bar = tools->GetWindowRect();
    const platform::gfx::RECT item = tools->GetItemRect(placement);
    // The item's rectangle counts from the bar's corner, so the two are added. With the bar at
    // left 10, top 100 and an item with right 24, top 60, the palette opens at (34, 160), just
    // right of its button. Neither bar pointer is tested here; ShowToolFlyout does that before
    // calling.
    FloatControlBar(*palette, {bar.left + item.right, bar.top + item.top}, ui::CBRS_ALIGN_TOP);
    ShowControlBar(*palette, true);
    return true;
}

void CMainFrame::HidePalette(int resourceId, ui::CmdUI& ui)
{
    ShowControlBar(*GetToolBar(resourceId), false);
    // Hiding the palette is only a side effect of the update request, which is passed on so that
    // another handler can still set the item's state.
    ui.ContinueRouting();
}

namespace {
// The palette of each flyout, in the order of ToolFlyout.
int FlyoutPalette(int flyout)
{
    static const int palettes[] = {IDR_TB_CIRCLE,    IDR_TB_SHAPE,     IDR_TB_FILLET,
                                   IDR_TB_HATCH,     IDR_TB_DIMENSION, IDR_TB_SURFACE};
    // The bound must follow the length of the array. Flyout 2 gives the fillet palette; 6 or a
    // negative number gives -1, which both callers turn away by asking for a value above 0.
    return flyout >= 0 && flyout < 6 ? palettes[flyout] : -1;
}

// The name a refusal gives a coordinate edit of the property bar: its label.
std::string PropertyBarFieldName(int id)
{
    switch (id) {
    case kBarX: return "X";
    case kBarY: return "Y";
    case kBarZ: return "Z";
    case kBarDX: return "dX";
    case kBarDY: return "dY";
    // Any id not listed is named "dZ", so only coordinate ids belong here; ConnectPropertyBar
    // rules out kBarText before it asks for a name.
    default: return "dZ";
    }
}
}  // namespace

void CMainFrame::ShowToolFlyout(int flyout)
{
    const int palette = FlyoutPalette(flyout);
    if (palette > 0 && GetToolBar(palette) != nullptr && GetToolBar(IDR_TB_DRAWING) != nullptr)
        ShowPalette(palette);
}

void CMainFrame::HideToolFlyout(int flyout)
{
    const int palette = FlyoutPalette(flyout);
    if (ui::ToolBar* bar = palette > 0 ? GetToolBar(palette) : nullptr)
        if (bar->IsVisible())
            ShowControlBar(*bar, false);
}

// ---- Property bar ----

// The property bar's and text bar's controls by update id.
class CMainFrame::BarControls : public IPropertyBar {
public:
    // Holds references to two bars that are members of the frame, so this object must not outlive
    // it.
    BarControls(CPropertyBar& bar, CTextEntryToolBar& text) : m_bar(bar), m_text(text) {}
    // Shows values even in the focused control (after a confirmed edit).
    bool showFocused = false;

    // Like the two look-ups after it, this gives null for an id of another kind. The setters then
    // do nothing, and HasFocus can try one kind after the other.
    ui::Edit* EditOf(int id)
    {
        switch (id) {
        case kBarX: return &m_bar.m_editX;
        case kBarY: return &m_bar.m_editY;
        case kBarZ: return &m_bar.m_editZ;
        case kBarDX: return &m_bar.m_editDX;
        case kBarDY: return &m_bar.m_editDY;
        case kBarDZ: return &m_bar.m_editDZ;
        case kBarText: return &m_text.m_edit;
        default: return nullptr;
        }
    }
    ui::ComboBox* ComboOf(int id)
    {
        switch (id) {
        case kBarColour: return &m_bar.m_colour;
        case kBarLineType: return &m_bar.m_lineType;
        case kBarThickness: return &m_bar.m_thickness;
        case kBarLayer: return &m_bar.m_layer;
        case kBarFont: return &m_bar.m_font;
        case kBarSize: return &m_bar.m_fontSize;
        default: return nullptr;
        }
    }
    ui::Button* ButtonOf(int id) { return id == kBarBold ? &m_bar.m_bold : id == kBarItalic ? &m_bar.m_italic : nullptr; }

    bool HasFocus(int id) const override
    {
        if (showFocused)
            return false;
        // The look-ups hand out controls that can be changed and so are not const; here the
        // controls are only queried.
        auto* self = const_cast<BarControls*>(this);
        // A focused field keeps what the user is typing; one merely clicked into follows the
        // drawing like the others.
        if (ui::Edit* e = self->EditOf(id))
            return e->HasFocus() && e->GetModify();
        // A combo box is held back by focus alone, whether or not its content was changed. Buttons
        // are not held back at all.
        if (ui::ComboBox* c = self->ComboOf(id))
            return c->HasFocus();
        return false;
    }
    void SetEdit(int id, const std::string& text, bool enabled) override
    {
        if (ui::Edit* e = EditOf(id)) {
            // This runs at every idle refresh, so the text is written only when it differs;
            // setting the same text again and again could disturb the cursor in the field.
            if (e->GetWindowText() != text)
                e->SetWindowText(text);
            e->EnableWindow(enabled);
        }
    }
    void SetComboItem(int id, int item, bool enabled) override
    {
        if (ui::ComboBox* c = ComboOf(id)) {
            if (c->GetCurSel() != item)
                c->SetCurSel(item);
            c->EnableWindow(enabled);
        }
    }
    int FindFontItem(const std::string& name) const override
    {
        const ui::ComboBox& fonts = m_bar.m_font;
        const int n = fonts.GetCount();
        // Starts at item 1 and comes to item 0 last: with three fonts the order is 1, 2, 0. The
        // test is a prefix match without regard to case, so "arial" also finds "Arial Black" if
        // that comes first in this order. An empty list skips the loop and gives -1, while an
        // empty name matches the first item tried.
        for (int k = 1; k <= n; ++k) {
            const std::string item = fonts.GetLBText(k % n);
            if (item.size() >= name.size() && strncasecmp(item.c_str(), name.c_str(), name.size()) == 0)
                return k % n;
        }
        return -1;
    }
    void SetButton(int id, int state, bool enabled) override
    {
        if (ui::Button* b = ButtonOf(id)) {
            if (b->GetCheck() != state)
                b->SetCheck(state);
            b->EnableWindow(enabled);
        }
    }

private:
    CPropertyBar& m_bar;
    CTextEntryToolBar& m_text;
};

IPropertyBar& CMainFrame::PropertyBarControls()
{
    // Created at first use and then kept. It is always a BarControls, which the static_cast in
    // ConnectPropertyBar relies on, and the handlers connected there keep a reference to it, so it
    // must not be replaced later.
    if (!m_barControls)
        m_barControls = std::make_unique<BarControls>(m_propertyBar, m_textBar);
    return *m_barControls;
}

void CMainFrame::ShowPropertyBarValues()
{
    if (m_activeDoc != nullptr)
        m_activeDoc->ShowPropertyBar(PropertyBarControls());
}

void CMainFrame::ConnectPropertyBar()
{
    auto& controls = static_cast<BarControls&>(PropertyBarControls());
    // After a change, or a text that changed nothing, every control shows
    // the drawing's value again, the edited one included.
    auto showAgain = [this, &controls] {
        // The flag must be off again after the refresh, or the next idle update would overwrite
        // what the user is typing.
        controls.showFocused = true;
        ShowPropertyBarValues();
        controls.showFocused = false;
    };
    for (int id : {kBarX, kBarY, kBarZ, kBarDX, kBarDY, kBarDZ, kBarText}) {
        ui::Edit edit = *controls.EditOf(id);
        edit.OnEditingFinished([this, id, edit, showAgain] {
            const std::string typed = edit.GetWindowText();
            // A coordinate typed that is not one number changes nothing: the user is told which
            // field and what it takes, once the drawing's value shows again (an empty one is
            // taken as no change).
            bool refused = false;
            // The document is asked first, and only its refusal leads to the check for a message.
            // Typing "abc" into X is refused and reported; blanks alone are not, nor is a readable
            // number that the document turned down.
            if (m_activeDoc != nullptr && !m_activeDoc->ApplyPropertyBarEdit(id, typed) && id != kBarText) {
                double number = 0;
                refused = typed.find_first_not_of(" \t") != std::string::npos && !platform::ReadTypedNumber(typed, &number);
            }
            // The typed text was copied beforehand, because this puts the drawing's value back
            // into the edited field too.
            showAgain();
            if (refused)
                ui::AfxMessageBox(ui::FieldRefusal("", PropertyBarFieldName(id), platform::LoadString(ui::AFX_IDP_PARSE_REAL)),
                                  ui::MB_OK | ui::MB_ICONEXCLAMATION);
        });
    }
    for (int id : {kBarColour, kBarLineType, kBarThickness, kBarLayer, kBarFont, kBarSize}) {
        ui::ComboBox combo = *controls.ComboOf(id);
        combo.OnChosen([this, id, combo, showAgain](int item) {
            // A negative item means that no list entry is chosen; the list is then not asked for a
            // text and the document gets an empty one.
            if (m_activeDoc != nullptr)
                m_activeDoc->ApplyPropertyBarItem(id, item, item >= 0 ? combo.GetLBText(item) : "");
            showAgain();
        });
    }
    for (int id : {kBarBold, kBarItalic}) {
        ui::Button button = *controls.ButtonOf(id);
        // The bar's own click handler has already cycled the state.
        button.OnClicked([this, id, button, showAgain] {
            if (m_activeDoc != nullptr)
                m_activeDoc->ApplyPropertyBarButton(id, button.GetCheck());
            showAgain();
        });
    }
}

void CMainFrame::ShowTextToolBar(bool show)
{
    ShowControlBar(m_textBar, show);
}

void CMainFrame::DisablePropertyBarControls()
{
    m_propertyBar.DisableControls();
}

void CMainFrame::RefreshMenu()
{
    // With a drawing window active, its own activation code does the refresh; without one, only
    // the bars that depend on the module are set.
    if (auto* child = dynamic_cast<CChildFrame*>(MDIGetActive()))
        child->OnActivated();
    else
        ShowModuleBars();
}

// ---- Filtered selection ----

void CMainFrame::SetActiveDocument(CCaoDoc* doc)
{
    m_activeDoc = doc;
    if (doc == nullptr) {
        // The drawing is gone: its selection and cursor are no longer shown.
        m_mode = 1;
        m_selCount = 0;
        m_selSize[0] = m_selSize[1] = 0.0;
        m_delta[0] = m_delta[1] = 0.0;
        m_viewType = -1;
    }
    // An open filter sheet follows the change of drawing, and is also told when there is none
    // left.
    if (m_filterSheet)
        m_filterSheet->SetFilterMode(doc);
}

void CMainFrame::ResetSelectionFilter()
{
    // CreateFilterSheet gives the sheet this method as its callback. Dropping the sheet is what
    // ends the filtering, since PassesSelectionFilter lets every entity through without one; the
    // filter is reset so that no old choice remains for the next sheet.
    m_filterSheet.reset();
    m_filter.Reset();
}

void CMainFrame::OnFilteredSelection()
{
    // Only one sheet exists at a time, so the command does nothing while one is open. If the
    // sheet's window cannot be created, the pointer stays null and selection goes on unfiltered.
    if (m_filterSheet)
        return;
    m_filterSheet = CreateFilterSheet(this);
    if (m_filterSheet)
        m_filterSheet->SetFilterMode(m_activeDoc);
}

void CMainFrame::SetFilterSheetForTest(std::unique_ptr<IFilterSheet> sheet)
{
    m_filterSheet = std::move(sheet);
}

bool CMainFrame::PassesSelectionFilter(const CEntite& entity)
{
    if (!m_filterSheet)
        return true;
    // The controls must be read before the choices are taken from the sheet. This runs for each
    // entity tested, but the sheet itself limits the reading to once per turn of the event loop.
    m_filterSheet->UpdateData();
    m_filter.SetFromChoices(m_filterSheet->EntityChoices());
    return m_filter.Passes(entity, m_filterSheet->MachiningValues());
}

// ---- Single instance ----

bool CMainFrame::OnCopyData(const std::string& text)
{
    CCaoApp* app = CCaoApp::Get();
    // Quotes around the path handed over are stripped before the application sees it. The result
    // is false when there is no application object or when it does not accept the file.
    return app != nullptr && app->AcceptForwardedFile(StripHandOverQuotes(text));
}

}  // namespace velmar
