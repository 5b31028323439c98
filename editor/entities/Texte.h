#pragma once
// CTexte (type 5): one line of text placed in the drawing and drawn as
// outlines. The outlines come from a vector font file (".fnt") of the font
// folder when one of the font's name exists there, otherwise from the
// TrueType font of that face name. They are laid out lazily into the display
// cache, which drawing, the extents and the commands that turn text into
// curves read. Dimensions embed a CTexte by value as their label.
//
// Text bytes are Windows-1252, one byte per character, exactly as stored.
#include "editor/entities/Entite.h"

#include <cstdint>
#include <memory>
#include <string>

class CTexte : public CEntite {
public:
    static constexpr int kFontNameSize = 32;   // the stored font-name field, terminator included
    static constexpr int kFixedDataSize = 200; // type-data chunk without the text bytes
    // Style bits.
    static constexpr int kStyleBold = 1;
    static constexpr int kStyleItalic = 2;
    static constexpr int kStyleUnderline = 4;
    static constexpr int kStyleStrikeOut = 8;
    // Slant of italic vector text: tan(10 degrees).
    static constexpr double kItalicAngle = 0.17453292519943278;
    // Font files: magic "NHPZ" (0x5A50484E) and version 100.
    static constexpr std::int32_t kFontMagic = 0x5A50484E;
    static constexpr std::int32_t kFontVersion = 100;
    // The most polygons one TrueType text lays out; further ones are left out.
    static constexpr int kMaxTrueTypePolygons = 500;
    // The longest font-file path.
    static constexpr int kMaxFontPath = 255;

    CTexte();
    CTexte(const CTexte& other);
    ~CTexte() override;

    // ---- Overridden slots ----
    // Builds the cache when missing; extents over every cache point; kept
    // when the cache has no group. 0.
    int ComputeExtents() override;
    // 200 + text length.
    int GetDataSize() const override;
    // New empty cache, outlines (BuildOutlines), placement, size.
    void BuildDisplayCache() override;
    // Writes or reads the chunk; on reading a 1.0 file converts the size
    // (ConvertLegacySize). A text length the remaining bytes cannot hold
    // fails the archive and leaves the text as it was.
    void SerializeData(platform::Archive& ar, int major, int minor) override;
    void DrawShapeGL(int shaded) override;
    bool DescribeShapeGL(GlShape& shape) override;
    void DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t) override;
    // Recomputes the identity flag from the matrix; returns it.
    int AfterSerialize() override;
    // M := V x M, drops the cache, identity flag 0; the insertion point is kept. 0.
    int Transform(const double m[16]) override;

    // ---- Text operations ----
    // Touches the date; the cache is kept.
    void SetPosition(double x, double y, double z);
    double* GetPosition() { return m_position; }
    const double* GetPosition() const { return m_position; }
    // Touches the date and drops the cache; with length 0 or a null text
    // nothing more (the old text stays). Otherwise stores a copy of `length`
    // bytes of `text` (the caller passes the text's own length).
    void SetText(int length, const char* text);
    // The text (zero-terminated), null when never set.
    const char* GetText() const { return m_text.get(); }
    int GetTextLength() const { return m_textLength; }
    // When the value differs: touches the date and drops the cache.
    void SetSize(double size);
    double GetSize() const { return m_size; }
    // When the name differs (byte comparison): touches and drops the cache.
    // At most 31 bytes are kept.
    void SetFontName(const char* name);
    const char* GetFontName() const { return m_fontName; }
    // The font name as the user reads it: the field holds it in Windows-1252, as drawings
    // store it.
    std::string GetFontNameUtf8() const;
    // A font name the user typed or chose, stored as SetFontName does (at most 31 bytes);
    // false, and nothing changed, when it holds a character Windows-1252 lacks.
    bool SetFontNameUtf8(const std::string& name);
    // The bytes the font-name field stores for a font name the user typed or chose (at most
    // 31); false when it holds a character Windows-1252 lacks.
    static bool StoredFontName(const std::string& name, std::string& bytes);
    // Four bytes: bold, italic, underline, strike-out (0 or 1 each). Setting
    // packs them; when the packed value differs it touches and drops the cache.
    void SetStyleFlags(const std::uint8_t flags[4]);
    void GetStyleFlags(std::uint8_t flags[4]) const;
    std::int32_t GetStyle() const { return m_style; }
    // Always touch the date and drop the cache.
    void SetBold(int flag);
    void SetItalic(int flag);
    void GetMatrix(double out[16]) const;
    bool IsIdentityPlacement() const { return m_identity == 1; }
    // size := size x LOGPIXELSY x 25.4 / 5184, LOGPIXELSY of the display (96).
    void ConvertLegacySize();

    // Chooses the outline source (vector font file or TrueType) and fills the
    // current cache.
    void BuildOutlines();
    // Lays the text out from the vector font file at `path` (a file inside
    // the font folder). No outline when the file is missing or not a font.
    void LoadVectorFont(const std::string& path);
    // Lays the text out from the TrueType font of the font name; when the
    // system has no font of that family the text gets no outline.
    void LoadTrueTypeOutlines();

    // The vector-font file for a font name as the field stores it (Windows-1252), inside
    // `fontFolder`, found
    // case-insensitively; empty when the name is not a plain file name
    // (separators, "..", control bytes), the path would exceed 255
    // characters, or there is no such file.
    static std::string FindVectorFontFile(const std::string& fontFolder, const char* fontName);
    // The font folder: profile "Fontes" "Path" (stored Windows form
    // converted), default root folder + "/CFAO/POLICES".
    static std::string GetFontFolder();

private:
    void DropCache() { DropDisplayCache(); }
    void ApplyPlacement(CCacheAffichage& cache) const;
    void RecomputeIdentity();

    std::int32_t m_identity = 1;
    double m_position[3] = {0.0, 0.0, 0.0};
    std::int32_t m_textLength = 0;
    std::unique_ptr<char[]> m_text;  // m_textLength + 1 bytes, zero-terminated
    char m_fontName[kFontNameSize] = "Times New Roman";
    double m_size = 36.0;
    double m_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t m_style = 0;
};
