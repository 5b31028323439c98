#pragma once
// Kit windows of the kit's own: the window procedure that turns a drawing surface's events into
// the kit's callbacks, item windows (buttons, toggles, fields in scrolling rows), text-area
// windows (title, text cursor, selection, scroll bar), the kit clipboard and the kit loops.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "control/sim/render/KitWindow.h"

namespace control::sim {

// Commands a kit window understands.
constexpr unsigned kKitCmdCopy = 10, kKitCmdPaste = 11, kKitCmdDelete = 12, kKitCmdUser = 14;

struct KitSelection {
    std::int32_t slot = -1;  // -1: none
    std::int32_t line0 = 0, col0 = 0, line1 = 0, col1 = 0;  // lines from 1
};

extern KitSelection KitSel;
extern std::vector<char> KitClipboard;  // zero-terminated line pieces
extern std::function<void(int timerId)> KitTimerCallback;
extern std::function<void(int slot, int command)> KitCommandCallback;
extern std::int32_t KitModalFlag;  // 1 while a kit dialog loop runs, 2 once a key ended it
extern std::int32_t KitPressedSlot, KitPressedItem;
extern std::FILE* KitTraceFile;

// The handler of every kit window's surface.
void GxWindowProc(ui::DrawingSurface& window, const ui::SurfaceEvent& event);

// A kit window: a top-level window (parent -1) or a child of a kit window. Its expose callback
// draws it with GxDrawWindow. The first top-level window becomes the kit's main window.
// -1 when no slot is free.
int GxCreateWindow(int parent, std::uint32_t flags, int x, int y, int width, int height, const char* title);
// Binds a surface of the program's (it stays the program's); -1 when no slot is free.
int GxAttachSurface(ui::DrawingSurface* surface, int width, int height);
int GxAddItem(int slot, const KitItem& item);
void GxRedraw(int slot);   // queues the window's expose
void GxDrawWindow(int slot);
void GxLayoutRows(int slot);
void GxLayoutScrollBar(int slot, double fraction);
int GxTextAreaVisibleLines(int slot);
int GxNextFocus(int slot, int direction);
void GxKeyHandler(int slot, int key, int kind);
void GxSetSelection(int slot, int line0, int col0, int line1, int col1);
void GxCopySelection();
void GxPasteClipboard(int slot);
void GxDeleteSelection();
void GxPressItem(int slot, int item);

// Runs a kit dialog loop until a key ends it (2) or the layer is released (-1).
int GxDialogLoop();
// Runs the events until the kit main window is closed (0).
int GxMainLoop();
void GxEndModalLoop(int code);

void GxWidgetsReset();
void GxWidgetsForget(int slot);

}  // namespace control::sim
