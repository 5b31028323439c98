#include "editor/armatelier/StoreSet.h"

#include <filesystem>

#include "platform/base/Text.h"

namespace armatelier {

namespace {

void LoadFile(StoreFile& file, const std::string& path, int layoutSize)
{
    file.path = path;
    file.status = LoadStoreImage(path, layoutSize, file.image, &file.reason);
}

}  // namespace

void StoreSet::Load(const std::string& toolStorePath, const std::string& materialStorePath)
{
    // A change of two stores that was killed half-way is finished first.
    m_journal = StoreJournalPath(toolStorePath);
    m_changePending = !MendStoreChange(m_journal, {toolStorePath, FindCuttingDataStore(toolStorePath), materialStorePath}) &&
                      JournalStays();
    m_finishedAtNextStart = false;
    LoadFile(m_tools, toolStorePath, kToolStoreFileSize);
    LoadFile(m_materials, materialStorePath, kMaterialStoreFileSize);
    LoadFile(m_cutting, FindCuttingDataStore(toolStorePath), kCuttingDataFileSize);
}

bool StoreSet::JournalStays() const
{
    std::error_code ec;
    return !m_journal.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(m_journal, ec));
}

bool StoreSet::FinishPendingChange(const StoreFile& target, std::string* failed)
{
    m_finishedAtNextStart = false;
    if (!m_changePending)
        return true;
    // Any other write would change a store the journal holds, which would then no longer
    // match it: the next start would drop it and leave the stores mixed. It is finished
    // first, or nothing else is written.
    if (!MendStoreChange(m_journal, {m_tools.path, m_cutting.path, m_materials.path}) && JournalStays()) {
        if (failed != nullptr)
            *failed = target.path;
        return false;
    }
    m_changePending = false;
    // The stores are now as the disk holds them.
    LoadFile(m_tools, m_tools.path, kToolStoreFileSize);
    LoadFile(m_materials, m_materials.path, kMaterialStoreFileSize);
    LoadFile(m_cutting, m_cutting.path, kCuttingDataFileSize);
    return true;
}

ToolStoreEntry StoreSet::Tool(int slot) const
{
    if (!m_tools.Usable() || slot < 0 || slot >= kToolStoreSlots)
        return {};
    ToolStoreEntry tools[kToolStoreSlots];
    ToolsFromImage(m_tools.image, tools);
    return tools[slot];
}

std::string StoreSet::ToolName(int slot) const
{
    return platform::Cp1252ToUtf8(Tool(slot).name);
}

std::string StoreSet::MaterialName(int slot) const
{
    return platform::Cp1252ToUtf8(Material(slot).name);
}

std::uint32_t StoreSet::MaterialColour(int slot) const
{
    return Material(slot).colour;
}

MaterialStoreEntry StoreSet::Material(int slot) const
{
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int n = m_materials.Usable() ? MaterialsFromImage(m_materials.image, materials) : 0;
    for (int i = 0; i < n; ++i)
        if (materials[i].slot == slot)
            return materials[i];
    return {};
}

CuttingDataValues StoreSet::Cutting(int toolSlot, int materialSlot) const
{
    if (!m_cutting.Usable() || toolSlot < 0 || toolSlot >= kToolStoreSlots || materialSlot < 0 ||
        materialSlot >= kMaterialStoreSlots)
        return {};
    return CuttingDataFromImage(m_cutting.image, toolSlot, materialSlot);
}

bool StoreSet::Commit(std::vector<std::pair<StoreFile*, std::vector<std::uint8_t>>> changes, std::string* failed)
{
    if (changes.size() > 1)
        return CommitTogether(std::move(changes), failed);
    std::vector<std::pair<StoreFile*, std::vector<std::uint8_t>>> written;
    for (auto& [file, image] : changes) {
        if (!file->Usable() || !SaveStoreImage(file->path, image)) {
            if (failed != nullptr)
                *failed = file->path;
            // Put back what this change already wrote; a file that was missing
            // before the change is removed again.
            for (auto& [done, previous] : written) {
                std::error_code ec;
                if (done->status == StoreLoad::Missing)
                    std::filesystem::remove(done->path, ec);
                else
                    SaveStoreImage(done->path, previous);
                done->image = std::move(previous);
            }
            return false;
        }
        written.emplace_back(file, file->image);
        file->image = std::move(image);
    }
    for (auto& [file, previous] : written)
        file->status = StoreLoad::Ok;
    return true;
}

bool StoreSet::CommitTogether(std::vector<std::pair<StoreFile*, std::vector<std::uint8_t>>> changes,
                              std::string* failed)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> images;
    for (auto& [file, image] : changes) {
        if (!file->Usable()) {
            if (failed != nullptr)
                *failed = file->path;
            return false;
        }
        images.emplace_back(file->path, image);
    }
    if (!SaveStoreChange(m_journal, images)) {
        // The file that failed. The journal is written first and stays once written: with it
        // there, the first store, in the order written, that does not hold its new image;
        // without it, a store that could not be read before it (the change stopped there), or
        // else the journal itself.
        const bool journalWritten = JournalStays();
        std::string notWritten;
        for (auto& [file, image] : changes) {
            std::vector<std::uint8_t> disk;
            const bool read = LoadStoreImage(file->path, static_cast<int>(image.size()), disk) == StoreLoad::Ok;
            if (journalWritten ? !read || disk != image : !read && file->status != StoreLoad::Missing) {
                notWritten = file->path;
                break;
            }
        }
        if (notWritten.empty() && !journalWritten)
            notWritten = m_journal;
        // What was written is put back as it was; the journal, when it could
        // not be removed meanwhile, no longer matches and is dropped.
        bool putBack = true;
        for (auto& [file, image] : changes) {
            std::vector<std::uint8_t> disk;
            const bool read = LoadStoreImage(file->path, static_cast<int>(file->image.size()), disk) == StoreLoad::Ok;
            if (read && disk == file->image)
                continue;
            // Only a store this change wrote has something to put back.
            if (!read || disk != image)
                continue;
            std::error_code ec;
            if (file->status == StoreLoad::Missing)
                putBack = std::filesystem::remove(file->path, ec) && putBack;
            else
                putBack = SaveStoreImage(file->path, file->image) && putBack;
        }
        if (failed != nullptr)
            *failed = notWritten.empty() ? m_journal : notWritten;
        if (putBack) {
            MendStoreChange(m_journal, {});
            return false;
        }
        // A disk full half-way, that took neither the rest nor the way back: the stores are
        // mixed, and only the journal makes them whole. It stays, the next start finishes the
        // change, and the images already hold it.
        m_finishedAtNextStart = true;
        m_changePending = true;
        for (auto& [file, image] : changes) {
            file->image = std::move(image);
            file->status = StoreLoad::Ok;
        }
        return false;
    }
    for (auto& [file, image] : changes) {
        file->image = std::move(image);
        file->status = StoreLoad::Ok;
    }
    return true;
}

bool StoreSet::SetTool(const ToolStoreEntry& tool, const std::string& name, std::string* failed)
{
    if (!FinishPendingChange(m_tools, failed))
        return false;
    std::vector<std::uint8_t> image = m_tools.image;
    PutTool(image, tool, name);
    return Commit({{&m_tools, std::move(image)}}, failed);
}

bool StoreSet::CommitRemoval(StoreFile& file, std::vector<std::uint8_t> image,
                             const std::function<void(std::vector<std::uint8_t>&)>& clearCutting,
                             std::string* failed)
{
    if (!m_cutting.Usable())
        return Commit({{&file, std::move(image)}}, failed);
    std::vector<std::uint8_t> cutting = m_cutting.image;
    clearCutting(cutting);
    return Commit({{&m_cutting, std::move(cutting)}, {&file, std::move(image)}}, failed);
}

bool StoreSet::RemoveTool(int slot, std::string* failed)
{
    if (!FinishPendingChange(m_tools, failed))
        return false;
    std::vector<std::uint8_t> tools = m_tools.image;
    ClearTool(tools, slot);
    return CommitRemoval(m_tools, std::move(tools), [slot](std::vector<std::uint8_t>& cutting) {
        for (int m = 0; m < kMaterialStoreSlots; ++m)
            PutCuttingData(cutting, slot, m, CuttingDataValues{});
    }, failed);
}

bool StoreSet::SetMaterial(int slot, const std::string& name, std::uint32_t colour, std::string* failed)
{
    if (!FinishPendingChange(m_materials, failed))
        return false;
    std::vector<std::uint8_t> image = m_materials.image;
    PutMaterial(image, slot, name, colour);
    return Commit({{&m_materials, std::move(image)}}, failed);
}

bool StoreSet::RemoveMaterial(int slot, std::string* failed)
{
    if (!FinishPendingChange(m_materials, failed))
        return false;
    std::vector<std::uint8_t> materials = m_materials.image;
    ClearMaterial(materials, slot);
    return CommitRemoval(m_materials, std::move(materials), [slot](std::vector<std::uint8_t>& cutting) {
        for (int t = 0; t < kToolStoreSlots; ++t)
            PutCuttingData(cutting, t, slot, CuttingDataValues{});
    }, failed);
}

bool StoreSet::SetCuttingData(int toolSlot, int materialSlot, const CuttingDataValues& values, std::string* failed)
{
    if (!FinishPendingChange(m_cutting, failed))
        return false;
    std::vector<std::uint8_t> image = m_cutting.image;
    PutCuttingData(image, toolSlot, materialSlot, values);
    return Commit({{&m_cutting, std::move(image)}}, failed);
}

}  // namespace armatelier
