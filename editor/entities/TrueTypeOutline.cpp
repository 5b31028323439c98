#include "editor/entities/TrueTypeOutline.h"

#include "platform/base/Text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// FreeType's library handle, made once for the process.
FT_Library Library()
{
    static FT_Library library = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    });
    return library;
}

// FreeType opens and closes faces of one library one at a time.
std::mutex& LibraryMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Font units of a value in the face's design units, for an em of emUnits:
// truncated toward zero, as a 16.16 value is.
std::int32_t Scale(FT_Pos v, double factor)
{
    const double scaled = std::trunc(static_cast<double>(v) * factor);
    if (scaled > 2147483647.0)
        return 2147483647;
    if (scaled < -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(scaled);
}

// One opened FreeType face, shared by every font of its file, with the
// outlines already made from it.
struct SharedFace {
    FT_Face face = nullptr;
    // A FreeType face serves one thread at a time.
    std::mutex mutex;
    // Outline per (character, em, synthesised bold, synthesised italic); null
    // for a character the face cannot give.
    std::unordered_map<std::uint64_t, std::shared_ptr<const TtGlyph>> glyphs;
    ~SharedFace()
    {
        if (face != nullptr) {
            std::lock_guard<std::mutex> lock(LibraryMutex());
            FT_Done_Face(face);
        }
    }
};

// What fontconfig answered for a family and style; `usable` false when that
// answer is not a TrueType font of the family asked for.
struct FaceMatch {
    bool usable = false;
    std::string file;
    int index = 0;
    std::string family;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
};

struct FontCache {
    std::mutex mutex;
    std::map<std::string, FaceMatch> matches;
    // Null for a file FreeType could not open as a scalable face.
    std::map<std::pair<std::string, int>, std::shared_ptr<SharedFace>> faces;
};

// Kept for the whole process (never destroyed, so that no exit-time order of
// static destructors can close a face after FreeType's mutex is gone).
FontCache& Cache()
{
    static FontCache* cache = new FontCache;
    return *cache;
}

// Bound of the outlines kept per face: past it they are made again.
constexpr size_t kMaxKeptGlyphs = 1u << 16;

FaceMatch MatchFamily(const std::string& family, bool bold, bool italic)
{
    FaceMatch m;
    if (!FcInit())
        return m;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return m;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return m;

    // fontconfig always answers with some font: it is ours only when one of
    // its family names is the one asked for, and when it is TrueType.
    bool familyMatches = false;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        const std::string name(reinterpret_cast<const char*>(value));
        if (i == 0)
            m.family = name;
        if (platform::EqualsNoCase(name, family)) {
            familyMatches = true;
            m.family = name;
        }
    }
    bool trueType = false;
    if (FcPatternGetString(match, FC_FONTFORMAT, 0, &value) == FcResultMatch)
        trueType = std::string(reinterpret_cast<const char*>(value)) == "TrueType";
    if (FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch)
        m.file = reinterpret_cast<const char*>(value);
    FcPatternGetInteger(match, FC_INDEX, 0, &m.index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &m.weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &m.slant);
    FcPatternDestroy(match);
    m.usable = familyMatches && trueType && !m.file.empty();
    return m;
}

std::shared_ptr<SharedFace> OpenFace(const std::string& file, int index)
{
    auto shared = std::make_shared<SharedFace>();
    {
        std::lock_guard<std::mutex> lock(LibraryMutex());
        if (FT_New_Face(Library(), file.c_str(), index, &shared->face) != 0) {
            shared->face = nullptr;
            return nullptr;
        }
    }
    if (!FT_IS_SCALABLE(shared->face) || shared->face->units_per_EM == 0)
        return nullptr;
    return shared;
}

}  // namespace

struct TrueTypeFont::Impl {
    std::shared_ptr<SharedFace> shared;
    std::string family;
    int emUnits = 1;
    double factor = 1.0;      // design units to font units
    bool emboldenSynth = false;
    bool obliqueSynth = false;

    bool Outline(unsigned char code, TtGlyph& glyph) const;
};

TrueTypeFont::TrueTypeFont(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TrueTypeFont::~TrueTypeFont() = default;

const std::string& TrueTypeFont::GetFamily() const
{
    return m_impl->family;
}

std::unique_ptr<TrueTypeFont> TrueTypeFont::Open(const std::string& faceName, int emUnits,
                                                 bool bold, bool italic)
{
    if (faceName.empty() || emUnits < 1 || Library() == nullptr)
        return nullptr;
    // Face names are stored in the Windows code page; fontconfig speaks UTF-8.
    const std::string family = platform::Cp1252ToUtf8(faceName);
    std::string key = family;
    key += '\0';
    key += bold ? 'b' : '-';
    key += italic ? 'i' : '-';

    FontCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.matches.find(key);
    if (found == cache.matches.end())
        found = cache.matches.emplace(key, MatchFamily(family, bold, italic)).first;
    const FaceMatch& match = found->second;
    if (!match.usable)
        return nullptr;
    const auto faceKey = std::make_pair(match.file, match.index);
    auto face = cache.faces.find(faceKey);
    if (face == cache.faces.end())
        face = cache.faces.emplace(faceKey, OpenFace(match.file, match.index)).first;
    if (face->second == nullptr)
        return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->shared = face->second;
    impl->family = match.family;
    impl->emUnits = emUnits;
    impl->factor = static_cast<double>(emUnits) / face->second->face->units_per_EM;
    // Like the platform's font mapper, a family without a bold or italic
    // face gets it made up from the regular one.
    impl->emboldenSynth = bold && match.weight < FC_WEIGHT_DEMIBOLD;
    impl->obliqueSynth = italic && match.slant == FC_SLANT_ROMAN;
    return std::unique_ptr<TrueTypeFont>(new TrueTypeFont(std::move(impl)));
}

std::shared_ptr<const TtGlyph> TrueTypeFont::GetSharedGlyph(unsigned char code)
{
    SharedFace& shared = *m_impl->shared;
    const std::uint64_t key = code | (static_cast<std::uint64_t>(m_impl->emUnits) << 8) |
                              (std::uint64_t{m_impl->emboldenSynth} << 40) |
                              (std::uint64_t{m_impl->obliqueSynth} << 41);
    std::lock_guard<std::mutex> lock(shared.mutex);
    const auto found = shared.glyphs.find(key);
    if (found != shared.glyphs.end())
        return found->second;
    auto glyph = std::make_shared<TtGlyph>();
    std::shared_ptr<const TtGlyph> kept;
    if (m_impl->Outline(code, *glyph))
        kept = std::move(glyph);
    if (shared.glyphs.size() >= kMaxKeptGlyphs)
        shared.glyphs.clear();
    shared.glyphs.emplace(key, kept);
    return kept;
}

bool TrueTypeFont::GetGlyphOutline(unsigned char code, TtGlyph& glyph)
{
    const std::shared_ptr<const TtGlyph> shared = GetSharedGlyph(code);
    if (shared == nullptr) {
        glyph = TtGlyph{};
        return false;
    }
    glyph = *shared;
    return true;
}

// Called with the face's mutex held.
bool TrueTypeFont::Impl::Outline(unsigned char code, TtGlyph& glyph) const
{
    glyph.cellIncX = 0;
    glyph.polygons.clear();
    FT_Face face = shared->face;
    // The byte is a Windows-1252 character.
    const std::string utf8 = platform::Cp1252ToUtf8(std::string(1, static_cast<char>(code)));
    size_t pos = 0;
    const long cp = platform::DecodeUtf8(utf8, pos);
    if (cp < 0)
        return false;
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(cp));
    // Design units: the outline is scaled here, so any size works and the
    // result does not depend on hinting.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0)
        return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    FT_Outline& outline = slot->outline;
    FT_Pos advance = slot->metrics.horiAdvance;
    if (emboldenSynth && outline.n_points > 0) {
        const FT_Pos strength = face->units_per_EM / 24;
        FT_Outline_Embolden(&outline, strength);
        advance += strength;
    }
    if (obliqueSynth) {
        FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
        FT_Outline_Transform(&outline, &shear);
    }
    glyph.cellIncX = static_cast<std::int32_t>(std::lround(advance * factor));

    const double f = factor;
    int first = 0;
    for (int c = 0; c < outline.n_contours; ++c) {
        const int last = outline.contours[c];
        if (last < first || last >= outline.n_points)
            break;
        const int n = last - first + 1;
        const auto at = [&](int i) { return outline.points[first + (i % n)]; };
        const auto on = [&](int i) { return FT_CURVE_TAG(outline.tags[first + (i % n)]) == FT_CURVE_TAG_ON; };
        const auto unit = [&](FT_Vector v) { return TtPoint{Scale(v.x, f), Scale(v.y, f)}; };
        TtPolygon poly;
        // Start on the first on-curve point; a contour of control points
        // alone starts at the midpoint of its last and first.
        int start = -1;
        for (int i = 0; i < n; ++i)
            if (on(i)) {
                start = i;
                break;
            }
        FT_Vector startPoint;
        const bool virtualStart = start < 0;
        if (!virtualStart) {
            startPoint = at(start);
        } else {
            startPoint.x = (at(n - 1).x + at(0).x) / 2;
            startPoint.y = (at(n - 1).y + at(0).y) / 2;
            start = n - 1;  // the walk below starts at point 0
        }
        poly.start = unit(startPoint);
        // Walk once round, ending on the start point.
        TtRecord* current = nullptr;
        const int steps = virtualStart ? n + 1 : n;
        for (int step = 1; step <= steps; ++step) {
            const int i = start + step;
            const bool closingStep = (step == steps);
            const TtPoint p = closingStep ? poly.start : unit(at(i));
            if (closingStep || on(i)) {
                if (current != nullptr && current->type == TtRecord::kQSpline) {
                    current->points.push_back(p);  // the run ends on the curve
                    current = nullptr;
                } else {
                    if (current == nullptr) {
                        poly.records.push_back({TtRecord::kLine, {}});
                        current = &poly.records.back();
                    }
                    current->points.push_back(p);
                }
            } else {
                // Only TrueType fonts are opened, whose control points are
                // all quadratic.
                if (current == nullptr || current->type != TtRecord::kQSpline) {
                    poly.records.push_back({TtRecord::kQSpline, {}});
                    current = &poly.records.back();
                }
                current->points.push_back(p);
            }
        }
        if (!poly.records.empty())
            glyph.polygons.push_back(std::move(poly));
        first = last + 1;
    }
    return true;
}
