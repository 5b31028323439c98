/*
 * Moves surface tessellations between memory and the model's temporary store file. Storing
 * serialises a whole record into an archive, appends it and notes its offset in the entity;
 * reloading seeks to that offset and rebuilds the arrays block by block, checking counts against
 * the bytes left in the file. The node grid of a stored record can also be overwritten in place,
 * because its position follows from the offset and the grid size. The writing and reading sides
 * must agree on field order and entry sizes, and tessState records whether a stored copy exists.
 */
#include "kernel/core/TessStore.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "kernel/core/KernelError.h"
#include "kernel/core/Tessellation.h"
#include "platform/base/Archive.h"

namespace kernel {

namespace {

// These must equal what PutNode and PutNormal write: 24 bytes of coordinates, then 2 + 1 + 2 + 3
// for a node or 1 + 7 for a normal. The reload sizes its blocks from them.
constexpr size_t kNodeBytes = 32;
constexpr size_t kNormalBytes = 32;

void PutNode(platform::Archive& ar, const TessNode& n) {
    ar.WriteDouble(n.x);
    ar.WriteDouble(n.y);
    ar.WriteDouble(n.z);
    // The signed status goes through an unsigned 16-bit field, and GetNode casts it back, so
    // negative values survive.
    ar.WriteUInt16(uint16_t(n.cell));
    ar.WriteByte(n.steep);
    ar.WriteByte(n.rest[0]);
    ar.WriteByte(n.rest[1]);
    ar.Write(n.unused, 3);
}

void GetNode(platform::Archive& ar, TessNode& n) {
    n.x = ar.ReadDouble();
    n.y = ar.ReadDouble();
    n.z = ar.ReadDouble();
    n.cell = int16_t(ar.ReadUInt16());
    n.steep = ar.ReadByte();
    n.rest[0] = ar.ReadByte();
    n.rest[1] = ar.ReadByte();
    ar.Read(n.unused, 3);
}

void PutNormal(platform::Archive& ar, const TessNormal& n) {
    ar.WriteDouble(n.x);
    ar.WriteDouble(n.y);
    ar.WriteDouble(n.z);
    ar.WriteByte(n.undefined);
    ar.Write(n.unused, 7);
}

void GetNormal(platform::Archive& ar, TessNormal& n) {
    n.x = ar.ReadDouble();
    n.y = ar.ReadDouble();
    n.z = ar.ReadDouble();
    n.undefined = ar.ReadByte();
    ar.Read(n.unused, 7);
}

// Reads exactly `size` bytes at the current position into an archive, refusing any request
// larger than what the file still holds.
bool ReadBlock(std::FILE* f, int64_t& remaining, size_t size, platform::Archive& out) {
    // The second test catches sizes too large for int64_t, which would turn negative and slip past
    // the first.
    if (int64_t(size) > remaining || int64_t(size) < 0) return false;
    std::vector<uint8_t> bytes(size);
    if (size && std::fread(bytes.data(), 1, size, f) != size) return false;
    // Lowered only after a complete read, so callers can bound the next count by it.
    remaining -= int64_t(size);
    out = platform::Archive(std::move(bytes));
    return true;
}

bool ValidEntity(const GeomModel& model, int index) {
    // entityCount and the vector's length are separate values, so the index must lie below both.
    return index >= 0 && index < model.entityCount && size_t(index) < model.entities.size();
}

}  // namespace

void FreeTessellationArrays(SurfaceTessellation& t) {
    // Assigning a fresh record drops the grid, loops, sides, corners, counts and bounds together;
    // only the five settings are carried over. A new setting in the struct has to be copied here
    // too, or it is lost on every build and reload.
    SurfaceTessellation fresh;
    fresh.chordTol = t.chordTol;
    fresh.cornerMode = t.cornerMode;
    fresh.cornerRadius = t.cornerRadius;
    fresh.sizeControl = t.sizeControl;
    fresh.maxEdge = t.maxEdge;
    t = std::move(fresh);
}

int OpenModelStore(GeomModel& model, const char* path) {
    BinTempFile& f = model.store;
    // A store that is still open is finished first, while f.path still names it.
    if (f.file) FinishBinTempFile(f);
    std::memset(f.path, 0, sizeof(f.path));
    // Copies at most size - 1 characters; the cleared buffer supplies the terminator, and a longer
    // path is cut.
    if (path) std::strncpy(f.path, path, sizeof(f.path) - 1);
    f.header = BinTempHeader{};
    f.header.magic = kBinTempMagic;
    f.header.contentKind = 0;
    f.header.format = kBinTempFormat;
    f.header.fourth = 0;
    int rc = OpenBinTempFile(f);
    return rc < 0 ? rc : 0;
}

int StoreEntityTessellation(GeomModel& model, int index) {
    if (!ValidEntity(model, index)) return SetKernelError(kKernelErrArgs);
    GeomEntity& e = model.entities[size_t(index)];
    const SurfaceTessellation& t = e.geom.surface.tess;
    std::FILE* f = model.store.file;
    if (!f) return SetKernelError(kKernelErrWrite);
    const size_t cells = size_t(t.nU) * size_t(t.nV);
    // The grid is indexed by nU and nV below, so the arrays must match them exactly. The parameter
    // lists may be longer, since they can hold spare capacity, and only the used part is written.
    if (t.nU < 2 || t.nV < 2 || t.nodes.size() != cells || t.u.values.size() < size_t(t.nU) ||
        t.v.values.size() < size_t(t.nV))
        return SetKernelError(kKernelErrArgs);
    for (const auto& g : t.normals)
        if (g.size() != cells) return SetKernelError(kKernelErrArgs);
    try {
        platform::Archive ar;
        // The fixed part is 3 * 4 + 6 * 8 + 4 = 64 bytes and must stay equal to
        // kTessRecordFixedSize.
        ar.WriteInt32(t.nU);
        ar.WriteInt32(t.nV);
        ar.WriteInt32(t.orientation);
        for (double v : t.min) ar.WriteDouble(v);
        for (double v : t.max) ar.WriteDouble(v);
        ar.WriteInt32(t.loopCount);
        for (int i = 0; i < t.nU; ++i) ar.WriteDouble(t.u.values[size_t(i)]);
        for (int j = 0; j < t.nV; ++j) ar.WriteDouble(t.v.values[size_t(j)]);
        for (const TessNode& n : t.nodes) PutNode(ar, n);
        for (const auto& g : t.normals)
            for (const TessNormal& n : g) PutNormal(ar, n);
        for (int l = 0; l < t.loopCount; ++l) {
            const TrimLoop3D& loop = t.loops[size_t(l)];
            // The counts come from the vectors themselves, so they agree with the entries that
            // follow.
            ar.WriteInt32(int32_t(loop.edges.size()));
            for (const TrimEdge3D& edge : loop.edges) {
                ar.WriteInt32(int32_t(edge.points.size()));
                for (const TessNode& p : edge.points) PutNode(ar, p);
            }
        }
        if (std::fseek(f, 0, SEEK_END) != 0) return SetKernelError(kKernelErrWrite);
        const long pos = std::ftell(f);
        // Offsets are kept as int32_t, so the record must end within INT32_MAX. The whole record
        // is already in memory, which lets this be checked before any byte is written.
        if (pos < 0 || int64_t(pos) + int64_t(ar.Size()) > INT32_MAX) return SetKernelError(kKernelErrWrite);
        if (std::fwrite(ar.Bytes().data(), 1, ar.Size(), f) != ar.Size() || std::fflush(f) != 0)
            return SetKernelError(kKernelErrWrite);
        // Set only after the flush succeeds, so a failed write leaves the entity pointing at its
        // earlier record, if any. State 3 means both in memory and stored.
        e.storeOffset = int32_t(pos);
        e.tessState = 3;
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

int ReloadEntityTessellation(GeomModel& model, int index) {
    if (!ValidEntity(model, index)) return SetKernelError(kKernelErrArgs);
    GeomEntity& e = model.entities[size_t(index)];
    std::FILE* f = model.store.file;
    if (!f || e.storeOffset < 0) return SetKernelError(kKernelErrSyntax);
    SurfaceTessellation& t = e.geom.surface.tess;
    FreeTessellationArrays(t);
    // Every later exit on error drops the partly filled arrays, so no half-read grid remains;
    // tessState is not changed.
    auto fail = [&](int code) {
        FreeTessellationArrays(t);
        return SetKernelError(code);
    };
    try {
        // C requires a flush or a seek when an update stream turns from writing to reading.
        if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_END) != 0) return fail(kKernelErrSyntax);
        const long size = std::ftell(f);
        if (size < 0 || e.storeOffset > size || std::fseek(f, e.storeOffset, SEEK_SET) != 0)
            return fail(kKernelErrSyntax);
        int64_t remaining = int64_t(size) - e.storeOffset;
        platform::Archive ar;
        if (!ReadBlock(f, remaining, kTessRecordFixedSize, ar)) return fail(kKernelErrSyntax);
        const int32_t nU = ar.ReadInt32(), nV = ar.ReadInt32();
        t.orientation = ar.ReadInt32();
        for (double& v : t.min) v = ar.ReadDouble();
        for (double& v : t.max) v = ar.ReadDouble();
        const int32_t loops = ar.ReadInt32();
        if (nU < 2 || nV < 2 || loops < 0) return fail(kKernelErrSyntax);
        const uint64_t cells = uint64_t(nU) * uint64_t(nV);
        // A 3 by 2 grid needs 8 * 5 + 6 * (32 + 4 * 32) = 1000 bytes. The total is compared with
        // the rest of the file before the arrays are allocated.
        const uint64_t gridBytes = 8 * (uint64_t(nU) + uint64_t(nV)) + cells * (kNodeBytes + 4 * kNormalBytes);
        if (gridBytes > uint64_t(remaining)) return fail(kKernelErrSyntax);
        if (!ReadBlock(f, remaining, size_t(gridBytes), ar)) return fail(kKernelErrSyntax);
        std::vector<double> pu(static_cast<size_t>(nU)), pv(static_cast<size_t>(nV));
        for (double& x : pu) x = ar.ReadDouble();
        for (double& x : pv) x = ar.ReadDouble();
        t.u.values = std::move(pu);
        t.u.capacity = t.u.count = nU;
        t.v.values = std::move(pv);
        t.v.capacity = t.v.count = nV;
        t.nU = nU;
        t.nV = nV;
        t.nodes.resize(size_t(cells));
        for (TessNode& n : t.nodes) GetNode(ar, n);
        for (auto& g : t.normals) {
            g.resize(size_t(cells));
            for (TessNormal& n : g) GetNormal(ar, n);
        }
        // Every loop needs at least its edge count, so the count is bounded by what remains.
        if (uint64_t(loops) * 4 > uint64_t(remaining)) return fail(kKernelErrSyntax);
        // The loop below reads one edge count per element of t.loops, so this call has to size it
        // to the stored count first.
        if (AllocTrimLoops3D(t, loops) < 0) return fail(kKernelErrMemory);
        for (TrimLoop3D& loop : t.loops) {
            if (!ReadBlock(f, remaining, 4, ar)) return fail(kKernelErrSyntax);
            const int32_t edges = ar.ReadInt32();
            if (edges < 0 || uint64_t(edges) * 4 > uint64_t(remaining)) return fail(kKernelErrSyntax);
            if (AllocTrimEdges3D(loop, edges) < 0) return fail(kKernelErrMemory);
            for (TrimEdge3D& edge : loop.edges) {
                if (!ReadBlock(f, remaining, 4, ar)) return fail(kKernelErrSyntax);
                const int32_t points = ar.ReadInt32();
                // Each point takes 32 bytes, which bounds the count before the block is read and
                // the points are allocated.
                if (points < 0 || uint64_t(points) * kNodeBytes > uint64_t(remaining)) return fail(kKernelErrSyntax);
                if (!ReadBlock(f, remaining, size_t(points) * kNodeBytes, ar)) return fail(kKernelErrSyntax);
                if (AllocTrimPoints3D(edge, points) < 0) return fail(kKernelErrMemory);
                for (TessNode& p : edge.points) GetNode(ar, p);
            }
        }
        // Sides and corners are not part of the record; they are derived again once the nodes,
        // normals and loops are complete.
        int rc = FinishTessellation(t);
        if (rc < 0) return fail(rc);
    } catch (const std::bad_alloc&) {
        return fail(kKernelErrMemory);
    } catch (const std::length_error&) {
        return fail(kKernelErrMemory);
    }
    e.tessState = 3;
    return 0;
}

int RewriteEntityMeshCells(GeomModel& model, int index) {
    if (!ValidEntity(model, index)) return SetKernelError(kKernelErrArgs);
    GeomEntity& e = model.entities[size_t(index)];
    const SurfaceTessellation& t = e.geom.surface.tess;
    std::FILE* f = model.store.file;
    // The grid must still have the dimensions it was stored with, since both position and length
    // are taken from nU and nV in memory.
    if (e.storeOffset < 0 || t.nU < 2 || t.nV < 2 || t.nodes.size() != size_t(t.nU) * size_t(t.nV))
        return SetKernelError(kKernelErrArgs);
    if (!f) return SetKernelError(kKernelErrWrite);
    try {
        platform::Archive ar;
        for (const TessNode& n : t.nodes) PutNode(ar, n);
        // Skips the fixed part and the parameters. For offset 1000 and a 3 by 2 grid the nodes
        // start at 1000 + 64 + 40 = 1104 and fill 192 bytes; the normals and loops behind them
        // stay as they were.
        const long pos = long(e.storeOffset) + kTessRecordFixedSize + 8L * (long(t.nU) + long(t.nV));
        if (std::fseek(f, pos, SEEK_SET) != 0 || std::fwrite(ar.Bytes().data(), 1, ar.Size(), f) != ar.Size() ||
            std::fflush(f) != 0)
            return SetKernelError(kKernelErrWrite);
    } catch (const std::bad_alloc&) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

}  // namespace kernel
