#include "editor/machining/MachiningStores.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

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
    for (int t = 0; t < kToolStoreSlots; ++t) {
        const std::size_t r = kToolRecordOffset + kToolRecordSize * static_cast<std::size_t>(t);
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
    return kToolStoreSlots;
}

int ReadMaterialStoreFile(const std::string& path, MaterialStoreEntry materials[kMaterialStoreSlots])
{
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kMaterialStoreFileSize, b))
        return -1;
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
    double v[kCuttingDataTables];
    for (int k = 0; k < kCuttingDataTables; ++k) {
        const std::size_t at = 4 + 4000 * static_cast<std::size_t>(k) +
                               4 * static_cast<std::size_t>(50 * toolSlot + materialSlot);
        const std::int32_t raw = Int32At(b, at);
        v[k] = k == 0 ? static_cast<double>(raw) : raw / 100.0;
    }
    values->spindleSpeed = v[0];
    values->plungeFeed = v[1];
    values->feed = v[2];
    values->maxDepthPerPass = v[3];
    values->peckStep = v[4];
    values->chipBreakDescent = v[5];
    values->chipBreakRetract = v[6];
    return 0;
}

std::string CuttingDataPathOf(const std::string& toolStorePath)
{
    if (toolStorePath.size() < 3)
        return {};
    return toolStorePath.substr(0, toolStorePath.size() - 3) + "prm";
}
