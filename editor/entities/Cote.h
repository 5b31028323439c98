#pragma once
// CCote: the common base of the three dimension entities (linear 201, radius
// 202, angular 203). It holds the measured value and everything about the
// label (decimals, font, size, style, override text, prefix, suffix), stores
// them as the common first part of every dimension's type data, and lays the
// label out through an embedded CTexte whose outlines each dimension copies
// into its own display cache.
//
// What the three types share lives here as protected helpers: the arrowhead
// and gap sizes, the copy of the label into the cache, the extents, the
// transformation of the stored points, the single handle at the text
// position and the OpenGL and GDI drawing recipe. All dimension geometry is
// built in the plane z = 0 from the x and y of the stored points.
//
// Type code 200 stands for this base alone and is never made by the loader.
#include "editor/entities/Entite.h"
#include "editor/entities/Texte.h"

#include <cstdint>
#include <string>

class CCote : public CEntite {
public:
    // Gap between a measured point and its extension line, between the
    // dimension line and the label, and overshoot of extension lines (mm).
    static constexpr double kGap = 1.0;
    // Arrowhead: barbs 3 mm from the tip along the line, tan(15 deg) x 3 to each side.
    static constexpr double kArrowLength = 3.0;
    static constexpr double kArrowHalfWidth = 0.8038475772933673;
    // 0.18 mm at 96 pixels per inch, as the nearest single-precision value.
    static constexpr float kThinLineWidthGL = 0.68031496f;
    static constexpr double kThinLineWidthMm = 0.18;
    static constexpr int kFontNameSize = 32;
    // Size of the common part of the type data without its three texts.
    static constexpr int kCommonFixedSize = 84;
    // Decimals printed are kept within this range; the property page offers 0 to 6.
    static constexpr int kMaxDecimals = 9;

    ~CCote() override;
    CCote& operator=(const CCote&) = delete;

    // ---- Label attributes. No setter touches the modification date. ----
    double GetValue() const { return m_value; }
    // Drops the cache when the value changes.
    void SetValue(double value);
    int GetDecimals() const { return m_decimals; }
    // Drops the cache when the number changes.
    void SetDecimals(int decimals);
    int GetViewType() const { return m_viewType; }
    void SetViewType(int viewType) { m_viewType = viewType; }
    double GetTextSize() const { return m_textSize; }
    // Drops the cache when the size changes.
    void SetTextSize(double size);
    // Zero-terminated, at most 31 bytes.
    const char* GetFontName() const { return m_fontName; }
    // Drops the cache when the name differs (byte comparison), then copies at
    // most 31 bytes of it.
    void SetFontName(const char* name);
    // The font name as the user reads it; the setter stores at most 31 bytes and refuses
    // (false, nothing changed) a name with a character Windows-1252 lacks.
    std::string GetFontNameUtf8() const;
    bool SetFontNameUtf8(const std::string& name);
    // Bold, italic, underline, strike-out, each 0 or 1. The setter only
    // copies: the cache is not dropped.
    void GetStyleFlags(std::uint8_t out[4]) const;
    void SetStyleFlags(const std::uint8_t flags[4]);
    // Always drop the cache, then set style byte 0 (bold) or 1 (italic).
    void SetBold(std::uint8_t flag);
    void SetItalic(std::uint8_t flag);
    // Null when absent.
    const char* GetOverrideText() const { return TextOrNull(m_override); }
    const char* GetPrefix() const { return TextOrNull(m_prefix); }
    const char* GetSuffix() const { return TextOrNull(m_suffix); }
    int GetOverrideTextLength() const { return static_cast<int>(m_override.size()); }
    int GetPrefixLength() const { return static_cast<int>(m_prefix.size()); }
    int GetSuffixLength() const { return static_cast<int>(m_suffix.size()); }
    // An empty text (a length of 0 or below, a null or empty text) removes
    // the text, so the label shows the measured value again. Otherwise drops
    // the cache and stores the text's first `length` bytes (fewer when the
    // text ends before).
    void SetOverrideText(int length, const char* text);
    void SetPrefix(int length, const char* text);
    void SetSuffix(int length, const char* text);
    // The three texts as the user reads and types them: drawings store them in Windows-1252.
    // A setter refuses (false, nothing changed) a text holding a character that code page
    // lacks; an empty text removes the text, as above.
    std::string GetOverrideTextUtf8() const;
    std::string GetPrefixUtf8() const;
    std::string GetSuffixUtf8() const;
    bool SetOverrideTextUtf8(const std::string& text);
    bool SetPrefixUtf8(const std::string& text);
    bool SetSuffixUtf8(const std::string& text);

    // ---- Stored form ----
    // Writes or reads the common part of the type data; every dimension's
    // SerializeData calls it first. A text length the remaining bytes cannot
    // hold fails the archive and leaves that text absent.
    void SerializeCommon(platform::Archive& ar);
    // 84 + the lengths of the three texts.
    int GetCommonDataSize() const;

    // ---- Label ----
    // Builds the label string (prefix, value or override, suffix), hands
    // size, style, font and text to the label and rebuilds its outlines.
    void BuildLabelText();
    // The string BuildLabelText gives the label.
    std::string GetLabelString() const;
    // The value as the label prints it: rounded half away from zero to
    // `decimals` places, then trailing zeros and a trailing point removed
    // (when decimals is not 0).
    static std::string FormatValue(double value, int decimals);
    const CTexte& GetLabel() const { return m_label; }

protected:
    explicit CCote(int type);
    CCote(const CCote& other);

    // Where a label point (x, y) goes: origin + x * ax + y * ay, z = 0.
    struct LabelFrame {
        double ox = 0.0, oy = 0.0;
        double axx = 1.0, axy = 0.0;
        double ayx = 0.0, ayy = 1.0;
    };

    // After BuildLabelText: the label's width and height (maximum x and y of
    // its extents).
    double LabelWidth() const { return m_labelWidth; }
    double LabelHeight() const { return m_labelHeight; }

    // A fixed group of the cache: one kind-1 polyline through the points (x, y pairs), z = 0.
    static void AddLineGroup(CCacheAffichage& cache, const double* xy, int pointCount);
    // One group per label group, every point mapped through the frame.
    void AppendLabelGroups(CCacheAffichage& cache, const LabelFrame& frame) const;

    // Writes or reads n doubles.
    static void SerializeDoubles(platform::Archive& ar, double* v, int n);

    // Shared slot behaviour.
    int ComputeDimensionExtents();
    // Every listed point goes through the matrix; drops the cache; the handle
    // is rebuilt at `textPosition` (one of the listed points).
    void TransformDimensionPoints(const double m[16], double* const* points, int count,
                                  const double* textPosition);
    // One on-curve handle at the point (markedCount kept).
    void RebuildHandleAt(const double p[3]);
    // The handle's position into `textPosition`; drops the cache. 0.
    int ApplyHandleTo(double textPosition[3]);
    // The drawing recipes. Groups 0 .. thinCount - 1 are the thin lines; bit
    // i of stripMask set draws thin group i as a line strip of its whole
    // first entry, clear as GL_LINES of its first two points.
    void DrawDimensionGL(int thinCount, unsigned stripMask);
    void DrawDimensionGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t,
                          int thinCount);

private:
    static const char* TextOrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
    static void SetOwnedText(std::string& target, int length, const char* text, CCote& self);
    static void SerializeText(platform::Archive& ar, std::string& text);

    std::uint8_t m_style[4] = {0, 0, 0, 0};
    double m_value = 0.0;
    std::int32_t m_decimals = 2;
    std::int32_t m_viewType = 0;
    // 32 stored bytes (kept byte for byte, bytes after the terminator
    // included) and a terminator that is never overwritten.
    char m_fontName[kFontNameSize + 1] = "Arial";
    double m_textSize = 10.0;
    std::string m_override;  // empty: absent
    std::string m_prefix;
    std::string m_suffix;
    CTexte m_label;
    double m_labelWidth = 0.0;
    double m_labelHeight = 0.0;
};
