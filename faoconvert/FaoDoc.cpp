/*
 * Builds the drawing that a conversion fills and writes it out. The constructor sets the header,
 * layers and grid, then AddEntity gives each entity its id and default look and returns its index,
 * which is what LinkToGroup and the callers use to refer to it afterwards. OnSaveDocument
 * serialises the drawing into a memory archive and puts it on disk in one step.
 */
#include "faoconvert/FaoDoc.h"

#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"
#include "platform/base/OleDate.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kInitialRoom = 100;
constexpr double kToolpathThickness = 0.35;
constexpr double kEntityThickness = 0.18;

}  // namespace

void InitMachiningRecordDefaults(MachiningRecord& record)
{
    // The whole record is replaced, so this has to run before any legacy value is stored in it.
    record = MachiningRecord{};
    // The value-initialised record has the tool slots at -1 already; spelled
    // out so that the defaults read as one list.
    record.roughingClimb = 1;           // 64
    record.autoWeld = 1;                // 72
    record.weldDistance = 0.05;         // 80
    record.climbDirection = 1;          // 88
    record.singlePassFinish = 1;        // 112
    record.roughingTool.slot = -1;      // 120
    record.roughingContourFinish = 1;   // 296
    record.roughingSweepAngle = 15.0;   // 304
    record.finishingTool.slot = -1;     // 344
    record.finishingQuality = 1;        // 508
    record.finishingSweepAngle = 15.0;  // 520
    record.crossRecut = 1;              // 532
    record.recutAngle = 15.0;           // 536
}

CFaoDoc::CFaoDoc()
{
    m_drawing.header.format = 2;
    m_drawing.header.formatCopy = 2;
    m_drawing.properties.layers.clear();
    for (int i = 1; i <= kDrawingDefaultLayerCount; ++i)
        m_drawing.properties.layers.push_back(DrawingLayer{"N " + std::to_string(i), 1});
    m_drawing.properties.reserved1 = 0;
    m_drawing.properties.reserved2 = 0;
    m_drawing.gridStep = 10.0;
    m_drawing.materialName.fill(0);
    m_drawing.entities.SetCapacity(kInitialRoom);
}

int CFaoDoc::AddEntity(std::unique_ptr<CEntite> entity)
{
    CListeEntites& list = m_drawing.entities;
    if (list.GetCount() >= list.GetCapacity()) {
        const int capacity = list.GetCapacity();
        // Doubling past this point would overflow int. The entity is owned by the parameter, so
        // returning -1 destroys it and pointers the caller kept to it become invalid.
        if (capacity > INT_MAX / 2)
            return -1;
        // The capacity goes 100, 200, 400 and so on; the lower bound also gets a list of capacity
        // 0 growing, which doubling alone would not.
        list.SetCapacity(std::max(kInitialRoom, capacity * 2));
    }
    entity->SetId(m_nextId++);
    entity->Touch();
    entity->SetColour(0);
    entity->SetLineType(0);
    entity->SetLayer(0);
    if (auto* toolpath = dynamic_cast<CTrajectoire3D*>(entity.get())) {
        toolpath->SetThickness(kToolpathThickness);
        for (int i = 0; i < CTrajectoire3D::kPassListCount; ++i)
            toolpath->SetPassColour(i, i);
    } else {
        entity->SetThickness(kEntityThickness);
    }
    return list.Append(std::move(entity));
}

void CFaoDoc::LinkToGroup(int groupIndex, int memberIndex)
{
    auto* group = dynamic_cast<CGroupe*>(GetEntity(groupIndex));
    CEntite* member = GetEntity(memberIndex);
    // A wrong index or type is ignored silently. The type is tested as well as the class, so a
    // CGroupe that reports another type is not used as a group.
    if (group == nullptr || member == nullptr || group->GetType() != kEntGroupe)
        return;
    // Membership is recorded on both sides, in the group's list and in the member's own group
    // index, and the two must stay in step.
    group->AddMember(memberIndex);
    member->SetGroupIndex(groupIndex);
}

void CFaoDoc::SetStock(const double stock[6])
{
    std::copy(stock, stock + 6, m_drawing.properties.stock);
}

void CFaoDoc::SetMaterialRecord(const std::uint8_t record[kFaoMaterialRecordSize])
{
    std::memcpy(m_drawing.materialName.data(), record, kFaoMaterialRecordSize);
}

int CFaoDoc::Serialize(platform::Archive& ar)
{
    if (!ar.IsStoring())
        return kDrawingFileOk;  // the converter only writes
    return WriteDrawingFile(m_drawing, ar);
}

int CFaoDoc::OnSaveDocument(const std::string& path, const FaoMessageSink& sink)
{
    platform::Archive ar;
    // The whole file is built in memory and then written atomically, so a
    // failure never leaves a partial drawing file for the editor to open.
    if (Serialize(ar) != kDrawingFileOk || !platform::WriteFileAtomic(path, ar.Bytes())) {
        // The sink is optional; an empty std::function would throw if called.
        if (sink)
            sink(kMsgCantCreateZpn);
        return 0;
    }
    return 1;
}
