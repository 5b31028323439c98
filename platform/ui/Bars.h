#pragma once
// Control bars of a frame: status bars with panes (ids, texts, widths, embedded controls) and
// tool bars built from ToolBarResource tables (buttons carry their command ids). Bars belong
// to their frame: create them with Create(frame, ...) from the frame's OnCreate.
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/DeviceContext.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Controls.h"

class QWidget;

namespace ui {

class FrameWnd;

// Bar styles (values of the original tables; only the ones the programs use).
constexpr unsigned CBRS_ALIGN_LEFT = 0x1000, CBRS_ALIGN_TOP = 0x2000,
                   CBRS_ALIGN_RIGHT = 0x4000, CBRS_ALIGN_BOTTOM = 0x8000,
                   CBRS_ALIGN_ANY = 0xF000, CBRS_BORDER_LEFT = 0x0100,
                   CBRS_BORDER_TOP = 0x0200, CBRS_BORDER_RIGHT = 0x0400,
                   CBRS_BORDER_BOTTOM = 0x0800, CBRS_TOOLTIPS = 0x0010, CBRS_FLYBY = 0x0020,
                   CBRS_GRIPPER = 0x00400000, CBRS_SIZE_DYNAMIC = 0x0040,
                   CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM,
                   CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP,
                   CBRS_LEFT = CBRS_ALIGN_LEFT | CBRS_BORDER_RIGHT,
                   CBRS_RIGHT = CBRS_ALIGN_RIGHT | CBRS_BORDER_LEFT,
                   WS_VISIBLE = 0x10000000;
// Standard bar ids.
constexpr unsigned AFX_IDW_TOOLBAR = 0xE800, AFX_IDW_STATUS_BAR = 0xE801;
// Pane styles.
constexpr unsigned SBPS_NORMAL = 0, SBPS_NOBORDERS = 0x0100, SBPS_POPOUT = 0x0200,
                   SBPS_DISABLED = 0x04000000, SBPS_STRETCH = 0x08000000;

class ControlBar : public CommandTarget {
public:
    ControlBar();
    ~ControlBar() override;
    unsigned GetDlgCtrlID() const { return id_; }
    unsigned Style() const { return style_; }
    FrameWnd* Frame() const { return frame_; }
    QWidget* Widget() const;
    bool IsVisible() const;
    // Screen rectangle of the bar.
    platform::gfx::RECT GetWindowRect() const;
    // Updates the bar's elements through the frame's routing (called at idle).
    virtual void OnUpdateCmdUI(FrameWnd* target, bool disableIfNoHandler) = 0;
    // The bar's widget was resized (client width and height).
    virtual void OnSize(int cx, int cy);

    struct Impl;
    Impl* impl() const { return impl_.get(); }

protected:
    friend class FrameWnd;
    std::unique_ptr<Impl> impl_;
    unsigned id_ = 0;
    unsigned style_ = 0;
    FrameWnd* frame_ = nullptr;
};

class StatusBar : public ControlBar {
public:
    StatusBar();
    ~StatusBar() override;
    virtual bool Create(FrameWnd* parent, unsigned style = CBRS_BOTTOM | WS_VISIBLE,
                        unsigned id = AFX_IDW_STATUS_BAR);
    // Panes by indicator id (0 = separator); each text is the string-table entry of its id,
    // which also gives the pane's width. The first separator pane stretches.
    bool SetIndicators(const std::vector<unsigned>& ids);
    int GetCount() const;
    int CommandToIndex(unsigned id) const;    // -1 when absent
    unsigned GetItemID(int index) const;
    void SetPaneInfo(int index, unsigned id, unsigned style, int width);
    void GetPaneInfo(int index, unsigned& id, unsigned& style, int& width) const;
    bool SetPaneText(int index, const std::string& text);
    std::string GetPaneText(int index) const;
    // Pane rectangle in the bar's coordinates.
    platform::gfx::RECT GetItemRect(int index) const;
    void SetMinHeight(int pixels);
    // The text of the first pane: the prompt line. Goes through OnSetText.
    bool SetText(const std::string& text);
    // Refuse (return false) to keep the current prompt.
    virtual bool OnSetText(const std::string& text);

    // Embedded controls, children of the bar; place them with MoveWindow (from OnSize).
    Edit AddEdit(unsigned id, bool rightAligned = true);
    ComboBox AddComboBox(unsigned id, bool ownerDrawn = false);
    Button AddButton(unsigned id, const std::string& caption, bool toggle = true);
    Control GetDlgItem(unsigned id) const;

    void OnUpdateCmdUI(FrameWnd* target, bool disableIfNoHandler) override;
};

class ToolBar : public ControlBar {
public:
    ToolBar();
    ~ToolBar() override;
    virtual bool CreateEx(FrameWnd* parent, unsigned style, unsigned id = AFX_IDW_TOOLBAR);
    // Buttons from the registered table; false when the id is not registered.
    bool LoadToolBar(unsigned resourceId);
    void SetButtons(const std::vector<unsigned>& commands);
    int GetCount() const;
    int CommandToIndex(unsigned id) const;
    unsigned GetItemID(int index) const;
    // Button rectangle in the bar's coordinates (separators included).
    platform::gfx::RECT GetItemRect(int index) const;
    bool IsButtonEnabled(unsigned id) const;
    int GetButtonCheck(unsigned id) const;
    // An edit placed over the bar (a bar that hosts an input field).
    Edit AddEdit(unsigned id, const platform::gfx::RECT& rect);
    Control GetDlgItem(unsigned id) const;
    // Clicks a button as the user would (tests).
    bool PressButton(unsigned id);

    void OnUpdateCmdUI(FrameWnd* target, bool disableIfNoHandler) override;
};

}  // namespace ui
