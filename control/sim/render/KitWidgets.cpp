/*
 * Routes the surface events of the kit's windows and draws their items, text areas and scroll
 * bars. GxWindowProc finds the window's slot and passes keys to GxKeyHandler and mouse events to
 * the window's button callback, while a paint runs the expose callback, which for created windows
 * is GxDrawWindow. Code that changes an item or a text calls GxRedraw, so the new state appears
 * with the next paint. Windows, items, the selection and the pressed item are named by slot and
 * index. Callbacks may destroy windows, so a slot is looked up again after a callback before its
 * window is used.
 */
#include "control/sim/render/KitWidgets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/DrawingSurface.h"

namespace control::sim {

namespace gfx = platform::gfx;

// Lines count from 1. The ends may stand in either order, since drawing and copying sort a copy
// and leave this one as it was set.
KitSelection KitSel;
// Holds the copied lines one after another, each closed by a null byte. An empty vector means
// there is nothing to paste.
std::vector<char> KitClipboard;
std::function<void(int)> KitTimerCallback;
std::function<void(int, int)> KitCommandCallback;
// 0 outside a dialog loop, 1 while GxDialogLoop runs, 2 from GxEndModalLoop(2) until that loop
// returns.
std::int32_t KitModalFlag = 0;
// Both are -1 when nothing is pressed. A KI_MENU item stays recorded here after the button is
// released, until the next press.
std::int32_t KitPressedSlot = -1, KitPressedItem = -1;
std::FILE* KitTraceFile = nullptr;

namespace {

// These codes hold for key-down events (kind 0) alone. Characters (kind 1) share the same numbers:
// 0x2E is Delete as a key but a full stop as a character, so the kind must be tested before the
// code.
constexpr int kVkShift = 0x10, kVkControl = 0x11, kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23,
              kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
              kVkInsert = 0x2D, kVkDelete = 0x2E;
// The right button's number is the system's count of mouse buttons.
constexpr int kMouseButtons = 3;

// The button callback of the window where the press began. Moves and the release go to it with
// gDragSlot and gDragButton, whichever window reports them, until EndPress clears it.
KitButtonFn gDrag;
int gDragSlot = -1, gDragButton = 0;
bool gControlDown = false;

// Returns null for a slot out of range or not in use, so callers may pass -1 for "none". Do not
// keep the pointer across a callback: the slot may have been released or given to another window.
KitWindow* Slot(int slot) {
    if (slot < 0 || slot >= KitWindowCount || KitWindows[slot].inUse == 0) return nullptr;
    return &KitWindows[slot];
}

// The pointer leads into the window's item vector, so adding an item can leave it dangling. Keep
// the index instead.
KitItem* Item(int slot, int item) {
    KitWindow* w = Slot(slot);
    if (w == nullptr || item < 0 || item >= static_cast<int>(w->items.size())) return nullptr;
    return &w->items[static_cast<std::size_t>(item)];
}

void Trace(const char* word) {
    if (KitTraceFile != nullptr) std::fprintf(KitTraceFile, "%s\r\n", word);
}

void Beep() {}  // the kit's beeps make no sound here

bool Disabled(const KitItem& it) { return (it.flags & KI_DISABLED) != 0; }

bool Inside(const KitItem& it, int x, int y) {
    return x >= it.x && x < it.x + it.width && y >= it.y && y < it.y + it.height;
}

int TextWidth(const std::string& s, int font) {
    std::int32_t a, b, w, h;
    GxTextExtent(s.c_str(), font, a, b, w, h);
    return w;
}

// Measures one fixed sample with a capital and a descender, plus one pixel, so the line spacing
// does not depend on the text shown.
int LineHeight() {
    std::int32_t a, b, w, h;
    GxTextExtent("Aj", 1, a, b, w, h);
    return h + 1;
}

// A colour number outside the table gives an empty brush instead of a read past its end.
const gfx::Brush& BrushOf(std::int32_t colour) {
    static const gfx::Brush none{};
    if (colour < 0 || colour >= static_cast<std::int32_t>(KitColours.size())) return none;
    return KitColours[static_cast<std::size_t>(colour)].brush;
}

void Fill(int x0, int y0, int x1, int y1, std::int32_t colour) {
    if (KitDrawDC != nullptr) KitDrawDC->FillRect(gfx::RECT{x0, y0, x1, y1}, BrushOf(colour));
}

// The line is not closed by itself, so a closed shape has to repeat its first point at the end, as
// Frame does. The former pen is selected again afterwards.
void Outline(const std::vector<gfx::POINT>& points, std::int32_t colour) {
    if (KitDrawDC == nullptr || points.size() < 2) return;
    const gfx::Pen old = KitDrawDC->SelectPen(KitPens[static_cast<std::size_t>(KitColourFull(colour))]);
    KitDrawDC->Polyline(points.data(), static_cast<int>(points.size()));
    if (old) KitDrawDC->SelectPen(old);
}

// x1 and y1 lie on the frame itself, unlike the limits of an item. An item at x 10 with width 20
// is therefore framed from 10 to 29, which is why callers subtract 1.
void Frame(int x0, int y0, int x1, int y1, std::int32_t colour) {
    Outline({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, colour);
}

// With a choice of 1 or more the value is a list parted by bars. For "on|off|auto", choice 2 moves
// start to 3 and cuts three characters, "off"; choice 3 finds no further bar, and the oversized
// count makes substr run to the end, "auto"; choice 4 gives an empty text.
std::string ShownValue(const KitItem& it) {
    if (it.choice < 1) return it.value;
    std::size_t start = 0;
    for (int n = 1; n < it.choice; ++n) {
        const std::size_t bar = it.value.find('|', start);
        if (bar == std::string::npos) return {};
        start = bar + 1;
    }
    return it.value.substr(start, it.value.find('|', start) - start);
}

// The child window under the mouse, or the window itself.
int TargetOf(int slot) {
    // Uses the mouse position last stored in the window, and compares it with the children's
    // places relative to that window. Only direct children are tried, and where they overlap the
    // lowest slot wins.
    KitWindow* w = Slot(slot);
    if (w == nullptr) return slot;
    for (int i = 0; i < KitWindowCount; ++i) {
        const KitWindow& c = KitWindows[i];
        if (i == slot || c.inUse == 0 || c.parent != slot) continue;
        if (w->mouseX >= c.x && w->mouseX < c.x + c.width && w->mouseY >= c.y && w->mouseY < c.y + c.height)
            return i;
    }
    return slot;
}

// The callback is copied before the call because it may destroy its own window, and with it the
// function object being run. Callers must look up the slot again afterwards.
void Activate(int slot, int item) {
    KitWindow* w = Slot(slot);
    KitItem* it = Item(slot, item);
    if (w == nullptr || it == nullptr || !w->activate) return;
    KitItemFn fn = w->activate;
    fn(slot, item, it->x, it->y);
}

// Keys without a key callback act on the focused field, or on the field under the mouse.
void FieldKey(int slot, int key, int kind) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return;
    // The focused item comes first. Without a focus, the first visible, enabled field under the
    // mouse takes the key; index stays -1 if there is none.
    int index = w->focus;
    if (index < 0) {
        for (std::size_t i = 0; i < w->items.size(); ++i) {
            const KitItem& it = w->items[i];
            if ((it.flags & KI_FIELD) && it.visible && !(it.flags & KI_HIDDEN) && !Disabled(it) &&
                Inside(it, w->mouseX, w->mouseY)) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    // These keys act on the window as a whole, so they are handled before an item is required.
    // Left closes a popup window, and Up and Down move the focus.
    if (kind == 0) {
        switch (key) {
        case kVkLeft:
            if (w->flags & KW_POPUP) GxDestroyWindow(slot);
            return;
        case kVkUp:
        case kVkDown:
            GxNextFocus(slot, key == kVkUp ? -1 : 1);
            GxRedraw(slot);
            return;
        default:
            break;
        }
    }
    KitItem* it = Item(slot, index);
    if (it == nullptr) return;
    // Read before Activate runs, because the callback may change or destroy the item that it
    // points to.
    const bool popup = (it->flags & KI_POPUP) != 0;
    if (kind == 0) {
        if (key == kVkRight && popup) Activate(slot, index);
        // Of the key-downs only Delete goes on to the editing below. Typed characters arrive
        // separately as kind 1, so passing on their key-downs would enter them twice.
        if (key != kVkDelete) return;
    }
    // Delete as a key and backspace as a character (8) share this branch, and both take from the
    // end of the value.
    if ((kind == 0 && key == kVkDelete) || (kind == 1 && key == 8)) {
        if (popup) return;
        if (it->value.empty()) {
            Beep();
            return;
        }
        it->value.pop_back();
        w->cursorColumn = 1;
        GxRedraw(slot);
        return;
    }
    switch (key) {
    case 13:
        Activate(slot, index);
        // The callback may have closed the window, so the slot is tested again. Focus is set to
        // this item first so that GxNextFocus moves on from it, even when the field was found
        // under the mouse.
        if (!popup && Slot(slot) != nullptr) {
            w->focus = index;
            GxNextFocus(slot, 1);
            GxRedraw(slot);
        }
        return;
    case 9:
    case 27:
        return;
    default:
        break;
    }
    if (popup) {
        Beep();
        return;
    }
    // The first character typed after the focus arrived replaces the whole field.
    if ((it->flags & KI_FOCUSABLE) && index == w->focus && w->cursorColumn == 0) it->value.clear();
    // maxLength counts bytes, not characters. The test is repeated below for longer characters,
    // since one free byte is not enough for them.
    if (static_cast<std::int32_t>(it->value.size()) >= it->maxLength) {
        Beep();
        return;
    }
    if (key < 0x80) {
        it->value += static_cast<char>(key);
    } else {  // UTF-8, as every text of the program
        // Code 0xE9, for example, becomes 0xC3 0xA9: 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29. With
        // maxLength 8 and 7 bytes present, the sum 9 refuses the whole character, so it is not cut
        // in half.
        std::string s;
        const auto c = static_cast<char32_t>(key);
        if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
        } else {
            if (c < 0x10000) s += static_cast<char>(0xE0 | (c >> 12));
            else s += static_cast<char>(0xF0 | (c >> 18)), s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        s += static_cast<char>(0x80 | (c & 0x3F));
        if (static_cast<std::int32_t>(it->value.size() + s.size()) > it->maxLength) {
            Beep();
            return;
        }
        it->value += s;
    }
    // Any value but 0 marks the field as being edited, so the next character is added instead of
    // replacing the text.
    w->cursorColumn = 1;
    GxRedraw(slot);
}

// Runs before the window's own button callback. A menu item still held from an earlier press is
// let go here, and the other popup windows close with it; the window being clicked is spared so
// that the press can still reach it.
void StartPress(int button, int slot) {
    KitWindow* w = Slot(slot);
    gDrag = w != nullptr ? w->button : KitButtonFn{};
    gDragSlot = slot;
    gDragButton = button;
    KitItem* pressed = Item(KitPressedSlot, KitPressedItem);
    if (pressed != nullptr && (pressed->flags & KI_MENU)) {
        pressed->state = 0;
        GxRedraw(KitPressedSlot);
        for (int i = 0; i < KitWindowCount; ++i)
            if (i != slot && KitWindows[i].inUse && (KitWindows[i].flags & KW_POPUP)) GxDestroyWindow(i);
        KitPressedSlot = KitPressedItem = -1;
    }
}

// The timer is stopped before the pressed item is forgotten, because KitPressedSlot is what leads
// to the timer's window. A menu item stays pressed, and the next StartPress releases it.
void EndPress() {
    gDrag = nullptr;
    gDragSlot = -1;
    gDragButton = 0;
    if (KitWindow* w = Slot(KitPressedSlot); w != nullptr && w->handle != nullptr) w->handle->KillTimer(1);
    KitTimerCallback = nullptr;
    KitItem* pressed = Item(KitPressedSlot, KitPressedItem);
    if (pressed != nullptr && !(pressed->flags & KI_MENU)) {
        pressed->state = 0;
        GxRedraw(KitPressedSlot);
        KitPressedSlot = KitPressedItem = -1;
    }
}

// The parts are ordinary items marked KI_HIDDEN, which keeps DrawItem and GxNextFocus away from
// them. They stay invisible until GxLayoutScrollBar places them.
void AddScrollItems(int slot) {
    for (std::int32_t id = kScrollUp; id <= kScrollTrack; ++id) {
        KitItem it;
        it.flags = KI_HIDDEN;
        it.id = id;
        it.visible = 0;
        GxAddItem(slot, it);
    }
}

KitItem* ItemById(KitWindow& w, std::int32_t id) {
    for (KitItem& it : w.items)
        if (it.id == id) return &it;
    return nullptr;
}

void DrawTriangle(const KitItem& it, bool up, int yOffset, int size) {
    const int cx = it.x + it.width / 2;
    const int top = it.y + yOffset, bottom = top + size;
    if (up) Outline({{cx, top}, {cx + size, bottom}, {cx - size, bottom}, {cx, top}}, KitWidgetColours.background);
    else Outline({{cx - size, top}, {cx + size, top}, {cx, bottom}, {cx - size, top}}, KitWidgetColours.background);
}

void DrawScrollBar(KitWindow& w) {
    // The track covers the full height, so it has to be painted first or it would hide the arrows
    // and the thumb.
    const std::int32_t order[] = {kScrollTrack, kScrollUp, kScrollDown, kScrollThumb};
    for (std::int32_t id : order) {
        const KitItem* it = ItemById(w, id);
        if (it == nullptr || it->visible == 0) continue;
        Fill(it->x, it->y, it->x + it->width, it->y + it->height, KitWidgetColours.selection);
        Frame(it->x, it->y, it->x + it->width - 1, it->y + it->height - 1, KitWidgetColours.background);
        if (id == kScrollUp) DrawTriangle(*it, true, 4, 6);
        if (id == kScrollDown) DrawTriangle(*it, false, 5, 6);
        if (id == kScrollThumb) {
            DrawTriangle(*it, true, 4, 4);
            DrawTriangle(*it, false, it->height - 9, 4);
        }
    }
}

void HideScrollBar(KitWindow& w) {
    // The id range alone is not enough, since a caller's item may carry the same id; KI_HIDDEN
    // tells the bar's own parts apart.
    for (KitItem& it : w.items)
        if (it.id >= kScrollUp && it.id <= kScrollTrack && (it.flags & KI_HIDDEN)) it.visible = 0;
}

void DrawItem(const KitItem& it, bool focused) {
    if (!it.visible || (it.flags & (KI_HIDDEN | KI_NODRAW))) return;
    const KitWidgetColourSet& c = KitWidgetColours;
    // A set state turns a plain item's face to the background colour and its label to the
    // selection colour. Buttons and toggles keep their face and show the state by a star or by the
    // label and frame colour.
    const bool on = it.state != 0;
    const int x1 = it.x + it.width, y1 = it.y + it.height;
    // Face.
    if (it.flags & KI_BUTTON) Fill(it.x, it.y, x1, y1, c.selection);
    else if (it.flags & KI_TOGGLE) Fill(it.x, it.y, x1, y1, c.selection);
    else if (on) Fill(it.x, it.y, x1, y1, c.background);
    else if (it.height > 0) Fill(it.x, it.y, x1, y1, c.selection);
    if ((it.flags & KI_BUTTON) && on) GxDrawTextInColour("*", it.x + 1, it.y + it.labelY, 1, c.mark);
    // Label.
    std::int32_t labelColour = focused ? c.mark : Disabled(it) ? c.background : c.text;
    if (it.flags & KI_TOGGLE) labelColour = on ? c.mark : c.background;
    else if (on) labelColour = c.selection;
    const std::string label = it.labelLength > 0 ? it.label.substr(0, static_cast<std::size_t>(it.labelLength)) : it.label;
    GxDrawTextInColour(label.c_str(), it.x + it.labelX, it.y + it.labelY, 1, labelColour);
    // Kind.
    if (it.flags & KI_CHECKBOX) {
        // The box starts where the label's width ends and is 6 pixels smaller than the item, but
        // not below 6: height 20 gives 14, height 10 gives 6.
        const int bx = it.x + it.labelWidth, by = it.y + 3, s = std::max(6, it.height - 6);
        Fill(bx, by, bx + s, by + s, c.highlight);
        if (on) {
            Outline({{bx, by}, {bx + s, by + s}}, c.text);
            Outline({{bx + s - 1, by}, {bx - 1, by + s}}, c.text);
        }
    } else if (it.flags & KI_TOGGLE) {
        Frame(it.x + 1, it.y + 1, x1 - 2, y1 - 2, on ? c.mark : c.background);
    } else if (it.flags & KI_GAUGE) {
        // For a gauge, choice is a percentage, not a place in a list. Width 200 with choice 35
        // puts the split 70 pixels from the left; multiplying before dividing keeps the precision.
        const int share = std::clamp(it.choice, 0, 100);
        const int split = it.x + it.width * share / 100;
        Fill(it.x, it.y, split, y1, c.text);
        Fill(split, it.y, x1, y1, c.highlight);
    } else if (it.flags & KI_FIELD) {
        // The face begins 3 pixels ahead of the label's width, so that the value, drawn at fx + 3,
        // starts exactly there.
        const int fx = it.x + it.labelWidth - 3;
        Fill(fx, it.y, x1, y1, c.highlight);
        if (focused) Frame(fx, it.y, x1 - 1, y1 - 1, c.background);
        const std::string shown = ShownValue(it);
        GxDrawTextInColour(shown.c_str(), fx + 3, it.y + it.labelY, 0, Disabled(it) ? c.background : c.text);
    }
    // Decorations.
    if (it.flags & (KI_FRAME | KI_GAUGE)) Frame(it.x, it.y, x1 - 1, y1 - 1, c.background);
    // Lies one pixel outside the item, so a neighbour drawn later can paint over it.
    if (it.flags & KI_OUTLINE) Frame(it.x - 1, it.y - 1, x1, y1, c.background);
    if (it.flags & KI_TOPLINE) Outline({{it.x, it.y}, {x1, it.y}}, c.background);
}

// Text of a line as shown, and the colour its style asks for.
std::string ShownLine(const GxTextBlock* block, int line, std::int32_t* colour) {
    const char* s = GxTextGetLine(block, line, colour);
    return s != nullptr ? std::string(s) : std::string();
}

void DrawTextArea(int slot, KitWindow& w) {
    const KitWidgetColourSet& c = KitWidgetColours;
    const int lineH = LineHeight();
    const GxTextBlock* block = w.text.get();
    int top = 0;
    if (w.flags & KW_TITLE) {
        std::string title = block != nullptr && !block->name.empty() ? block->name : ShownLine(block, 0, nullptr);
        GxDrawTextInColour(title.c_str(), 1, 1, 1, c.text);
        top = lineH;
    }
    const int total = block != nullptr ? block->lineCount : 0;
    const int visible = GxTextAreaVisibleLines(slot);
    const bool scroll = total > visible;
    const int right = scroll ? w.width - kScrollBarWidth : w.width;
    for (int i = 0; i < visible; ++i) {
        const int line = w.firstLine - 1 + i;  // from 0
        if (line < 0 || line >= total) break;
        const int y = top + i * lineH;
        std::int32_t colour = c.text;
        const std::string text = ShownLine(block, line, &colour);
        const int number = line + 1;
        if (KitSel.slot == slot) {
            // Sorted in a copy, so a selection made upwards is drawn alike while KitSel keeps its
            // two ends in place.
            KitSelection s = KitSel;
            if (s.line1 < s.line0 || (s.line1 == s.line0 && s.col1 < s.col0)) {
                std::swap(s.line0, s.line1);
                std::swap(s.col0, s.col1);
            }
            if (number >= s.line0 && number <= s.line1) {
                const int from = number == s.line0 ? 1 + TextWidth(text.substr(0, std::min<std::size_t>(s.col0, text.size())), 0) : 0;
                const int to = number == s.line1 ? 1 + TextWidth(text.substr(0, std::min<std::size_t>(s.col1, text.size())), 0) : right;
                Fill(from, y, to, y + lineH, c.selection);
            }
        }
        if ((w.flags & KW_EDITABLE) && number == w.cursorLine) {
            // The column is written back to the window, because it may lie beyond the end after
            // the cursor or the text has changed.
            w.cursorColumn = std::clamp(w.cursorColumn, 0, static_cast<int>(text.size()));
            const auto col = static_cast<std::size_t>(w.cursorColumn);
            const int x = 1 + TextWidth(text.substr(0, col), 0);
            // The cursor is as wide as the character it stands on, and 2 pixels at the end of a
            // line. It is filled before the text is drawn, so the character stays readable.
            const int cw = std::max(2, col < text.size() ? TextWidth(text.substr(col, 1), 0) : 0);
            Fill(x, y, x + cw, y + lineH - 1, c.background);
            colour = (w.flags & KW_LIGHT_LINES) ? c.light : c.mark;
        } else if (w.flags & KW_LIGHT_LINES) {
            colour = c.light;
        }
        GxDrawTextInColour(text.c_str(), 1, y, 0, colour);
    }
    if (scroll) {
        // With 100 lines, 20 visible and firstLine 41 this is 40 / 80, the middle of the travel.
        // The divisor is above zero because scroll holds only when total exceeds visible.
        GxLayoutScrollBar(slot, double(w.firstLine - 1) / double(total - visible));
        DrawScrollBar(w);
    } else {
        HideScrollBar(w);
    }
}

}  // namespace

void GxWidgetsReset() {
    gDrag = nullptr;
    gDragSlot = -1;
    gDragButton = 0;
    KitPressedSlot = KitPressedItem = -1;
    KitSel = KitSelection{};
    gControlDown = false;
}

// Drops what still refers to a slot, so that a later window in the same slot does not inherit a
// press, a selection or a drag.
void GxWidgetsForget(int slot) {
    if (KitPressedSlot == slot) KitPressedSlot = KitPressedItem = -1;
    if (KitSel.slot == slot) KitSel = KitSelection{};
    if (gDragSlot == slot) {
        gDrag = nullptr;
        gDragSlot = -1;
    }
}

// A negative parent makes a top-level window; a parent slot that is not in use fails with -1, as
// does a full table. A top-level window has its own position set to 0, while a child keeps x and y
// relative to its parent.
int GxCreateWindow(int parent, std::uint32_t flags, int x, int y, int width, int height, const char* title) {
    KitWindow* p = nullptr;
    if (parent >= 0 && (p = Slot(parent)) == nullptr) return -1;
    const int slot = WindowSlotAlloc();
    if (slot < 0) return -1;
    KitWindow& w = KitWindows[slot];
    w = KitWindow{};
    w.owned = p != nullptr && p->handle != nullptr
                  ? std::make_unique<ui::DrawingSurface>(p->handle->Widget(), static_cast<unsigned>(slot + 1),
                                                         gfx::RECT{x, y, x + width, y + height})
                  : std::make_unique<ui::DrawingSurface>(title != nullptr ? title : "", width, height);
    w.handle = w.owned.get();
    w.inUse = 1;
    w.flags = flags | (p == nullptr ? KW_TOPLEVEL : 0);
    w.parent = parent;
    w.x = p != nullptr ? x : 0;
    w.y = p != nullptr ? y : 0;
    w.width = width;
    w.height = height;
    w.expose = [](int s) { GxDrawWindow(s); };
    if (flags & KW_TEXTAREA) {
        w.text = std::make_unique<GxTextBlock>();
        GxTextBlockInit(*w.text, title, 0);
        w.cursorLine = 1;
    }
    // Added before the caller can add items, so the scroll parts take the first indices. Callers
    // should use the index that GxAddItem returns rather than count from 0.
    if (flags & (KW_TEXTAREA | KW_ROWS)) AddScrollItems(slot);
    w.handle->SetBackground(kKitWindowBackground);
    w.handle->SetHandler(GxWindowProc);
    // The first top-level window becomes the main one, whose destruction ends the event loop and
    // releases the kit.
    if (p == nullptr && KitMainWindow < 0) KitMainWindow = slot;
    // Shown last, so that events set off by showing find the handler, the size and the expose
    // callback in place.
    w.handle->Show(true);
    return slot;
}

// The surface stays the caller's, as owned is not set. No expose callback is set either, so the
// caller has to supply one for the window to be drawn.
int GxAttachSurface(ui::DrawingSurface* surface, int width, int height) {
    if (surface == nullptr) return -1;
    const int slot = WindowSlotAlloc();
    if (slot < 0) return -1;
    KitWindow& w = KitWindows[slot];
    w = KitWindow{};
    w.inUse = 1;
    w.handle = surface;
    w.width = width;
    w.height = height;
    surface->SetHandler(GxWindowProc);
    return slot;
}

int GxAddItem(int slot, const KitItem& item) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return -1;
    w->items.push_back(item);
    return static_cast<int>(w->items.size() - 1);
}

// Draws nothing itself. The drawing follows when the paint event reaches GxWindowProc, so it may
// be called from within callbacks.
void GxRedraw(int slot) {
    KitWindow* w = Slot(slot);
    if (w != nullptr && w->handle != nullptr) w->handle->Invalidate();
}

int GxTextAreaVisibleLines(int slot) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return 0;
    const int lineH = LineHeight();
    const int top = (w->flags & KW_TITLE) ? lineH : 0;
    // Counts whole lines: height 200 with lines of 16 and a title gives 184 / 16 = 11. A window
    // lower than its title gives 0.
    return std::max(0, (w->height - top) / lineH);
}

// fraction is the place of the thumb, 0 at the top and 1 at the bottom. The call also makes the
// parts visible, so callers use it only when there is something to scroll.
void GxLayoutScrollBar(int slot, double fraction) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return;
    const int x = w->width - kScrollBarWidth;
    fraction = std::clamp(fraction, 0.0, 1.0);
    for (KitItem& it : w->items) {
        if (!(it.flags & KI_HIDDEN) || it.id < kScrollUp || it.id > kScrollTrack) continue;
        it.x = x;
        it.width = kScrollBarWidth;
        it.visible = 1;
        switch (it.id) {
        case kScrollUp: it.y = 0, it.height = 16; break;
        case kScrollDown: it.y = w->height - 16, it.height = 16; break;
        case kScrollTrack: it.y = 0, it.height = w->height; break;
        default:  // the thumb travels between the two arrows
            it.height = 30;
            // The travel is the height less two arrows of 16 and the thumb of 30, hence 62. Height
            // 262 and fraction 0.5 give 16 + 100 = 116, within 16 to 216. The inner max keeps the
            // upper bound from falling below the lower in a small window, which std::clamp does
            // not allow.
            it.y = std::clamp(16 + static_cast<int>(fraction * (w->height - 62)), 16, std::max(16, w->height - 46));
            break;
        }
    }
}

void GxLayoutRows(int slot) {
    KitWindow* w = Slot(slot);
    if (w == nullptr || !(w->flags & KW_ROWS)) return;
    // The rows' own items only: the scroll bar's hidden items come first in the array.
    const auto first = std::find_if(w->items.begin(), w->items.end(),
                                    [](const KitItem& it) { return !(it.flags & (KI_FRAME | KI_HIDDEN)); });
    if (first == w->items.end()) return;
    const int rowHeight = first->height + 6;
    if (rowHeight <= 0) return;
    // One row height at the top and one at the bottom are kept free of rows. Height 203 with items
    // of height 14 gives a row height of 20 and (203 - 43) / 20 = 8 rows.
    const int visibleRows = (w->height - 2 * rowHeight - 3) / rowHeight;
    int lastRow = 0;
    for (const KitItem& it : w->items)
        if (!(it.flags & (KI_FRAME | KI_HIDDEN))) lastRow = std::max(lastRow, it.row);
    for (KitItem& it : w->items) {
        if (it.flags & (KI_FRAME | KI_HIDDEN)) continue;
        if (it.row < 0) {  // after the rows: on the window's last line
            it.y = w->height - rowHeight;
            it.visible = 1;
            continue;
        }
        // With firstLine 4 and 8 visible rows, row 6 is shown third at y 63, while row 12 would be
        // the ninth and is hidden. Several items may share a row, since only y is set.
        const int shown = it.row - w->firstLine + 1;
        it.visible = it.row >= w->firstLine && shown <= visibleRows ? 1 : 0;
        if (it.visible) it.y = shown * rowHeight + 3;
    }
    if (lastRow > visibleRows) {
        // With 20 rows, 8 of them visible, firstLine 13 gives 12 / 12 = 1: the thumb is at the
        // bottom just when the last row comes into view.
        GxLayoutScrollBar(slot, double(w->firstLine - 1) / double(std::max(1, lastRow - visibleRows)));
    } else {
        HideScrollBar(*w);
    }
}

void GxDrawWindow(int slot) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return;
    GxBeginDraw(slot);
    if (KitDrawDC == nullptr) return;
    if (w->flags & KW_FILL) GxFillWindow(slot, KitWidgetColours.light);
    if (w->flags & KW_TEXTAREA) {
        DrawTextArea(slot, *w);
    } else {
        // The layout sets y and visible, so it must run before the items are drawn. The bar comes
        // after them so that it lies on top.
        if (w->flags & KW_ROWS) GxLayoutRows(slot);
        for (std::size_t i = 0; i < w->items.size(); ++i) DrawItem(w->items[i], static_cast<int>(i) == w->focus);
        if (w->flags & KW_ROWS) DrawScrollBar(*w);
    }
    GxEndDraw(slot);
}

// Walks the visible, enabled, focusable items in index order and wraps at both ends. With 2, 5 and
// 9, going forward from 9 gives 2 and back from 2 gives 9. The present focus need not be among
// them: from 4, forward gives 5 and back gives 2. Without candidates the focus stays as it is.
int GxNextFocus(int slot, int direction) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return -1;
    std::vector<int> order;
    for (std::size_t i = 0; i < w->items.size(); ++i) {
        const KitItem& it = w->items[i];
        if (it.visible && (it.flags & KI_FOCUSABLE) && !(it.flags & KI_HIDDEN) && !Disabled(it))
            order.push_back(static_cast<int>(i));
    }
    if (order.empty()) return w->focus;
    int next = order.front();
    if (w->focus >= 0) {
        if (direction >= 0) {
            const auto it = std::upper_bound(order.begin(), order.end(), w->focus);
            next = it != order.end() ? *it : order.front();
        } else {
            const auto it = std::lower_bound(order.begin(), order.end(), w->focus);
            next = it != order.begin() ? *(it - 1) : order.back();
        }
    }
    w->focus = next;
    w->cursorColumn = 0;  // the next character typed replaces the field
    return next;
}

void GxKeyHandler(int slot, int key, int kind) {
    if (kind == 0 && key == kVkControl) gControlDown = true;
    // The key goes to the child window under the mouse, if there is one, not to the window that
    // received it.
    slot = TargetOf(slot);
    KitWindow* w = Slot(slot);
    if (w == nullptr) return;
    if (kind == 0) {
        // Shortcuts come before the window's key callback and before any field. A shortcut of 0
        // means none.
        for (std::size_t i = 0; i < w->items.size(); ++i)
            if (w->items[i].shortcut != 0 && w->items[i].shortcut == key) {
                Activate(slot, static_cast<int>(i));
                return;
            }
    }
    if (w->key) {
        int passed = key;
        if (kind == 0) {
            switch (key) {
            case kVkShift: break;
            case kVkPrior: case kVkEnd: passed = kVkPrior; break;
            case kVkNext: case kVkHome: passed = kVkNext; break;
            case kVkLeft: case kVkUp: case kVkRight: case kVkDown: case kVkInsert: case kVkDelete: break;
            // Other key-downs are dropped here, since the callback gets typed characters as kind
            // 1.
            default: return;
            }
        }
        KitKeyFn fn = w->key;
        fn(slot, passed, kind);
        return;
    }
    FieldKey(slot, key, kind);
}

void GxSetSelection(int slot, int line0, int col0, int line1, int col1) {
    KitSel = KitSelection{slot, line0, col0, line1, col1};
    GxRedraw(slot);
}

void GxCopySelection() {
    KitWindow* w = Slot(KitSel.slot);
    if (w == nullptr || !w->text) return;
    KitSelection s = KitSel;
    if (s.line1 < s.line0 || (s.line1 == s.line0 && s.col1 < s.col0)) {
        std::swap(s.line0, s.line1);
        std::swap(s.col0, s.col1);
    }
    std::vector<char> clip;
    for (int line = s.line0; line <= s.line1; ++line) {
        const char* raw = GxTextRawLine(*w->text, line - 1);
        if (raw == nullptr) break;
        const std::string text(raw);
        const std::size_t from = line == s.line0 ? std::min<std::size_t>(std::max(s.col0, 0), text.size()) : 0;
        const std::size_t to = line == s.line1 ? std::min<std::size_t>(std::max(s.col1, 0), text.size()) : text.size();
        const std::string piece = to > from ? text.substr(from, to - from) : std::string();
        clip.insert(clip.end(), piece.begin(), piece.end());
        clip.push_back('\0');
    }
    KitClipboard = std::move(clip);
}

void GxPasteClipboard(int slot) {
    KitWindow* w = Slot(slot);
    if (w == nullptr || !w->text || KitClipboard.empty()) return;
    GxTextAppend(*w->text, w->cursorLine - 1, w->cursorColumn, KitClipboard.data(),
                 static_cast<std::int32_t>(KitClipboard.size()));
    GxRedraw(slot);
}

void GxDeleteSelection() {
    KitWindow* w = Slot(KitSel.slot);
    if (w == nullptr || !w->text) return;
    // Kept aside because KitSel is reset before the redraw needs the slot.
    const int slot = KitSel.slot;
    GxTextLineLayout(*w->text, KitSel.line0 - 1, KitSel.col0, KitSel.line1 - 1, KitSel.col1);
    KitSel = KitSelection{};
    GxRedraw(slot);
}

void GxPressItem(int slot, int item) {
    KitItem* it = Item(slot, item);
    if (it == nullptr) return;
    KitPressedSlot = slot;
    KitPressedItem = item;
    it->state = 1;
    GxRedraw(slot);
}

int GxDialogLoop() {
    // Must be set before the loop starts: while it is 1, GxWindowProc takes a key-down as the end
    // of the dialog and ignores characters.
    KitModalFlag = 1;
    const int code = ui::DrawingSurface::RunEventLoop();
    KitModalFlag = 0;
    return code;
}

int GxMainLoop() { return ui::DrawingSurface::RunEventLoop(); }

void GxEndModalLoop(int code) {
    // Without this test a call outside a dialog would quit the main loop.
    if (KitModalFlag == 0) return;
    KitModalFlag = code == 2 ? 2 : 0;
    ui::DrawingSurface::QuitEventLoop(code);
}

void GxWindowProc(ui::DrawingSurface& window, const ui::SurfaceEvent& e) {
    const int slot = GxSlotOfSurface(&window);
    KitWindow* w = Slot(slot);
    // Events for a surface without a live slot are ignored.
    if (w == nullptr) return;
    using E = ui::SurfaceEvent;
    switch (e.kind) {
    case E::Destroy:
        if (slot == KitMainWindow) {
            // The kit's main window ends the kit's loop and the layer, not the program.
            ui::DrawingSurface::QuitEventLoop(0);
            // Releases the windows, so w must not be used after this call.
            GxReleaseAll();
        } else {
            w->flags = 0;
        }
        return;
    case E::Size:
        if (e.width != w->width || e.height != w->height) {
            if (w->resize) {
                KitResizeFn fn = w->resize;
                // The callback runs while the window still holds its old size, so it can compare
                // the two. The new size is stored afterwards, provided the window still exists.
                // Without a callback only a top-level window takes the new size.
                fn(slot, e.width, e.height);
                if (Slot(slot) == nullptr) return;
                w->width = e.width;
                w->height = e.height;
            } else if (w->flags & KW_TOPLEVEL) {
                w->width = e.width;
                w->height = e.height;
            }
        }
        return;
    case E::Paint:
        if (w->expose) {
            // The context is valid for this paint alone. It is lent to the expose callback and
            // cleared afterwards, together with KitDrawDC if that still points to it, so no later
            // drawing uses it.
            w->paintDC = e.dc;
            KitExposeFn fn = w->expose;
            fn(slot);
            if (KitWindow* again = Slot(slot); again != nullptr) again->paintDC = nullptr;
            if (KitDrawDC == e.dc) KitDrawDC = nullptr;
        }
        return;
    case E::KeyDown:
        if (KitModalFlag == 1) {
            GxEndModalLoop(2);
            return;
        }
        GxKeyHandler(slot, static_cast<int>(e.key), 0);
        return;
    case E::KeyUp:
        gControlDown = false;
        if (KitItem* it = Item(KitPressedSlot, KitPressedItem); it != nullptr && (it->flags & KI_RELEASE_ON_KEYUP))
            KitPressedSlot = KitPressedItem = -1;
        return;
    case E::Char:
        if (KitModalFlag == 1) return;
        GxKeyHandler(slot, static_cast<int>(e.key), 1);
        return;
    case E::Command:
        Trace("commande");
        switch (e.id) {
        case kKitCmdCopy: GxCopySelection(); break;
        case kKitCmdPaste: GxPasteClipboard(slot); break;
        case kKitCmdDelete: GxDeleteSelection(); break;
        case kKitCmdUser:
            if (KitCommandCallback) {
                // Copied first, so that the callback may replace or clear KitCommandCallback while
                // it runs. The timer below does the same.
                auto fn = KitCommandCallback;
                fn(slot, static_cast<int>(e.id));
            }
            break;
        default: break;
        }
        return;
    case E::Timer:
        Trace("timer");
        if (KitTimerCallback) {
            auto fn = KitTimerCallback;
            fn(static_cast<int>(e.id));
        }
        return;
    case E::MouseMove:
        // Stored on each move and press, because key events use the position to find the child
        // window or field under the mouse.
        w->mouseX = e.x;
        w->mouseY = e.y;
        window.SetCursor(static_cast<ui::DrawingSurface::Cursor>(w->cursorKind));
        if (gDrag) {
            // The last argument of a button callback is the phase: 1 for the press, 2 for a move
            // while held, 3 for the release.
            auto fn = gDrag;
            fn(gDragSlot, gDragButton, e.x, e.y, 2);
        }
        return;
    case E::MouseDown: {
        w->mouseX = e.x;
        w->mouseY = e.y;
        const int button = e.button == 3 ? kMouseButtons : e.button;
        StartPress(button, slot);
        // StartPress may have closed popup windows, so the slot is looked up again before its
        // callback is used.
        if (KitWindow* again = Slot(slot); again != nullptr && again->button) {
            auto fn = again->button;
            fn(slot, button, e.x, e.y, 1);
        }
        return;
    }
    case E::MouseUp:
        if (gDrag) {
            auto fn = gDrag;
            fn(gDragSlot, gDragButton, e.x, e.y, 3);
        }
        // Comes after the release callback, which can still see the pressed item and the drag that
        // this call clears.
        EndPress();
        if (KitSel.slot == slot && (KitSel.line0 != KitSel.line1 || KitSel.col0 != KitSel.col1)) GxRedraw(slot);
        return;
    }
}

}  // namespace control::sim
