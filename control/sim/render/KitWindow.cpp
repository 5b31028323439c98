/*
 * Keeps the table of window slots, the shared palette and colour table, three fonts and the one
 * current drawing context that the text and fill calls draw on. GxRegisterClass comes first: it
 * empties the slots, makes the palette and pens and allocates the first colours, and GxReleaseAll
 * takes the layer down again. Drawing goes between GxBeginDraw, which points KitDrawDC at the
 * window's paint context or its own image, and GxEndDraw, which presents that image and clears the
 * pointer. Colours travel as rows of the colour table and become palette entries only at drawing
 * time.
 */
#include "control/sim/render/KitWindow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "control/sim/render/KitWidgets.h"
#include "platform/ui/DrawingSurface.h"

namespace control::sim {

namespace gfx = platform::gfx;

KitWindow KitWindows[kKitWindowSlots];
std::int32_t KitWindowCount = 0;
std::vector<KitColour> KitColours;
std::vector<gfx::COLORREF> KitPalette;
// Index of the next free palette entry. It only grows between registrations, so the shades of one
// colour stay consecutive.
std::int32_t KitPaletteUsed = 0;
std::vector<gfx::Pen> KitPens;
gfx::Font KitFonts[3];
KitBitmap KitLogoBitmap;
KitWidgetColourSet KitWidgetColours;
gfx::DeviceContext* KitDrawDC = nullptr;
std::int32_t KitMainWindow = -1;
std::int32_t KitCurrentWindow = -1;
std::function<void(std::int32_t&, std::int32_t&)> KitMessageCounts;
std::int32_t KitMessageWindow = -1, KitDialogWindow = -1, KitPopupWindows[2] = {-1, -1};

namespace {

// While false, KitColorAlloc answers 1 without touching the palette or the colour table.
bool gRegistered = false;
KitMessageBoxFn gMessageBox;

// Returns a slot to its empty state. The surface is moved out first, so the slot already reads as
// free when the surface's destructor runs.
void ResetSlot(KitWindow& w) {
    // A handle without an owned surface came from the program and outlives the slot, so its
    // handler has to be taken off here.
    if (w.handle != nullptr && !w.owned) w.handle->SetHandler(nullptr);  // the program's own window stays
    std::unique_ptr<ui::DrawingSurface> owned = std::move(w.owned);
    w = KitWindow{};
    // Destroyed last: the surface may be the one whose event is being handled.
    owned.reset();
}

struct NamedColour {
    const char* name;
    int r, g, b;
};
constexpr NamedColour kNamedColours[] = {
    {"white", 255, 255, 255}, {"red", 255, 0, 0},     {"green", 0, 255, 0},   {"blue", 0, 0, 255},
    {"yellow", 255, 255, 0},  {"orange", 255, 127, 0}, {"magenta", 255, 0, 255}, {"cyan", 0, 255, 255},
    {"grey", 155, 155, 155},  {"black", 0, 0, 0}};

// Picks a context to measure text on: the one being drawn on, else a one-pixel image, which is
// enough because measuring draws nothing. Without a main window there is none, and GxTextExtent
// falls back to estimates.
gfx::DeviceContext* MeasuringDC() {
    if (KitDrawDC != nullptr) return KitDrawDC;
    if (KitMainWindow < 0) return nullptr;
    static gfx::ImageDC measure(1, 1);
    return &measure;
}

}  // namespace

void KitSetMessageBoxHook(KitMessageBoxFn hook) { gMessageBox = std::move(hook); }

// With no hook set, the caption and type are dropped and the answer is 1.
int KitMessageBox(const std::string& text, const std::string& caption, unsigned type) {
    if (gMessageBox) return gMessageBox(text, caption, type);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int GxRegisterClass(int /*flag*/) {
    // The kit keeps no window class: its windows are drawing surfaces whose handler is
    // GxWindowProc. What remains of the set-up is the state below.
    for (KitWindow& w : KitWindows) ResetSlot(w);
    KitWindowCount = 0;
    try {
        // Palette and pens get their full size here, so KitColorAlloc can write entries by index
        // without growing them. Entries not yet handed out read as white.
        KitPalette.assign(kKitPaletteSize, gfx::RGB(255, 255, 255));
        KitPalette[0] = gfx::RGB(0, 0, 0);
        KitPens.assign(kKitPaletteSize, gfx::Pen{});
        KitColours.clear();
        KitColours.reserve(64);
    } catch (const std::bad_alloc&) {
        std::printf("Palette error\n");
        KitPalette.clear();
        KitPens.clear();
        return -1;
    }
    KitPaletteUsed = 0;
    // Must be set before the first KitColorAlloc, which otherwise refuses and adds no row.
    gRegistered = true;
    // The order fixes the rows: red 0, black 1, white 2, green 3, blue 4. The mark and highlight
    // colours below rely on it, and so does the 1 (black) that KitColorAlloc returns when it
    // cannot allocate.
    for (const char* name : {"red", "black", "white", "green", "blue"}) KitColorAlloc(name, 1);
    KitWidgetColours = KitWidgetColourSet{};
    // These names were allocated above with one shade, so the calls find rows 1 and 2 again and
    // use up no palette entries.
    KitWidgetColours.text = KitColorAlloc("black", 1);
    KitWidgetColours.light = KitColorAlloc("black", 1);
    KitWidgetColours.background = KitColorAlloc("black", 1);
    KitWidgetColours.selection = KitColorAlloc("white", 1);
    KitWidgetColours.mark = 0;       // red
    KitWidgetColours.highlight = 2;  // white
    GxFontCreate("Courier,medium,12", 0);
    GxFontCreate("Courier,bold,12", 1);
    GxFontCreate("script,medium,16", 2);
    GxBitmapFromResource("lumeric", KitLogoBitmap);
    GxWidgetsReset();
    return 0;
}

bool GxIsRegistered() { return gRegistered; }

// Gives back the lowest freed slot before extending the table. The slot is not marked here: until
// the caller sets inUse, a second call returns the same one.
int WindowSlotAlloc() {
    for (int i = 0; i < KitWindowCount; ++i)
        if (KitWindows[i].inUse == 0) return i;
    if (KitWindowCount >= kKitWindowSlots) {
        std::printf("\nERROR : too many X11 WINDOW\n");
        return -1;
    }
    return KitWindowCount++;
}

void GxReleaseAll() {
    for (int i = 0; i < KitWindowCount; ++i) ResetSlot(KitWindows[i]);
    KitWindowCount = 0;
    KitPalette.clear();
    KitPalette.shrink_to_fit();
    for (KitColour& c : KitColours) {
        gfx::DeleteBrush(c.brush);
        gfx::DeletePen(c.pen);
    }
    for (gfx::Font& f : KitFonts) gfx::DeleteFont(f);
    KitMainWindow = -1;
    KitCurrentWindow = -1;
    // Slot numbers are handed out again after the next registration, so none of the remembered
    // ones may survive.
    KitMessageWindow = KitDialogWindow = KitPopupWindows[0] = KitPopupWindows[1] = -1;
    KitDrawDC = nullptr;
    gRegistered = false;
    // A kit dialog loop cannot go on without its windows: it ends with a failure.
    GxEndModalLoop(-1);
}

// Reads "#rrggbb" or one of the listed names, which must match exactly. "#ff8000" gives 255, 128,
// 0, and digits left out count as 0. An unknown name gives black and a message box; null gives
// black silently.
void KitColorByName(const char* name, std::int32_t& red, std::int32_t& green, std::int32_t& blue) {
    red = green = blue = 0;
    if (name == nullptr) return;
    if (name[0] == '#') {
        unsigned r = 0, g = 0, b = 0;
        std::sscanf(name + 1, "%2x%2x%2x", &r, &g, &b);
        red = static_cast<std::int32_t>(r);
        green = static_cast<std::int32_t>(g);
        blue = static_cast<std::int32_t>(b);
        return;
    }
    for (const NamedColour& c : kNamedColours)
        if (std::strcmp(c.name, name) == 0) {
            red = c.r, green = c.g, blue = c.b;
            return;
        }
    char text[64];
    std::snprintf(text, sizeof text, " erreur couleur %s", name);
    KitMessageBox(text, "", 0);
}

// Returns the row of a colour with at least this many shades, adding one if needed. Asking for
// more shades than an existing row has makes a second row of the same name. When unregistered,
// given null or out of palette entries, it returns 1.
std::int32_t KitColorAlloc(const char* name, std::int32_t shades) {
    if (shades < 1) shades = 1;
    if (!gRegistered || name == nullptr) return 1;
    // Zero-filled and one byte larger than what is copied, so the stored name stays terminated.
    // Names are kept and compared by their first 19 characters.
    char stored[20] = {};
    std::strncpy(stored, name, sizeof stored - 1);
    for (std::size_t i = 0; i < KitColours.size(); ++i)
        if (std::strcmp(KitColours[i].name, stored) == 0 && KitColours[i].shades >= shades)
            return static_cast<std::int32_t>(i);
    // Added in 64 bits, so a huge shade count cannot overflow past the limit.
    if (std::int64_t(KitPaletteUsed) + shades > kKitPaletteSize) return 1;
    KitColour c;
    std::memcpy(c.name, stored, sizeof stored);
    c.first = KitPaletteUsed;
    KitColorByName(name, c.red, c.green, c.blue);
    c.shades = shades;
    const int n = shades;
    // Ramp from dark (k = 0) to the full value (k = n - 1). For value 200 and n = 4 the shades are
    // 50 + 15 = 65, 110, 155 and 200; with n = 1 the value comes through unchanged.
    auto shade = [n](int value, int k) {
        return static_cast<int>(value * (k + 1) / n + 0.1 * value * (n - 1 - k) / n);
    };
    for (int k = 0; k < n; ++k) {
        const gfx::COLORREF rgb = gfx::RGB(shade(c.red, k), shade(c.green, k), shade(c.blue, k));
        KitPalette[static_cast<std::size_t>(c.first + k)] = rgb;
        KitPens[static_cast<std::size_t>(c.first + k)] = gfx::CreatePen(gfx::PS_SOLID, 1, rgb);
    }
    // The colour's own pen and brush take the last, full shade.
    const gfx::COLORREF full = KitPalette[static_cast<std::size_t>(c.first + n - 1)];
    c.pen = KitPens[static_cast<std::size_t>(c.first + n - 1)];
    c.brush = gfx::CreateSolidBrush(full);
    KitColours.push_back(c);
    KitPaletteUsed += n;
    return static_cast<std::int32_t>(KitColours.size() - 1);
}

// A null or empty name leaves that colour as it is; mark and highlight are not touched.
void KitSetWidgetColours(const char* text, const char* light, const char* background, const char* selection) {
    auto set = [](const char* name, std::int32_t& slot) {
        if (name != nullptr && name[0] != '\0') slot = KitColorAlloc(name, 1);
    };
    set(text, KitWidgetColours.text);
    set(light, KitWidgetColours.light);
    set(background, KitWidgetColours.background);
    set(selection, KitWidgetColours.selection);
}

// An index outside the palette reads as black, which also covers the time after GxReleaseAll has
// emptied it.
gfx::COLORREF KitPaletteColour(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(KitPalette.size())) return gfx::RGB(0, 0, 0);
    return KitPalette[static_cast<std::size_t>(index)];
}

std::int32_t KitColourFirst(std::int32_t colour) {
    if (colour < 0 || colour >= static_cast<std::int32_t>(KitColours.size())) return 0;
    return KitColours[static_cast<std::size_t>(colour)].first;
}

// For a colour whose first entry is 5 and which has 4 shades this is 8. An unknown colour gives
// entry 0.
std::int32_t KitColourFull(std::int32_t colour) {
    if (colour < 0 || colour >= static_cast<std::int32_t>(KitColours.size())) return 0;
    const KitColour& c = KitColours[static_cast<std::size_t>(colour)];
    return c.first + c.shades - 1;
}

// Splits the description at commas or full stops: "Courier,bold,12" gives family Courier, weight
// 900 and size 12. A weight word other than bold or medium means 200.
void GxFontCreate(const char* description, int slot) {
    if (slot < 0 || slot > 2 || description == nullptr) return;
    const char* p = description;
    std::string family, weightWord;
    while (*p != '\0' && *p != ',' && *p != '.') family += *p++;
    if (*p != '\0') ++p;
    while (*p != '\0' && *p != ',' && *p != '.') weightWord += *p++;
    if (*p != '\0') ++p;
    const int size = std::atoi(p);
    const int weight = weightWord == "bold" ? 900 : weightWord == "medium" ? 500 : 200;
    KitFonts[slot] = gfx::CreateFont(size, 0, weight, false, family);
}

// Sets both zero outputs to 0. With no context to measure on it reckons 12 pixels a character and
// 16 in height, so "abc" is 36 by 16.
void GxTextExtent(const char* text, int fontSlot, std::int32_t& zero0, std::int32_t& zero1,
                  std::int32_t& width, std::int32_t& height) {
    zero0 = zero1 = 0;
    const std::size_t n = text != nullptr ? std::strlen(text) : 0;
    gfx::DeviceContext* dc = MeasuringDC();
    if (dc == nullptr) {
        width = static_cast<std::int32_t>(12 * n);
        height = 16;
        return;
    }
    const gfx::Font old = dc->SelectFont(KitFonts[fontSlot >= 0 && fontSlot <= 2 ? fontSlot : 0]);
    // The height of a line, even for an empty text.
    const gfx::SIZE s = dc->GetTextExtent(n > 0 ? std::string(text) : std::string("Aj"));
    // The context may be in the middle of a drawing, so its previous font is put back.
    if (old) dc->SelectFont(old);
    width = n > 0 ? s.cx : 0;
    height = s.cy;
}

void GxDrawTextInColour(const char* text, int x, int y, int fontSlot, std::int32_t colour) {
    if (KitDrawDC == nullptr || text == nullptr || text[0] == '\0') return;
    KitDrawDC->SelectFont(KitFonts[fontSlot >= 0 && fontSlot <= 2 ? fontSlot : 0]);
    // Text uses the colour's first entry, the darkest of a ramp; for a colour of one shade that is
    // also the full one.
    KitDrawDC->SetTextColor(KitPaletteColour(KitColourFirst(colour)));
    KitDrawDC->SetBkMode(gfx::TRANSPARENT);
    KitDrawDC->TextOut(x, y, text);
}

void GxDrawText(const char* text, int x, int y, int fontSlot) {
    GxDrawTextInColour(text, x, y, fontSlot, KitWidgetColours.text);
}

void KitDrawText(const char* text, int line) {
    std::int32_t a, b, w, h;
    GxTextExtent("Aj", 1, a, b, w, h);
    GxDrawText(text, 1, (h + 1) * line + 1, 0);
}

namespace {
// Turns a slot number into its record, or null for -1, a number out of range or a free slot, so
// callers can pass remembered numbers unchecked.
KitWindow* Slot(int slot) {
    if (slot < 0 || slot >= KitWindowCount || KitWindows[slot].inUse == 0) return nullptr;
    return &KitWindows[slot];
}
}  // namespace

// Inside a paint the paint context is used directly. Otherwise the window's image is, kept from
// one drawing to the next and made anew when the size changes, which loses its contents. There is
// one current context, so drawings do not nest.
void GxBeginDraw(int slot) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return;
    if (w->paintDC != nullptr) {
        KitDrawDC = w->paintDC;
    } else {
        const int width = std::max(1, w->width), height = std::max(1, w->height);
        if (!w->backing || w->backing->Width() != width || w->backing->Height() != height)
            w->backing = std::make_unique<gfx::ImageDC>(width, height);
        KitDrawDC = w->backing.get();
    }
    KitDrawDC->SetBkMode(gfx::TRANSPARENT);
}

void GxEndDraw(int slot) {
    KitWindow* w = Slot(slot);
    // Only a drawing made in this window's own image has to be handed over; one made in a paint
    // context is already in place.
    if (w != nullptr && w->backing && KitDrawDC == w->backing.get() && w->handle != nullptr)
        w->handle->Present(*w->backing);
    KitDrawDC = nullptr;
}

void GxFillWindow(int slot, std::int32_t colour) {
    KitWindow* w = Slot(slot);
    if (w == nullptr || KitDrawDC == nullptr || colour < 0 || colour >= static_cast<std::int32_t>(KitColours.size()))
        return;
    KitDrawDC->FillRect(gfx::RECT{0, 0, w->width, w->height}, KitColours[static_cast<std::size_t>(colour)].brush);
}

void GxBitmapFromResource(const char* name, KitBitmap& bitmap) {
    // The programs carry no bitmap resources: the record keeps only the name.
    bitmap = KitBitmap{};
    if (name != nullptr) bitmap.name = name;
}

void GxDrawBitmap(const KitBitmap& bitmap, int x, int y) {
    if (KitDrawDC == nullptr || bitmap.bits == nullptr) return;
    (void)x;
    (void)y;
}

// Destroys the children first, each with its own children. The record pointer stays valid through
// the recursion because the table is a fixed array.
void GxDestroyWindow(int slot) {
    KitWindow* w = Slot(slot);
    if (w == nullptr) return;
    for (int i = 0; i < KitWindowCount; ++i)
        if (i != slot && KitWindows[i].inUse != 0 && KitWindows[i].parent == slot) GxDestroyWindow(i);
    GxWidgetsForget(slot);
    if (KitMainWindow == slot) KitMainWindow = -1;
    // ResetSlot frees the image, so a current context that belongs to this window must be dropped
    // before it.
    if (KitDrawDC != nullptr && (KitDrawDC == w->paintDC || (w->backing && KitDrawDC == w->backing.get())))
        KitDrawDC = nullptr;
    if (w->text) GxTextBlockFree(*w->text);
    ResetSlot(*w);
}

// Puts the text in the first item and the counts in the items with id 3 (warnings) and id 2
// (errors), then queues a redraw. Without a message window the text goes to standard output.
void KitShowMessage(const char* text) {
    KitWindow* w = Slot(KitMessageWindow);
    if (w == nullptr) {
        std::printf("%s\n", text != nullptr ? text : "");
        return;
    }
    if (!w->items.empty()) w->items[0].label = text != nullptr ? text : "";
    std::int32_t warnings = 0, errors = 0;
    if (KitMessageCounts) KitMessageCounts(warnings, errors);
    for (KitItem& item : w->items) {
        if (item.id == 3) item.label = std::to_string(warnings);
        if (item.id == 2) item.label = std::to_string(errors);
    }
    GxRedraw(KitMessageWindow);
}

// The dialog window keeps its slot and loses only its text; the popups go entirely. A popup slot
// of -1 passes through, since GxDestroyWindow ignores it.
void KitDestroyPopups() {
    if (KitWindow* d = Slot(KitDialogWindow); d != nullptr && d->text) {
        GxTextBlockFree(*d->text);
        d->text.reset();
    }
    for (std::int32_t& popup : KitPopupWindows) {
        GxDestroyWindow(popup);
        popup = -1;
    }
}

int GxSlotOfSurface(const ui::DrawingSurface* surface) {
    // Free slots hold a null handle, so a null surface would otherwise match one of them.
    if (surface == nullptr) return -1;
    for (int i = 0; i < KitWindowCount; ++i)
        if (KitWindows[i].handle == surface) return i;
    return -1;
}

}  // namespace control::sim
