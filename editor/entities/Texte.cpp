#include "editor/entities/Texte.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/CurveTools.h"
#include "editor/entities/TrueTypeOutline.h"
#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Numeric.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"
#include "platform/gfx/DeviceContext.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <limits>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <sys/stat.h>

namespace {

// Bounds of a font file and of what one text lays out from it. A glyph of the shipped fonts
// has a few contours of a few hundred points; a hostile file past these bounds stops being
// read there instead of exhausting memory.
constexpr std::uint64_t kMaxFontFileBytes = 16u << 20;
constexpr std::int32_t kMaxGlyphContours = 1024;
constexpr std::int64_t kMaxGlyphPoints = 64 * 1024;
// Over the whole text: points kept in the cache, and cache entries (contour groups and
// polylines, each a separate allocation).
constexpr std::int64_t kMaxOutlinePoints = 1024 * 1024;
constexpr std::int64_t kMaxOutlineEntries = 256 * 1024;

// Bytes of the chunk after the text.
constexpr int kChunkTail = CTexte::kFontNameSize + 8 + 4 + 128;

// Random access to a font file, bounds-checked: every read past the end
// fails the reader and yields zeros. Only a regular file within the cap opens.
class FontFile {
public:
    explicit FontFile(const std::string& path)
        : m_path(path), m_in(platform::OpenStreamForReading(path, kMaxFontFileBytes, &m_status))
    {
        if (m_in == nullptr)
            return;
        if (::fstat(::fileno(m_in), &m_opened) != 0) {
            m_status = platform::OpenStatus::Unreadable;
            return;
        }
        m_size = static_cast<std::int64_t>(m_opened.st_size);
        m_open = true;
    }
    const std::string& Path() const { return m_path; }
    // Why the file did not open (Ok once open).
    platform::OpenStatus Status() const { return m_status; }
    // The file is read by seeking, a part at a time: a program that rewrites it in place
    // meanwhile changes its size or its time, and what was read may mix two fonts.
    bool ChangedSinceOpened()
    {
        platform::NotifyReadObserver(m_path);
        struct stat now {};
        return m_open && (::fstat(::fileno(m_in), &now) != 0 || now.st_size != m_opened.st_size ||
                          now.st_mtim.tv_sec != m_opened.st_mtim.tv_sec ||
                          now.st_mtim.tv_nsec != m_opened.st_mtim.tv_nsec);
    }
    ~FontFile()
    {
        if (m_in != nullptr)
            std::fclose(m_in);
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    bool IsOpen() const { return m_open; }
    bool Failed() const { return m_failed; }
    std::int64_t Size() const { return m_size; }
    std::int64_t Position() const { return m_pos; }
    std::int64_t Remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }
    bool Seek(std::int64_t pos)
    {
        if (!m_open || pos < 0 || pos > m_size || std::fseek(m_in, static_cast<long>(pos), SEEK_SET) != 0) {
            m_failed = true;
            return false;
        }
        m_pos = pos;
        return true;
    }
    bool Skip(std::int64_t bytes) { return Seek(m_pos + bytes); }
    bool Read(void* data, std::int64_t n)
    {
        if (!m_open || m_failed || n > Remaining() ||
            std::fread(data, 1, static_cast<size_t>(n), m_in) != static_cast<size_t>(n)) {
            m_failed = true;
            std::memset(data, 0, static_cast<size_t>(n));
            return false;
        }
        m_pos += n;
        return true;
    }
    std::int32_t ReadInt32()
    {
        unsigned char b[4];
        Read(b, 4);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) |
                                         (static_cast<std::uint32_t>(b[1]) << 8) |
                                         (static_cast<std::uint32_t>(b[2]) << 16) |
                                         (static_cast<std::uint32_t>(b[3]) << 24));
    }
    double ReadDouble()
    {
        unsigned char b[8];
        Read(b, 8);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | b[i];
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }

private:
    std::string m_path;
    platform::OpenStatus m_status = platform::OpenStatus::Ok;
    std::FILE* m_in = nullptr;
    struct stat m_opened {};
    std::int64_t m_size = 0;
    std::int64_t m_pos = 0;
    bool m_open = false;
    bool m_failed = false;
};

// Bezier entries of a segment of n points: m for 3m + 1 points. A count not
// of that form uses the whole curves it holds and leaves the rest out.
int BezierEntries(std::int32_t n)
{
    return n >= 4 ? (n - 1) / 3 : 0;
}

// A font file that is there but refused is told once, with its reason, until it reads well
// again: every drawing lays the text out anew and would otherwise tell it at every repaint.
std::mutex g_refusalMutex;
std::unordered_map<std::string, platform::OpenStatus> g_toldRefusals;

void TellFontRefusal(const std::string& path, platform::OpenStatus status)
{
    {
        std::lock_guard<std::mutex> lock(g_refusalMutex);
        auto told = g_toldRefusals.find(path);
        if (told != g_toldRefusals.end() && told->second == status)
            return;
        if (g_toldRefusals.size() > 256)
            g_toldRefusals.clear();
        g_toldRefusals[path] = status;
    }
    GetCaoAppServices().TellRefusal(platform::RefusalReason(path, status, kMaxFontFileBytes));
}

void FontReadWell(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_refusalMutex);
    g_toldRefusals.erase(path);
}

bool IsPlainFontName(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    const std::string s(name);
    if (s == "." || s == ".." || s.find("..") != std::string::npos)
        return false;
    for (unsigned char c : s)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Every text laid out looks its font up: a sheet of labels lays out thousands
// of texts in one font. What the disk answered is kept, each answer with what
// shows that it still holds.
std::mutex g_lookupMutex;

// The font folder found for a folder setting: found again once the setting
// changes, the folder found is gone, or the setting's own path appeared.
struct FolderAnswer {
    bool valid = false;
    std::string setting;
    std::string folder;
    bool found = false;
};
FolderAnswer g_folderAnswer;

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A font file found in a folder: valid while the folder is unchanged (the
// same directory, the same modification time). A folder changed within the
// last two seconds could change again within the same time stamp: its answer
// is not kept.
struct FileAnswer {
    std::string path;
    ino_t inode = 0;
    struct timespec modified {};
};
std::unordered_map<std::string, FileAnswer> g_fileAnswers;
constexpr size_t kMaxFileAnswers = 4096;

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SettledFor2s(const struct timespec& modified)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - modified.tv_sec > 2;
}

// The sampling tolerance of the text's curves, in pixels, through the one reader of the
// settings' numbers. A stored text that gives none above 0 ("nan", "1e999", "0") leaves GLU's
// own, as GLU itself does for 0 and below.
void ReadSamplingToleranceInto(GLUnurbsObj* nurbs)
{
    const double tolerance = platform::SettingNumber(
        GetCaoAppServices().GetProfileString("Preferences\\Avances", "SamplingTolerance", "10.0"));
    if (tolerance > 0.0 && tolerance <= std::numeric_limits<GLfloat>::max())
        gluNurbsProperty(nurbs, GLU_SAMPLING_TOLERANCE, static_cast<GLfloat>(tolerance));
}

}  // namespace

CTexte::CTexte() : CEntite(kEntTexte) {}

CTexte::CTexte(const CTexte& other)
    : CEntite(other),
      m_identity(other.m_identity),
      m_textLength(other.m_textLength),
      m_size(other.m_size),
      m_style(other.m_style)
{
    std::memcpy(m_position, other.m_position, sizeof m_position);
    std::memcpy(m_fontName, other.m_fontName, sizeof m_fontName);
    std::memcpy(m_matrix, other.m_matrix, sizeof m_matrix);
    if (other.m_text) {
        m_text = std::make_unique<char[]>(static_cast<size_t>(m_textLength) + 1);
        std::memcpy(m_text.get(), other.m_text.get(), static_cast<size_t>(m_textLength) + 1);
    }
}

CTexte::~CTexte() = default;

// ---------------------------------------------------------------- record

int CTexte::GetDataSize() const
{
    return kFixedDataSize + m_textLength;
}

void CTexte::SerializeData(platform::Archive& ar, int major, int minor)
{
    if (ar.IsStoring()) {
        for (double v : m_position)
            ar.WriteDouble(v);
        ar.WriteInt32(m_textLength);
        if (m_textLength > 0)
            ar.Write(m_text.get(), static_cast<size_t>(m_textLength));
        ar.Write(m_fontName, kFontNameSize);
        ar.WriteDouble(m_size);
        ar.WriteInt32(m_style);
        for (double v : m_matrix)
            ar.WriteDouble(v);
        return;
    }
    double position[3];
    for (double& v : position)
        v = ar.ReadDouble();
    const std::int32_t n = ar.ReadInt32();
    if (ar.Failed() || n < 0 || ar.Remaining() < kChunkTail ||
        static_cast<size_t>(n) > ar.Remaining() - kChunkTail) {
        ar.SetFailed();
        return;
    }
    DropCache();
    std::memcpy(m_position, position, sizeof m_position);
    m_text = std::make_unique<char[]>(static_cast<size_t>(n) + 1);
    if (n > 0)
        ar.Read(m_text.get(), static_cast<size_t>(n));
    m_text[n] = '\0';
    m_textLength = n;
    ar.Read(m_fontName, kFontNameSize);
    m_fontName[kFontNameSize - 1] = '\0';  // a name that fills the field still ends
    m_size = ar.ReadDouble();
    m_style = ar.ReadInt32();
    for (double& v : m_matrix)
        v = ar.ReadDouble();
    if (major == 1 && minor == 0)
        ConvertLegacySize();
}

int CTexte::AfterSerialize()
{
    RecomputeIdentity();
    return m_identity;
}

void CTexte::RecomputeIdentity()
{
    m_identity = 1;
    for (int i = 0; i < 16; ++i) {
        const double expected = (i % 5 == 0) ? 1.0 : 0.0;
        if (m_matrix[i] != expected)
            m_identity = 0;
    }
}

void CTexte::ConvertLegacySize()
{
    // The display the stored sizes were measured on: a device context of
    // the screen's resolution.
    platform::gfx::ImageDC display(1, 1);
    const int dpi = display.GetDeviceCaps(platform::gfx::LOGPIXELSY);
    m_size = m_size * dpi * 25.4 / 5184.0;
}

int CTexte::Transform(const double v[16])
{
    Touch();
    double product[16];
    for (int p = 0; p < 4; ++p)
        for (int q = 0; q < 4; ++q) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += v[4 * p + k] * m_matrix[4 * k + q];
            product[4 * p + q] = sum;
        }
    std::memcpy(m_matrix, product, sizeof m_matrix);
    DropCache();
    m_identity = 0;
    return 0;
}

// ---------------------------------------------------------------- setters

void CTexte::SetPosition(double x, double y, double z)
{
    Touch();
    m_position[0] = x;
    m_position[1] = y;
    m_position[2] = z;
}

void CTexte::SetText(int length, const char* text)
{
    Touch();
    DropCache();
    if (length <= 0 || text == nullptr)
        return;
    auto copy = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    std::memcpy(copy.get(), text, static_cast<size_t>(length));
    copy[length] = '\0';
    m_text = std::move(copy);
    m_textLength = length;
}

void CTexte::SetSize(double size)
{
    if (size != m_size) {
        Touch();
        DropCache();
    }
    m_size = size;
}

bool CTexte::StoredFontName(const std::string& name, std::string& bytes)
{
    std::string stored;
    if (!platform::ToStoredText(name, stored))
        return false;
    // The field keeps at most 31 bytes; a zero would end the name early.
    stored = stored.substr(0, std::min(stored.find('\0'), std::size_t{kFontNameSize - 1}));
    bytes = std::move(stored);
    return true;
}

std::string CTexte::GetFontNameUtf8() const
{
    return platform::StoredText(m_fontName);
}

bool CTexte::SetFontNameUtf8(const std::string& name)
{
    std::string bytes;
    if (!StoredFontName(name, bytes))
        return false;
    SetFontName(bytes.c_str());
    return true;
}

void CTexte::SetFontName(const char* name)
{
    char field[kFontNameSize] = {};
    if (name != nullptr)
        std::strncpy(field, name, kFontNameSize - 1);
    if (std::strcmp(field, m_fontName) != 0) {
        Touch();
        DropCache();
    }
    // Copy as a string: the bytes after the terminator of the stored field
    // are kept, as they travel with the field in the file.
    std::memcpy(m_fontName, field, std::strlen(field) + 1);
}

void CTexte::SetStyleFlags(const std::uint8_t flags[4])
{
    const std::int32_t packed = flags[0] + 2 * flags[1] + 4 * flags[2] + 8 * flags[3];
    if (packed != m_style) {
        Touch();
        DropCache();
    }
    m_style = packed;
}

void CTexte::GetStyleFlags(std::uint8_t flags[4]) const
{
    flags[0] = (m_style & kStyleBold) ? 1 : 0;
    flags[1] = (m_style & kStyleItalic) ? 1 : 0;
    flags[2] = (m_style & kStyleUnderline) ? 1 : 0;
    flags[3] = (m_style & kStyleStrikeOut) ? 1 : 0;
}

void CTexte::SetBold(int flag)
{
    Touch();
    DropCache();
    m_style = flag ? (m_style | kStyleBold) : (m_style & ~kStyleBold);
}

void CTexte::SetItalic(int flag)
{
    Touch();
    DropCache();
    m_style = flag ? (m_style | kStyleItalic) : (m_style & ~kStyleItalic);
}

void CTexte::GetMatrix(double out[16]) const
{
    std::memcpy(out, m_matrix, sizeof m_matrix);
}

// ---------------------------------------------------------------- cache

void CTexte::BuildDisplayCache()
{
    SetDisplayCache(std::make_unique<CCacheAffichage>());
    BuildOutlines();
    CCacheAffichage* cache = GetDisplayCache();
    if (m_identity == 0)
        ApplyPlacement(*cache);
    cache->UpdateSize();
}

void CTexte::ApplyPlacement(CCacheAffichage& cache) const
{
    for (int g = 0; g < cache.GetGroupCount(); ++g)
        for (CachePolyline& pl : cache.GetGroup(g).polylines)
            for (int i = 0; i < pl.GetPointCount(); ++i)
                TransformPoint(m_matrix, pl.GetPoint(i), pl.GetPoint(i));
}

int CTexte::ComputeExtents()
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache != nullptr)
        cache->ComputeBox(m_extents);
    return 0;
}

// ---------------------------------------------------------------- outline source

std::string CTexte::GetFontFolder()
{
    CaoAppServices& app = GetCaoAppServices();
    std::string root = app.rootFolder;
    if (root.empty())
        root = platform::RootFolder();
    const std::string rootWindows = platform::ToWindowsPath(root);
    const std::string stored =
        app.GetProfileString("Fontes", "Path", rootWindows + "\\CFAO\\POLICES");
    const std::string folder = platform::FromWindowsPath(stored);
    if (folder.empty() || folder[0] != '/')
        return folder;
    {
        std::lock_guard<std::mutex> lock(g_lookupMutex);
        const FolderAnswer& a = g_folderAnswer;
        if (a.valid && a.setting == folder && (a.found ? IsDirectory(a.folder) : !IsDirectory(folder)))
            return a.folder;
    }
    // The shipped folder is named in upper case; find it whatever its case.
    const std::string existing = platform::FindPathNoCase("/", folder);
    FolderAnswer answer{true, folder, existing.empty() ? folder : existing, !existing.empty()};
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_folderAnswer = answer;
    return answer.folder;
}

std::string CTexte::FindVectorFontFile(const std::string& fontFolder, const char* fontName)
{
    if (!IsPlainFontName(fontName))
        return {};
    // The name is stored in Windows-1252; the file system names files in UTF-8.
    const std::string fileName = platform::Cp1252ToUtf8(fontName) + ".fnt";
    if (platform::ToWindowsPath(fontFolder).size() + 1 + std::strlen(fontName) + 4 > kMaxFontPath)
        return {};
    struct stat folder {};
    if (::stat(fontFolder.empty() ? "." : fontFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return {};
    std::string key = fontFolder;
    key += '\0';
    key += fileName;
    {
        std::lock_guard<std::mutex> lock(g_lookupMutex);
        const auto found = g_fileAnswers.find(key);
        if (found != g_fileAnswers.end() && found->second.inode == folder.st_ino &&
            SameTime(found->second.modified, folder.st_mtim))
            return found->second.path;
    }
    std::string path = platform::FindFileNoCase(fontFolder, fileName);
    if (SettledFor2s(folder.st_mtim)) {
        std::lock_guard<std::mutex> lock(g_lookupMutex);
        if (g_fileAnswers.size() >= kMaxFileAnswers)
            g_fileAnswers.clear();
        g_fileAnswers[key] = FileAnswer{path, folder.st_ino, folder.st_mtim};
    }
    return path;
}

void CTexte::BuildOutlines()
{
    const std::string path = FindVectorFontFile(GetFontFolder(), m_fontName);
    if (!path.empty()) {
        FontFile file(path);
        if (file.IsOpen()) {
            const std::int32_t magic = file.ReadInt32();
            const std::int32_t version = file.ReadInt32();
            if (!file.Failed() && magic == kFontMagic && version == kFontVersion) {
                LoadVectorFont(path);
                // A font rewritten while it was read leaves no outline: the text is laid
                // out in TrueType this time, as when it has no font file.
                const CCacheAffichage* cache = GetDisplayCache();
                if (cache != nullptr && cache->GetGroupCount() > 0)
                    return;
            }
        } else if (file.Status() != platform::OpenStatus::Missing) {
            // Anything but a font where the drawing's font should be: the user is told why.
            TellFontRefusal(path, file.Status());
        }
    }
    LoadTrueTypeOutlines();
}

void CTexte::LoadVectorFont(const std::string& path)
{
    CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr) {
        SetDisplayCache(std::make_unique<CCacheAffichage>());
        cache = GetDisplayCache();
    }
    if (cache->GetGroupCount() > 0)
        return;
    FontFile file(path);
    if (!file.IsOpen()) {
        if (file.Status() != platform::OpenStatus::Missing)
            TellFontRefusal(path, file.Status());
        return;
    }
    // Whichever way the layout below ends, what it laid out from a file that changed meanwhile
    // may mix two fonts: none of it is kept, and the user is told.
    struct CheckedAtEnd {
        CTexte& text;
        FontFile& file;
        ~CheckedAtEnd()
        {
            if (file.ChangedSinceOpened()) {
                text.SetDisplayCache(std::make_unique<CCacheAffichage>());
                TellFontRefusal(file.Path(), platform::OpenStatus::Changed);
            } else {
                FontReadWell(file.Path());
            }
        }
    } checkedAtEnd{*this, file};
    const std::int32_t magic = file.ReadInt32();
    const std::int32_t version = file.ReadInt32();
    file.Skip(120);
    if (file.Failed() || magic != kFontMagic || version != kFontVersion)
        return;
    std::int32_t table[256];
    for (std::int32_t& entry : table)
        entry = file.ReadInt32();
    if (file.Failed())
        return;

    const double x0 = m_position[0], y0 = m_position[1], z0 = m_position[2];
    const int n = (m_text != nullptr) ? m_textLength : 0;
    const auto glyphOffset = [&](int i) -> std::int32_t {
        const std::int32_t offset = table[static_cast<unsigned char>(m_text[i])];
        // A glyph that cannot lie in the file counts as missing.
        if (offset < 0 || offset > file.Size() - 12)
            return -1;
        return offset;
    };

    // First pass: contours and width.
    std::int64_t contours = 0;
    double width = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::int32_t offset = glyphOffset(i);
        if (offset < 0)
            continue;
        file.Seek(offset);
        const double advance = file.ReadDouble();
        const std::int32_t c = file.ReadInt32();
        if (file.Failed())
            return;
        if (c > 0 && c <= kMaxGlyphContours)
            contours += c;
        width += advance * m_size;
    }
    if (contours == 0) {
        CachePolyline& rect = cache->AddGroup().AddPolyline(1, 5);
        const double corners[5][2] = {{x0, y0}, {x0 + width, y0}, {x0 + width, y0 + m_size},
                                      {x0, y0 + m_size}, {x0, y0}};
        for (int k = 0; k < 5; ++k) {
            rect.GetPoint(k)[0] = corners[k][0];
            rect.GetPoint(k)[1] = corners[k][1];
            rect.GetPoint(k)[2] = z0;
        }
        return;
    }

    // Laying out: one group per contour, in text order. The groups are
    // sized as they are read; every count is checked against the bytes left
    // in the file before anything is allocated for it.
    const double slant = (m_style & kStyleItalic) ? std::tan(kItalicAngle) : 0.0;
    std::int64_t points = 0;
    std::int64_t entries = 0;
    double pen = x0;
    for (int i = 0; i < n; ++i) {
        const std::int32_t offset = glyphOffset(i);
        if (offset < 0)
            continue;
        file.Seek(offset);
        const double advance = file.ReadDouble();
        std::int32_t c = file.ReadInt32();
        if (c > kMaxGlyphContours)
            c = 0;  // not a glyph of ours: laid out as a blank
        std::int64_t glyphPoints = 0;
        for (std::int32_t ci = 0; ci < c && !file.Failed(); ++ci) {
            const std::int32_t s = file.ReadInt32();
            if (file.Failed() || s < 0 || s > file.Remaining() / 8)
                break;
            if (++entries > kMaxOutlineEntries)
                return;
            CacheGroup& group = cache->AddGroup();
            for (std::int32_t si = 0; si < s; ++si) {
                const std::int32_t kind = file.ReadInt32();
                const std::int32_t count = file.ReadInt32();
                if (file.Failed() || count < 0 || count > file.Remaining() / 16)
                    break;
                // What the segment keeps: its points, or four for each curve it holds.
                const int curves = kind == 0 ? 0 : BezierEntries(count);
                const std::int64_t kept = kind == 0 ? count : 4 * std::int64_t(curves);
                glyphPoints += count;
                points += kept;
                entries += kind == 0 ? 1 : curves;
                if (glyphPoints > kMaxGlyphPoints || points > kMaxOutlinePoints ||
                    entries > kMaxOutlineEntries)
                    return;
                std::vector<double> mapped(3 * static_cast<size_t>(count));
                for (std::int32_t k = 0; k < count; ++k) {
                    const double x = file.ReadDouble();
                    const double y = file.ReadDouble();
                    mapped[3 * k] = (x + slant * y) * m_size + pen;
                    mapped[3 * k + 1] = y * m_size + y0;
                    mapped[3 * k + 2] = z0;
                }
                if (kind == 0) {
                    CachePolyline& pl = group.AddPolyline(1, 0);
                    pl.points = std::move(mapped);
                } else {
                    for (int k = 0; k < curves; ++k) {
                        CachePolyline& pl = group.AddPolyline(2, 0);
                        pl.points.assign(mapped.begin() + 9 * k, mapped.begin() + 9 * k + 12);
                    }
                }
            }
        }
        if (file.Failed())
            return;
        pen += advance * m_size;
    }
}

void CTexte::LoadTrueTypeOutlines()
{
    CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr) {
        SetDisplayCache(std::make_unique<CCacheAffichage>());
        cache = GetDisplayCache();
    }
    if (cache->GetGroupCount() > 0)
        return;
    // The em of the font in font units of 1/10 mm, as a character height.
    const double em = std::trunc(10.0 * m_size);
    if (!(em >= 1.0 && em <= 1.0e7) || m_text == nullptr || m_textLength <= 0)
        return;
    auto font = TrueTypeFont::Open(m_fontName, static_cast<int>(em), (m_style & kStyleBold) != 0,
                                   (m_style & kStyleItalic) != 0);
    if (!font)
        return;

    const double y0 = m_position[1];
    double pen = m_position[0];
    int polygons = 0;
    std::int64_t points = 0;
    std::vector<std::array<double, 3>> seq;
    const auto point = [&](double ux, double uy) {
        return std::array<double, 3>{ux / 10.0 + pen, uy / 10.0 + y0, 0.0};
    };
    const auto push = [](CachePolyline& pl, const std::array<double, 3>& p) {
        pl.points.insert(pl.points.end(), p.begin(), p.end());
    };
    for (int i = 0; i < m_textLength; ++i) {
        const std::shared_ptr<const TtGlyph> glyph =
            font->GetSharedGlyph(static_cast<unsigned char>(m_text[i]));
        if (glyph == nullptr)
            continue;  // no metrics either: the pen stays
        for (const TtPolygon& poly : glyph->polygons) {
            if (polygons >= kMaxTrueTypePolygons || points > kMaxOutlinePoints)
                break;
            ++polygons;
            CacheGroup& group = cache->AddGroup();
            TtPoint current = poly.start;
            for (size_t r = 0; r < poly.records.size(); ++r) {
                const TtRecord& rec = poly.records[r];
                const int k = static_cast<int>(rec.points.size());
                if (k == 0)
                    continue;
                points += k + 2;
                const TtPoint& last = rec.points[k - 1];
                const bool closing = (r + 1 == poly.records.size()) &&
                                     (last.x != poly.start.x || last.y != poly.start.y);
                if (rec.type == TtRecord::kLine) {
                    CachePolyline& pl = group.AddPolyline(1, 0);
                    pl.points.reserve(3 * static_cast<size_t>(k + 2));
                    push(pl, point(current.x, current.y));
                    for (const TtPoint& p : rec.points)
                        push(pl, point(p.x, p.y));
                    if (closing)
                        push(pl, point(poly.start.x, poly.start.y));
                } else if (k >= 2) {
                    // current, then per inner control its point and the
                    // implied on-curve midpoint, then the last control and
                    // the end point: k - 1 quadratic pieces.
                    seq.clear();
                    seq.push_back(point(current.x, current.y));
                    for (int j = 1; j <= k - 2; ++j) {
                        const TtPoint& a = rec.points[j - 1];
                        const TtPoint& b = rec.points[j];
                        seq.push_back(point(a.x, a.y));
                        seq.push_back(point((a.x + static_cast<double>(b.x)) / 2.0,
                                            (a.y + static_cast<double>(b.y)) / 2.0));
                    }
                    seq.push_back(point(rec.points[k - 2].x, rec.points[k - 2].y));
                    seq.push_back(point(last.x, last.y));
                    for (int j = 0; j < k - 1; ++j) {
                        CachePolyline& pl = group.AddPolyline(2, 0);
                        pl.points.reserve(9);
                        for (int q = 0; q < 3; ++q)
                            push(pl, seq[2 * j + q]);
                    }
                    // A spline run that stops short of the start point is
                    // closed by a straight piece, so the polygon's entries
                    // still chain end to start.
                    if (closing) {
                        CachePolyline& pl = group.AddPolyline(1, 0);
                        push(pl, point(last.x, last.y));
                        push(pl, point(poly.start.x, poly.start.y));
                    }
                } else {
                    // A one-point spline run is a straight piece.
                    CachePolyline& pl = group.AddPolyline(1, 0);
                    push(pl, point(current.x, current.y));
                    push(pl, point(last.x, last.y));
                    if (closing)
                        push(pl, point(poly.start.x, poly.start.y));
                }
                current = last;
            }
        }
        pen += glyph->cellIncX / 10.0;
    }
}

// ---------------------------------------------------------------- drawing

bool CTexte::DescribeShapeGL(GlShape& shape)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    shape.size = static_cast<float>(m_thickness * 96.0 / 25.4);
    for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& pl : cache->GetGroup(g).polylines) {
            // Bezier outlines are drawn through GLU, not as arrays.
            if (pl.kind != 1)
                return false;
            shape.batches.push_back({GL_LINE_STRIP, pl.points.data(), pl.GetPointCount()});
        }
    return true;
}

void CTexte::DrawShapeGL(int)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    if (GetDisplayCache() != nullptr && DrawDescribedShapeGL())
        return;
    glLineWidth(static_cast<GLfloat>(m_thickness * 96.0 / 25.4));
    const CCacheAffichage* cache = GetDisplayCache();
    for (int g = 0; cache != nullptr && g < cache->GetGroupCount(); ++g) {
        for (const CachePolyline& pl : cache->GetGroup(g).polylines) {
            const int n = pl.GetPointCount();
            if (pl.kind == 1) {
                glBegin(GL_LINE_STRIP);
                for (int i = 0; i < n; ++i)
                    glVertex3dv(pl.GetPoint(i));
                glEnd();
            } else if (n >= 2 && n <= kMaxBezierControlPoints) {
                GLUnurbsObj* nurbs = gluNewNurbsRenderer();
                if (nurbs == nullptr)
                    continue;
                ReadSamplingToleranceInto(nurbs);
                GLfloat knots[2 * kMaxBezierControlPoints];
                GLfloat ctrl[3 * kMaxBezierControlPoints];
                for (int i = 0; i < n; ++i) {
                    knots[i] = 0.0f;
                    knots[n + i] = 1.0f;
                }
                for (int i = 0; i < 3 * n; ++i)
                    ctrl[i] = static_cast<GLfloat>(pl.points[i]);
                gluBeginCurve(nurbs);
                gluNurbsCurve(nurbs, 2 * n, knots, 3, ctrl, n, GL_MAP1_VERTEX_3);
                gluEndCurve(nurbs);
                gluDeleteNurbsRenderer(nurbs);
            }
        }
    }
    glLineWidth(1.0f);
}

void CTexte::DrawShapeGDI(platform::gfx::DeviceContext& dc, const DeviceTransform& t)
{
    if (GetDisplayCache() == nullptr)
        BuildDisplayCache();
    const CCacheAffichage* cache = GetDisplayCache();
    if (cache == nullptr)
        return;
    std::vector<platform::gfx::POINT> device;
    const auto add = [&](const double* p) {
        platform::gfx::POINT d;
        t.Map(p, d.x, d.y);
        device.push_back(d);
    };
    for (int g = 0; g < cache->GetGroupCount(); ++g) {
        const CacheGroup& group = cache->GetGroup(g);
        if (group.polylines.empty() || group.polylines[0].GetPointCount() == 0)
            continue;
        device.clear();
        add(group.polylines[0].GetPoint(0));
        for (const CachePolyline& pl : group.polylines) {
            const int n = pl.GetPointCount();
            if (pl.kind == 1) {
                for (int i = 1; i < n; ++i)
                    add(pl.GetPoint(i));
            } else if (n >= 1 && n <= kMaxBezierControlPoints) {
                double length = 0.0;
                for (int i = 1; i < n; ++i) {
                    const double* a = pl.GetPoint(i - 1);
                    const double* b = pl.GetPoint(i);
                    length += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) +
                                        (b[1] - a[1]) * (b[1] - a[1]) +
                                        (b[2] - a[2]) * (b[2] - a[2]));
                }
                // The count is a length in mm: bounded so a huge text
                // cannot ask for unbounded points.
                const double steps = std::min(std::floor(length) + 1.0, 100000.0);
                const int count = std::max(4, static_cast<int>(steps));
                for (int c = 1; c <= count; ++c) {
                    double p[3];
                    EvalBezierPoint(n, pl.points.data(), static_cast<double>(c) / count, p);
                    add(p);
                }
            }
        }
        dc.Polyline(device.data(), static_cast<int>(device.size()));
    }
}
