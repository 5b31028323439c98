#pragma once
// The process-wide palette of 23 colours addressed by colour index: the 15
// colours a user gives entities (0 to 7 the basic ones) and the environment
// colours (locked and selected entities, handles, selection box, grid and the
// background of each module). Each entry is R, G, B in 0..1.
//
//   15 locked entities            19 selected entities, marked on-curve handles
//   16 machining background       20 selection box
//   17 design background          21 unmarked on-curve handles
//   18 grid                       22 marked control-point handles
//
// An index outside 0..22 reads as entry 0 and is ignored by the setters, so a
// damaged colour field of a drawing cannot read outside the table.
#include "platform/gfx/DeviceContext.h"

namespace platform {
class Profile;
}

inline constexpr int kPaletteSize = 23;
inline constexpr int kColourLocked = 15;
inline constexpr int kColourFaoBackground = 16;
inline constexpr int kColourCaoBackground = 17;
inline constexpr int kColourGrid = 18;
inline constexpr int kColourSelected = 19;
inline constexpr int kColourSelectionBox = 20;
inline constexpr int kColourHandleUnmarked = 21;
inline constexpr int kColourHandleControlMarked = 22;

extern "C" {

// glColor3dv of the entry.
int PaletteGlColor(int index);
// glClearColor(R, G, B, 0) of entry 16 / entry 17.
int PaletteClearFaoBackground();
int PaletteClearCaoBackground();
int PaletteSetFaoBackground(platform::gfx::COLORREF colour);
int PaletteSetCaoBackground(platform::gfx::COLORREF colour);
int PaletteSetGridColour(platform::gfx::COLORREF colour);
// Entry 16 (the machining module's background) as a COLORREF.
platform::gfx::COLORREF PaletteVirAzaBackground();
platform::gfx::COLORREF PaletteGetCaoBackground();
platform::gfx::COLORREF PaletteGetGridColour();
// Setting stores each byte / 255.0; reading takes trunc(component * 255.0) & 0xFF,
// which gives back every byte that was set.
int PaletteSetColour(int index, platform::gfx::COLORREF colour);
platform::gfx::COLORREF PaletteGetColour(int index);
// The 20 colours of the default system palette, written to out[1] .. out[20];
// out[0] is left alone.
int PaletteGetSystemColours(int* out);
// The basic index 0..7 nearest in RGB space; a tie keeps the lower index.
int PaletteNearestBasicColour(platform::gfx::COLORREF colour);
int AbsInt(int value);

}  // extern "C"

// The red, green and blue that PaletteGlColor gives of an entry (entry 0 for
// an index out of the palette).
const double* PaletteGlEntry(int index);

// Puts back the initial values of all 23 entries (start-up state; tests).
void PaletteReset();

// Sets the environment entries 17, 16, 18, 19, 20, 21 and 22 from the
// "Preferences\Couleur" values of the profile, each defaulting to the entry's
// current colour. The application calls it at start-up.
void PaletteLoadEnvironmentColours(const platform::Profile& profile);
