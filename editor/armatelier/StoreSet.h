#pragma once
// The three stores as the store editor holds them: each file whole in memory,
// changed one entry at a time. Every change is written at once, each file
// whole or not at all; when a write fails, every file and every image is left
// as it was before the change. A change of two stores is made through a
// journal, and Load finishes one that a kill interrupted.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "editor/machining/MachiningStores.h"

namespace armatelier {

struct StoreFile {
    std::string path;
    StoreLoad status = StoreLoad::Unusable;
    std::vector<std::uint8_t> image;
    std::string reason;  // why it is unusable, in French (empty when usable)
    bool Usable() const { return status != StoreLoad::Unusable; }
};

class StoreSet {
public:
    // The cutting-data store lies beside the tool store (its last three
    // characters "prm", found without regard to case).
    void Load(const std::string& toolStorePath, const std::string& materialStorePath);

    const StoreFile& Tools() const { return m_tools; }
    const StoreFile& Materials() const { return m_materials; }
    const StoreFile& CuttingData() const { return m_cutting; }

    // The 20 tool slots (empty ones have kind 0) and the 50 material slots
    // (names empty when unused), by slot; names in UTF-8.
    ToolStoreEntry Tool(int slot) const;
    std::string ToolName(int slot) const;
    std::string MaterialName(int slot) const;
    std::uint32_t MaterialColour(int slot) const;
    CuttingDataValues Cutting(int toolSlot, int materialSlot) const;

    // Each returns false with *failed naming the file that could not be
    // written (the stores are then as they were).
    bool SetTool(const ToolStoreEntry& tool, const std::string& name, std::string* failed);
    // The tool's cutting data in every material goes with it.
    bool RemoveTool(int slot, std::string* failed);
    bool SetMaterial(int slot, const std::string& name, std::uint32_t colour, std::string* failed);
    // The cutting data of every tool in the material goes with it.
    bool RemoveMaterial(int slot, std::string* failed);
    bool SetCuttingData(int toolSlot, int materialSlot, const CuttingDataValues& values, std::string* failed);
    // The last change that failed could neither be written whole nor put back (the disk full
    // half-way): its journal stays, the next Load finishes it, and the images hold it already.
    // Every change sets it anew; a change refused for any other reason leaves it false.
    // While such a journal stays, each later change first tries to finish it, and is refused
    // (not stored, naming the store it would have written) when it still cannot.
    bool LastChangeFinishedAtNextStart() const { return m_finishedAtNextStart; }

private:
    // The used material entry of a slot; an unused one (no name) otherwise.
    MaterialStoreEntry Material(int slot) const;
    // Writes the changed images in order; on a failure rewrites the files
    // already written with their previous images and restores every image.
    bool Commit(std::vector<std::pair<StoreFile*, std::vector<std::uint8_t>>> changes, std::string* failed);
    // A change of two stores, through the journal: a kill at any moment
    // leaves the old pair or one the next Load completes.
    bool CommitTogether(std::vector<std::pair<StoreFile*, std::vector<std::uint8_t>>> changes, std::string* failed);
    // Commits a store with an entry cleared, and before it the cutting data
    // clearCutting zeroes for that entry when the cutting-data store is usable.
    bool CommitRemoval(StoreFile& file, std::vector<std::uint8_t> image,
                       const std::function<void(std::vector<std::uint8_t>&)>& clearCutting, std::string* failed);

    // Finishes the two-store change a journal still holds, before `target` is changed; false,
    // with *failed naming `target`, when it still cannot be finished.
    bool FinishPendingChange(const StoreFile& target, std::string* failed);
    bool JournalStays() const;

    StoreFile m_tools, m_materials, m_cutting;
    std::string m_journal;
    bool m_finishedAtNextStart = false;
    bool m_changePending = false;  // a journal that could not be finished stays
};

}  // namespace armatelier
