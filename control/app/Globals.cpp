/*
 * Holds the state that the rest of the program shares: locks, start flags, tool slots, spindle
 * speed and the stock's origin and size. Each object is a static inside its accessor, built at the
 * first call, so no start-up order between source files matters. The accessors return plain
 * references and take no lock themselves. Two functions choose between the board and the
 * controller library from the start flags.
 */
#include "control/app/Globals.h"

#include "control/core/BoardState.h"
#include "control/core/BoardToolChange.h"
#include "control/core/Kirv_Pilot/HomingTools.h"
#include "control/core/Kirv_Pilot/FramedCommands.h"
#include "control/core/Kirv_Pilot/IselDriver.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "platform/base/StringTable.h"

namespace rastor {

// Each use defines an accessor with its own static lock, so the names listed below are independent
// of one another.
#define RASTOR_LOCK(name) \
    Lock& name() { static Lock lock; return lock; }
RASTOR_LOCK(RunLock)
RASTOR_LOCK(FrameArrayLock)
RASTOR_LOCK(FrameSendLock)
RASTOR_LOCK(WaitWindowLock)
RASTOR_LOCK(LoadLock)
#undef RASTOR_LOCK
// The board's and the controller library's own locks: what the program holds around their
// calls is what their operations take themselves.
Lock& BoardLock() { return control::board::BoardLock(); }
Lock& NcApiLock() { return control::pilot::NcApiLock(); }

StartFlags& Flags()
{
    static StartFlags flags;
    return flags;
}

int ToolInSpindleRecord()
{
    const StartFlags& flags = Flags();
    // A newer board model counts even when it is not connected, unlike in LastIoNumbers, which
    // looks at the connection alone.
    if (flags.newerBoardModel || flags.boardConnected)
        return control::board::BoardToolInSpindle();
    return control::pilot::NcToolInSpindle();
}

IoNumbers LastIoNumbers()
{
    if (Flags().boardConnected)
        return {control::board::kBoardLastIo, control::board::kBoardLastIo};
    // The family is set when the configuration is read at start-up.
    if (control::pilot::MachineFamily() == 1)
        return {control::pilot::kIselLastInput, control::pilot::kIselLastOutput};
    return {control::pilot::kFramedLastIo, control::pilot::kFramedLastIo};
}

ToolSlotTable& ToolSlots()
{
    static ToolSlotTable table;
    return table;
}

// Atomic, so threads can read and set the speed without a lock.
std::atomic<int>& SpindleSpeed()
{
    static std::atomic<int> speed{0};
    return speed;
}

std::array<float, 3>& StockOrigin()
{
    static std::array<float, 3> origin{};
    return origin;
}

std::array<float, 3>& StockSize()
{
    static std::array<float, 3> size{};
    return size;
}

namespace {
constexpr unsigned kUndefinedName = 545;
std::string UndefinedName()
{
    std::string text = platform::LoadString(kUndefinedName);
    return text.empty() ? std::string("Non défini") : text;
}
}  // namespace

void ToolSlotTable::Reset()
{
    const std::string name = UndefinedName();
    for (ToolSlot& slot : slots_) {
        // The name is set after the slot is cleared, otherwise the clearing would wipe it.
        slot = ToolSlot{};
        slot.name = name;
    }
}

const ToolSlot* ToolSlotTable::Find(int toolNumber) const
{
    // Without this test, looking up -1 would return the first empty slot as if it were a tool.
    if (toolNumber < 0)   // -1 marks an empty slot, never a tool
        return nullptr;
    for (const ToolSlot& slot : slots_)
        if (slot.toolNumber == toolNumber)
            return &slot;
    return nullptr;
}

std::string ToolSlotTable::NameOf(int toolNumber) const
{
    const ToolSlot* slot = Find(toolNumber);
    return slot != nullptr ? slot->name : UndefinedName();
}

bool ToolSlotTable::IsSelected(int toolNumber) const
{
    const ToolSlot* slot = Find(toolNumber);
    // A tool without a slot counts as selected.
    return slot == nullptr || slot->selected;
}

void ToolSlotTable::SetName(ToolSlot& slot, const std::string& name)
{
    size_t n = name.size() < ToolNameMax ? name.size() : ToolNameMax;
    // Steps back while the first dropped byte continues a UTF-8 character, so that none is cut in
    // half. With a limit of 4, "café" (5 bytes) would be cut inside its last letter; n drops to 3
    // and "caf" is kept.
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    slot.name = name.substr(0, n);
}

}  // namespace rastor
