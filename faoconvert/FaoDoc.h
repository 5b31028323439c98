#pragma once
// CFaoDoc: the drawing the converter builds from a legacy machining document
// and writes as a drawing file. It holds the editor's own drawing record
// (header, properties and layers, material, entities) and writes it through
// the editor's drawing-file writer, so there is one implementation of the
// format.
#include "editor/entities/DrawingFile.h"
#include "editor/machining/MachiningRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEntite;

// Receives each message the converter would show the user.
using FaoMessageSink = std::function<void(const std::string&)>;

inline constexpr int kFaoMaterialRecordSize = 50;
inline constexpr char kMsgCantCreateZpn[] = "Impossible d'ouvrir ou de créer le fichier de dessin";

// The machining record of a converted toolpath before the legacy values are
// placed into it: every field 0 but the few the editor needs set.
void InitMachiningRecordDefaults(MachiningRecord& record);

class CFaoDoc {
public:
    // Format 2, stock 0 to 100 on each axis, layers "N 1" to "N 8" all
    // visible, room for 100 entities.
    CFaoDoc();
    CFaoDoc(const CFaoDoc&) = delete;
    CFaoDoc& operator=(const CFaoDoc&) = delete;

    // Appends the entity and returns its index: the next id, the date now,
    // colour, line type and layer 0, thickness 0.18 (0.35 and the pass
    // colours 0, 1, 2 for a toolpath). The room doubles when full.
    int AddEntity(std::unique_ptr<CEntite> entity);
    // When the entity at groupIndex is a group, adds memberIndex to it (once)
    // and sets the member's group index.
    void LinkToGroup(int groupIndex, int memberIndex);

    int GetEntityCount() const { return m_drawing.entities.GetCount(); }
    CEntite* GetEntity(int i) const { return m_drawing.entities.GetAt(i); }

    // Stock box in drawing order xmin, xmax, ymin, ymax, zmin, zmax.
    void SetStock(const double stock[6]);
    // The 48-byte material block followed by its 16-bit number.
    void SetMaterialRecord(const std::uint8_t record[kFaoMaterialRecordSize]);
    const std::uint8_t* GetMaterialRecord() const { return m_drawing.materialName.data(); }
    // The extra value of the legacy document, kept in the properties.
    void SetExtraValue(std::int32_t value) { m_drawing.properties.reserved1 = value; }

    // Writes the whole drawing file into a storing archive at position 0;
    // kDrawingFileOk or the writer's error.
    int Serialize(platform::Archive& ar);
    // Writes the file atomically: 1 when written whole; 0 after reporting
    // "Can't open or create zpn file" (no file is left behind).
    int OnSaveDocument(const std::string& path, const FaoMessageSink& sink);

    DrawingFile& GetDrawing() { return m_drawing; }

private:
    DrawingFile m_drawing;
    std::int32_t m_nextId = 1;
};
