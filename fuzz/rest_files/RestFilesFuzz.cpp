// Rest machining's temporary file, read back by the strategy beside the job's files: as the
// contact records of the marking phase (each element's cell marks), and as the points of the
// recorded pieces of the optimised paths. Neither reading crashes, reads outside the file or
// leaves a mark other than the four the slicer knows; a file too short for its pieces is
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTempFile.h"
#include "kernel/core/GeomModel.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/MeshContacts.h"
#include "kernel/strategies/RestMachining.h"
#include "kernel/strategies/RestPaths.h"

using namespace kernel;

namespace {

constexpr int kSurfaceRows = 4, kSurfaceColumns = 5, kMeshFacets = 6;

// A job whose surface model holds a tessellated surface (element 0) and a facet mesh
// (element 1), with no output callbacks: the emitted path goes nowhere.
struct Job {
    fuzzsupport::TempFile temp{"rest_files"};
    KernelJob* job = CreateKernelJob();
    bool ready = false;
    Job() {
        if (!job || temp.Path().empty() || BindKernelJob(job) < 0) return;
        job->params.StepOver = 1;
        job->params.RetractRatio = 2;
        job->work.clearanceHeight = 10;
        GeomModel& m = job->models[2];
        const int32_t numbers[2] = {0, 1};
        if (AddModelEntities(m, 2, numbers, 0) < 2) return;
        m.entities[0].geom.kind = kKindNurbs;
        SurfaceTessellation& t = m.entities[0].geom.surface.tess;
        t.nU = kSurfaceRows, t.nV = kSurfaceColumns;
        t.nodes.resize(size_t(kSurfaceRows) * kSurfaceColumns);
        m.entities[1].geom.kind = kKindMesh3;
        m.entities[1].geom.surface.mesh3.facetCount = kMeshFacets;
        ready = true;
    }
};

// Pieces as the kernel records them (three sections, two pieces each); their point counts
// come from the input, so that the file may hold fewer points than they need.
void RecordPieces(const uint8_t* data, size_t size) {
    RecordRestPieces(nullptr);
    RestPieceTables& tables = CurrentRestPieces();
    for (int32_t s = 0; s < 3; ++s) {
        RestSection section;
        section.position = 0.5 * s;
        section.firstPiece = int32_t(tables.pieces.size());
        for (int k = 0; k < 2; ++k) {
            RestPiece piece;
            const size_t at = size_t(2 * s + k);
            piece.count = 1 + (at < size ? data[at] % 7 : 0);
            piece.start[0] = 10.0 * k, piece.start[1] = -1;
            piece.end[0] = 10.0 * k + 5, piece.end[1] = -1;
            piece.position = section.position;
            piece.firstPoint = tables.points;
            piece.section = s;
            tables.points += piece.count;
            tables.pieces.push_back(piece);
            ++section.pieces;
        }
        tables.sections.push_back(section);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Job job;
    if (!job.ready || !job.temp.Write(data, size)) return 0;
    std::FILE* f = std::fopen(job.temp.Path().c_str(), "rb");
    if (!f) return 0;
    BindRestFile(f);
    // The marking phase: every mark is one of 0 machined, 1 rest needed, 2 untouched, 3 unknown.
    const SurfaceTessellation& t = job.job->models[2].entities[0].geom.surface.tess;
    if (ApplyRestMarksImpl(2, 0) == 0)
        for (const TessNode& n : t.nodes)
            if (n.rest[0] > 3 || n.rest[1] > 3) std::abort();
    if (t.nodes.size() != size_t(kSurfaceRows) * kSurfaceColumns) std::abort();
    if (ApplyRestMarksImpl(2, 1) == 0) {
        const MeshRestMarks& m = CurrentMeshRestMarks();
        if (m.marks.size() != 2 * size_t(kMeshFacets)) std::abort();
        for (uint8_t mark : m.marks)
            if (mark > 3) std::abort();
    }
    CurrentMeshRestMarks() = MeshRestMarks{};
    // The optimised paths read their pieces' points back.
    RecordPieces(data, size);
    BindRestFile(f);
    const int rc = OptimiseRestPath();
    const size_t needed = size_t(CurrentRestPieces().points) * 16;
    if (size >= needed && rc == kKernelErrSyntax) std::abort();   // every point was there
    BindRestFile(nullptr);
    std::fclose(f);
    RecordRestPieces(nullptr);
    return 0;
}
