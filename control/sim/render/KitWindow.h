#pragma once
// The kit's window layer: a table of window slots holding drawing surfaces, one palette of RGB
// entries shared by named colours with ramps of shades (one pen per entry), three fonts, text
// measuring and drawing on a current drawing context, and the widget records of kit windows.
//
// Colours are referred to by colour index (a row of the colour table); drawing goes through
// palette indices (the shades of a colour are consecutive palette entries, darkest first).
// Nothing here ends the process: failures are returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/sim/render/KitText.h"
#include "platform/gfx/DeviceContext.h"

namespace ui {
class DrawingSurface;
struct SurfaceEvent;
}  // namespace ui

namespace control::sim {

constexpr int kKitWindowSlots = 30;
constexpr int kKitPaletteSize = 65536;  // the range of a 16-bit colour index
// What a kit window shows before it draws: the system's active-border grey.
constexpr platform::gfx::COLORREF kKitWindowBackground = platform::gfx::RGB(180, 180, 180);

// Widget flags of a window.
constexpr std::uint32_t KW_FILL = 0x2, KW_TITLE = 0x4, KW_EDITABLE = 0x8, KW_LIGHT_LINES = 0x10,
                        KW_ROWS = 0x20, KW_TOPLEVEL = 0x100, KW_POPUP = 0x200, KW_TEXTAREA = 0x800;
// Item flags.
constexpr std::uint32_t KI_FRAME = 0x1, KI_HIDDEN = 0x4, KI_TOPLINE = 0x8, KI_BUTTON = 0x10,
                        KI_MENU = 0x40, KI_FIELD = 0x80, KI_RELEASE_ON_KEYUP = 0x100, KI_POPUP = 0x200,
                        KI_FOCUSABLE = 0x400, KI_NODRAW = 0x800, KI_DISABLED = 0x8000,
                        KI_CHECKBOX = 0x1000, KI_TOGGLE = 0x2000, KI_OUTLINE = 0x10000, KI_GAUGE = 0x20000;
// Identifiers of the scroll bar's items.
constexpr std::int32_t kScrollUp = 3, kScrollThumb = 4, kScrollDown = 5, kScrollTrack = 6;
constexpr int kScrollBarWidth = 16;

struct KitItem {
    std::int32_t row = -1;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t labelX = 0, labelY = 0;
    std::uint32_t flags = 0;
    std::string label;
    std::int32_t labelLength = 0;  // 0: the whole label
    std::string value;             // field text, or choices separated by "|"
    std::int32_t maxLength = 0;
    std::int32_t labelWidth = 0;
    std::int32_t visible = 1;
    std::int32_t state = 0;
    std::int32_t id = 0;
    std::int32_t shortcut = 0;
    std::int32_t choice = -1;      // -1 whole value, n >= 1 the n-th choice; gauge: percent
};

using KitResizeFn = std::function<void(int slot, int width, int height)>;
using KitExposeFn = std::function<void(int slot)>;
using KitButtonFn = std::function<void(int slot, int button, int x, int y, int phase)>;
using KitItemFn = std::function<void(int slot, int item, int x, int y)>;
using KitKeyFn = std::function<void(int slot, int key, int kind)>;

struct KitWindow {
    std::int32_t inUse = 0;
    std::uint32_t flags = 0;
    ui::DrawingSurface* handle = nullptr;
    std::unique_ptr<ui::DrawingSurface> owned;  // windows the kit made itself
    std::int32_t parent = -1;
    std::int32_t x = 0, y = 0;
    std::int32_t width = 0, height = 0;
    std::vector<KitItem> items;
    KitResizeFn resize;
    KitExposeFn expose;
    KitButtonFn button;
    KitItemFn activate;
    KitKeyFn key;
    std::unique_ptr<GxTextBlock> text;
    std::int32_t firstLine = 1;
    std::int32_t cursorLine = 0;
    std::int32_t cursorColumn = 0;  // item windows: the focused field was edited
    std::int32_t focus = -1;
    std::int32_t cursorKind = 0;
    std::int32_t extra = 0;
    // Where the mouse last was (keys go to the field under it when none has the focus).
    std::int32_t mouseX = -1, mouseY = -1;
    // Drawing outside a paint goes into this image, handed to the surface by GxEndDraw.
    std::unique_ptr<platform::gfx::ImageDC> backing;
    platform::gfx::DeviceContext* paintDC = nullptr;
};

struct KitColour {
    char name[20] = {};
    std::int32_t first = 0;
    std::int32_t red = 0, green = 0, blue = 0;
    platform::gfx::Brush brush;
    platform::gfx::Pen pen;
    std::int32_t shades = 1;
};

struct KitWidgetColourSet {
    std::int32_t text = 1, light = 1, background = 1, selection = 2;
    std::int32_t mark = 0, highlight = 2;
};

struct KitBitmap {
    std::string name;
    std::int32_t width = 0, height = 0, colours = 0;
    std::vector<platform::gfx::COLORREF> palette;
    const void* bits = nullptr;
};

extern KitWindow KitWindows[kKitWindowSlots];
extern std::int32_t KitWindowCount;       // slots ever handed out
extern std::vector<KitColour> KitColours;
extern std::vector<platform::gfx::COLORREF> KitPalette;
extern std::int32_t KitPaletteUsed;
extern std::vector<platform::gfx::Pen> KitPens;  // by palette index
extern platform::gfx::Font KitFonts[3];
extern KitBitmap KitLogoBitmap;
extern KitWidgetColourSet KitWidgetColours;
extern platform::gfx::DeviceContext* KitDrawDC;  // current drawing context, null when none
extern std::int32_t KitMainWindow;              // slot of the kit's main window, -1 none
extern std::int32_t KitCurrentWindow;           // slot bound to the program's window, -1 none
extern std::int32_t KitMessageWindow, KitDialogWindow, KitPopupWindows[2];

// The warning and error counts of the current file slot, shown by a message-line window.
extern std::function<void(std::int32_t& warnings, std::int32_t& errors)> KitMessageCounts;

// Message boxes go through this hook (the program points it at ui::MessageBox); without one the
// text goes to standard error. Returns the button pressed.
using KitMessageBoxFn = std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
void KitSetMessageBoxHook(KitMessageBoxFn hook);
int KitMessageBox(const std::string& text, const std::string& caption, unsigned type);

// 0, or -1 when the palette cannot be made (the layer is then unusable).
int GxRegisterClass(int flag);
bool GxIsRegistered();
// A free slot, or -1 when all 30 are in use.
int WindowSlotAlloc();
void GxReleaseAll();

std::int32_t KitColorAlloc(const char* name, std::int32_t shades);
void KitColorByName(const char* name, std::int32_t& red, std::int32_t& green, std::int32_t& blue);
void KitSetWidgetColours(const char* text, const char* light, const char* background, const char* selection);
platform::gfx::COLORREF KitPaletteColour(std::int32_t paletteIndex);
// Palette index of the full shade / the first shade of a colour.
std::int32_t KitColourFull(std::int32_t colour);
std::int32_t KitColourFirst(std::int32_t colour);

void GxFontCreate(const char* description, int slot);
void GxTextExtent(const char* text, int fontSlot, std::int32_t& zero0, std::int32_t& zero1,
                  std::int32_t& width, std::int32_t& height);
void GxDrawText(const char* text, int x, int y, int fontSlot);
void GxDrawTextInColour(const char* text, int x, int y, int fontSlot, std::int32_t colour);
void KitDrawText(const char* text, int line);

void GxBeginDraw(int slot);
void GxEndDraw(int slot);
void GxFillWindow(int slot, std::int32_t colour);
void GxBitmapFromResource(const char* name, KitBitmap& bitmap);
void GxDrawBitmap(const KitBitmap& bitmap, int x, int y);
void GxDestroyWindow(int slot);
void KitShowMessage(const char* text);
void KitDestroyPopups();

// The slot whose window is this surface, or -1.
int GxSlotOfSurface(const ui::DrawingSurface* surface);

}  // namespace control::sim
