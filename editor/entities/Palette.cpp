/*
 * Holds the colours in a single table of doubles and converts between them and COLORREF bytes.
 * Drawing code takes the doubles through glColor3dv or glClearColor, while the setters and getters
 * speak bytes. All access by index goes through Entry or SetEntry, which apply the range rule; the
 * nearest-colour search reads its fixed range of entries directly. The table starts from the
 * initial palette, and can then be overlaid with profile values or put back by PaletteReset.
 */
#include "editor/entities/Palette.h"

#include "platform/profile/Profile.h"

#include <GL/gl.h>

#include <array>
#include <climits>
#include <cmath>

using platform::gfx::COLORREF;

namespace {

using PaletteTable = std::array<std::array<double, 3>, kPaletteSize>;

constexpr PaletteTable kInitialPalette = {{
    {0, 0, 0},         {1, 0, 0},         {0, 1, 0},       {0, 0, 1},         {0, 1, 1},
    {1, 0, 1},         {1, 1, 0},         {1, 1, 1},       {0.5, 0.5, 0.5},   {0.5, 0, 0},
    {0, 0.5, 0},       {0, 0, 0.5},       {0, 0.5, 0.5},   {0.5, 0.5, 0},     {0.5, 0, 0.5},
    {0.5, 0.5, 0.5},   {1, 1, 0.502},     {1, 1, 1},       {0.502, 0.502, 0.502},
    {1, 0, 0.502},     {0.502, 0.502, 1}, {0, 0, 0.502},   {1, 0.502, 0},
}};

// The one live copy: a change made through any setter shows in the next read or draw, and
// kInitialPalette stays untouched for PaletteReset.
PaletteTable g_palette = kInitialPalette;

// The default system palette: its first ten and its last ten entries.
constexpr COLORREF kSystemColours[20] = {
    platform::gfx::RGB(0, 0, 0),       platform::gfx::RGB(128, 0, 0),
    platform::gfx::RGB(0, 128, 0),     platform::gfx::RGB(128, 128, 0),
    platform::gfx::RGB(0, 0, 128),     platform::gfx::RGB(128, 0, 128),
    platform::gfx::RGB(0, 128, 128),   platform::gfx::RGB(192, 192, 192),
    platform::gfx::RGB(192, 220, 192), platform::gfx::RGB(166, 202, 240),
    platform::gfx::RGB(255, 251, 240), platform::gfx::RGB(160, 160, 164),
    platform::gfx::RGB(128, 128, 128), platform::gfx::RGB(255, 0, 0),
    platform::gfx::RGB(0, 255, 0),     platform::gfx::RGB(255, 255, 0),
    platform::gfx::RGB(0, 0, 255),     platform::gfx::RGB(255, 0, 255),
    platform::gfx::RGB(0, 255, 255),   platform::gfx::RGB(255, 255, 255),
};

// The result is never null and points into the live table, so it shows later changes to that
// entry.
const double* Entry(int index)
{
    if (index < 0 || index >= kPaletteSize)
        index = 0;
    return g_palette[index].data();
}

void SetEntry(int index, COLORREF colour)
{
    // Unlike Entry, no fallback to 0 here: a bad index would otherwise overwrite the black entry.
    if (index < 0 || index >= kPaletteSize)
        return;
    g_palette[index][0] = platform::gfx::GetRValue(colour) / 255.0;
    g_palette[index][1] = platform::gfx::GetGValue(colour) / 255.0;
    g_palette[index][2] = platform::gfx::GetBValue(colour) / 255.0;
}

int ComponentByte(double v)
{
    // Truncation as the palette always did; a value outside what a double can
    // give an int (never produced by the setters) reads as 0.
    const double scaled = v * 255.0;
    // A NaN fails this test as well. The cast below is undefined for values an int cannot hold, so
    // the test must come first.
    if (!(scaled > -2147483648.0 && scaled < 2147483648.0))
        return 0;
    // 0.5 gives 127.5 and reads as 127, and 0.502 gives 128.01 and reads as 128. The mask wraps
    // instead of clamping, so 256 would read as 0.
    return static_cast<int>(scaled) & 0xFF;
}

COLORREF EntryColour(int index)
{
    const double* e = Entry(index);
    return platform::gfx::RGB(ComponentByte(e[0]), ComponentByte(e[1]), ComponentByte(e[2]));
}

}  // namespace

extern "C" {

int PaletteGlColor(int index)
{
    // Acts on the current OpenGL context, so one must be current in the calling thread.
    glColor3dv(Entry(index));
    return 0;
}

int PaletteClearFaoBackground()
{
    // This only stores the clear colour; the window changes at the next glClear of the colour
    // buffer.
    const double* e = Entry(kColourFaoBackground);
    glClearColor(static_cast<GLclampf>(e[0]), static_cast<GLclampf>(e[1]),
                 static_cast<GLclampf>(e[2]), 0.0f);
    return 0;
}

int PaletteClearCaoBackground()
{
    const double* e = Entry(kColourCaoBackground);
    glClearColor(static_cast<GLclampf>(e[0]), static_cast<GLclampf>(e[1]),
                 static_cast<GLclampf>(e[2]), 0.0f);
    return 0;
}

int PaletteSetFaoBackground(COLORREF colour)
{
    SetEntry(kColourFaoBackground, colour);
    return 0;
}

int PaletteSetCaoBackground(COLORREF colour)
{
    SetEntry(kColourCaoBackground, colour);
    return 0;
}

int PaletteSetGridColour(COLORREF colour)
{
    SetEntry(kColourGrid, colour);
    return 0;
}

COLORREF PaletteVirAzaBackground() { return EntryColour(kColourFaoBackground); }
COLORREF PaletteGetCaoBackground() { return EntryColour(kColourCaoBackground); }
COLORREF PaletteGetGridColour() { return EntryColour(kColourGrid); }

int PaletteSetColour(int index, COLORREF colour)
{
    SetEntry(index, colour);
    return 0;
}

COLORREF PaletteGetColour(int index) { return EntryColour(index); }

int PaletteGetSystemColours(int* out)
{
    // The entries are shifted by one, so the caller's array needs room for at least 21 ints.
    for (int i = 0; i < 20; ++i)
        out[i + 1] = static_cast<int>(kSystemColours[i]);
    return 0;
}

int PaletteNearestBasicColour(COLORREF colour)
{
    const double c[3] = {platform::gfx::GetRValue(colour) / 255.0,
                         platform::gfx::GetGValue(colour) / 255.0,
                         platform::gfx::GetBValue(colour) / 255.0};
    int best = 0;
    double bestDistance = 0.0;
    // Compares with the live entries 0 to 7, so recolouring one of them changes the answers. With
    // the initial palette, (200, 30, 30) is about 0.27 from red and 0.80 from black, and gives 1.
    for (int i = 0; i < 8; ++i) {
        const double* e = g_palette[i].data();
        const double dr = c[0] - e[0], dg = c[1] - e[1], db = c[2] - e[2];
        const double distance = std::sqrt(dr * dr + dg * dg + db * db);
        if (i == 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int AbsInt(int value)
{
    if (value == INT_MIN)
        return INT_MAX;  // -INT_MIN does not exist; the nearest value is returned
    return value < 0 ? -value : value;
}

}  // extern "C"

void PaletteReset()
{
    // Copies into the same storage, so pointers handed out by PaletteGlEntry stay valid and see
    // the initial values.
    g_palette = kInitialPalette;
}

void PaletteLoadEnvironmentColours(const platform::Profile& profile)
{
    static constexpr struct {
        const char* entry;
        int index;
    } kValues[] = {
        {"CouleurDeFondCao", kColourCaoBackground},
        {"CouleurDeFondFao", kColourFaoBackground},
        {"CouleurDeGrille", kColourGrid},
        {"CouleurDeSelection", kColourSelected},
        {"CouleurBoiteDeSelection", kColourSelectionBox},
        {"CouleurPoigneesCarrees", kColourHandleUnmarked},
        {"CouleurPoigneesRondes", kColourHandleControlMarked},
    };
    // Each entry is handled on its own, so a profile that holds only some of the values changes
    // only those colours.
    for (const auto& v : kValues) {
        // An absent value leaves the entry exactly as it is (0.502 is not a whole byte).
        if (!profile.HasValue("Preferences\\Couleur", v.entry))
            continue;
        // The current colour goes in as the default that GetInt is given. The integer is read as a
        // COLORREF, with red in its lowest byte.
        const auto def = static_cast<std::int32_t>(EntryColour(v.index));
        const std::int32_t value = profile.GetInt("Preferences\\Couleur", v.entry, def);
        SetEntry(v.index, static_cast<COLORREF>(value));
    }
}

const double* PaletteGlEntry(int index)
{
    // The table has static storage, so the pointer can be kept for the life of the program.
    return Entry(index);
}
