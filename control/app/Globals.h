#pragma once
// Shared state of Rastor: the named locks, the start flags and the tool slot table. The start
// flags are written at start-up on the UI thread and read by the threads afterwards; the key
// flags change with the keys, on the UI thread.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

namespace rastor {

using Lock = std::recursive_mutex;   // a thread holding a lock may take it again

Lock& BoardLock();
Lock& RunLock();
Lock& FrameArrayLock();
Lock& FrameSendLock();
Lock& WaitWindowLock();
Lock& LoadLock();
Lock& NcApiLock();

struct StartFlags {
    std::atomic<bool> fileOnCommandLine{false};
    std::atomic<bool> noMachine{false};
    std::atomic<bool> simulationOnly{false};
    std::atomic<bool> boardConnected{false};
    std::atomic<bool> newerBoardModel{false};
    std::atomic<bool> firstLayoutPending{false};
    std::atomic<bool> measureAfterToolChange{false};
    std::atomic<int> runTotal{0};
    // The older controller's spray: fitted, and its cycle in milliseconds (set at start-up,
    // changed by the run window's two sliders).
    std::atomic<bool> sprayAvailable{false};
    std::atomic<int> sprayInterval{0};
    std::atomic<int> sprayDuration{0};
    // A jog key is held (its auto-repeat is not passed on); Ctrl was released last.
    std::atomic<bool> jogKeyDown{false};
    std::atomic<bool> ctrlReleased{false};
};
StartFlags& Flags();

// The tool in the spindle (0: none) as the tool changer of the installed family knows it: the
// newer board's record as held when the settings did not take it, the older controllers' as
// stored. Every reading of the tool in the spindle goes through here, never through the file.
int ToolInSpindleRecord();

// The highest input and output numbers of the controller in force (the newer board when it is
// connected, else the controller library's family), as its driver takes them; 0 stands for a
// device that is not fitted.
struct IoNumbers {
    int lastInput;
    int lastOutput;
};
IoNumbers LastIoNumbers();

// One tool of the loaded machining file.
struct ToolSlot {
    int toolNumber = -1;   // -1: empty slot
    int spare = 0;
    float diameter = 0;
    float angleOrRadius = 0;
    float usableHeight = 0;
    float cuttingHeight = 0;
    std::string name;      // at most 49 bytes
    bool selected = true;
};

inline constexpr int ToolSlotCount = 20;
inline constexpr size_t ToolNameMax = 49;

class ToolSlotTable {
public:
    ToolSlotTable() { Reset(); }
    // Every slot empty, named "Non défini" (string 545), selected.
    void Reset();
    ToolSlot& operator[](int index) { return slots_[Clamp(index)]; }
    const ToolSlot& operator[](int index) const { return slots_[Clamp(index)]; }
    // The first slot holding the tool number, else null.
    const ToolSlot* Find(int toolNumber) const;
    // Name of a tool for display: the slot's name, "Non défini" when no slot holds it.
    std::string NameOf(int toolNumber) const;
    // The run takes a tool's moves unless its slot is deselected; no slot: taken.
    bool IsSelected(int toolNumber) const;
    // Stores a name cut to the slot's size without splitting a UTF-8 character.
    static void SetName(ToolSlot& slot, const std::string& name);

private:
    static int Clamp(int index) { return index < 0 ? 0 : index >= ToolSlotCount ? ToolSlotCount - 1 : index; }
    std::array<ToolSlot, ToolSlotCount> slots_;
};
ToolSlotTable& ToolSlots();

// The spindle speed last set on the machine (rev/min); the dashboard gives it back when it
// closes.
std::atomic<int>& SpindleSpeed();

// The loaded file's stock: the part origin inside the stock and the stock's size (mm); zero
// before any file.
std::array<float, 3>& StockOrigin();
std::array<float, 3>& StockSize();

}  // namespace rastor
