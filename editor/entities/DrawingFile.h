#pragma once
// The drawing file (.zpn): a 128-byte header record, a directory of four
// sections, the drawing properties with the layer table (section 1), the
// entity records (section 2), the grid step (section 3) and the material name
// with the machining order (section 4). Little-endian; offsets in the
// directory and in the entity chunk tables are absolute.
//
// DrawingFile is the plain record of everything the file holds; the
// document keeps one and hands it to WriteDrawingFile and ReadDrawingFile.
// A file is read whole or not at all: on any refusal the caller's record is
// left exactly as it was.
#include "editor/entities/ListeEntites.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Archive;
}

inline constexpr std::int32_t kDrawingFileMagic = 0x5A50484E;  // bytes N, H, P, Z
inline constexpr int kDrawingWriteMajor = 5;
inline constexpr int kDrawingWriteMinor = 2;
inline constexpr int kDrawingHeaderSize = 128;
inline constexpr int kDrawingLayerNameSize = 20;
inline constexpr int kDrawingMaterialNameSize = 50;
inline constexpr int kDrawingDefaultLayerCount = 8;

// Results of the reader and writer.
enum DrawingFileResult : int {
    kDrawingFileOk = 0,
    // Wrong magic, a format other than 1 or 2, or no drawing properties section.
    kDrawingFileInvalidFormat = -1,
    // Truncated, impossible counts, or a field or record running past its section.
    kDrawingFileDamaged = -2,
    // The file could not be read, or the save could not be written.
    kDrawingFileIoError = -3,
    // The writer was given an entity list with empty or deleted entries (the
    // document compacts its list before a save), or a drawing too large for
    // the file's 32-bit offsets.
    kDrawingFileNotWritable = -4,
};

// String id of the message shown for a refused file.
inline constexpr int kMsgInvalidDrawingFile = 30087;
// The text to show for a result (French, from the string table when it is
// loaded): "Erreur : Format de fichier invalide !" for a refused file
// (invalid format or damaged); empty for the other results.
std::string DrawingFileMessage(int result);

// The 128-byte file header record.
class CEnteteFichier {
public:
    // Format 1, version 1.1, created today.
    CEnteteFichier();

    // Writes the record (forcing version 5.2 into it first) and returns 0; or
    // reads it and returns 0, or -1 when the magic or the format is wrong
    // (reading stops right after the failing field). A truncated record
    // leaves the archive failed.
    int Serialize(platform::Archive& ar);

    std::int32_t magic = kDrawingFileMagic;
    std::int32_t format = 1;
    std::int32_t major = 1;
    std::int32_t minor = 1;
    std::int32_t creationDate = 0;  // whole days of an OLE DATE
    std::int32_t minusOne = -1;
    std::int32_t formatCopy = 1;
    std::array<std::uint8_t, 100> reserved{};
};

struct DrawingLayer {
    std::string name;  // UTF-8; stored as at most 20 Windows-1252 bytes
    std::int32_t visible = 1;
};

// Section 1: the drawing properties and the layer table.
class CProprietesDessin {
public:
    // Stock 0 to 100 on each axis, no entity, next id 1, the 8 default layers.
    CProprietesDessin();

    // Writes the section, setting the save date to now first, or reads it
    // with the file's version. Reading refuses (archive failed) a layer
    // count that is negative or larger than the remaining bytes can hold.
    void Serialize(platform::Archive& ar, int major, int minor);
    // Writes the section with the given save date.
    void Write(platform::Archive& ar, double saveDate);
    // 76 + 24 x layer count: the size the writer produces.
    int GetStoredSize() const;

    // The name of default layer i (0 to 7): "Dessin", "Texte", "Cote",
    // "Hachure", "Plan 1" .. "Plan 4".
    static std::string DefaultLayerName(int i);

    double stock[6] = {0, 100, 0, 100, 0, 100};  // xmin, xmax, ymin, ymax, zmin, zmax
    std::int32_t entityCount = 0;
    double saveDate = 0.0;
    std::int32_t nextId = 1;
    std::vector<DrawingLayer> layers;
    std::int32_t reserved1 = 0;
    std::int32_t reserved2 = 1;
};

// Everything a drawing file holds.
struct DrawingFile {
    DrawingFile();
    DrawingFile(const DrawingFile&) = delete;
    DrawingFile& operator=(const DrawingFile&) = delete;
    DrawingFile(DrawingFile&&) noexcept = default;
    DrawingFile& operator=(DrawingFile&&) noexcept = default;

    // The material name up to its terminating zero, as UTF-8.
    std::string GetMaterialName() const;
    // At most 49 Windows-1252 bytes are kept so the terminating zero fits.
    void SetMaterialName(const std::string& utf8);

    CEnteteFichier header;
    CProprietesDessin properties;
    double gridStep = 10.0;
    // The 50 bytes of the material name as held, so they travel unchanged.
    std::array<std::uint8_t, kDrawingMaterialNameSize> materialName{};
    // Positions of the toolpath entities in machining order.
    std::vector<std::int32_t> machiningOrder;
    CListeEntites entities;
};

// Writes the whole file at the archive's position (which must be 0, the
// offsets being absolute), with version 5.2 and the save date now (or the
// given one). Sets the entity count and the next id of the properties first.
int WriteDrawingFile(DrawingFile& drawing, platform::Archive& ar);
int WriteDrawingFile(DrawingFile& drawing, platform::Archive& ar, double saveDate);

// Reads a whole file. On success the drawing receives the file's header,
// properties, entities and, for each of the grid and material sections the
// file holds, its values (a missing section keeps the drawing's own). On any
// other result the drawing is unchanged.
//
// Records whose type is not loaded are skipped and the positions after them
// move down; every stored position (group and id-list members, group
// indices, the machining order) is renumbered to match, and links to a
// skipped record are dropped.
int ReadDrawingFile(const std::uint8_t* data, size_t size, DrawingFile& drawing);
int ReadDrawingFile(const std::vector<std::uint8_t>& bytes, DrawingFile& drawing);

// To and from a path. A failed save leaves the previous file intact.
int SaveDrawingFile(DrawingFile& drawing, const std::string& path);
int LoadDrawingFile(const std::string& path, DrawingFile& drawing);

// Rewrites every stored entity position through map (old position -> new
// position, -1 for an entity that is gone), as compacting the list does:
// members of groups and id lists, the surface and curve lists of toolpaths
// and the machining order drop the entries that map to -1; the group index of every entity that is not a group maps
// through it (-1 when its group is gone). Positions outside the map are left
// for the document's link validation.
void RenumberEntityLinks(CListeEntites& entities, const std::vector<int>& map,
                         std::vector<std::int32_t>& machiningOrder);
