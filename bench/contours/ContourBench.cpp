// Pocketing a 200 x 150 mm rectangle with a grid of circular islands, in two schemes:
//
// - all passes until empty: pass k offsets the original region (islands included as arcs)
//   inward by tool radius + k x stepover until nothing is left; the figures per pass are the
//   loops of the result and of the islands that stayed apart, their elements, and the area
//   left to machine after the first pass;
// - chained passes: the first pass at the tool radius, then each loop offset again by the
//   stepover with the islands inside it, as the machining computation drives it.
//
// Each case runs on one thread with the worker pool off, then with as many threads as the
// engine takes by default on this host (the processors the process may run on, a few at most);
// the thread counts are printed. Run under taskset to see a restricted host.
//
// Before them, the very first offset of the process (the first pass of the 40 islands, on one
// thread) is timed on its own: the cold call.
//
// Each figure line ends with a fingerprint of the offsets (see Fingerprint).
//
// The headline time is the median run of the offsets, which a few disturbed runs on a shared
// host do not move; the fastest run and the mean are printed beside it. The figures are printed
// once all benchmarks have run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "editor/geometry/Contour.h"
#include "editor/geometry/ContourOffset.h"
#include "editor/geometry/ContourParallel.h"
#include "platform/base/HeapTuning.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

CElementContour Seg(double x0, double y0, double x1, double y1)
{
    CElementContour e;
    e.start = CPoint3D(x0, y0, 0.0);
    e.end = CPoint3D(x1, y1, 0.0);
    return e;
}

CElementContour HalfCircle(double cx, double cy, double r, bool upper)
{
    CElementContour e = upper ? Seg(cx + r, cy, cx - r, cy) : Seg(cx - r, cy, cx + r, cy);
    e.kind = CElementContour::kArc;
    e.ccw = 1;
    e.centre = CPoint3D(cx, cy, 0.0);
    return e;
}

struct Workload {
    const char* name;
    int columns;
    int rows;
    double islandRadius;
    double toolRadius;
    double stepover;
};

// The pocket with a columns x rows grid of islands, as nesting hands it to the offsetter: the
// outer loop, then a separator and the island for each island.
CContour Region(const Workload& w)
{
    const double width = 200.0, height = 150.0;
    CContour c;
    c.Add(Seg(0, 0, width, 0));
    c.Add(Seg(width, 0, width, height));
    c.Add(Seg(width, height, 0, height));
    c.Add(Seg(0, height, 0, 0));
    for (int i = 0; i < w.columns; ++i)
        for (int j = 0; j < w.rows; ++j) {
            const double cx = width * (i + 0.5) / w.columns, cy = height * (j + 0.5) / w.rows;
            CElementContour sep;
            sep.kind = CElementContour::kSeparator;
            c.Add(sep);
            c.Add(HalfCircle(cx, cy, w.islandRadius, true));
            c.Add(HalfCircle(cx, cy, w.islandRadius, false));
        }
    return c;
}

std::vector<CContour> Loops(const CContour& result)
{
    std::vector<CContour> loops;
    for (int i = 0; i < result.GetSize(); ++i) {
        if (i == 0 || result[i].start != result[i - 1].end)
            loops.emplace_back();
        loops.back().Add(result[i]);
    }
    return loops;
}

// Signed area of a closed loop (positive counter-clockwise), arcs counted exactly.
double SignedArea(const CContour& loop)
{
    double a = 0.0;
    for (const CElementContour& e : loop.Elements()) {
        a += 0.5 * (e.start.x * e.end.y - e.end.x * e.start.y);
        if (e.kind != CElementContour::kArc)
            continue;
        const double r = std::hypot(e.start.x - e.centre.x, e.start.y - e.centre.y);
        const double a0 = std::atan2(e.start.y - e.centre.y, e.start.x - e.centre.x);
        double sweep = std::atan2(e.end.y - e.centre.y, e.end.x - e.centre.x) - a0;
        if (e.ccw && sweep < 0.0)
            sweep += kTwoPi;
        if (!e.ccw && sweep > 0.0)
            sweep -= kTwoPi;
        a += 0.5 * r * r * (sweep - std::sin(sweep));
    }
    return a;
}

struct Pass {
    int loops = 0;
    long elements = 0;
    double area = 0.0;  // left to machine inside this pass
};

// Pockets run clockwise and islands counter-clockwise, so the area left inside a pass is minus
// the sum of the signed areas of all its loops.
Pass Measure(const CContour& result, const CListeContours& islands)
{
    Pass p;
    for (const CContour& loop : Loops(result)) {
        ++p.loops;
        p.elements += loop.GetSize();
        p.area -= SignedArea(loop);
    }
    for (const CContour& island : islands.Items()) {
        if (island.IsEmpty())
            continue;
        ++p.loops;
        p.elements += island.GetSize();
        p.area -= SignedArea(island);
    }
    return p;
}

// A hash of every bit of the loops and islands of all passes: two builds give the same offsets
// exactly when their fingerprints agree.
uint64_t Fingerprint(const std::vector<std::pair<CContour, CListeContours>>& passes)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    };
    auto contour = [&](const CContour& c) {
        const int n = c.GetSize();
        mix(&n, sizeof n);
        for (const CElementContour& e : c.Elements()) {
            for (const CPoint3D* q : {&e.start, &e.end, &e.centre}) {
                const double xyz[3] = {q->x, q->y, q->z};
                mix(xyz, sizeof xyz);
            }
            const uint8_t flags[4] = {e.kind, e.ccw, e.collapsed, e.link};
            mix(flags, sizeof flags);
        }
    };
    for (const auto& [result, islands] : passes) {
        contour(result);
        for (const CContour& island : islands.Items())
            contour(island);
    }
    return h;
}

// The offsets of each pass are timed; the figures are taken afterwards.
struct Outcome {
    std::vector<std::pair<CContour, CListeContours>> passes;
    double seconds = 0.0;
};

Outcome AllPasses(const CContour& region, const Workload& w)
{
    Outcome o;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 1000; ++k) {
        CContour source = region, result;
        CListeContours islands;
        if (OffsetContours(&source, false, w.toolRadius + k * w.stepover, &result, &islands) <= 0)
            break;
        o.passes.emplace_back(std::move(result), std::move(islands));
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
}

// The first pass alone.
Outcome FirstPass(const CContour& region, const Workload& w)
{
    Outcome o;
    CContour source = region, result;
    CListeContours islands;
    if (OffsetContours(&source, false, w.toolRadius, &result, &islands) > 0)
        o.passes.emplace_back(std::move(result), std::move(islands));
    return o;
}

// Each loop is offset again by the stepover together with the islands it contains; the first
// pass also keeps the islands that stayed apart, for its area.
Outcome ChainedPasses(const CContour& region, const Workload& w)
{
    Outcome o;
    const auto t0 = std::chrono::steady_clock::now();
    CContour source = region, result;
    CListeContours islands;
    if (OffsetContours(&source, false, w.toolRadius, &result, &islands) > 0) {
        std::vector<CContour> loops = Loops(result);
        while (!loops.empty() && o.passes.size() < 1000) {
            CContour pass;
            std::vector<CContour> next;
            CListeContours apart;
            for (const CContour& loop : loops) {
                pass.Append(loop);
                CListeContours mine;
                for (const CContour& island : islands.Items())
                    if (!island.IsEmpty() && loop.ContainsPoint(island[0].start.To2D()))
                        mine.Add(island);
                CContour src = loop, out;
                if (OffsetContours(&src, false, w.stepover, &out,
                                   mine.IsEmpty() ? nullptr : &mine) <= 0)
                    continue;
                for (CContour& l : Loops(out))
                    next.push_back(l);
                for (const CContour& island : mine.Items())
                    apart.Add(island);
            }
            o.passes.emplace_back(std::move(pass),
                                  o.passes.empty() ? islands : CListeContours());
            islands = apart;
            loops = next;
        }
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return o;
}

using Scheme = Outcome (*)(const CContour&, const Workload&);

// The figures of each benchmark and the times of all its runs, printed once at the end.
struct Report {
    std::string figures;
    std::vector<double> seconds;

    double Median() const
    {
        std::vector<double> s = seconds;
        const size_t h = s.size() / 2;
        std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(h), s.end());
        if (s.size() % 2 != 0)
            return s[h];
        // An even count: the mean of the two middle runs, the lower being the largest below.
        const auto middle = s.begin() + static_cast<std::ptrdiff_t>(h);
        return 0.5 * (*std::max_element(s.begin(), middle) + s[h]);
    }
    double Fastest() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Mean() const
    {
        double sum = 0.0;
        for (double t : seconds)
            sum += t;
        return sum / static_cast<double>(seconds.size());
    }
};

std::map<std::string, Report>& Reports()
{
    static std::map<std::string, Report> reports;
    return reports;
}

// threads 0: the engine's default count.
void Run(benchmark::State& state, const Workload& w, Scheme scheme, const char* schemeName,
         int threads)
{
    SetContourThreads(threads);
    const int used = ContourThreads();
    const CContour region = Region(w);
    Outcome outcome;
    // On a host of one processor the default is one thread too: the two runs are kept apart.
    Report& report = Reports()[std::string(w.name) + ", " + schemeName + ", " +
                               (threads == 1 ? std::string("1 thread (pool off)")
                                             : "default, " + std::to_string(used) + " thread" +
                                                   (used == 1 ? "" : "s"))];
    for (auto _ : state) {
        outcome = Outcome();  // the previous run's loops are released before the next one
        outcome = scheme(region, w);
        report.seconds.push_back(outcome.seconds);
        benchmark::DoNotOptimize(outcome);
    }
    SetContourThreads(0);
    std::vector<Pass> passes;
    for (const auto& [result, islands] : outcome.passes)
        passes.push_back(Measure(result, islands));
    state.counters["passes"] = static_cast<double>(passes.size());
    state.counters["threads"] = static_cast<double>(used);
    std::string perPass;
    for (const Pass& p : passes)
        perPass += " " + std::to_string(p.loops) + "/" + std::to_string(p.elements);
    char text[8192];
    std::snprintf(text, sizeof text,
                  "200 x 150 mm pocket, %d islands of radius %.1f mm, tool radius %.1f mm, "
                  "stepover %.1f mm: %zu passes (loops/elements:%s), area after the first pass "
                  "%.2f mm2, fingerprint %016llx",
                  w.columns * w.rows, w.islandRadius, w.toolRadius, w.stepover, passes.size(),
                  perPass.c_str(), passes.empty() ? 0.0 : passes[0].area,
                  static_cast<unsigned long long>(Fingerprint(outcome.passes)));
    report.figures = text;
}

const Workload k40{"40 islands", 8, 5, 5.0, 3.0, 2.4};
const Workload k400{"400 islands", 25, 16, 1.5, 1.0, 0.8};

void Register()
{
    struct Case {
        const char* name;
        const Workload* workload;
        Scheme scheme;
        const char* schemeName;
    };
    const Case cases[] = {{"AllPasses40Islands", &k40, AllPasses, "all passes"},
                          {"AllPasses400Islands", &k400, AllPasses, "all passes"},
                          {"ChainedPasses40Islands", &k40, ChainedPasses, "chained"},
                          {"ChainedPasses400Islands", &k400, ChainedPasses, "chained"}};
    for (const Case& c : cases)
        for (int threads : {1, 0}) {
            const std::string name =
                std::string("BM_") + c.name + (threads == 1 ? "/one_thread" : "/all_cores");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [c, threads](benchmark::State& s) {
                                             Run(s, *c.workload, c.scheme, c.schemeName, threads);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    platform::KeepFreedHeapMemory();  // as the editor sets it at its start
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The first offset of the process, before any other: nothing of the engine nor of the heap
    // has been used yet.
    SetContourThreads(1);
    const CContour coldRegion = Region(k40);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome cold = FirstPass(coldRegion, k40);
    const double coldSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    SetContourThreads(0);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("threads: 1 (pool off) and %d by default; %d processors usable by this process\n",
                ContourThreads(), UsableProcessors());
    if (!cold.passes.empty()) {
        const Pass p = Measure(cold.passes[0].first, cold.passes[0].second);
        std::printf("%s, cold single call (first offset of the process, 1 thread): %d loops, %ld "
                    "elements, area %.2f mm2; %.2f ms\n",
                    k40.name, p.loops, p.elements, p.area, coldSeconds * 1e3);
    }
    for (const auto& [name, report] : Reports()) {
        if (report.seconds.empty())
            continue;
        std::printf("%s: %s; median of %zu runs %.2f ms (fastest %.2f ms, mean %.2f ms)\n",
                    name.c_str(), report.figures.c_str(), report.seconds.size(),
                    report.Median() * 1e3, report.Fastest() * 1e3, report.Mean() * 1e3);
    }
    return 0;
}
