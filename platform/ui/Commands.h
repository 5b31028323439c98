#pragma once
// Commands by numeric id, update handlers and the routing order.
//
// Every object that can take a command derives from CommandTarget and registers handlers in
// its constructor:
//     OnCommand(32823, [this] { OnFilteredSelection(); });
//     OnUpdate(32905, [this](CmdUI& ui) { ui.SetCheck(showGuide_); });
// A command goes through the routing chain (view, document, child frame, main frame,
// application); the first target with a handler for the id takes it. An update request goes
// through the same chain to the first target with an update handler; a handler that calls
// ContinueRouting() lets the next one answer too. When no target has an update handler, the
// element is enabled when some target has a command handler and greyed otherwise (unless the
// caller asked not to grey elements without handler, as status bars do).
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ui {

// Dialog results and standard control ids.
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// Standard command ids of the framework.
constexpr unsigned ID_FILE_NEW = 57600, ID_FILE_OPEN = 57601, ID_FILE_CLOSE = 57602,
                   ID_FILE_SAVE = 57603, ID_FILE_SAVE_AS = 57604, ID_FILE_PRINT_SETUP = 57606,
                   ID_FILE_PRINT = 57607, ID_FILE_PRINT_PREVIEW = 57609,
                   ID_FILE_MRU_FILE1 = 57616, ID_FILE_MRU_LAST = 57631,
                   ID_EDIT_CLEAR = 57632, ID_EDIT_COPY = 57634, ID_EDIT_CUT = 57635,
                   ID_EDIT_PASTE = 57637, ID_WINDOW_NEW = 57648, ID_WINDOW_ARRANGE = 57649,
                   ID_WINDOW_CASCADE = 57650, ID_WINDOW_TILE_HORZ = 57651, ID_APP_ABOUT = 57664,
                   ID_APP_EXIT = 57665, ID_HELP_INDEX = 57667, ID_CONTEXT_HELP = 57669,
                   ID_HELP = 57670, ID_HELP_FINDER = 57671, ID_NEXT_PANE = 57680,
                   ID_PREV_PANE = 57681, ID_INDICATOR_CAPS = 59137, ID_INDICATOR_NUM = 59138,
                   ID_INDICATOR_SCRL = 59139, ID_SEPARATOR = 0;
// Framework texts (registered in French unless a program's table already has them).
constexpr unsigned AFX_IDS_IDLEMESSAGE = 57345;   // "Pour l'aide, appuyez sur F1"
constexpr unsigned AFX_IDS_UNTITLED = 61443;      // "Sans nom"
constexpr unsigned AFX_IDP_PARSE_INT = 61712, AFX_IDP_PARSE_REAL = 61713,
                   AFX_IDP_PARSE_INT_RANGE = 61714, AFX_IDP_PARSE_REAL_RANGE = 61715,
                   AFX_IDP_PARSE_STRING_SIZE = 61716;
// A number range with no top (Range(min, infinity)): "at least min".
constexpr unsigned IDP_PARSE_INT_AT_LEAST = 61730, IDP_PARSE_REAL_AT_LEAST = 61731;

class ControlBar;

// The state an update handler gives to one user-interface element (menu item, tool-bar button,
// status-bar pane, dialog control). Starts enabled, unchecked, text unchanged.
class CmdUI {
public:
    explicit CmdUI(unsigned id = 0, int index = 0, ControlBar* other = nullptr)
        : id_(id), index_(index), other_(other) {}
    unsigned Id() const { return id_; }
    // Index of the element in its menu or bar.
    int Index() const { return index_; }
    // The bar that owns the element (status bar, tool bar), or null for menus.
    ControlBar* Other() const { return other_; }

    void Enable(bool on = true) { enabled_ = on; enableSet_ = true; }
    void SetCheck(int state = 1) { check_ = state; checkSet_ = true; }   // 0, 1, 2 indeterminate
    void SetRadio(bool on = true) { SetCheck(on ? 1 : 0); }
    void SetText(std::string text) { text_ = std::move(text); textSet_ = true; }
    void ContinueRouting() { continueRouting_ = true; }

    bool Enabled() const { return enabled_; }
    bool EnableSet() const { return enableSet_; }
    int Check() const { return check_; }
    bool CheckSet() const { return checkSet_; }
    const std::string& Text() const { return text_; }
    bool TextSet() const { return textSet_; }
    bool ContinueRoutingAsked() const { return continueRouting_; }
    void ClearContinueRouting() { continueRouting_ = false; }

private:
    unsigned id_;
    int index_;
    ControlBar* other_;
    bool enabled_ = true, enableSet_ = false;
    int check_ = 0;
    bool checkSet_ = false;
    std::string text_;
    bool textSet_ = false;
    bool continueRouting_ = false;
};

class CommandTarget {
public:
    CommandTarget() = default;
    virtual ~CommandTarget();
    CommandTarget(const CommandTarget&) = delete;
    CommandTarget& operator=(const CommandTarget&) = delete;

    void OnCommand(unsigned id, std::function<void()> handler);
    // One handler for ids first..last; it receives the id.
    void OnCommandRange(unsigned first, unsigned last, std::function<void(unsigned)> handler);
    void OnUpdate(unsigned id, std::function<void(CmdUI&)> handler);
    void OnUpdateRange(unsigned first, unsigned last, std::function<void(CmdUI&)> handler);
    // Same as OnUpdate: a view's OnUpdate(sender, hint, object) override (the document-change
    // notification) hides the registration above, this name stays reachable.
    void OnUpdateUI(unsigned id, std::function<void(CmdUI&)> handler) { OnUpdate(id, std::move(handler)); }
    void OnUpdateUIRange(unsigned first, unsigned last, std::function<void(CmdUI&)> handler) {
        OnUpdateRange(first, last, std::move(handler));
    }

    bool HasCommandHandler(unsigned id) const;
    bool HasUpdateHandler(unsigned id) const;
    // This target alone: runs its handler; false when it has none.
    bool DoCommand(unsigned id);
    bool DoUpdate(CmdUI& ui);

    // The targets that see a command sent to this one, in order, this one included. A view
    // adds its document, a child frame its active view first, the main frame its active child
    // first and the application last.
    virtual void RoutingChain(std::vector<CommandTarget*>& chain);

    // Routes a command through RoutingChain(); false when no target handles it.
    bool RouteCommand(unsigned id);
    // Routes an update; returns true when some handler (or the default rule) answered.
    // disableIfNoHandler: grey the element when no target has a handler for it.
    bool RouteUpdate(CmdUI& ui, bool disableIfNoHandler = true);

private:
    struct Range { unsigned first, last; };
    std::map<unsigned, std::function<void()>> commands_;
    std::vector<std::pair<Range, std::function<void(unsigned)>>> commandRanges_;
    std::map<unsigned, std::function<void(CmdUI&)>> updates_;
    std::vector<std::pair<Range, std::function<void(CmdUI&)>>> updateRanges_;
};

}  // namespace ui
