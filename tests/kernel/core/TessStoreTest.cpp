/*
 * Tests the on-disk store for tessellations: header bytes, record size and offsets, reload after
 * release, rewriting in place, and refusal of damaged records. The fixture gives a test its own
 * temporary folder and an empty model; AddSurface tessellates a surface into that model and, when
 * asked to save, appends its record to the open store. Results are then read back as raw bytes or
 * through the kernel. The entity's tessState ties the steps together: 0 means no tessellation, 1
 * in memory, 2 in the store, 3 in both.
 */
#include "kernel/core/TessStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/core/BinTempFile.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/TessellateJob.h"
#include "kernel/core/Tessellation.h"
#include "tests/kernel/core/TessTestSurfaces.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;
using testing::FlatRect;
using testing::HalfCylinder;
using testing::ParaboloidPatch;
using testing::SetTrimLoops;

class TessStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ktess-XXXXXX").string();
        // mkdtemp writes the final name into the string's own buffer, so dir_ is taken after this
        // call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        BindKernelError(nullptr);
        InitGeomModel(model_);
    }
    void TearDown() override {
        FreeGeomModel(model_);
        fs::remove_all(dir_);
    }

    std::string Path(const char* name) const { return (fs::path(dir_) / name).string(); }

    // Reads the file through a second handle. The store writes through a buffered FILE, so without
    // the flush the tail of the last record could be missing. A finished store has a null file and
    // needs none.
    std::vector<uint8_t> FileBytes(const std::string& path) const {
        if (model_.store.file) std::fflush(model_.store.file);
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Adds an entity with the given surface and tessellates it (stored when the store is open).
    void AddSurface(GeometryRecord r, bool save, int sizeControl = 0, double maxSize = 0) {
        const int32_t number = model_.entityCount;
        ASSERT_GE(AddModelEntities(model_, 1, &number, 0), 1);
        model_.entities.back().geom = std::move(r);
        TessSettings s = MakeTessSettings(0.01, false, 0, sizeControl != 0, maxSize, 0, 6, 30);
        // With saveTessel off the entity ends in state 1 and its storeOffset stays -1.
        s.saveTessel = save;
        ASSERT_EQ(TessellateEntity(model_, model_.entityCount - 1, s), 0);
    }

    std::string dir_;
    GeomModel model_;
};

// Pins the header layout: magic at byte 0, content kind at 4, format at 8, zeros from 12 to 127.
TEST_F(TessStoreTest, FreshStoreIsJustTheHeader) {
    const std::string path = Path("$TMP2.tmp2.mdl");
    ASSERT_EQ(OpenModelStore(model_, path.c_str()), 0);
    std::vector<uint8_t> b = FileBytes(path);
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "LDRM");
    EXPECT_EQ(b[4], 0);  // content kind 0
    EXPECT_EQ(b[8], 3);  // format 3
    for (size_t k = 12; k < 128; ++k) EXPECT_EQ(b[k], 0) << k;
    EXPECT_EQ(FinishBinTempFile(model_.store), 0);
    EXPECT_EQ(model_.store.file, nullptr);
    EXPECT_EQ(fs::file_size(path), 128u);
    EXPECT_EQ(FinishBinTempFile(model_.store), 0);  // nothing open: nothing to do
}

// Fills the header by hand, without a model. The fields are 4 bytes wide, so fourth sits at 12 and
// reserved[0] at 16. The size is 128 + 6 = 134 because finishing rewrites the header in place
// rather than appending it.
TEST_F(TessStoreTest, SectionDumpHeaderValues) {
    BinTempFile f;
    InitBinTempFile(f);
    const std::string path = Path("plans.tmp");
    std::strcpy(f.path, path.c_str());
    f.header.magic = kBinTempMagic;
    f.header.contentKind = 1;
    f.header.format = kBinTempFormat;
    f.header.fourth = 22;
    ASSERT_EQ(OpenBinTempFile(f), 0);
    std::fputs("record", f.file);
    f.header.reserved[0] = 5;  // a count changed while writing is rewritten at the end
    ASSERT_EQ(FinishBinTempFile(f), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(b.size(), 134u);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[12], 22);
    EXPECT_EQ(b[16], 5);
    EXPECT_EQ(std::string(b.begin() + 128, b.end()), "record");
}

// The parent folder does not exist, so the open fails with -2. A failed store must not cost the
// tessellation: the entity keeps it in memory.
TEST_F(TessStoreTest, OpenFailureRecordsThePath) {
    const std::string path = Path("missing/sub/x.mdl");
    EXPECT_EQ(OpenModelStore(model_, path.c_str()), -2);
    EXPECT_EQ(CurrentKernelError()->code, -2);
    EXPECT_STREQ(CurrentKernelError()->fileName, path.c_str());
    // Storing without a file is a failed write.
    AddSurface(FlatRect(1, 1), false);
    EXPECT_EQ(StoreEntityTessellation(model_, 0), -4);
    EXPECT_EQ(model_.entities[0].tessState, 1);
    EXPECT_EQ(model_.entities[0].storeOffset, -1);
}

// The record holds 64 fixed bytes, 8 for each of the 3 + 4 parameters and five 32-byte entries for
// each of the 12 nodes: 64 + 56 + 1920 = 2040. Without trimming no loop data follows.
TEST_F(TessStoreTest, UntrimmedThreeByFourGridRecordIs2040Bytes) {
    const std::string path = Path("m.mdl");
    ASSERT_EQ(OpenModelStore(model_, path.c_str()), 0);
    // A flat 4 x 6 rectangle cut into 2 x 3 cells of 2 mm: a 3 x 4 node grid.
    AddSurface(FlatRect(4, 6), true, 1, 2);
    const SurfaceTessellation& t = model_.entities[0].geom.surface.tess;
    ASSERT_EQ(t.nU, 3);
    ASSERT_EQ(t.nV, 4);
    EXPECT_EQ(model_.entities[0].storeOffset, 128);
    EXPECT_EQ(model_.entities[0].tessState, 3);
    EXPECT_EQ(FileBytes(path).size(), 128u + 2040u);
    AddSurface(FlatRect(4, 6), true, 1, 2);
    EXPECT_EQ(model_.entities[1].storeOffset, 128 + 2040);
}

// Uses exact equality, since a reload must return the same bits, not close values. Counts are
// checked with ASSERT because the loops index b by the sizes of a; such a failure leaves this
// function but not the calling test.
void ExpectSameTessellation(const SurfaceTessellation& a, const SurfaceTessellation& b) {
    ASSERT_EQ(a.nU, b.nU);
    ASSERT_EQ(a.nV, b.nV);
    EXPECT_EQ(a.orientation, b.orientation);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.min[k], b.min[k]);
        EXPECT_EQ(a.max[k], b.max[k]);
    }
    for (int i = 0; i < a.nU; ++i) EXPECT_EQ(a.u.values[size_t(i)], b.u.values[size_t(i)]);
    for (int j = 0; j < a.nV; ++j) EXPECT_EQ(a.v.values[size_t(j)], b.v.values[size_t(j)]);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    // The byte compare takes in the cell, steep and rest marks as well as the coordinates.
    EXPECT_EQ(std::memcmp(a.nodes.data(), b.nodes.data(), a.nodes.size() * sizeof(TessNode)), 0);
    for (int g = 0; g < 4; ++g) {
        ASSERT_EQ(a.normals[g].size(), b.normals[g].size());
        for (size_t k = 0; k < a.normals[g].size(); ++k) {
            EXPECT_EQ(a.normals[g][k].x, b.normals[g][k].x);
            EXPECT_EQ(a.normals[g][k].z, b.normals[g][k].z);
            EXPECT_EQ(a.normals[g][k].undefined, b.normals[g][k].undefined);
        }
    }
    ASSERT_EQ(a.loopCount, b.loopCount);
    for (int l = 0; l < a.loopCount; ++l) {
        const TrimLoop3D &la = a.loops[size_t(l)], &lb = b.loops[size_t(l)];
        ASSERT_EQ(la.edges.size(), lb.edges.size());
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(la.min[k], lb.min[k]);
            EXPECT_EQ(la.max[k], lb.max[k]);
        }
        for (size_t e = 0; e < la.edges.size(); ++e) {
            ASSERT_EQ(la.edges[e].pointCount, lb.edges[e].pointCount);
            for (size_t p = 0; p < la.edges[e].points.size(); ++p)
                EXPECT_EQ(la.edges[e].points[p].y, lb.edges[e].points[p].y);
        }
    }
    // The 2040-byte record leaves no room for sides and corners, so a reload has to derive them
    // again from the grids.
    for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(a.sides[s].pointCount, b.sides[s].pointCount);
        for (int p = 0; p < a.sides[s].pointCount; ++p) {
            EXPECT_EQ(a.sides[s].points[size_t(p)].x, b.sides[s].points[size_t(p)].x);
            EXPECT_EQ(a.sides[s].normals[1][size_t(p)].z, b.sides[s].normals[1][size_t(p)].z);
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.sides[s].min[k], b.sides[s].min[k]);
        EXPECT_EQ(a.corners[s].points[1].z, b.corners[s].points[1].z);
    }
}

// The second surface has two loops, a diamond and a triangle inside it, so the loop part of the
// record is covered too.
TEST_F(TessStoreTest, ReleasedTessellationsReloadUnchanged) {
    ASSERT_EQ(OpenModelStore(model_, Path("m.mdl").c_str()), 0);
    AddSurface(ParaboloidPatch(10, 20), true);
    GeometryRecord cyl = HalfCylinder(5, 10);
    SetTrimLoops(cyl, {{0.5, 0.1, 0.9, 0.5, 0.5, 0.9, 0.1, 0.5}, {0.45, 0.45, 0.55, 0.45, 0.5, 0.55}});
    AddSurface(std::move(cyl), true);
    for (int e = 0; e < 2; ++e) {
        // A copy rather than a reference, because the release empties the entity's own vectors.
        const SurfaceTessellation before = model_.entities[size_t(e)].geom.surface.tess;
        ReleaseEntityTessellation(model_, e);
        EXPECT_EQ(model_.entities[size_t(e)].tessState, 2);
        EXPECT_TRUE(model_.entities[size_t(e)].geom.surface.tess.nodes.empty());
        ASSERT_EQ(TessellateEntity(model_, e, MakeTessSettings(0.01, false, 0, false, 0, 0, 6, 30)), 0);
        EXPECT_EQ(model_.entities[size_t(e)].tessState, 3);
        ExpectSameTessellation(before, model_.entities[size_t(e)].geom.surface.tess);
    }
    EXPECT_EQ(model_.entities[1].geom.surface.tess.loopCount, 2);
}

// Changes marks in the second entity's nodes and writes them over its existing record. The file
// must keep its length, or records behind a rewritten one would no longer be found at their
// offsets.
TEST_F(TessStoreTest, RewritingTheSecondGridLeavesTheFirstUntouched) {
    const std::string path = Path("m.mdl");
    ASSERT_EQ(OpenModelStore(model_, path.c_str()), 0);
    AddSurface(ParaboloidPatch(10, 20), true);
    AddSurface(FlatRect(4, 6), true, 1, 2);
    const std::vector<uint8_t> before = FileBytes(path);
    SurfaceTessellation& t = model_.entities[1].geom.surface.tess;
    t.Node(1, 2).rest[0] = 3;
    t.Node(0, 0).rest[1] = 1;
    ASSERT_EQ(RewriteEntityMeshCells(model_, 1), 0);
    const std::vector<uint8_t> after = FileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    const size_t second = size_t(model_.entities[1].storeOffset);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(second), after.begin()));
    EXPECT_NE(before, after);
    // Dropping the copy in memory makes the reload prove that the marks reached the file.
    ReleaseEntityTessellation(model_, 1);
    ASSERT_EQ(ReloadEntityTessellation(model_, 1), 0);
    EXPECT_EQ(model_.entities[1].geom.surface.tess.Node(1, 2).rest[0], 3);
    EXPECT_EQ(model_.entities[1].geom.surface.tess.Node(0, 0).rest[1], 1);
    // An entity that was never stored has nothing to rewrite.
    AddSurface(FlatRect(1, 1), false);
    EXPECT_EQ(RewriteEntityMeshCells(model_, 2), -1);
}

// Overwrites 4 bytes of the store file at `pos`.
void PatchInt32(std::FILE* f, long pos, int32_t v) {
    // Low byte first, whatever the host's byte order: -5 becomes fb ff ff ff.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    std::fseek(f, pos, SEEK_SET);
    std::fwrite(b, 1, 4, f);
    std::fflush(f);
}

// Damages a good record in one way per case and expects -5 with nothing half loaded. The huge
// counts matter because a reader that sized its arrays from them first would ask for gigabytes.
TEST_F(TessStoreTest, DamagedRecordsGiveShortReadWithoutHugeAllocations) {
    const std::string path = Path("m.mdl");
    ASSERT_EQ(OpenModelStore(model_, path.c_str()), 0);
    GeometryRecord cyl = HalfCylinder(5, 10);
    SetTrimLoops(cyl, {{0.5, 0.1, 0.9, 0.5, 0.5, 0.9, 0.1, 0.5}});
    AddSurface(std::move(cyl), true);
    const SurfaceTessellation& t = model_.entities[0].geom.surface.tess;
    const long start = model_.entities[0].storeOffset;
    // Start of the first loop: 64 fixed bytes, 8 per parameter value, then five grids of 32 bytes
    // per node. The edge count comes first, the first edge's point count 4 bytes later. Computed
    // while the grid is still in memory.
    const long loopsAt = start + 64 + 8L * (t.nU + t.nV) + 5L * 32 * t.nU * t.nV;
    const std::vector<uint8_t> good = FileBytes(path);
    const long size = long(good.size());

    // Positions count from the start of the file. A row uses either truncateAt or patchAt and
    // leaves the other at -1. Within the record, nU is at 0, nV at 4 and the loop count at 60.
    struct Case {
        const char* what;
        long truncateAt;  // -1: keep the length
        long patchAt;
        int32_t value;
    } cases[] = {
        {"empty record", start, -1, 0},
        {"inside the fixed part", start + 30, -1, 0},
        {"inside the grids", loopsAt - 100, -1, 0},
        {"inside a loop", size - 10, -1, 0},
        {"huge grid", -1, start, 0x7fffffff},
        {"negative grid", -1, start + 4, -5},
        {"one-row grid", -1, start, 1},
        {"huge loop count", -1, start + 60, 0x40000000},
        {"negative loop count", -1, start + 60, -1},
        {"huge edge count", -1, loopsAt, 0x7ffffff0},
        {"negative point count", -1, loopsAt + 4, -3},
        {"huge point count", -1, loopsAt + 4, 0x10000000},
    };
    for (const Case& c : cases) {
        // Restore the good record, then damage it.
        ASSERT_EQ(ftruncate(fileno(model_.store.file), 0), 0);
        // Truncating does not move the stream position; without the seek the bytes would land
        // behind a gap of zeros.
        std::fseek(model_.store.file, 0, SEEK_SET);
        std::fwrite(good.data(), 1, good.size(), model_.store.file);
        // The buffer is emptied before the file is cut, otherwise a later flush could write back
        // what the cut removed.
        std::fflush(model_.store.file);
        if (c.truncateAt >= 0) {
            ASSERT_EQ(ftruncate(fileno(model_.store.file), c.truncateAt), 0);
        }
        if (c.patchAt >= 0) PatchInt32(model_.store.file, c.patchAt, c.value);
        ReleaseEntityTessellation(model_, 0);
        // Set by hand so that the case starts as stored but not loaded.
        model_.entities[0].tessState = 2;
        BindKernelError(nullptr);
        EXPECT_EQ(ReloadEntityTessellation(model_, 0), -5) << c.what;
        EXPECT_EQ(CurrentKernelError()->code, -5) << c.what;
        // A failed reload leaves the entity in state 2, so a later attempt can still succeed, as
        // the restored file shows at the end.
        EXPECT_EQ(model_.entities[0].tessState, 2) << c.what;
        EXPECT_TRUE(model_.entities[0].geom.surface.tess.nodes.empty()) << c.what;
        EXPECT_TRUE(model_.entities[0].geom.surface.tess.loops.empty()) << c.what;
    }
    // The undamaged record still reloads.
    ASSERT_EQ(ftruncate(fileno(model_.store.file), 0), 0);
    std::fseek(model_.store.file, 0, SEEK_SET);
    std::fwrite(good.data(), 1, good.size(), model_.store.file);
    EXPECT_EQ(ReloadEntityTessellation(model_, 0), 0);
}

// Through the current job: the store lives in the job's folder, and the tessellation goes
// through its states there.
TEST_F(TessStoreTest, CurrentJobTessellatesIntoItsOwnFolder) {
    KernelJob* job = CreateKernelJob();
    ASSERT_NE(job, nullptr);
    std::strcpy(job->folder, dir_.c_str());
    job->limits.SaveTessel = true;
    // KernelJobFilePath and TessellateSurface take no job argument and work on the bound one, so
    // the bind comes first.
    BindKernelJob(job);
    char path[256];
    ASSERT_EQ(KernelJobFilePath("$TMP2.tmp2.mdl", path, sizeof path), 0);
    GeomModel& m = job->models[2];
    ASSERT_EQ(OpenModelStore(m, path), 0);
    // The number 5 differs from the entity's index 0; the calls below take the model index and the
    // entity index.
    const int32_t number = 5;
    AddModelEntities(m, 1, &number, 0);
    m.entities[0].geom = ParaboloidPatch(10, 20);
    ASSERT_EQ(TessellateSurface(2, 0), 0);
    EXPECT_EQ(m.entities[0].tessState, 3);
    EXPECT_EQ(m.entities[0].geom.surface.tess.chordTol, job->params.CHTol);
    ReleaseTessellation(2, 0);
    EXPECT_EQ(m.entities[0].tessState, 2);
    ASSERT_EQ(TessellateSurface(2, 0), 0);
    EXPECT_EQ(m.entities[0].tessState, 3);
    EXPECT_FALSE(m.entities[0].geom.surface.tess.nodes.empty());
    EXPECT_EQ(TessellateSurface(9, 0), -1);
    // Freeing the job leaves the store file in the folder, with its records behind the 128-byte
    // header.
    EXPECT_EQ(FreeKernelJob(job), 0);
    EXPECT_TRUE(fs::exists(fs::path(dir_) / "$TMP2.tmp2.mdl"));
    EXPECT_GT(fs::file_size(fs::path(dir_) / "$TMP2.tmp2.mdl"), 128u);
    EXPECT_EQ(TessellateSurface(2, 0), -1);  // no job bound any more
}

}  // namespace
}  // namespace kernel
