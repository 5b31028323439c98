// A GDI-like device context: pens, brushes, fonts, lines, polygons, Bezier figures, text,
// block transfer and mapping modes, drawn with integer logical coordinates.
//
// Pens, brushes and fonts are small values (no handle table, nothing to leak): Create* makes one,
// Select* puts it in the context and gives back the one it replaced, Delete* only marks the value
// as invalid. Code therefore reads like GDI code:
//
//     Pen pen = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER, w, LOGBRUSH{BS_SOLID, colour, 0});
//     Pen old = dc.SelectPen(pen);
//     dc.MoveTo(x0, y0); dc.LineTo(x1, y1);
//     dc.SelectPen(old);
//     DeletePen(pen);
//
// Coordinates are logical units mapped to device pixels by the mapping mode (MM_TEXT by
// default: one unit per pixel, Y down). A device point (x, y) is the pixel (x, y) itself, as in
// GDI: a pen of width 5 along y = 20 covers rows 18 to 22. Geometric pens and fonts scale with the
// mapping; cosmetic pens are always one pixel wide.
//
// Text needs a Qt GUI application object for its fonts; when none exists, the first font use
// creates one on the offscreen platform (headless tools and tests). A program that makes its own
// QApplication must make it before drawing any text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::gfx {

// 0x00BBGGRR, as stored in files and the registry.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const POINT&, const POINT&) = default;
};
struct SIZE {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
    friend bool operator==(const SIZE&, const SIZE&) = default;
};
struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const RECT&, const RECT&) = default;
};

// Pen styles (same values as GDI).
constexpr std::uint32_t PS_SOLID = 0;
constexpr std::uint32_t PS_DASH = 1;
constexpr std::uint32_t PS_DOT = 2;
constexpr std::uint32_t PS_DASHDOT = 3;
constexpr std::uint32_t PS_DASHDOTDOT = 4;
constexpr std::uint32_t PS_NULL = 5;
constexpr std::uint32_t PS_INSIDEFRAME = 6;
constexpr std::uint32_t PS_STYLE_MASK = 0x0000000F;
constexpr std::uint32_t PS_ENDCAP_ROUND = 0x00000000;
constexpr std::uint32_t PS_ENDCAP_SQUARE = 0x00000100;
constexpr std::uint32_t PS_ENDCAP_FLAT = 0x00000200;
constexpr std::uint32_t PS_ENDCAP_MASK = 0x00000F00;
constexpr std::uint32_t PS_JOIN_ROUND = 0x00000000;
constexpr std::uint32_t PS_JOIN_BEVEL = 0x00001000;
constexpr std::uint32_t PS_JOIN_MITER = 0x00002000;
constexpr std::uint32_t PS_JOIN_MASK = 0x0000F000;
constexpr std::uint32_t PS_COSMETIC = 0x00000000;
constexpr std::uint32_t PS_GEOMETRIC = 0x00010000;
constexpr std::uint32_t PS_TYPE_MASK = 0x000F0000;

// Brush styles.
constexpr std::uint32_t BS_SOLID = 0;
constexpr std::uint32_t BS_NULL = 1;
constexpr std::uint32_t BS_HOLLOW = BS_NULL;
constexpr std::uint32_t BS_PATTERN = 3;

// Stock objects (GetStockPen / GetStockBrush).
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_HIMETRIC = 3;
constexpr int MM_LOENGLISH = 4;
constexpr int MM_HIENGLISH = 5;
constexpr int MM_TWIPS = 6;
constexpr int MM_ISOTROPIC = 7;
constexpr int MM_ANISOTROPIC = 8;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// Mix modes (SetROP2).
constexpr int R2_NOT = 6;
constexpr int R2_COPYPEN = 13;

// Text alignment (SetTextAlign); default TA_LEFT | TA_TOP.
constexpr std::uint32_t TA_LEFT = 0;
constexpr std::uint32_t TA_RIGHT = 2;
constexpr std::uint32_t TA_CENTER = 6;
constexpr std::uint32_t TA_TOP = 0;
constexpr std::uint32_t TA_BOTTOM = 8;
constexpr std::uint32_t TA_BASELINE = 24;

// Raster operations of BitBlt: copy, bitwise AND and bitwise XOR of the colour bits (a sprite is
// drawn with its mask ANDed, then its picture XORed).
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;

// Font weights.
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

// GetDeviceCaps indices.
constexpr int HORZSIZE = 4;     // millimetres
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;      // pixels
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;  // pixels per inch
constexpr int LOGPIXELSY = 90;

struct LOGBRUSH {
    std::uint32_t lbStyle = BS_SOLID;
    COLORREF lbColor = 0;
    std::uintptr_t lbHatch = 0;
};

struct Pen {
    std::uint32_t style = PS_SOLID;  // style | end cap | join | type bits
    int width = 1;                   // logical units for geometric pens; cosmetic pens draw 1 pixel
    COLORREF colour = 0;
    bool valid = false;
    explicit operator bool() const { return valid; }
};

struct Brush {
    std::uint32_t style = BS_SOLID;  // BS_SOLID, BS_NULL or BS_PATTERN
    COLORREF colour = 0;
    // BS_PATTERN: 8 rows of 8 pixels (bit 7 the left pixel); a set bit paints the text
    // colour of the device context, a clear bit its background colour, as a monochrome
    // pattern bitmap does.
    std::uint8_t pattern[8] = {};
    bool valid = false;
    explicit operator bool() const { return valid; }
};

struct Font {
    std::string faceName;  // UTF-8; an unknown face is substituted by the font matcher
    int height = 0;        // logical units; < 0 character (em) height, > 0 cell height, 0 default
    int weight = FW_NORMAL;
    bool italic = false;
    int escapement = 0;    // tenths of a degree, counter-clockwise
    bool valid = false;
    explicit operator bool() const { return valid; }
};

// CreatePen: width < 0 fails (invalid pen); width 0 is one pixel. Styles other than
// PS_SOLID, PS_NULL and PS_INSIDEFRAME draw solid here.
Pen CreatePen(std::uint32_t style, int width, COLORREF colour);
// ExtCreatePen: a cosmetic pen must have width 1; a geometric pen takes its colour from a solid
// brush (a null brush makes a null pen).
Pen ExtCreatePen(std::uint32_t style, int width, const LOGBRUSH& brush);
Brush CreateSolidBrush(COLORREF colour);
Brush CreateBrushIndirect(const LOGBRUSH& brush);
Brush CreatePatternBrush(const std::uint8_t rows[8]);
Font CreateFont(int height, int escapement, int weight, bool italic, const std::string& faceName);
Pen GetStockPen(int object);
Brush GetStockBrush(int object);
inline void DeletePen(Pen& pen) { pen.valid = false; }
inline void DeleteBrush(Brush& brush) { brush.valid = false; }
inline void DeleteFont(Font& font) { font.valid = false; }

class DrawingRecorder;

class DeviceContext {
public:
    virtual ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Objects. Selecting an invalid object changes nothing and returns an invalid object.
    Pen SelectPen(const Pen& pen);
    Brush SelectBrush(const Brush& brush);
    Font SelectFont(const Font& font);
    Pen GetCurrentPen() const;
    Brush GetCurrentBrush() const;
    Font GetCurrentFont() const;

    // Attributes; each setter returns the previous value.
    COLORREF SetTextColor(COLORREF colour);
    COLORREF SetBkColor(COLORREF colour);
    int SetBkMode(int mode);                 // TRANSPARENT or OPAQUE (default OPAQUE, white)
    int SetROP2(int mode);                   // R2_COPYPEN or R2_NOT
    int SetPolyFillMode(int mode);           // ALTERNATE (default) or WINDING
    std::uint32_t SetTextAlign(std::uint32_t align);

    // Lines (current position in logical units). LineTo draws from the current position and
    // moves it; like GDI, a cosmetic pen leaves out the end point.
    POINT MoveTo(int x, int y);  // returns the previous position
    POINT MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    bool LineTo(int x, int y);
    bool LineTo(POINT p) { return LineTo(p.x, p.y); }
    POINT GetCurrentPosition() const;
    bool Polyline(const POINT* points, int count);
    bool Polygon(const POINT* points, int count);  // filled with the brush, outlined with the pen
    // Several polylines in one call (counts[i] points each, at least 2). One-pixel horizontal
    // segments on an image are written straight into its pixels, so thousands of short runs
    // cost little more than the pixels they cover.
    bool PolyPolyline(const POINT* points, const std::uint32_t* counts, int polylineCount);
    bool PolyPolygon(const POINT* points, const int* counts, int polygonCount);
    bool PolyBezier(const POINT* points, int count);  // count = 3n + 1
    bool Rectangle(int left, int top, int right, int bottom);  // right/bottom excluded
    bool Ellipse(int left, int top, int right, int bottom);
    // Counter-clockwise arc of the ellipse in the box, from the ray to (xs, ys) to the ray to
    // (xe, ye); drawn with the pen only.
    bool Arc(int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
    bool FillRect(const RECT& rect, const Brush& brush);  // right/bottom excluded, no outline

    // Pixels (logical coordinates). GetPixel returns CLR_INVALID outside the surface or when the
    // surface cannot be read back.
    COLORREF SetPixel(int x, int y, COLORREF colour);
    COLORREF GetPixel(int x, int y) const;

    // Text (UTF-8), placed by the text alignment at (x, y).
    bool TextOut(int x, int y, const std::string& text);
    SIZE GetTextExtent(const std::string& text) const;  // logical units

    // Copies a rectangle of the source surface (device pixels of both contexts after mapping the
    // logical coordinates). SRCCOPY, SRCAND or SRCINVERT; fails for another operation or when
    // the source cannot be read back.
    bool BitBlt(int x, int y, int width, int height, const DeviceContext& source, int xSrc,
                int ySrc, std::uint32_t rop = SRCCOPY);

    // Mapping modes.
    int SetMapMode(int mode);  // returns the previous mode, 0 for an unknown mode
    int GetMapMode() const;
    POINT SetWindowOrg(int x, int y);
    SIZE SetWindowExt(int cx, int cy);       // only in MM_ISOTROPIC / MM_ANISOTROPIC
    POINT SetViewportOrg(int x, int y);
    SIZE SetViewportExt(int cx, int cy);     // only in MM_ISOTROPIC / MM_ANISOTROPIC
    POINT GetWindowOrg() const;
    SIZE GetWindowExt() const;
    POINT GetViewportOrg() const;
    SIZE GetViewportExt() const;
    void LPtoDP(POINT* points, int count) const;
    void DPtoLP(POINT* points, int count) const;
    int GetDeviceCaps(int index) const;

    // State stack: SaveDC returns the new level (1, 2, ...), or 0 on failure. RestoreDC(-1) pops
    // the last state, RestoreDC(n) restores level n and drops those above it.
    int SaveDC();
    bool RestoreDC(int saved);

    struct Impl;

protected:
    explicit DeviceContext(std::unique_ptr<Impl> impl);
    // A context without a surface whose drawing calls go to the recorder (metafiles); the
    // recorder must outlive it. dpi: the reference device's resolution.
    DeviceContext(DrawingRecorder* recorder, int dpi);
    std::unique_ptr<Impl> impl_;
};

// An off-screen surface of width x height pixels (32-bit ARGB), cleared to white. A size of zero,
// a negative size or more than 64 Mpixels gives an empty surface on which every drawing call
// fails.
class ImageDC : public DeviceContext {
public:
    ImageDC(int width, int height, int dpi = 96);
    ~ImageDC() override;
    int Width() const;
    int Height() const;
    // Pixels in device coordinates, independent of the mapping mode.
    COLORREF PixelAt(int x, int y) const;  // CLR_INVALID outside
    void Clear(COLORREF colour);
    bool SavePng(const std::string& path) const;
};

}  // namespace platform::gfx
