#pragma once
// The editor's resources as data: menu 128, accelerators 128, the tool bars,
// the panes of the two status bars and the resource ids the windows use.
// The frames build their widgets from these tables; tests read them too.
#include <string>
#include <vector>

namespace velmar {

// Resource ids.
inline constexpr int IDR_MAINFRAME = 128;       // main menu, accelerators, main tool bar
inline constexpr int IDR_CAOTYPE = 129;         // document template (icon only)
inline constexpr int IDI_VELMAR = 153;          // large icon of the main frame
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDC_ABOUT_TEXT = 1195;
inline constexpr int IDS_FILTER_CAPTION = 210;
inline constexpr int IDS_ONE_ENTITY = 30069;
inline constexpr int IDS_N_ENTITIES = 30070;
inline constexpr int IDS_LAYER_DRAWING = 30000;
inline constexpr int IDS_LAYER_NUMBERED = 30004;
inline constexpr int IDS_IDLE_PROMPT = 57345;
inline constexpr int IDS_UNTITLED = 61443;
inline constexpr int ID_SELECTION_PANE = 187;
inline constexpr int ID_CURSOR_PANE = 188;
inline constexpr int ID_TEXT_EDIT = 190;
inline constexpr int ID_INDICATOR_CAPS = 59137;
inline constexpr int ID_INDICATOR_NUM = 59138;
inline constexpr int ID_INDICATOR_SCRL = 59139;

// Tool bar resources.
inline constexpr int IDR_TB_MAIN = 128;
inline constexpr int IDR_TB_DRAWING = 140;
inline constexpr int IDR_TB_MACHINING = 325;
inline constexpr int IDR_TB_SNAP = 142;
inline constexpr int IDR_TB_TEXT = 317;
inline constexpr int IDR_TB_CIRCLE = 163;
inline constexpr int IDR_TB_SHAPE = 165;
inline constexpr int IDR_TB_FILLET = 184;
inline constexpr int IDR_TB_HATCH = 203;
inline constexpr int IDR_TB_DIMENSION = 198;
inline constexpr int IDR_TB_SURFACE = 219;

// Command ids handled in editor/app.
enum AppCommand : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_WINDOW_NEW = 57648,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_FINDER = 57667,
    ID_CONTEXT_HELP = 57669,
    ID_HELP = 57670,
    ID_DEFAULT_HELP = 57671,
    ID_OPTIONS = 32828,
    ID_TOOL_STORE = 32927,
    ID_FILTERED_SELECTION = 32823,
    ID_SHOW_USER_GUIDE = 32905,
    ID_BLANK_BUTTON = 32942,
};

// One entry of a menu: a popup opens with `text` and closes with kEnd.
struct MenuEntry {
    enum Kind { kItem, kSeparator, kPopup, kEnd };
    Kind kind;
    int id;
    const char* text;
};
const std::vector<MenuEntry>& MainMenu();

// Accelerator table 128 is registered with the framework by RegisterEditorResources.

enum class BarDock { kTop, kLeft, kRight, kBottom, kFloating };

struct ToolBarDef {
    int resourceId;
    const char* title;
    BarDock dock;
    bool visible;       // shown at creation
    bool floatingOnly;  // a palette: cannot dock
    bool gripper;
    std::vector<int> buttons;  // command ids, 0 = separator
};
// In creation order: 128, 140, 325, 142, 317, 163, 165, 184, 203, 198, 219.
const std::vector<ToolBarDef>& ToolBars();
const ToolBarDef* FindToolBar(int resourceId);

// The palettes that open beside a button of the drawing tool bar 140.
struct PaletteDef {
    int resourceId;
    int openingCommand;
    int placementIndex;  // index (separators counted) of the button before the opening one
};
const std::vector<PaletteDef>& Palettes();

// Panes of the main status bar, in order (0 = the stretching prompt pane).
const std::vector<int>& MainStatusIndicators();

// Panes of the property bar: id and width rule after a resize to width cx.
struct PropertyPaneDef {
    int id;
    int divisor;  // width cx / divisor; 0 with fixedWidth < 0: unchanged
    int fixedWidth;
    // Narrowest width of a proportional pane: a coordinate edit must show
    // "-0000.00" and a label its letters on a small window.
    int minWidth = 0;
};
inline constexpr int kPropertyPaneCount = 23;
const std::vector<PropertyPaneDef>& PropertyPanes();
// Width of pane `index` after a resize to cx; -1 keeps the pane's width.
int PropertyPaneWidth(int index, int cx);

// The string table of the editor (compiled in from resources/Velmar3d).
const char* EditorStringText();
// Registers the editor's string table with the process; true when it parsed.
bool RegisterEditorStrings();
// Registers the menu, the accelerators and the tool bars with the framework.
void RegisterEditorResources();

}  // namespace velmar
