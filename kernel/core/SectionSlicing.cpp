/*
 * Fills the profiles of parallel vertical sections with the contacts the tool makes with the
 * model's elements. ComputeSections prepares the planes, then a pass places the sections of each
 * slot and works through them in batches: reset, clip by strings and limits, slice, and where
 * asked merge, save and release. Slicing goes element by element through a scratch set whose
 * result is merged into the real sections, on one thread or on a pool that splits the sections
 * into chunks. The job state is reached through the Current... accessors, so each worker binds its
 * own copies first. Functions return a negative code on error or stop, which callers pass up.
 */
#include "kernel/core/SectionSlicing.h"

#include "platform/base/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/core/BoundaryContacts.h"
#include "kernel/core/ContactGrid.h"
#include "kernel/core/FaceContacts.h"
#include "kernel/core/KernelError.h"
#include "kernel/core/KernelJob.h"
#include "kernel/core/MeshContacts.h"
#include "kernel/core/ProfileMerge.h"
#include "kernel/core/SectionEnvelope.h"
#include "kernel/core/SectionPlanes.h"
#include "kernel/core/StrategySeams.h"
#include "kernel/core/TessellateJob.h"

namespace kernel {

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// What a section worker shares with the thread that started it: its chunk's progress, and
// the stop code that the starting thread (Stop pressed) or a failing worker posts.
struct SliceChunk {
    // Half-open range of section indexes in the shared set. The starting thread fixes it before
    // any worker runs, and chunks do not overlap, so two workers do not write the same section.
    int32_t first = 0, end = 0;
    // Lives on the scale of the whole job: it starts at the pass's base fraction, not at 0, and
    // ends at base plus span.
    std::atomic<double> fraction{0};
    int rc = 0;
    bool stopped = false;  // ended by the posted stop code, not by an error of its own
    // Bound as the worker's error record while the chunk runs, and read by the starting thread
    // after the join to report the details of the failure.
    KernelError error;
};

// Zero means carry on. Posters swap a negative code in only if the value is still 0, so the first
// reason to stop is the one that stays.
struct SliceWorkerShared {
    std::atomic<int> stopCode{0};
};

// Lets ReportSectionProgress reach the chunk in hand without passing it through every slicing
// call. The chunk pointer moves on each time the worker takes another chunk.
struct SliceWorkerContext {
    SliceWorkerShared* shared = nullptr;
    SliceChunk* chunk = nullptr;
};

// Null on any thread that is not a slicing worker. ReportSectionProgress uses it to choose between
// publishing and calling back, and SliceModelRangeImpl to avoid starting a pool inside a pool.
thread_local SliceWorkerContext* t_sliceWorker = nullptr;

// Attributes of the clipping levels. Source 1 is the number of the containment slot, and entity -1
// matches no element index, so a level cannot be taken for the contact of a real element.
ProfilePoint ClipAttributes() {
    ProfilePoint p;
    p.source = 1;
    p.entity = -1;
    p.kind = kPointFace;
    return p;
}

// Raises the profile to height h between two abscissas. The ends are given in the section's frame
// (abscissa, position, height), and as the profile is an upper envelope, stretches already higher
// than h stay as they are.
int InsertLevel(SectionProfile* s, double x0, double x1, double h) {
    double A[3] = {x0, s->position, h};
    double B[3] = {x1, s->position, h};
    return InsertEnvelopeSegment(s, A, B, ClipAttributes());
}

// False as well when no models are bound. The slot is not range checked, so it has to be a valid
// model index.
bool HasElements(int slot) {
    const GeomModel* m = CurrentModels();
    return m && m[slot].entityCount > 0;
}

// A positive MemPlans bounds how many sections are worked on at a time; otherwise one batch takes
// them all. The result is at least 1 for an empty set too, which keeps loops that step by it
// moving.
int BatchSize(int32_t count) {
    const KernelLimits* l = CurrentLimits();
    return (l && l->MemPlans > 0) ? l->MemPlans : std::max<int32_t>(count, 1);
}

struct ToolRadii {
    double diam, corn;
};

// Derives the radii the contact code works with, stock included. A diameter of 10 with corner 2
// and stock 0.5 gives an effective radius of 5.5, a corner of 2.5 and a flat of 3: the stock
// cancels out of the flat. A corner larger than the tool radius would make the flat negative, so
// it is held at 0.
void SetEntityTool(const GeomModel& model, int e, ToolRadii tool) {
    KernelWork* w = CurrentWork();
    const double stock = EntityStock(model, e);
    w->effRadius = tool.diam / 2 + stock;
    w->effCornerRadius = stock + tool.corn;
    w->flatRadius = w->effRadius - w->effCornerRadius;
    if (w->flatRadius < 0) w->flatRadius = 0;
}

// Brings the scratch sections back to clipped but otherwise empty profiles. It runs before each
// element, so that a merge or a store sees the contacts of that element alone. The reset must come
// first, since it would wipe the clipping.
int PrepareScratchSections(SectionSet* scratch) {
    int rc = ResetSectionRange(scratch, 0, scratch->count);
    if (rc < 0) return rc;
    if ((rc = ClipSectionsByContainmentStrings(scratch, 0, scratch->count)) < 0) return rc;
    return ClipSectionsByLimits(scratch, 0, scratch->count);
}

// The contacts of one element into the scratch set. With `gridOnly` meshes are still sliced
// from their facets: a mesh has no tessellation grid.
int SliceElement(SectionSet* scratch, int slot, int e, double span, bool restRead) {
    GeomModel& model = CurrentModels()[slot];
    GeomEntity& ent = model.entities[size_t(e)];
    int rc;
    // A mesh goes straight from its facets to contacts. It has no grid, so the buffers are sized
    // from the arc count alone.
    if (ent.geom.kind == kKindMesh3) {
        if ((rc = EnsureContactBuffers(nullptr)) < 0) return rc;
        return SliceMeshEntity(scratch, &ent.geom.surface.mesh3, span);
    }
    // Elements of any other kind add no contact, which is not an error.
    if (ent.geom.kind != kKindSpole && ent.geom.kind != kKindNurbs) return 0;
    if ((rc = TessellateSurface(slot, e)) < 0) return rc;
    // Marks are applied after the tessellation and before the contacts are made, and just for slot
    // 2.
    if (restRead && slot == 2 && (rc = ApplyRestMarks(slot, e)) < 0) return rc;
    const TrimLoops& trim = ent.geom.surface.trim;
    int32_t largest = 0;
    // The longest trim edge, in points, decides how large the point buffer must be for the
    // boundary contacts.
    for (const TrimLoop& loop : trim.loops)
        for (const TrimEdge& edge : loop.edges) largest = std::max(largest, edge.pointCount);
    if ((rc = EnsureContactBuffers(&ent.geom.surface.tess, trim.loopCount > 0 ? trim.pointCount : 0, largest)) < 0)
        return rc;
    SurfaceContactInput in;
    in.grid = &ent.geom.surface.tess;
    in.trim = trim.loopCount > 0 ? &trim : nullptr;
    if ((rc = SliceGridSurface(scratch, in)) < 0) return rc;
    // The border of a trimmed surface is its trim loops, that of an untrimmed one the edges of its
    // grid. The profiles are cleaned after the trimmed case alone, once both interior and boundary
    // contacts are in.
    if (in.trim) {
        if ((rc = SliceTrimBoundaries(scratch, in)) < 0) return rc;
        CleanSectionSetProfiles(scratch);
    } else if ((rc = SliceGridBoundaries(scratch, in)) < 0) {
        return rc;
    }
    return 0;
}

// Normal merges each element at once. The two rest routes gather contacts in the sections' stores
// and replay them at the end; RestWrite slices with the previous tool, RestRead with the current
// tool and the rest marks.
enum class SliceRoute { Normal, RestWrite, RestRead };

// Slices sections [first, end) against the elements of one slot, in element order. Scratch section
// k stands for section first + k throughout. The sections must already be reset and clipped, and
// their state is left for the caller to set.
int SliceModelRangeSerial(SectionSet* set, int32_t first, int32_t end, int slot, SliceRoute route) {
    GeomModel* models = CurrentModels();
    const MachParams* p = CurrentParams();
    const KernelLimits* l = CurrentLimits();
    ProgressState* progress = CurrentProgress();
    if (!set || !models || !p || first < 0 || end > set->count || first > end) return SetKernelError(kKernelErrArgs);
    if (first == end) return 0;
    GeomModel& model = models[slot];
    // Source and entity of the contact prototype must be set before contacts are made: the source
    // once here, the entity for each element in the loop.
    ContactPrototype().source = int16_t(slot);
    SectionSet scratch;
    InitSectionSet(&scratch);
    scratch.modelSlot = slot;
    int rc = ReserveSectionSet(&scratch, end - first);
    if (rc < 0) return rc;
    CopySectionSetRange(&scratch, set, first, end);
    // Read once, because each progress report overwrites the shared fraction. With base 0.5, span
    // 0.4 and 4 elements, element 2 reports 0.5 + 2 * 0.4 / 4 = 0.7.
    const double base = progress ? progress->fraction : 0;
    const double span = CurrentSectionPass().progressSpan;
    const ToolRadii tool = route == SliceRoute::RestWrite ? ToolRadii{p->PrevDiam, p->PrevCorn} : ToolRadii{p->Diam, p->Corn};
    const int32_t count = model.entityCount;
    for (int32_t e = 0; e < count && rc >= 0; ++e) {
        if (route == SliceRoute::Normal) {
            // This is also where a request to stop is heard between elements; the negative reply
            // ends the loop. The rest routes do not report here.
            if ((rc = ReportSectionProgress(base + e * span / count)) < 0) break;
        }
        // Has to precede the box test below, whose margin is the effective radius, and that
        // includes this element's own stock.
        SetEntityTool(model, e, tool);
        const GeomEntity& ent = model.entities[size_t(e)];
        const double R = CurrentWork()->effRadius;
        // Skips elements out of reach before paying for the reset of the scratch profiles and for
        // the tessellation.
        if (!EntityTouchesSections(ent.min[0], ent.min[1], ent.max[0], ent.max[1], &scratch, R)) continue;
        if ((rc = PrepareScratchSections(&scratch)) < 0) break;
        ContactPrototype().entity = int16_t(e);
        if ((rc = SliceElement(&scratch, slot, e, span / count, route == SliceRoute::RestRead)) < 0) break;
        if (route == SliceRoute::Normal)
            rc = MergeEntitySectionsInto(set, &scratch, first, end, slot, e);
        else
            rc = StoreScratchContacts(set, &scratch, first, end, slot, e);
        if (rc < 0) break;
        // Done after the merge or store, when the grid is no longer needed. Meshes are left out as
        // they have no tessellation.
        if (l && l->MemTessel > 0 && ent.geom.kind != kKindMesh3) ReleaseTessellation(slot, e);
    }
    // Errors in the loop leave it by break rather than return so that the scratch sections are
    // freed here before the code is passed on.
    FreeSectionSet(&scratch);
    if (rc < 0) return rc;
    if (route != SliceRoute::Normal) {
        // The stores now hold the contacts of all elements of the slot, so the profiles can be
        // built from them in one go.
        for (int32_t i = first; i < end; ++i)
            if ((rc = ReplaySectionContacts(set, i)) < 0) return rc;
        // Runs after the replay, and just for the surface slot.
        if (route == SliceRoute::RestWrite && slot == 2) return RecordRestContacts(set, first, end);
    }
    return 0;
}

// A Threads limit of 0 or less means as many as the usable processors; either way the count is
// capped at 256.
int SliceThreadCount() {
    const KernelLimits* l = CurrentLimits();
    int n = l ? l->Threads : 0;
    if (n <= 0) n = platform::UsableProcessors();
    return std::min(n, 256);
}

// Surfaces are tessellated before the workers start, in element order as the serial pass
// would: the grids are shared and read-only while sections run. With MemTessel each grid is
// released after use, which only the serial pass can do.
bool PrepareParallelElements(SectionSet* set, int32_t first, int32_t end, int slot, int* rc) {
    GeomModel& model = CurrentModels()[slot];
    const KernelLimits* l = CurrentLimits();
    const MachParams* p = CurrentParams();
    // A model made of other kinds, such as meshes, needs no preparation and can go parallel at
    // once.
    bool surfaces = false;
    for (const GeomEntity& ent : model.entities) surfaces |= ent.geom.kind == kKindSpole || ent.geom.kind == kKindNurbs;
    if (!surfaces) return true;
    // False with *rc still 0 tells the caller to take the serial pass; false with a negative *rc
    // is a real failure. The caller has to test both.
    if (l && l->MemTessel > 0) return false;
    // A copy of just the requested sections, so that surfaces out of reach of this range are not
    // tessellated for nothing.
    SectionSet range;
    InitSectionSet(&range);
    if ((*rc = ReserveSectionSet(&range, end - first)) < 0) return false;
    CopySectionSetRange(&range, set, first, end);
    for (int32_t e = 0; e < model.entityCount && *rc >= 0; ++e) {
        const GeomEntity& ent = model.entities[size_t(e)];
        if (ent.geom.kind != kKindSpole && ent.geom.kind != kKindNurbs) continue;
        // Same tool values and box test as the serial pass, since the margin depends on each
        // element's stock.
        SetEntityTool(model, e, ToolRadii{p->Diam, p->Corn});
        if (!EntityTouchesSections(ent.min[0], ent.min[1], ent.max[0], ent.max[1], &range, CurrentWork()->effRadius))
            continue;
        *rc = TessellateSurface(slot, e);
    }
    FreeSectionSet(&range);
    return *rc >= 0;
}

// Body of one pool thread: binds private copies of the job state, takes chunks until none is left,
// then unbinds and signs off. The references must outlive the thread, which the join in
// SliceModelRangeParallel ensures.
void RunSliceWorker(SectionSet* set, int slot, std::vector<SliceChunk>& chunks, std::atomic<size_t>& next,
                    SliceWorkerShared& shared, const KernelWork& work, const SectionPassState& pass,
                    const ProgressState& progress, std::mutex& m, std::condition_variable& cv, int& running) {
    // Private copies are needed because slicing writes to them: SetEntityTool changes the radii
    // for each element, and the contact buffers and the fraction change too.
    KernelWork ownWork = work;
    SectionPassState ownPass = pass;
    ProgressState ownProgress = progress;
    BindWorkerState(&ownWork, &ownProgress);
    BindWorkerSectionPass(&ownPass);
    SliceWorkerContext ctx;
    ctx.shared = &shared;
    t_sliceWorker = &ctx;
    for (;;) {
        // The atomic increment hands each chunk to exactly one worker. Values past the end are
        // harmless and simply end the loop.
        const size_t c = next.fetch_add(1);
        if (c >= chunks.size()) break;
        SliceChunk& chunk = chunks[c];
        ctx.chunk = &chunk;
        BindWorkerKernelError(&chunk.error);
        // Once a stop is posted, the remaining chunks are still taken but not sliced. They are
        // marked as stopped so that their code is not mistaken for the original error.
        if (shared.stopCode.load() < 0) {
            chunk.rc = shared.stopCode.load();
            chunk.stopped = true;
            continue;
        }
        // The previous chunk left the fraction near the end of the span; without this the next one
        // would add its progress on top of it.
        ownProgress.fraction = progress.fraction;
        try {
            chunk.rc = SliceModelRangeSerial(set, chunk.first, chunk.end, slot, SliceRoute::Normal);
        } catch (...) {
            // Nothing may escape a worker thread: a failed allocation is the kernel's memory error.
            chunk.rc = SetKernelError(kKernelErrMemory);
        }
        // Posts only failures that began in this chunk. A code posted earlier by another thread is
        // kept.
        if (chunk.rc < 0 && !chunk.stopped) {
            int expected = 0;
            shared.stopCode.compare_exchange_strong(expected, chunk.rc);
        }
        chunk.fraction.store(progress.fraction + pass.progressSpan);
    }
    // The bindings point at locals of this function, so they are taken down before it returns.
    t_sliceWorker = nullptr;
    BindWorkerKernelError(nullptr);
    BindWorkerSectionPass(nullptr);
    BindWorkerState(nullptr, nullptr);
    // The count changes under the same mutex the starting thread waits with, so it cannot miss the
    // end of the last worker.
    std::lock_guard<std::mutex> lock(m);
    --running;
    cv.notify_all();
}

// The sections of [first, end) in chunks on a pool of workers. Each section only ever
// receives the contacts of the elements in element order, whatever chunk it falls in, so
// the profiles are those of the serial pass. The calling thread reports the progress of all
// chunks and posts the stop code when the progress callback asks to stop.
int SliceModelRangeParallel(SectionSet* set, int32_t first, int32_t end, int slot, int threads) {
    ProgressState* progress = CurrentProgress();
    const MachParams* p = CurrentParams();
    const int32_t count = end - first;
    // One chunk per worker: an element that straddles two chunks has its contact geometry
    // built in both, so more chunks would cost more than the finer balance gains.
    const int32_t chunkCount = std::min<int32_t>(count, threads);
    // Created at full size in one go: the atomic member makes a chunk neither copyable nor
    // movable, so this vector cannot be grown later.
    std::vector<SliceChunk> chunks(static_cast<size_t>(chunkCount));
    const double base = progress ? progress->fraction : 0;
    for (int32_t c = 0; c < chunkCount; ++c) {
        // Even split with rounding down: 10 sections from 0 on 4 threads give [0,2), [2,5), [5,7)
        // and [7,10). The end of one chunk is the start of the next, and as there are no more
        // chunks than sections none is empty. The 64-bit product avoids overflow.
        chunks[size_t(c)].first = first + int32_t(int64_t(count) * c / chunkCount);
        chunks[size_t(c)].end = first + int32_t(int64_t(count) * (c + 1) / chunkCount);
        chunks[size_t(c)].fraction.store(base);
    }
    // The workers copy the tables of the pass, not the caller's contact buffers.
    SectionPassState& pass = CurrentSectionPass();
    // Taken out so that each worker's copy of the pass does not duplicate them; workers grow
    // buffers of their own. They go back after the join, together with the capacity that belongs
    // to them.
    std::vector<double> points = std::move(pass.points), values = std::move(pass.values);
    const int32_t pointCapacity = pass.pointCapacity;
    pass.points.clear();
    pass.values.clear();
    pass.pointCapacity = 0;
    const ProgressState progressCopy = progress ? *progress : ProgressState{};
    SliceWorkerShared shared;
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    const int workers = std::min<int>(threads, chunkCount);
    // Set to the full number before the first thread starts, because a quick worker may count
    // itself out while others are still being created.
    int running = workers;
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
    int rc = 0;
    try {
        for (int t = 0; t < workers; ++t)
            pool.emplace_back(RunSliceWorker, set, slot, std::ref(chunks), std::ref(next), std::ref(shared),
                              std::cref(*CurrentWork()), std::cref(pass), std::cref(progressCopy), std::ref(m),
                              std::ref(cv), std::ref(running));
    } catch (...) {
        // Fewer workers than asked for still finish every chunk; none at all is a memory error.
        std::lock_guard<std::mutex> lock(m);
        // Threads that did not start will not count themselves out. Without this correction the
        // wait below would not end.
        running -= workers - int(pool.size());
        if (pool.empty()) rc = SetKernelError(kKernelErrMemory);
    }
    const double span = pass.progressSpan;
    {
        std::unique_lock<std::mutex> lock(m);
        while (running > 0) {
            // Wakes on a finishing worker or after 40 ms, whichever comes first, which sets how
            // often progress is refreshed and Stop is noticed.
            cv.wait_for(lock, std::chrono::milliseconds(40));
            // After a stop is posted the callback is not asked again; the loop just waits for the
            // workers to leave.
            if (running == 0 || shared.stopCode.load() < 0) continue;
            double fraction = base;
            // Each chunk counts by its share of the sections. With base 0 and two chunks of 5 out
            // of 10 sections at 0.4 and 0.2, the total is 0.3.
            for (const SliceChunk& c : chunks)
                fraction += (c.fraction.load() - base) * double(c.end - c.first) / count;
            // The callback may take long, and a worker needs this mutex to sign off, so it is
            // released during the call.
            lock.unlock();
            const int reply = ReportSectionProgress(std::min(fraction, base + span));
            lock.lock();
            if (reply < 0) {
                int expected = 0;
                // If a worker has failed in the meantime its code stays posted, but the reply in
                // rc is what this function returns.
                shared.stopCode.compare_exchange_strong(expected, reply);
                rc = reply;
            }
        }
    }
    // Comes before anything below: the threads use locals of this function, and chunk results and
    // the pass buffers are free to touch only when they have ended.
    for (std::thread& t : pool) t.join();
    pass.points = std::move(points);
    pass.values = std::move(values);
    pass.pointCapacity = pointCapacity;
    // The serial pass leaves the tool values of the last element behind; so does this one.
    GeomModel& model = CurrentModels()[slot];
    if (model.entityCount > 0) SetEntityTool(model, model.entityCount - 1, ToolRadii{p->Diam, p->Corn});
    ContactPrototype().source = int16_t(slot);
    if (rc < 0) return rc;
    for (const SliceChunk& c : chunks) {
        // Chunks that merely obeyed the stop code are passed over to find the one that caused it.
        if (c.rc >= 0 || c.stopped) continue;
        // The failure was recorded in the chunk's own error record, so its file name and line are
        // copied to this thread's before the code is raised here.
        KernelError* error = CurrentKernelError();
        std::copy(std::begin(c.error.fileName), std::end(c.error.fileName), error->fileName);
        std::copy(std::begin(c.error.line), std::end(c.error.line), error->line);
        return SetKernelError(c.rc);
    }
    const int stop = shared.stopCode.load();
    return stop < 0 ? SetKernelError(stop) : 0;
}

// Chooses between the serial and the parallel pass. Only the Normal route outside a worker may use
// several threads.
int SliceModelRangeImpl(SectionSet* set, int32_t first, int32_t end, int slot, SliceRoute route) {
    // Rest marks are read into one shared table per element while slicing: rest machining
    // stays on one thread.
    const MachParams* params = CurrentParams();
    const bool restMarks = params && params->RecutMode == 1;
    const int threads = route == SliceRoute::Normal && !t_sliceWorker && !restMarks ? SliceThreadCount() : 1;
    GeomModel* models = CurrentModels();
    // Invalid arguments fail this test and go on to the serial pass, which reports them. A single
    // section cannot be split, so it goes there too.
    if (threads > 1 && set && models && CurrentParams() && first >= 0 && end <= set->count && end - first > 1 &&
        models[slot].entityCount > 0) {
        int rc = 0;
        if (PrepareParallelElements(set, first, end, slot, &rc)) return SliceModelRangeParallel(set, first, end, slot, threads);
        if (rc < 0) return rc;
    }
    return SliceModelRangeSerial(set, first, end, slot, route);
}

// Places the sections of one slot over the pass's range, at the constant pitch or at the table of
// variable pitches, with the cut plane positions added on request. The dump is opened after the
// sections are in place.
int PlaceSlot(int slot, bool variable, bool withCuts, bool dump) {
    SectionSet* set = CurrentDirectionSet(slot);
    SectionPassState& ps = CurrentSectionPass();
    const KernelWork* w = CurrentWork();
    int rc = PlaceSections(set, ps.rangeStart, ps.rangeEnd, w->pitch, variable ? ps.pitches.data() : nullptr,
                           withCuts ? ps.cutCount : 0, ps.cutPositions);
    if (rc < 0) return rc;
    return dump ? OpenSectionSetDump(set) : 0;
}

}  // namespace

// The sets lie in pairs, one per slot and pass direction: slot 2 gives index 4 in the first
// direction and 5 in the cross pass. Slots outside 0 to 2, or missing job state, give null.
SectionSet* CurrentDirectionSet(int slot) {
    SectionSet* sets = CurrentSectionSets();
    const KernelWork* w = CurrentWork();
    if (!sets || !w || slot < 0 || slot > 2) return nullptr;
    return &sets[2 * slot + (w->crossPassIndex ? 1 : 0)];
}

// Stores the job's fraction and returns a negative code if the work must stop, so callers have to
// check the result and unwind. With no progress state or no callback it returns 0.
int ReportSectionProgress(double fraction) {
    if (SliceWorkerContext* worker = t_sliceWorker) {
        // A worker never calls the job's callback: it publishes its progress and hears of Stop.
        CurrentProgress()->fraction = fraction;
        worker->chunk->fraction.store(fraction);
        const int stop = worker->shared->stopCode.load();
        if (stop < 0) {
            // Tells the worker loop and the starting thread that this chunk ended on request, so
            // its code is not reported as an error of its own.
            worker->chunk->stopped = true;
            return SetKernelError(stop);
        }
        return 0;
    }
    ProgressState* progress = CurrentProgress();
    const KernelCallbacks* cb = CurrentCallbacks();
    if (!progress) return 0;
    progress->fraction = fraction;
    if (!cb || !cb->progress) return 0;
    const int reply = cb->progress(progress);
    return reply < 0 ? SetKernelError(reply) : 0;
}

void SetSectionProgressSpan(double span) { CurrentSectionPass().progressSpan = span; }

// ---------------------------------------------------------------------------------------
// Passes

namespace {

// One pass over all sections in batches of BatchSize. The variable step pass leaves out slot 0,
// writes no dump, merges containment into surface sections and computes their slopes; the normal
// pass fills each slot that has elements.
int SliceBatches(bool varStepPass, bool variable, bool withCuts) {
    const KernelLimits* l = CurrentLimits();
    GeomModel* models = CurrentModels();
    SectionPassState& ps = CurrentSectionPass();
    ProgressState* progress = CurrentProgress();
    const double passSpan = ps.progressSpan;
    const int firstSlot = varStepPass ? 1 : 0;
    const bool dump = !varStepPass && l && l->SavePlans;
    int rc;
    int32_t governing = 0;
    for (int m = firstSlot; m <= 2; ++m) {
        if (!HasElements(m)) continue;
        if ((rc = PlaceSlot(m, variable, withCuts, dump)) < 0) return rc;
        governing = CurrentDirectionSet(m)->count;
    }
    const double total = double(models[0].entityCount) + models[1].entityCount + models[2].entityCount;
    double share[3] = {0, 0, 0};
    // Progress is shared out by element count: with a span of 0.5 and 20, 0 and 80 elements the
    // slots get 0.1, 0 and 0.4.
    for (int m = 0; m <= 2; ++m) share[m] = total > 0 ? passSpan * models[m].entityCount / total : 0;
    // The surface set sets the length of the batch loop when it has elements; other sets are cut
    // to their own count below.
    if (HasElements(2)) governing = CurrentDirectionSet(2)->count;
    const int32_t step = BatchSize(governing);
    for (int32_t b = 0; b < governing; b += step) {
        // The last batch may be short: 100 sections in steps of 40 give batches of 40, 40 and 20.
        const int32_t e = std::min(governing, b + step);
        // Each batch covers its part of every slot's share, so the phase ends at the pass's span.
        const double part = double(e - b) / governing;
        for (int m = firstSlot; m <= 2; ++m) {
            if (!HasElements(m)) continue;
            SectionSet* set = CurrentDirectionSet(m);
            const int32_t end = std::min(e, set->count);
            const double base = progress ? progress->fraction : 0;
            // The slicer reads its span from the pass, so it is narrowed to this slot and batch
            // here and put back after the last batch.
            ps.progressSpan = share[m] * part;
            // The order matters: the reset gives each section its initial profile, the two
            // clippings raise what is out of bounds, and slicing then adds contacts on top.
            if ((rc = ResetSectionRange(set, b, end)) < 0) return rc;
            if ((rc = ClipSectionsByContainmentStrings(set, b, end)) < 0) return rc;
            if ((rc = ClipSectionsByLimits(set, b, end)) < 0) return rc;
            if ((rc = ComputeSectionRange(set, b, end)) < 0) return rc;
            // Slicing reports at the start of an element, so it ends short of its span. This
            // brings the fraction to the exact end, from which the next slot takes its base.
            if ((rc = ReportSectionProgress(base + share[m] * part)) < 0) return rc;
            if (dump && (rc = SaveSectionRange(set, b, end)) < 0) return rc;
        }
        if (varStepPass) {
            SectionSet* surf = CurrentDirectionSet(2);
            // Merged before the slopes are computed, so that these reflect containment and surface
            // elements together.
            if (HasElements(1) && HasElements(2)) {
                if ((rc = MergeSectionSetRangeInto(CurrentDirectionSet(1), surf, b, std::min(e, surf->count))) < 0)
                    return rc;
            }
            if (HasElements(2)) ComputeSectionSlopes(surf, b, std::min(e, surf->count));
        }
        // Released only now, as the merge and the slopes above still need the points of the batch.
        // This keeps no more than one batch of points per slot in memory.
        if (l && l->MemPlans > 0) {
            for (int m = firstSlot; m <= 2; ++m) {
                if (!HasElements(m)) continue;
                SectionSet* set = CurrentDirectionSet(m);
                ReleaseSectionRange(set, b, std::min(e, set->count));
            }
        }
    }
    ps.progressSpan = passSpan;
    return 0;
}

}  // namespace

int SliceVarStepPass() { return SliceBatches(true, false, false); }

// With VarStep the sections are placed from the pass's pitch table, which ComputeSections has
// computed before it calls this.
int SliceSectionSets() {
    const MachParams* p = CurrentParams();
    return SliceBatches(false, p && p->VarStep, CurrentSectionPass().useCutPlanes);
}

// Computes all sections for the current direction, which SetSectionDirection must have set up
// before. Plane preparation comes first, as the collected cut positions and the slicing passes
// build on it.
int ComputeSections(bool addCutPlanes) {
    const MachParams* p = CurrentParams();
    if (!p || !CurrentKernelJob()) return SetKernelError(kKernelErrArgs);
    int rc = ReportSectionProgress(0);
    if (rc < 0) return rc;
    if ((rc = PrepareSectionPlanes()) < 0) return rc;
    if (addCutPlanes && (rc = CollectCutPlanePositions()) < 0) return rc;
    SectionPassState& ps = CurrentSectionPass();
    // Rest machining has its own slicing route, which uses neither variable pitches nor the cut
    // planes.
    if (p->RecutMode == 1) {
        rc = SliceForRestMachining();
        if (rc < 0) return rc;
        FreeSectionTables();
        return 0;
    }
    // A variable step takes two passes, each given half of the progress: the first slices at the
    // constant pitch to measure slopes, from which the pitches of the second are derived.
    if (p->VarStep) {
        SetSectionProgressSpan(0.5);
        if ((rc = SliceVarStepPass()) < 0) return rc;
        if ((rc = ComputeVariablePitch(CurrentDirectionSet(2))) < 0) return rc;
        // The measuring sections have served their purpose once the pitches are known, and the
        // next pass places these two sets afresh.
        FreeSectionSet(CurrentDirectionSet(1));
        FreeSectionSet(CurrentDirectionSet(2));
        if ((rc = ReportSectionProgress(0.5)) < 0) return rc;
    } else {
        SetSectionProgressSpan(1.0);
    }
    ps.useCutPlanes = addCutPlanes && ps.cutCount > 0;
    rc = SliceSectionSets();
    // Cleared before the result is tested, so that a failure does not leave the flag on for a
    // later pass.
    ps.useCutPlanes = false;
    if (rc < 0) return rc;
    if ((rc = ReportSectionProgress(1.0)) < 0) return rc;
    FreeSectionTables();
    return 0;
}

// Computes the sections twice, the second time across the first. The cross pass index sends each
// result to its own set of the pair, so both remain available.
int ComputeSectionsTwoDirections() {
    MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    ProgressState* progress = CurrentProgress();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    // Each direction is a progress phase of its own, counted from 0 to 1.
    auto nextPhase = [&] {
        if (progress) {
            ++progress->currentPhase;
            progress->fraction = 0;
        }
    };
    nextPhase();
    w->crossPassIndex = 0;
    if (p->RecutMode == 2 || p->RecutMode == 3 || p->CutPlane == 2) {
        w->direction = 0;
    } else {
        w->direction = p->CutPlane;
        w->angle = p->CutAngle;
    }
    // Must follow any change of direction or angle and precede the slicing.
    SetSectionDirection();
    int rc = ComputeSections(false);
    if (rc < 0) return rc;
    nextPhase();
    w->crossPassIndex = 1;
    if (p->RecutMode == 2 || p->RecutMode == 3) {
        w->direction = 1;
    } else {
        switch (p->CutPlane) {
        case 0: w->direction = 1; break;
        // Sections along Y are crossed by lines along X, written as an angle of 180: abscissa is
        // then -x and position -y, so the line runs backwards.
        case 1:
            w->direction = 3;
            w->angle = 180;
            break;
        case 2: w->direction = 1; break;
        // The cross direction is the cut angle turned by 90 degrees, so 30 becomes 120.
        case 3:
            w->direction = 3;
            w->angle = p->CutAngle + 90;
            break;
        default: break;
        }
    }
    SetSectionDirection();
    rc = ComputeSections(false);
    // Put back whatever the result was, so that CurrentDirectionSet returns the sets of the first
    // direction again.
    w->crossPassIndex = 0;
    return rc;
}

// The whole finishing operation in one direction: slice, open the output, build the passes, close.
// Nothing is written if slicing fails, as the output is opened after it.
int PlaneParallelFinish() {
    MachParams* p = CurrentParams();
    KernelWork* w = CurrentWork();
    ProgressState* progress = CurrentProgress();
    if (!p || !w) return SetKernelError(kKernelErrArgs);
    if (progress) {
        ++progress->currentPhase;
        progress->fraction = 0;
    }
    w->pitch = p->StepOver;
    w->direction = p->CutPlane;
    w->angle = p->CutAngle;
    SetSectionDirection();
    // Cut planes are added only when slot 6 has elements to take them from.
    int rc = ComputeSections(HasElements(6));
    if (rc < 0) return rc;
    if ((rc = OpenToolpathOutput()) < 0) return rc;
    if ((rc = BuildParallelPasses()) < 0) {
        // The output was opened here: close it whatever the passes did, keep their error.
        CloseToolpathOutput();
        return rc;
    }
    // The result of closing is returned, so an error at that point fails the operation too.
    return CloseToolpathOutput();
}

// ---------------------------------------------------------------------------------------
// Rest machining route

namespace {

// Slices the containment and surface elements with the previous tool into the sections of slot 2,
// and has their rest contacts recorded.
int SliceRestWritePhase() {
    const KernelLimits* l = CurrentLimits();
    SectionSet* set = CurrentDirectionSet(2);
    int rc = PlaceSlot(2, false, false, false);
    if (rc < 0) return rc;
    const int32_t step = BatchSize(set->count);
    for (int32_t b = 0; b < set->count && rc >= 0; b += step) {
        const int32_t e = std::min(set->count, b + step);
        if ((rc = ResetSectionRange(set, b, e)) < 0) break;
        if ((rc = ClipSectionsByContainmentStrings(set, b, e)) < 0) break;
        if ((rc = ClipSectionsByLimits(set, b, e)) < 0) break;
        // Emptied once for each batch, before the slot loop: slots 1 and 2 put their contacts into
        // the same sections, so clearing between them would lose those of slot 1.
        if ((rc = ResetContactStores(set, b, e)) < 0) break;
        for (int m = 1; m <= 2 && rc >= 0; ++m) {
            if (!HasElements(m)) continue;
            rc = SliceModelRangeForRest(set, b, e, m);
            for (int32_t i = b; rc >= 0 && i < e; ++i) set->sections[i].state = kSectionComputed;
        }
        if (rc >= 0 && l && l->MemPlans > 0) ReleaseSectionRange(set, b, e);
    }
    // The sections were a means to record the rest contacts, which is done while slicing slot 2,
    // so they are freed on success and on failure alike.
    FreeSectionSet(set);
    return rc < 0 ? rc : 0;
}

// Slices the slots with the current tool and the rest marks, each into its own set. Sections are
// saved before they are released.
int SliceRestReadPhase() {
    const KernelLimits* l = CurrentLimits();
    int rc;
    int32_t governing = 0;
    for (int m = 0; m <= 2; ++m) {
        if (!HasElements(m)) continue;
        if ((rc = PlaceSlot(m, false, false, l && l->SavePlans)) < 0) return rc;
        governing = CurrentDirectionSet(m)->count;
    }
    const int32_t step = BatchSize(governing);
    for (int32_t b = 0; b < governing; b += step) {
        const int32_t e = std::min(governing, b + step);
        for (int m = 0; m <= 2; ++m) {
            if (!HasElements(m)) continue;
            SectionSet* set = CurrentDirectionSet(m);
            const int32_t end = std::min(e, set->count);
            if ((rc = ResetSectionRange(set, b, end)) < 0) return rc;
            if ((rc = ClipSectionsByContainmentStrings(set, b, end)) < 0) return rc;
            if ((rc = ClipSectionsByLimits(set, b, end)) < 0) return rc;
            // Each slot has its own sections here, so their stores are emptied for each slot,
            // before the slicing that fills them.
            if ((rc = ResetContactStores(set, b, end)) < 0) return rc;
            if ((rc = SliceModelRangeForRestRead(set, b, end, m)) < 0) return rc;
            for (int32_t i = b; i < end; ++i) set->sections[i].state = kSectionComputed;
            if (l && l->SavePlans && (rc = SaveSectionRange(set, b, end)) < 0) return rc;
        }
        // Waits until all slots of the batch are done.
        if (l && l->MemPlans > 0)
            for (int m = 0; m <= 2; ++m)
                if (HasElements(m)) ReleaseSectionRange(CurrentDirectionSet(m), b, std::min(e, CurrentDirectionSet(m)->count));
    }
    return 0;
}

}  // namespace

int SliceForRestMachining() {
    const KernelWork* w = CurrentWork();
    if (!w) return SetKernelError(kKernelErrArgs);
    return w->restWritePhase ? SliceRestWritePhase() : SliceRestReadPhase();
}

int SliceModelRangeForRest(SectionSet* set, int32_t first, int32_t end, int slot) {
    return SliceModelRangeImpl(set, first, end, slot, SliceRoute::RestWrite);
}

int SliceModelRangeForRestRead(SectionSet* set, int32_t first, int32_t end, int slot) {
    return SliceModelRangeImpl(set, first, end, slot, SliceRoute::RestRead);
}

// Adds contacts to profiles that are already reset and clipped, and leaves the section state
// alone; ComputeSectionRange sets that.
int SliceModelRange(SectionSet* set, int32_t first, int32_t end, int slot) {
    return SliceModelRangeImpl(set, first, end, slot, SliceRoute::Normal);
}

// Copies the contacts of one element from scratch section i - first to section i. It stops at the
// first failure, so earlier sections may already hold the element.
int StoreScratchContacts(SectionSet* set, const SectionSet* scratch, int32_t first, int32_t end, int slot, int entity) {
    if (!set || !scratch || first < 0 || end > set->count || end - first > scratch->count)
        return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        int rc = StoreSectionContacts(&set->sections[i], &scratch->sections[i - first], int16_t(slot), int16_t(entity));
        if (rc < 0) return rc;
    }
    return 0;
}

int EnsureContactBuffers(const SurfaceTessellation* grid, int32_t trimValueCount, int32_t largestTrimCurve) {
    SectionPassState& ps = CurrentSectionPass();
    const MachParams* p = CurrentParams();
    // Counted in 64 bits, since the products below can exceed 32 before the limit is tested.
    const int64_t n = ps.arcCount;
    int64_t need;
    if (!grid) {
        // The need is counted in points, three doubles each: an arc count of 4 gives (8 + 10) * 5
        // = 90 points, so 270 values.
        need = (2 * n + 10) * (n + 1);
    } else {
        // The largest single use decides. For an untrimmed grid of 50 by 40 and an arc count of 8
        // the candidates are 2000, 22 * 9 = 198 and 50 * 9 = 450, so 2000 points.
        need = std::max<int64_t>(int64_t(grid->nU) * grid->nV, (2 * n + 6) * (n + 1));
        if (largestTrimCurve <= 0)
            need = std::max<int64_t>(need, int64_t(std::max(grid->nU, grid->nV)) * (n + 1));
        else
            need = std::max<int64_t>(need, (2 * n + 1) * largestTrimCurve * (p && p->Type == 0 ? 4 : 1));
    }
    if (p && p->Type != 0) need *= 4;
    // The cap of 2^28 points keeps the narrowing to 32 bits below exact, and turns an absurd
    // request into a memory error before anything is allocated.
    if (need > (int64_t(1) << 28)) return SetKernelError(kKernelErrMemory);
    try {
        // Buffers grow and do not shrink here, so one large element spares the later ones a
        // reallocation.
        if (size_t(need) * 3 > ps.points.size()) {
            ps.points.resize(size_t(need) * 3);
            ps.pointCapacity = int32_t(need);
        }
        if (grid && trimValueCount > 0 && size_t(trimValueCount) > ps.values.size()) {
            ps.values.resize(size_t(trimValueCount));
        }
    } catch (...) {
        return SetKernelError(kKernelErrMemory);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Sections on demand

int ComputeSectionRange(SectionSet* set, int32_t first, int32_t end) {
    if (!set) return SetKernelError(kKernelErrArgs);
    // The set's own model slot decides which elements are sliced. The sections must come in reset
    // and clipped, as this call does neither.
    int rc = SliceModelRange(set, first, end, set->modelSlot);
    if (rc < 0) return rc;
    // Marked only after the whole range has succeeded, so after a failure no section passes for
    // computed.
    for (int32_t i = first; i < end; ++i) set->sections[i].state = kSectionComputed;
    return 0;
}

// A null set yields an empty range and is then refused by ComputeSectionRange.
int ComputeSectionProfiles(SectionSet* set) { return ComputeSectionRange(set, 0, set ? set->count : 0); }
int ComputeSection(SectionSet* set, int32_t index) { return ComputeSectionRange(set, index, index + 1); }

// Makes the sections of a range usable, doing only what each one's state calls for: slicing,
// reloading from the dump, or nothing. It stops at the first failure.
int EnsureSectionRange(SectionSet* set, int32_t first, int32_t end) {
    if (!set || first < 0 || end > set->count) return SetKernelError(kKernelErrArgs);
    for (int32_t i = first; i < end; ++i) {
        const int32_t state = set->sections[i].state;
        int rc = 0;
        if (state == kSectionNotComputed) {
            // A section released unsaved has no points: give it its initial profile and
            // clipping again, or nothing could be sliced into it.
            if (set->sections[i].linkedCount < 6) {
                if ((rc = ResetSectionRange(set, i, i + 1)) < 0) return rc;
                if ((rc = ClipSectionsByContainmentStrings(set, i, i + 1)) < 0) return rc;
                if ((rc = ClipSectionsByLimits(set, i, i + 1)) < 0) return rc;
            }
            rc = ComputeSection(set, i);
        } else if (state == kSectionSavedOnly) {
            rc = ReloadSection(set, i);
        }
        if (rc < 0) return rc;
    }
    return 0;
}

int EnsureSectionProfiles(SectionSet* set) { return EnsureSectionRange(set, 0, set ? set->count : 0); }
int EnsureSection(SectionSet* set, int32_t index) { return EnsureSectionRange(set, index, index + 1); }

// ---------------------------------------------------------------------------------------
// Clipping

int ContainmentBand(const double* a, const double* b, double g, double p, double angle, double* low, double* high) {
    // Finds the stretch of the line at position p that lies within distance g of segment ab. Both
    // ends are turned into the section's frame, u along the line and v across it. For a from (0,0)
    // to (10,0) with g 2, p 1 and angle 0 the stretch is -1.73 to 11.73.
    const double c = std::cos(angle * kDeg), s = std::sin(angle * kDeg);
    const double uA = c * a[0] + s * a[1], vA = c * a[1] - s * a[0];
    const double uB = c * b[0] + s * b[1], vB = c * b[1] - s * b[0];
    // Both ends beyond the band on the same side: the line cannot come within g, and low and high
    // are left unset.
    if ((vA > p + g && vB > p + g) || (vA < p - g && vB < p - g)) return 0;
    double lo = 1e10, hi = -1e10;
    auto widen = [&](double u) {
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    };
    const double du = uB - uA, dv = vB - vA;
    const double len = std::hypot(du, dv);
    // A segment of no length has no normal; the circles around its ends then give the whole
    // answer.
    if (len > 1e-12) {
        const double nu = -dv / len, nv = du / len;
        for (int side = -1; side <= 1; side += 2) {
            // The long sides of the band are the segment shifted by g along its normal, once each
            // way.
            const double u0 = uA + side * g * nu, v0 = vA + side * g * nv;
            const double u1 = uB + side * g * nu, v1 = vB + side * g * nv;
            const double vlo = std::min(v0, v1), vhi = std::max(v0, v1);
            // The half-open test fails for a side parallel to the line, where v0 equals v1, so the
            // division cannot be by zero.
            if (vlo <= p && p < vhi) widen(u0 + (u1 - u0) * (p - v0) / (v1 - v0));
        }
    }
    const double ends[2][2] = {{uA, vA}, {uB, vB}};
    for (const auto& e : ends) {
        const double d = std::fabs(p - e[1]);
        // Circle of radius g around each end: the line cuts it at h on both sides of the end. At d
        // equal to g it just touches and h is 0.
        if (d <= g) {
            const double h = std::sqrt(g * g - d * d);
            widen(e[0] - h);
            widen(e[0] + h);
        }
    }
    *low = lo;
    *high = hi;
    return 1;
}

// Raises the sections to clearance height outside the containment strings, which are the curves of
// slot 3, and near them if an offset applies. Without strings nothing is clipped.
int ClipSectionsByContainmentStrings(SectionSet* set, int32_t first, int32_t end) {
    GeomModel* models = CurrentModels();
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !models || !p || !w) return SetKernelError(kKernelErrArgs);
    const GeomModel& strings = models[3];
    if (strings.entityCount <= 0) return 0;
    const double h = w->clearanceHeight;
    // Mode 1 keeps the tool's edge inside by adding its radius, and the stock is added on top. A
    // negative stock can bring the sum to 0 or below, and then no band is raised.
    double offset = p->CurvContMode == 1 ? p->Diam / 2 : 0;
    if (std::fabs(p->CurvContStock) > 0.0001) offset += p->CurvContStock;
    std::vector<double> crossings;
    for (int32_t i = first; i < end; ++i) {
        SectionProfile& sec = set->sections[i];
        const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
        const double pos = sec.position;
        crossings.clear();
        for (const GeomEntity& ent : strings.entities) {
            const CurveGeometry& cv = ent.geom.curve;
            // Bounded by the coordinates really stored as well as by the stated count. A curve of
            // fewer than two points has no segment and drops out.
            const int32_t n = std::min<int32_t>(cv.pointCount, int32_t(cv.points.size() / 3));
            for (int32_t k = 0; k + 1 < n; ++k) {
                const double* A = &cv.points[size_t(k) * 3];
                const double* B = A + 3;
                const double uA = c * A[0] + s * A[1], vA = c * A[1] - s * A[0];
                const double uB = c * B[0] + s * B[1], vB = c * B[1] - s * B[0];
                // A point exactly on the line counts as lying on the lower side. A string passing
                // through the line at a vertex is therefore counted once, and one touching it
                // there twice or not at all, so closed strings give an even count. It also means
                // vA and vB differ in the division below.
                if ((vA > pos && pos >= vB) || (vA <= pos && pos < vB)) {
                    // The store grows with the crossings: any number of them is handled.
                    crossings.push_back(uA + (uB - uA) * (pos - vA) / (vB - vA));
                }
            }
        }
        // Sorted along the line, the crossings alternate between entering and leaving.
        std::sort(crossings.begin(), crossings.end());
        const size_t n = crossings.size();
        int rc;
        // Crossings at 10, 30, 50 and 80 raise everything up to 10, from 30 to 50 and from 80 on,
        // leaving 10 to 30 and 50 to 80 open. The outer ends of 1e9 stay within kProfileFar.
        if (n > 1) {
            if ((rc = InsertLevel(&sec, -1e9, crossings[0], h)) < 0) return rc;
            for (size_t k = 1; k + 2 < n; k += 2) {
                if ((rc = InsertLevel(&sec, crossings[k], crossings[k + 1], h)) < 0) return rc;
            }
            if ((rc = InsertLevel(&sec, crossings[n - 1], 1e9, h)) < 0) return rc;
        } else {
            // Fewer than two crossings enclose nothing, so the whole section is raised.
            if ((rc = InsertLevel(&sec, -1e9, 1e9, h)) < 0) return rc;
        }
        // Raises a band around each string segment, which narrows the open stretches by the
        // offset. Bands overlap each other and the levels above without harm, since the envelope
        // keeps the higher one.
        if (offset > 0.0001) {
            for (const GeomEntity& ent : strings.entities) {
                const CurveGeometry& cv = ent.geom.curve;
                const int32_t np = std::min<int32_t>(cv.pointCount, int32_t(cv.points.size() / 3));
                for (int32_t k = 0; k + 1 < np; ++k) {
                    double lo, hi;
                    if (!ContainmentBand(&cv.points[size_t(k) * 3], &cv.points[size_t(k) * 3 + 3], offset, pos,
                                         sec.angle, &lo, &hi))
                        continue;
                    // A band that merely touches the line has no width and is skipped.
                    if (lo < hi && (rc = InsertLevel(&sec, lo, hi, h)) < 0) return rc;
                }
            }
        }
    }
    return 0;
}

// Raises the sections to clearance height outside the XY limits box. Nothing is done unless at
// least one of the X or Y limits is switched on.
int ClipSectionsByLimits(SectionSet* set, int32_t first, int32_t end) {
    const MachParams* p = CurrentParams();
    const KernelWork* w = CurrentWork();
    if (!set || !p || !w) return SetKernelError(kKernelErrArgs);
    if (!(p->UseXYZmin[0] || p->UseXYZmin[1] || p->UseXYZmax[0] || p->UseXYZmax[1])) return 0;
    const double h = w->clearanceHeight;
    for (int32_t i = first; i < end; ++i) {
        SectionProfile& sec = set->sections[i];
        double lo, hi;
        if (sec.direction == 0) {
            lo = w->box[0];
            hi = w->box[3];
        } else if (sec.direction == 1) {
            lo = w->box[1];
            hi = w->box[4];
        } else if (sec.direction == 3) {
            const double c = std::cos(sec.angle * kDeg), s = std::sin(sec.angle * kDeg);
            // The box corners in order around it, so that consecutive ones form a side. They are
            // turned into the section's frame and each side is cut at the section's position.
            const double corners[4][2] = {{w->box[0], w->box[1]}, {w->box[3], w->box[1]}, {w->box[3], w->box[4]}, {w->box[0], w->box[4]}};
            double f[4][3];
            for (int k = 0; k < 4; ++k) {
                f[k][0] = c * corners[k][0] + s * corners[k][1];
                f[k][1] = -s * corners[k][0] + c * corners[k][1];
                f[k][2] = 0;
            }
            // The start values are inverted: if no side is cut, lo stays above hi and the section
            // counts as outside the box. A corner shared by two sides gives the same abscissa
            // twice, which the minimum and maximum absorb.
            lo = 1e10;
            hi = -1e10;
            for (int k = 0; k < 4; ++k) {
                double out[3];
                if (CutSegmentAtPosition(f[k], f[(k + 1) % 4], out, sec.position) > 0) {
                    lo = std::min(lo, out[0]);
                    hi = std::max(hi, out[0]);
                }
            }
        } else {
            continue;  // sections along a guide polyline carry no XY limit of their own
        }
        int rc;
        // No open stretch inside the limits, so the section is raised over its full length.
        if (!(lo < hi)) {
            if ((rc = InsertLevel(&sec, -1e9, 1e9, h)) < 0) return rc;
        } else {
            if ((rc = InsertLevel(&sec, -1e9, lo, h)) < 0) return rc;
            if ((rc = InsertLevel(&sec, hi, 1e9, h)) < 0) return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Box tests

int EntityTouchesSections(double xmin, double ymin, double xmax, double ymax, const SectionSet* set, double r) {
    // Coarse test that may accept an element without contact but spares the slicing of those out
    // of reach. It relies on the set's box and extremes being current, so UpdateSectionSetExtremes
    // must have followed any move of the sections.
    if (!set || set->count <= 0) return 0;
    if (xmax + r < set->xyBox[0] || xmin - r > set->xyBox[2] || ymax + r < set->xyBox[1] || ymin - r > set->xyBox[3])
        return 0;
    // Sections along a guide polyline share no single angle, so the box test above is all that
    // applies.
    if (set->direction == 4) return 1;
    const double c = std::cos(set->angle * kDeg), s = std::sin(set->angle * kDeg);
    const double corners[4][2] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
    double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
    // Testing the turned corners as well rejects elements that an oblique set's large xy box would
    // let through. At 45 degrees a unit square spans 1.41 both along and across the sections.
    for (const auto& k : corners) {
        const double u = c * k[0] + s * k[1], v = -s * k[0] + c * k[1];
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
    const bool absOk = umax + r >= set->absMin && umin - r <= set->absMax;
    const bool posOk = vmax + r >= set->firstPosition && vmin - r <= set->lastPosition;
    return absOk && posOk ? 1 : 0;
}

int PointTouchesSections(double x, double y, const SectionSet* set, double r) {
    return EntityTouchesSections(x, y, x, y, set, r);
}

// Rules a quad out only if all four corners lie strictly beyond the same side of the box (x min, y
// min, x max, y max). A quad passing diagonally by a corner may still be accepted, and one that
// touches is kept.
bool QuadMayTouchBox(const double* const* q, const double* box) {
    bool right = true, left = true, above = true, below = true;
    for (int k = 0; k < 4; ++k) {
        right = right && q[k][0] > box[2];
        left = left && q[k][0] < box[0];
        above = above && q[k][1] > box[3];
        below = below && q[k][1] < box[1];
    }
    return !(right || left || above || below);
}

// Same test in the section's frame, with corners given as abscissa and position. A quad must have
// corners on both sides of the plane or one exactly on it, so it is not dropped when it just
// touches.
bool QuadMayTouchSection(const double (*f)[2], const SectionProfile* s) {
    bool beyond = true, before = true, over = true, under = true;
    for (int k = 0; k < 4; ++k) {
        beyond = beyond && f[k][0] > s->absEnd;
        before = before && f[k][0] < s->absStart;
        over = over && f[k][1] > s->position;
        under = under && f[k][1] < s->position;
    }
    return !(beyond || before || over || under);
}

}  // namespace kernel
