/*
 * Turns a drawing into a sectioned binary file and back. The file is a header, a directory of
 * section ids with absolute offsets, then the properties, the grid step, the material name with
 * the machining order, and last the entity records. Entities refer to each other by list position,
 * so writing demands a list without holes, and reading renumbers those links when a record yields
 * no entity. Reading fills a temporary drawing that replaces the caller's at the very end, so a
 * failed load leaves the caller's drawing as it was.
 */
#include "editor/entities/DrawingFile.h"

#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Trajectoire3D.h"
#include "platform/base/Archive.h"
#include "platform/base/OleDate.h"
#include "platform/base/StringTable.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

std::string TableString(std::uint32_t id, const char* fallback)
{
    std::string text = platform::LoadString(id);
    return text.empty() ? std::string(fallback) : text;
}

// A zero-terminated text of a fixed-size field: the bytes up to the first
// zero, at most the field's size, as UTF-8.
std::string FieldText(const std::uint8_t* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n] != 0)
        ++n;
    return platform::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(field), n));
}

// The smallest entity record: its 100-byte header.
constexpr size_t kMinRecordSize = 100;

}  // namespace

std::string DrawingFileMessage(int result)
{
    if (result == kDrawingFileInvalidFormat || result == kDrawingFileDamaged)
        return TableString(kMsgInvalidDrawingFile, "Erreur : Format de fichier invalide !");
    // Success has no message; input/output failures are reported by the
    // caller, which knows the path.
    return std::string();
}

// ---- Header ----

CEnteteFichier::CEnteteFichier()
    : creationDate(static_cast<std::int32_t>(std::trunc(platform::OleDateNow())))
{
}

// Storing also sets the object's own version to the one being written, whatever it was loaded
// with. Loading returns -1 for a wrong magic or format, but 0 even if the bytes ran out later, so
// the caller must check ar.Failed() as well.
int CEnteteFichier::Serialize(platform::Archive& ar)
{
    if (ar.IsStoring()) {
        major = kDrawingWriteMajor;
        minor = kDrawingWriteMinor;
        ar.WriteInt32(magic);
        ar.WriteInt32(format);
        ar.WriteInt32(major);
        ar.WriteInt32(minor);
        ar.WriteInt32(creationDate);
        ar.WriteInt32(minusOne);
        ar.WriteInt32(formatCopy);
        ar.Write(reserved.data(), reserved.size());
        return 0;
    }
    magic = ar.ReadInt32();
    if (magic != kDrawingFileMagic)
        return -1;
    format = ar.ReadInt32();
    if (format != 1 && format != 2)
        return -1;
    major = ar.ReadInt32();
    minor = ar.ReadInt32();
    creationDate = ar.ReadInt32();
    minusOne = ar.ReadInt32();
    formatCopy = ar.ReadInt32();
    ar.Read(reserved.data(), reserved.size());
    return 0;
}

// ---- Drawing properties ----

std::string CProprietesDessin::DefaultLayerName(int i)
{
    static const char* const kNames[] = {"Dessin", "Texte", "Cote", "Hachure"};
    if (i >= 0 && i < 4)
        return TableString(30000 + static_cast<std::uint32_t>(i), kNames[i]);
    std::string format = TableString(30004, "Plan %d");
    // The table's text is a printf format with one %d; anything else in it
    // is not trusted as a format.
    const size_t pos = format.find("%d");
    // The text is accepted only if its sole percent sign is the one of %d; even a doubled %% falls
    // back. Another conversion would make snprintf read an argument that is not passed.
    if (pos == std::string::npos || format.find('%', pos + 2) != std::string::npos ||
        format.find('%') != pos)
        format = "Plan %d";
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format.c_str(), i - 3);
    return buffer;
}

CProprietesDessin::CProprietesDessin()
{
    layers.resize(kDrawingDefaultLayerCount);
    for (int i = 0; i < kDrawingDefaultLayerCount; ++i)
        layers[i].name = DefaultLayerName(i);
}

// Must equal the bytes Write emits, because WriteDrawingFile places the later sections with it
// before this one is written. A layer takes a 20-byte name and a 4-byte flag, so 10 layers give 76
// + 240 = 316. A field added to Write must be counted here too.
int CProprietesDessin::GetStoredSize() const
{
    return 76 + 24 * static_cast<int>(layers.size());
}

void CProprietesDessin::Write(platform::Archive& ar, double date)
{
    saveDate = date;
    for (double v : stock)
        ar.WriteDouble(v);
    ar.WriteInt32(entityCount);
    ar.WriteDouble(saveDate);
    ar.WriteInt32(nextId);
    ar.WriteInt32(static_cast<std::int32_t>(layers.size()));
    // All names come first, then all visibility flags, so the two loops cannot be merged. Cp1252
    // has one byte per character, so the cut does not split one; a name that fills the field has
    // no closing zero.
    for (const DrawingLayer& layer : layers) {
        std::string bytes = platform::Utf8ToCp1252(layer.name);
        bytes.resize(kDrawingLayerNameSize, '\0');  // cut at 20, padded with zeros
        ar.Write(bytes.data(), bytes.size());
    }
    for (const DrawingLayer& layer : layers)
        ar.WriteInt32(layer.visible);
    ar.WriteInt32(reserved1);
    ar.WriteInt32(reserved2);
}

void CProprietesDessin::Serialize(platform::Archive& ar, int major, int minor)
{
    if (ar.IsStoring()) {
        Write(ar, platform::OleDateNow());
        return;
    }
    for (double& v : stock)
        v = ar.ReadDouble();
    entityCount = ar.ReadInt32();
    saveDate = ar.ReadDouble();
    nextId = ar.ReadInt32();
    // Version 1.0 stores no layer count and is read with the default number.
    std::int32_t count = kDrawingDefaultLayerCount;
    if (major > 1 || minor > 0)
        count = ar.ReadInt32();
    // Each layer needs its 20-byte name and its 4-byte visibility.
    if (ar.Failed() || count < 0 || static_cast<size_t>(count) > ar.Remaining() / 24) {
        // The method returns nothing, so bad data is reported through the archive, which
        // ReadDrawingFile checks right after the call.
        ar.SetFailed();
        return;
    }
    // The table has at least the default layers; if the file holds fewer, the rest keep their
    // default names.
    std::vector<DrawingLayer> table(static_cast<size_t>(std::max(count, kDrawingDefaultLayerCount)));
    for (int i = 0; i < kDrawingDefaultLayerCount; ++i)
        table[i].name = DefaultLayerName(i);
    for (int i = 0; i < count; ++i) {
        std::uint8_t field[kDrawingLayerNameSize];
        ar.Read(field, sizeof field);
        table[i].name = FieldText(field, sizeof field);
    }
    for (int i = 0; i < count; ++i)
        table[i].visible = ar.ReadInt32();
    // Older layouts end after the flags; the two values then stay as the object had them.
    if (major > 4 || minor > 1) {
        reserved1 = ar.ReadInt32();
        reserved2 = ar.ReadInt32();
    }
    layers = std::move(table);
}

// ---- The whole drawing ----

DrawingFile::DrawingFile() = default;

std::string DrawingFile::GetMaterialName() const
{
    return FieldText(materialName.data(), materialName.size());
}

void DrawingFile::SetMaterialName(const std::string& utf8)
{
    std::string bytes = platform::Utf8ToCp1252(utf8);
    // One byte stays free for the closing zero. Clearing the whole field before the copy removes
    // the tail of a longer old name.
    if (bytes.size() > kDrawingMaterialNameSize - 1)
        bytes.resize(kDrawingMaterialNameSize - 1);
    materialName.fill(0);
    std::copy(bytes.begin(), bytes.end(), materialName.begin());
}

int WriteDrawingFile(DrawingFile& drawing, platform::Archive& ar)
{
    return WriteDrawingFile(drawing, ar, platform::OleDateNow());
}

// Fills the archive with the whole file and updates the entity count, next id and save date in
// drawing.properties on the way. After a failure the archive may hold part of a file, so the
// caller must discard it, as SaveDrawingFile does.
int WriteDrawingFile(DrawingFile& drawing, platform::Archive& ar, double saveDate)
{
    // The directory holds absolute offsets taken from ar.Position(), so the drawing must start at
    // position 0.
    if (!ar.IsStoring() || ar.Position() != 0)
        return kDrawingFileNotWritable;
    CListeEntites& list = drawing.entities;
    const int count = std::max(list.GetCount(), 0);
    // Positions stored in the file are list positions: a hole or a deleted
    // entity would shift every later one, so only a compacted list is written.
    std::int32_t greatestId = 0;
    for (int i = 0; i < count; ++i) {
        const CEntite* e = list.GetAt(i);
        if (e == nullptr || e->GetType() <= 0)
            return kDrawingFileNotWritable;
        greatestId = std::max(greatestId, static_cast<std::int32_t>(e->GetId()));
    }
    const auto orderCount = static_cast<long long>(drawing.machiningOrder.size());
    if (orderCount > (INT_MAX - 1024) / 4)
        return kDrawingFileNotWritable;

    drawing.header.Serialize(ar);
    ar.WriteInt32(4);
    // Offsets are computed before the sections exist, in file order 1, 3, 4, 2. The directory
    // takes 4 entries of 8 bytes, the grid step 8 bytes, and section 4 has 54 fixed bytes (name
    // field and 4-byte count) plus 4 per order entry. With 10 layers and 5 order entries, section
    // 3 starts 316 bytes after section 1, section 4 another 8 later and section 2 another 74
    // later.
    const long long P = static_cast<long long>(ar.Position());
    const long long o1 = P + 32;
    const long long o3 = o1 + drawing.properties.GetStoredSize();
    const long long o4 = o3 + 8;
    const long long o2 = o4 + 54 + 4 * orderCount;
    if (o2 > INT_MAX)
        return kDrawingFileNotWritable;
    ar.WriteInt32(1);
    ar.WriteInt32(static_cast<std::int32_t>(o1));
    ar.WriteInt32(3);
    ar.WriteInt32(static_cast<std::int32_t>(o3));
    ar.WriteInt32(4);
    ar.WriteInt32(static_cast<std::int32_t>(o4));
    ar.WriteInt32(2);
    ar.WriteInt32(static_cast<std::int32_t>(o2));

    CProprietesDessin& props = drawing.properties;
    props.entityCount = count;
    // The next id must exceed both the count and the greatest id: 3 entities with ids 1, 7 and 4
    // give 8. At INT_MAX it stays there, since adding 1 would overflow.
    props.nextId = std::max(count + 1, greatestId == INT_MAX ? INT_MAX : greatestId + 1);
    props.Write(ar, saveDate);
    ar.WriteDouble(drawing.gridStep);
    ar.Write(drawing.materialName.data(), drawing.materialName.size());
    ar.WriteInt32(static_cast<std::int32_t>(orderCount));
    for (std::int32_t v : drawing.machiningOrder)
        ar.WriteInt32(v);
    for (int i = 0; i < count; ++i) {
        list.GetAt(i)->SerializeRecord(ar, kDrawingWriteMajor, kDrawingWriteMinor);
        // The chunk offsets of the records are 32-bit.
        if (ar.Size() > static_cast<size_t>(INT_MAX))
            return kDrawingFileNotWritable;
    }
    return kDrawingFileOk;
}

// map[old position] is the new position, or -1 for an entity that was dropped. With map {0, -1,
// 1}, an entity whose group was at 2 now refers to 1, and one whose group was at 1 gets -1. A new
// kind of link stored as a list position has to be handled here too, or it would point to the
// wrong entity after a skipped record.
void RenumberEntityLinks(CListeEntites& entities, const std::vector<int>& map,
                         std::vector<std::int32_t>& machiningOrder)
{
    const int mapSize = static_cast<int>(map.size());
    for (int i = 0; i < entities.GetCount(); ++i) {
        CEntite* e = entities.GetAt(i);
        if (e == nullptr)
            continue;
        // A group may itself be a member of another group (nested groups of
        // the clipboard import, copies of nested groups): its own link is
        // renumbered below like any other.
        if (auto* group = dynamic_cast<CGroupe*>(e))
            group->RenumberMembers(map);
        if (auto* ids = dynamic_cast<CListeIds*>(e))
            ids->RenumberIds(map);
        if (auto* path = dynamic_cast<CTrajectoire3D*>(e)) {
            CListePositions surfaces;
            surfaces.Set(path->GetSurfaceCount(), path->GetSurfaceIndices());
            surfaces.Renumber(map);
            path->SetSurfaces(surfaces.GetCount(), surfaces.Data());
            CListePositions curves;
            curves.Set(path->GetCurveCount(), path->GetCurveIndices());
            curves.Renumber(map);
            path->SetCurves(curves.GetCount(), curves.Data());
        }
        const int holder = e->GetGroupIndex();
        // An index outside the map, such as -1, is left as it is.
        if (holder >= 0 && holder < mapSize)
            e->SetGroupIndex(map[holder]);
    }
    CListePositions order;
    order.Set(static_cast<int>(machiningOrder.size()), machiningOrder.data());
    order.Renumber(map);
    machiningOrder.assign(order.Data(), order.Data() + order.GetCount());
}

namespace {

// One section of the file: [offset, end), end being the next section's
// offset or the end of the file. Sections never read past their end.
struct Section {
    long long offset = 0;  // 0: absent
    size_t end = 0;
    bool Present() const { return offset > 0; }
    // Valid only for a present section whose end has been set, since the length is end minus
    // offset.
    platform::Archive Slice(const std::uint8_t* data) const
    {
        return platform::Archive(data + offset, end - static_cast<size_t>(offset));
    }
};

}  // namespace

int ReadDrawingFile(const std::vector<std::uint8_t>& bytes, DrawingFile& drawing)
{
    return ReadDrawingFile(bytes.data(), bytes.size(), drawing);
}

int ReadDrawingFile(const std::uint8_t* data, size_t size, DrawingFile& drawing)
{
    if (data == nullptr)
        size = 0;
    // Only the header and the directory are read from here; each section
    // gets an archive of its own bytes.
    platform::Archive ar(data, std::min<size_t>(size, kDrawingHeaderSize));
    DrawingFile file;
    // A header cut short is damage; complete bytes with a wrong magic or format are another kind
    // of file.
    if (file.header.Serialize(ar) != 0)
        return ar.Failed() ? kDrawingFileDamaged : kDrawingFileInvalidFormat;
    if (ar.Failed())
        return kDrawingFileDamaged;
    const int major = file.header.major;
    const int minor = file.header.minor;

    platform::Archive dir(data + kDrawingHeaderSize, size - kDrawingHeaderSize);
    const std::int32_t sectionCount = dir.ReadInt32();
    // Each entry is 8 bytes, an id and an offset, so the count is checked against what is left
    // before looping. The sign test comes first because a negative value would turn huge in the
    // cast.
    if (dir.Failed() || sectionCount < 0 || static_cast<size_t>(sectionCount) > dir.Remaining() / 8)
        return kDrawingFileDamaged;
    Section sections[5];  // by id, 1 to 4
    for (int i = 0; i < sectionCount; ++i) {
        const std::int32_t id = dir.ReadInt32();
        const std::int32_t offset = dir.ReadInt32();
        // Other ids are passed over, a repeated id keeps its last offset, and an offset of 0 or
        // less means absent.
        if (id >= 1 && id <= 4)
            sections[id].offset = offset > 0 ? offset : 0;
    }
    if (!sections[1].Present())
        return kDrawingFileInvalidFormat;
    for (int id = 1; id <= 4; ++id) {
        Section& s = sections[id];
        if (!s.Present())
            continue;
        if (static_cast<unsigned long long>(s.offset) > size)
            return kDrawingFileDamaged;
        // The nearest higher offset ends the section, so the ids may lie in any order: with
        // offsets 100, 498, 416 and 424 for ids 1 to 4, section 1 ends at 416 and section 2 at the
        // end of the file.
        s.end = size;
        for (int other = 1; other <= 4; ++other)
            if (sections[other].offset > s.offset)
                s.end = std::min(s.end, static_cast<size_t>(sections[other].offset));
    }

    // Section 1: the drawing properties.
    {
        platform::Archive s1 = sections[1].Slice(data);
        file.properties.Serialize(s1, major, minor);
        if (s1.Failed())
            return kDrawingFileDamaged;
    }
    const std::int32_t entityCount = file.properties.entityCount;
    // Every record takes at least its header: a count the entity section
    // cannot hold is refused before the list is sized for it.
    const size_t entityBytes =
        sections[2].Present() ? sections[2].end - static_cast<size_t>(sections[2].offset) : size;
    // A 1000-byte section can hold at most 10 records. Without section 2 the size of the whole
    // file is the bound.
    if (entityCount < 0 || static_cast<size_t>(entityCount) > entityBytes / kMinRecordSize)
        return kDrawingFileDamaged;

    // Sections 3 and 4 keep the drawing's own values when absent.
    file.gridStep = drawing.gridStep;
    file.materialName = drawing.materialName;
    file.machiningOrder = drawing.machiningOrder;
    if (sections[3].Present()) {
        platform::Archive s3 = sections[3].Slice(data);
        file.gridStep = s3.ReadDouble();
        if (s3.Failed())
            return kDrawingFileDamaged;
    }
    if (sections[4].Present()) {
        platform::Archive s4 = sections[4].Slice(data);
        s4.Read(file.materialName.data(), file.materialName.size());
        std::int32_t n = s4.ReadInt32();
        if (s4.Failed())
            return kDrawingFileDamaged;
        // Only a positive count has entries.
        if (n < 0)
            n = 0;
        if (static_cast<size_t>(n) > s4.Remaining() / 4)
            return kDrawingFileDamaged;
        file.machiningOrder.assign(static_cast<size_t>(n), 0);
        for (std::int32_t& v : file.machiningOrder)
            v = s4.ReadInt32();
    }

    // Section 2: the entity records.
    file.entities.SetCapacity(entityCount);
    if (sections[2].Present()) {
        platform::Archive s2 = sections[2].Slice(data);
        std::vector<int> map(static_cast<size_t>(entityCount), -1);
        bool skipped = false;
        for (int i = 0; i < entityCount; ++i) {
            std::unique_ptr<CEntite> e = CEntite::ReadRecord(s2, major, minor);
            if (s2.Failed())
                return kDrawingFileDamaged;
            // A null entity with the archive intact is a record to leave out, not an error. Those
            // after it move up by one, so stored links no longer match the list.
            if (!e) {
                skipped = true;
                continue;
            }
            map[i] = file.entities.Append(std::move(e));
        }
        // Renumbering waits until every record is read, since a link may point forward. Without a
        // skip each position still equals its record number.
        if (skipped)
            RenumberEntityLinks(file.entities, map, file.machiningOrder);
    }

    // The only write to the caller's drawing; every return above leaves it as it was.
    drawing = std::move(file);
    return kDrawingFileOk;
}

int SaveDrawingFile(DrawingFile& drawing, const std::string& path)
{
    platform::Archive ar;
    // The whole file is built in memory first, so a drawing that is refused does not touch an
    // existing file at path.
    const int result = WriteDrawingFile(drawing, ar);
    if (result != kDrawingFileOk)
        return result;
    return platform::WriteFileAtomic(path, ar.Bytes()) ? kDrawingFileOk : kDrawingFileIoError;
}

int LoadDrawingFile(const std::string& path, DrawingFile& drawing)
{
    std::vector<std::uint8_t> bytes;
    if (!platform::ReadFileBytes(path, bytes))
        return kDrawingFileIoError;
    return ReadDrawingFile(bytes, drawing);
}
