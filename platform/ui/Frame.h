#pragma once
// Frames: the MDI main frame with its menu, accelerators and bars, and the child frames that
// hold one view each. A frame routes commands to its active child (view, then document, then
// child frame), then to itself, then to the application.
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/DeviceContext.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Commands.h"

class QWidget;

namespace ui {

class Document;
class View;
class MDIChildWnd;

constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
              SW_MAXIMIZE = 3, SW_SHOW = 5, SW_RESTORE = 9;
constexpr unsigned WS_OVERLAPPEDWINDOW = 0x00CF0000, FWS_ADDTOTITLE = 0x00008000;

// A key press as the application's PreTranslateMessage sees it.
struct KeyMessage {
    Control target;           // the focused widget (a control of a bar, a view, ...)
    unsigned vk = 0;          // virtual key code (Resources.h)
    unsigned modifiers = 0;   // FSHIFT | FCONTROL | FALT
    bool repeat = false;      // a key-down repeated while the key is held
};

class FrameWnd : public CommandTarget {
public:
    FrameWnd();
    ~FrameWnd() override;
    QWidget* Widget() const;

    // Builds the frame's contents (bars). Return -1 to fail the creation.
    virtual int OnCreate();
    virtual View* GetActiveView() const;
    Document* GetActiveDocument() const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    bool ShowWindow(int cmd);
    bool IsWindowVisible() const;
    // Asks to close (as the close box does); the main frame asks the documents to save first.
    virtual void OnClose();
    // The window manager's close box on this frame while a modal window blocks it: the toolkit
    // drops that click; once this is asked, the frame takes it as its own close (OnClose), for a
    // program whose close is never to be lost. Only where a window manager delivers it (X11).
    void TakeCloseBoxWhenBlocked();

    // The bar whose first pane shows prompts and menu help texts.
    void SetMessageBar(StatusBar* bar) { messageBar_ = bar; }
    StatusBar* GetMessageBar() const { return messageBar_; }
    void SetMessageText(const std::string& text);
    void SetMessageText(unsigned stringId);

    // Docking: sides is a mask of CBRS_ALIGN_*; 0 keeps the bar floating only.
    void EnableDocking(unsigned sides);
    void EnableBarDocking(ControlBar& bar, unsigned sides);
    void DockControlBar(ControlBar& bar, unsigned side = 0);
    // Floats the bar with its top-left corner at a screen point.
    void FloatControlBar(ControlBar& bar, platform::gfx::POINT point, unsigned align = CBRS_ALIGN_TOP);
    void ShowControlBar(ControlBar& bar, bool show, bool delay = false);
    void RecalcLayout();

    // A command from a menu, a button or an accelerator: ignored when an update handler
    // greys it, else routed. False when ignored or unhandled.
    bool ExecuteCommand(unsigned id);

    // Updates the bars (and open menus) through the routing; the idle loop calls it.
    virtual void UpdateCommandUI();
    std::vector<ControlBar*> Bars() const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }
    void RegisterBar(ControlBar* bar);   // bars call this from their Create

protected:
    std::unique_ptr<Impl> impl_;
    StatusBar* messageBar_ = nullptr;
};

struct CreateStruct {
    std::string className;   // the window class a second start looks for
    unsigned style = 0;
};

class MDIFrameWnd : public FrameWnd {
public:
    MDIFrameWnd();
    ~MDIFrameWnd() override;
    // Gives the window class its name before creation.
    virtual bool PreCreateWindow(CreateStruct& cs);
    // Creates the frame: title from string resourceId, menu and accelerators resourceId, then
    // OnCreate. False when OnCreate fails or the menu is missing.
    virtual bool LoadFrame(unsigned resourceId, unsigned style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE);
    const std::string& WindowClass() const { return windowClass_; }

    MDIChildWnd* MDIGetActive() const;
    // Activates the next (or the previous) document window, in the order they were opened.
    void MDINext(bool previous = false);
    void MDIActivate(MDIChildWnd* child);
    void MDICascade();
    void MDITile();
    void MDIIconArrange();
    std::vector<MDIChildWnd*> Children() const;
    // Adopts a child frame (the document template creates them).
    void AddChild(std::unique_ptr<MDIChildWnd> child);
    // Removes and destroys a child frame.
    void DestroyChild(MDIChildWnd* child);

    void SetIcon(unsigned iconId);
    void DragAcceptFiles(bool accept = true);
    // Files dropped on the frame; the default opens each through the application.
    virtual void OnDropFiles(const std::vector<std::string>& paths);
    // Brings the frame to the front (a second start handed its command line over).
    void BringToFront();

    View* GetActiveView() const override;
    void RoutingChain(std::vector<CommandTarget*>& chain) override;
    void OnClose() override;
    void UpdateCommandUI() override;

    // Menu state after the update handlers ran (tests and the About box use it).
    bool IsMenuItemEnabled(unsigned id);
    int GetMenuItemCheck(unsigned id);
    std::string GetMenuItemText(unsigned id);
    // Runs a menu command as the user would: false, doing nothing, when the item, a menu above it
    // or the window is greyed or hidden.
    bool InvokeMenuItem(unsigned id);
    // Feeds a key press through the application's PreTranslateMessage and the accelerators:
    // the command id that an accelerator ran, 0 when the key goes on to its control.
    unsigned TranslateKey(const KeyMessage& key);
    // The accelerators alone.
    unsigned TranslateAccelerator(const KeyMessage& key);

private:
    std::string windowClass_;
};

class MDIChildWnd : public FrameWnd {
public:
    MDIChildWnd();
    ~MDIChildWnd() override;
    MDIFrameWnd* GetMDIFrame() const { return mdiFrame_; }
    View* GetActiveView() const override { return view_; }
    // Called when the child is activated or deactivated.
    virtual void OnMDIActivate(bool activate, MDIChildWnd* activated, MDIChildWnd* deactivated);
    void MDIActivate();
    void MDIDestroy();
    void MDIMaximize();
    void RoutingChain(std::vector<CommandTarget*>& chain) override;
    void OnClose() override;

    // Set by the document template.
    void Attach(MDIFrameWnd* frame, std::unique_ptr<View> view);

private:
    MDIFrameWnd* mdiFrame_ = nullptr;
    View* view_ = nullptr;
    std::unique_ptr<View> ownedView_;
};

}  // namespace ui
