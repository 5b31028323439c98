#include "editor/machining/MachiningStores.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"
#include "platform/profile/Profile.h"

namespace fs = std::filesystem;

namespace {

// Reads exactly the first `size` bytes of a regular file; false when the
// path is not a regular file or the file is shorter.
bool ReadStoreBytes(const std::string& path, std::size_t size, std::vector<std::uint8_t>& out)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) < size)
        return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    out.assign(size, 0);
    const std::size_t n = std::fread(out.data(), 1, size, f);
    std::fclose(f);
    return n == size;
}

std::int32_t Int32At(const std::vector<std::uint8_t>& b, std::size_t offset)
{
    const std::uint32_t v = static_cast<std::uint32_t>(b[offset]) |
                            static_cast<std::uint32_t>(b[offset + 1]) << 8 |
                            static_cast<std::uint32_t>(b[offset + 2]) << 16 |
                            static_cast<std::uint32_t>(b[offset + 3]) << 24;
    return static_cast<std::int32_t>(v);
}

// A 50-byte name field: at most 49 bytes, always zero-terminated.
void CopyName(char (&to)[50], const std::uint8_t* from)
{
    std::memset(to, 0, sizeof to);
    const std::size_t n = strnlen(reinterpret_cast<const char*>(from), 49);
    std::memcpy(to, from, n);
}

constexpr std::size_t kToolRecordOffset = 56;
constexpr std::size_t kToolRecordSize = 176;
constexpr std::size_t kMaterialNames = 4;
constexpr std::size_t kMaterialData = 2504;
constexpr std::size_t kMaterialColours = 12504;

}  // namespace

std::uint32_t ToolSlotColour(int slot)
{
    static constexpr std::uint8_t kRgb[kToolStoreSlots][3] = {
        {192, 192, 0}, {0, 0, 255},  {128, 128, 0}, {96, 96, 192}, {0, 192, 192},
        {96, 96, 0},   {255, 0, 0},  {0, 128, 128}, {0, 192, 0},   {192, 96, 96},
        {0, 96, 96},   {96, 192, 96}, {192, 0, 0},  {0, 0, 192},   {0, 128, 0},
        {128, 0, 0},   {0, 0, 128},  {0, 96, 0},    {96, 0, 0},    {0, 0, 96}};
    if (slot < 0 || slot >= kToolStoreSlots)
        return 0;
    const auto& c = kRgb[slot];
    return static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
           static_cast<std::uint32_t>(c[2]) << 16;
}

int ReadToolStoreFile(const std::string& path, ToolStoreEntry tools[kToolStoreSlots])
{
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kToolStoreFileSize, b))
        return -1;
    ToolsFromImage(b, tools);
    return kToolStoreSlots;
}

int ReadMaterialStoreFile(const std::string& path, MaterialStoreEntry materials[kMaterialStoreSlots])
{
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kMaterialStoreFileSize, b))
        return -1;
    return MaterialsFromImage(b, materials);
}

int FindMaterialSlot(const std::string& path, const std::string& name)
{
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int n = ReadMaterialStoreFile(path, materials);
    for (int i = 0; i < n; ++i) {
        if (name == materials[i].name)
            return materials[i].slot;
    }
    return -1;
}

int ReadCuttingDataFile(const std::string& path, CuttingDataValues* values, int toolSlot,
                        int materialSlot)
{
    if (values == nullptr || toolSlot < 0 || toolSlot >= kToolStoreSlots || materialSlot < 0 ||
        materialSlot >= kMaterialStoreSlots)
        return -1;
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kCuttingDataFileSize, b))
        return -1;
    *values = CuttingDataFromImage(b, toolSlot, materialSlot);
    return 0;
}

std::string CuttingDataPathOf(const std::string& toolStorePath)
{
    if (toolStorePath.size() < 3)
        return {};
    return toolStorePath.substr(0, toolStorePath.size() - 3) + "prm";
}

std::string FindCuttingDataStore(const std::string& toolStorePath)
{
    const std::string lower = CuttingDataPathOf(toolStorePath);
    if (lower.empty())
        return {};
    const std::string folder = platform::FolderOf(lower);
    return platform::PathNoCase(folder, lower.substr(folder.empty() ? 0 : folder.size() + 1));
}

// ---- Whole store images ----

namespace {

// Far above every layout: a larger file is no store of ours.
constexpr std::uint64_t kStoreImageCap = std::uint64_t(1) << 20;

void PutInt32(std::vector<std::uint8_t>& b, std::size_t offset, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// A 50-byte name field: the name's bytes, then zeros.
void PutName(std::uint8_t* field, const std::string& bytes)
{
    std::memset(field, 0, 50);
    std::memcpy(field, bytes.data(), std::min<std::size_t>(bytes.size(), 49));
}

std::size_t ToolRecord(int slot)
{
    return kToolRecordOffset + kToolRecordSize * static_cast<std::size_t>(slot);
}

std::size_t CuttingEntry(int table, int toolSlot, int materialSlot)
{
    return 4 + 4000 * static_cast<std::size_t>(table) +
           4 * static_cast<std::size_t>(50 * toolSlot + materialSlot);
}

StoreRefusal CheckName(const std::string& name, std::string* bytes)
{
    if (name.empty())
        return StoreRefusal::EmptyName;
    const std::string stored = platform::Utf8ToCp1252(name);
    if (platform::Cp1252ToUtf8(stored) != name ||
        std::any_of(stored.begin(), stored.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
        return StoreRefusal::NameNotEncodable;
    if (stored.size() > 49)
        return StoreRefusal::NameTooLong;
    if (bytes != nullptr)
        *bytes = stored;
    return StoreRefusal::None;
}

}  // namespace

StoreLoad LoadStoreImage(const std::string& path, int layoutSize, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    if (path.empty())
        return StoreLoad::Unusable;
    switch (platform::ReadWholeFile(path, kStoreImageCap, bytes)) {
    case platform::OpenStatus::Ok:
        if (bytes.size() >= static_cast<std::size_t>(layoutSize))
            return StoreLoad::Ok;
        bytes.clear();
        return StoreLoad::Unusable;
    case platform::OpenStatus::Missing:
        bytes.assign(static_cast<std::size_t>(layoutSize), 0);
        return StoreLoad::Missing;
    default:
        bytes.clear();
        return StoreLoad::Unusable;
    }
}

bool SaveStoreImage(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    return !path.empty() && platform::WriteFileAtomic(path, bytes);
}

void ToolsFromImage(const std::vector<std::uint8_t>& b, ToolStoreEntry tools[kToolStoreSlots])
{
    for (int t = 0; t < kToolStoreSlots; ++t) {
        const std::size_t r = ToolRecord(t);
        ToolStoreEntry e;
        e.slot = t;
        CopyName(e.name, &b[r]);
        e.shape = Int32At(b, r + 52);
        e.toolKind = Int32At(b, r + 56);
        e.diameter = Int32At(b, r + 60) / 100.0;
        e.angleOrCorner = Int32At(b, r + 64) / 100.0;
        e.cuttingLength = Int32At(b, r + 68) / 100.0;
        e.usefulLength = Int32At(b, r + 72) / 100.0;
        e.colour = ToolSlotColour(t);
        tools[t] = e;
    }
}

int MaterialsFromImage(const std::vector<std::uint8_t>& b, MaterialStoreEntry materials[kMaterialStoreSlots])
{
    for (int i = 0; i < kMaterialStoreSlots; ++i)
        materials[i] = MaterialStoreEntry{};
    int used = 0;
    for (int m = 0; m < kMaterialStoreSlots; ++m) {
        const std::uint8_t* name = &b[kMaterialNames + 50 * static_cast<std::size_t>(m)];
        if (name[0] == 0)
            continue;
        MaterialStoreEntry& e = materials[used++];
        e.slot = m;
        CopyName(e.name, name);
        std::memcpy(e.data, &b[kMaterialData + 200 * static_cast<std::size_t>(m)], sizeof e.data);
        e.colour = static_cast<std::uint32_t>(Int32At(b, kMaterialColours + 4 * static_cast<std::size_t>(m)));
    }
    return used;
}

CuttingDataValues CuttingDataFromImage(const std::vector<std::uint8_t>& b, int toolSlot, int materialSlot)
{
    double v[kCuttingDataTables];
    for (int k = 0; k < kCuttingDataTables; ++k) {
        const std::int32_t raw = Int32At(b, CuttingEntry(k, toolSlot, materialSlot));
        v[k] = k == 0 ? static_cast<double>(raw) : raw / 100.0;
    }
    CuttingDataValues values;
    values.spindleSpeed = v[0];
    values.plungeFeed = v[1];
    values.feed = v[2];
    values.maxDepthPerPass = v[3];
    values.peckStep = v[4];
    values.chipBreakDescent = v[5];
    values.chipBreakRetract = v[6];
    return values;
}

bool StoredHundredths(double value, double scale, std::int32_t* out)
{
    // To the nearest: a typed 0.29 is 28.999... hundredths in binary.
    const double scaled = std::round(value * scale);
    if (!(scaled >= 0.0 && scaled <= std::numeric_limits<std::int32_t>::max()))
        return false;
    *out = static_cast<std::int32_t>(scaled);
    return true;
}

StoreRefusal CheckToolEntry(const ToolStoreEntry& tool, const std::string& name)
{
    if (const StoreRefusal r = CheckName(name, nullptr); r != StoreRefusal::None)
        return r;
    if (tool.toolKind < 1 || tool.toolKind > 3)
        return StoreRefusal::ToolKind;
    if (tool.shape < 0 || tool.shape > 5)
        return StoreRefusal::ToolShape;
    // A dimension below one hundredth would be stored as 0.
    if (!(tool.diameter >= 0.01 && std::isfinite(tool.diameter)))
        return StoreRefusal::Diameter;
    if ((tool.shape == 1 || tool.shape == 4) && !(tool.angleOrCorner > 0.0 && tool.angleOrCorner < 90.0))
        return StoreRefusal::ConeAngle;
    if (tool.shape == 5 && !(tool.angleOrCorner > 0.0 && tool.angleOrCorner <= tool.diameter / 2.0))
        return StoreRefusal::CornerRadius;
    if (!(tool.cuttingLength >= 0.01 && std::isfinite(tool.cuttingLength)))
        return StoreRefusal::CuttingLength;
    if (!(tool.usefulLength >= tool.cuttingLength))
        return StoreRefusal::UsefulLength;
    std::int32_t stored = 0;
    for (double v : {tool.diameter, tool.angleOrCorner, tool.cuttingLength, tool.usefulLength})
        if (!StoredHundredths(v, 100.0, &stored))
            return StoreRefusal::TooLarge;
    return StoreRefusal::None;
}

StoreRefusal CheckMaterialName(const std::vector<std::uint8_t>& image, int slot, const std::string& name)
{
    std::string bytes;
    if (const StoreRefusal r = CheckName(name, &bytes); r != StoreRefusal::None)
        return r;
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int n = MaterialsFromImage(image, materials);
    for (int i = 0; i < n; ++i)
        if (materials[i].slot != slot && bytes == materials[i].name)
            return StoreRefusal::DuplicateName;
    return StoreRefusal::None;
}

StoreRefusal CheckCuttingData(const CuttingDataValues& v, int toolKind)
{
    if (!(v.spindleSpeed >= 1.0 && v.spindleSpeed <= kStoreMaxSpindleSpeed))
        return StoreRefusal::SpindleSpeed;
    // Feeds below one hundredth would be stored as no feed at all.
    if (!(v.plungeFeed >= 0.01))
        return StoreRefusal::PlungeFeed;
    if (toolKind != 3 ? !(v.feed >= 0.01) : !(v.feed >= 0.0))
        return StoreRefusal::Feed;
    if (!(v.maxDepthPerPass >= 0.0))
        return StoreRefusal::DepthPerPass;
    if (!(v.peckStep >= 0.0 && v.chipBreakDescent >= 0.0 && v.chipBreakRetract >= 0.0))
        return StoreRefusal::DrillingHeights;
    std::int32_t stored = 0;
    for (double x : {v.plungeFeed, v.feed, v.maxDepthPerPass, v.peckStep, v.chipBreakDescent, v.chipBreakRetract})
        if (!StoredHundredths(x, 100.0, &stored))
            return StoreRefusal::TooLarge;
    return StoreRefusal::None;
}

void PutTool(std::vector<std::uint8_t>& b, const ToolStoreEntry& tool, const std::string& name)
{
    const std::size_t r = ToolRecord(tool.slot);
    PutName(&b[r], platform::Utf8ToCp1252(name));
    PutInt32(b, r + 52, tool.shape);
    PutInt32(b, r + 56, tool.toolKind);
    std::int32_t v = 0;
    const double dims[4] = {tool.diameter, tool.angleOrCorner, tool.cuttingLength, tool.usefulLength};
    for (int i = 0; i < 4; ++i)
        PutInt32(b, r + 60 + 4 * static_cast<std::size_t>(i), StoredHundredths(dims[i], 100.0, &v) ? v : 0);
}

void ClearTool(std::vector<std::uint8_t>& b, int slot)
{
    const std::size_t r = ToolRecord(slot);
    std::memset(&b[r], 0, 50);
    std::memset(&b[r + 52], 0, 24);
}

void PutMaterial(std::vector<std::uint8_t>& b, int slot, const std::string& name, std::uint32_t colour)
{
    PutName(&b[kMaterialNames + 50 * static_cast<std::size_t>(slot)], platform::Utf8ToCp1252(name));
    PutInt32(b, kMaterialColours + 4 * static_cast<std::size_t>(slot), static_cast<std::int32_t>(colour));
}

void ClearMaterial(std::vector<std::uint8_t>& b, int slot)
{
    std::memset(&b[kMaterialNames + 50 * static_cast<std::size_t>(slot)], 0, 50);
    std::memset(&b[kMaterialData + 200 * static_cast<std::size_t>(slot)], 0, 200);
    PutInt32(b, kMaterialColours + 4 * static_cast<std::size_t>(slot), 0);
}

void PutCuttingData(std::vector<std::uint8_t>& b, int toolSlot, int materialSlot, const CuttingDataValues& v)
{
    const double values[kCuttingDataTables] = {v.spindleSpeed, v.plungeFeed,       v.feed,
                                               v.maxDepthPerPass, v.peckStep, v.chipBreakDescent,
                                               v.chipBreakRetract};
    std::int32_t entries[kCuttingDataTables];
    for (int k = 0; k < kCuttingDataTables; ++k)
        if (!StoredHundredths(values[k], k == 0 ? 1.0 : 100.0, &entries[k]))
            entries[k] = 0;
    PutCuttingEntries(b, toolSlot, materialSlot, entries);
}

void PutCuttingEntries(std::vector<std::uint8_t>& b, int toolSlot, int materialSlot,
                       const std::int32_t entries[kCuttingDataTables])
{
    for (int k = 0; k < kCuttingDataTables; ++k)
        PutInt32(b, CuttingEntry(k, toolSlot, materialSlot), entries[k]);
}

// ---- Where the stores are ----

std::string UserStoreFolder()
{
    return platform::UserDataFolder("Velmar3d");
}

bool SeedUserStores(const std::string& rootFolder)
{
    const std::string folder = UserStoreFolder();
    const std::string shipped = platform::FindFileNoCase(rootFolder, "CFAO");
    const char* const names[] = {kToolStoreFileName, kCuttingDataFileName, kMaterialStoreFileName};
    std::vector<std::string> sources;
    for (const char* name : names)
        sources.push_back(shipped.empty() ? std::string() : platform::FindFileNoCase(shipped, name));
    // Without the shipped stores (a program outside its installed tree) nothing is made.
    std::error_code ec;
    if (folder.empty() || std::find(sources.begin(), sources.end(), std::string()) != sources.end() ||
        (fs::create_directories(folder, ec), !fs::is_directory(folder, ec)))
        return false;
    bool ok = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string target = platform::JoinPath(folder, names[i]);
        if (fs::exists(target, ec))
            continue;
        std::vector<std::uint8_t> bytes;
        // The copy is written whole or not at all: a half copy would read as the user's store.
        ok = platform::ReadFileBytes(sources[i], bytes, kStoreImageCap) && platform::WriteFileAtomic(target, bytes) &&
             ok;
    }
    return ok;
}

namespace {

std::string UserCopy(const std::string& entry)
{
    const std::string folder = UserStoreFolder();
    return folder.empty() ? std::string()
                          : platform::JoinPath(folder, entry == "MatPath" ? kMaterialStoreFileName : kToolStoreFileName);
}

}  // namespace

std::string StoreSettingPath(platform::Profile& profile, const std::string& rootFolder, const std::string& entry)
{
    if (profile.HasValue(kStoreSettingsSection, entry))
        return platform::FromWindowsPath(profile.GetString(kStoreSettingsSection, entry, ""));
    const std::string copy = UserCopy(entry);
    std::error_code ec;
    if (copy.empty() || (!SeedUserStores(rootFolder) && !fs::exists(copy, ec)))
        return {};
    profile.WriteString(kStoreSettingsSection, entry, copy);
    return copy;
}

void PrepareUserStores(platform::Profile& profile, const std::string& rootFolder)
{
    bool lost = false;
    for (const char* entry : {"OutPath", "MatPath"}) {
        const std::string path = StoreSettingPath(profile, rootFolder, entry);
        // A copy the user lost (the cutting data beside the tool store too) is seeded again.
        std::error_code ec;
        if (!path.empty() && path == UserCopy(entry))
            lost = lost || !fs::exists(path, ec) ||
                   (entry == std::string("OutPath") && !fs::exists(CuttingDataPathOf(path), ec));
    }
    if (lost)
        SeedUserStores(rootFolder);
}
