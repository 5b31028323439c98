#pragma once
// Glyph outlines of system TrueType fonts (FreeType, found through
// fontconfig), in the native form of the platform's glyph-outline service:
// per contour a start point and records of straight lines or quadratic
// B-spline runs (the last point of a run on the curve, the others control
// points with the on-curve points between them implied at the midpoints).
// Coordinates are whole font units (a 16.16 value truncated toward zero),
// y upwards, the pen at the origin.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TtPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct TtRecord {
    static constexpr int kLine = 1;     // TT_PRIM_LINE
    static constexpr int kQSpline = 2;  // TT_PRIM_QSPLINE
    int type = kLine;
    std::vector<TtPoint> points;
};

struct TtPolygon {
    TtPoint start;
    std::vector<TtRecord> records;
};

struct TtGlyph {
    std::int32_t cellIncX = 0;  // pen advance in font units
    std::vector<TtPolygon> polygons;  // empty for a blank glyph (a space)
};

// One font of a face name at an em of `emUnits` font units.
//
// Fonts are shared: the fontconfig answer for a (family, bold, italic), the
// opened FreeType face of a file and the outlines of its glyphs at each em
// are kept for the process, so that thousands of texts in one font resolve,
// open and outline it once. Every part is safe to use from several threads.
class TrueTypeFont {
public:
    // Null when fontconfig has no TrueType font of that family (it would
    // substitute another family: that is detected and refused) or the font
    // cannot be loaded. emUnits must be at least 1.
    static std::unique_ptr<TrueTypeFont> Open(const std::string& faceName, int emUnits, bool bold,
                                              bool italic);
    ~TrueTypeFont();
    TrueTypeFont(const TrueTypeFont&) = delete;
    TrueTypeFont& operator=(const TrueTypeFont&) = delete;

    // The outline of a Windows-1252 character. False when the font cannot
    // give it (the glyph stays empty and its advance 0).
    bool GetGlyphOutline(unsigned char code, TtGlyph& glyph);
    // The same outline, shared with every other text of this face and em:
    // null when the font cannot give it.
    std::shared_ptr<const TtGlyph> GetSharedGlyph(unsigned char code);
    // The family name fontconfig matched.
    const std::string& GetFamily() const;

    struct Impl;

private:
    explicit TrueTypeFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
