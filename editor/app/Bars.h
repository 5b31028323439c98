#pragma once
#include <functional>
// The bars of the main frame: the prompt status bar that can hold a prompt
// against the framework's menu and tooltip texts, the property bar with its
// embedded coordinate and attribute controls, and the text-entry tool bar.
#include "editor/editing/FontChoice.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"

namespace velmar {

class CPromptStatusBar : public ui::StatusBar {
public:
    // While held, texts from elsewhere (menu prompts, tooltips) are refused.
    void SetHold(bool hold) { m_hold = hold; }
    bool IsHeld() const { return m_hold; }
    bool OnSetText(const std::string& text) override;

private:
    bool m_hold = false;
};

class CPropertyBar : public CPromptStatusBar {
public:
    // Controls by id (the dX, dY and dZ edits carry the ids of their label panes).
    ui::Edit m_editX, m_editY, m_editZ, m_editDX, m_editDY, m_editDZ;
    ui::ComboBox m_colour, m_lineType, m_thickness, m_layer, m_font, m_fontSize;
    // The font list of combo 184, with its recently used block.
    CComboPolices m_fontList;
    ui::Button m_bold, m_italic;

    bool Create(ui::FrameWnd* parent, unsigned style = ui::CBRS_BOTTOM | ui::WS_VISIBLE,
                unsigned id = ui::AFX_IDW_STATUS_BAR) override;
    void OnSize(int cx, int cy) override;
    // Panes are updated whether or not a handler exists: the document's
    // handlers enable the controls that apply.
    void OnUpdateCmdUI(ui::FrameWnd* target, bool disableIfNoHandler) override;
    // The document went away: its controls are disabled.
    void DisableControls();
    // Set once the property bar was created; sizes before that move nothing.
    static bool LayoutReady();
    // Run at each idle update after the panes (the frame shows the values).
    std::function<void()> idleUpdate;

private:
    void PlaceControls();
};

class CTextEntryToolBar : public ui::ToolBar {
public:
    ui::Edit m_edit;
    bool CreateEx(ui::FrameWnd* parent, unsigned style, unsigned id = ui::AFX_IDW_TOOLBAR) override;
};

}  // namespace velmar
