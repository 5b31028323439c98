// The worker threads that share the island stages of an offset: the setting chooses how many,
// every index is handled once, a failure reaches the caller, and the offset of a large region is
// the same to the last bit whatever the number of threads sharing its islands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ContourTestUtil.h"
#include "editor/geometry/ContourNesting.h"
#include "editor/geometry/ContourParallel.h"

using namespace contour_test;

namespace {

TEST(ContourParallel, EveryIndexIsHandledExactlyOnce)
{
    struct Case {
        int count;
        int minCount;
    };
    // Empty, below the threshold (calling thread only), fewer indices than ranges, many.
    const Case cases[] = {{0, 1}, {7, 100}, {3, 1}, {1, 1}, {5000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " from " + std::to_string(c.minCount));
        std::vector<std::atomic<int>> hits(static_cast<size_t>(c.count));
        std::atomic<int> calls{0};
        ContourParallelFor(c.count, c.minCount, [&](int b, int e) {
            EXPECT_LE(0, b);
            EXPECT_LT(b, e);
            EXPECT_LE(e, c.count);
            ++calls;
            for (int i = b; i < e; ++i)
                ++hits[static_cast<size_t>(i)];
        });
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "index " << i;
        if (c.count == 0) {
            EXPECT_EQ(calls.load(), 0);
        } else if (c.count < c.minCount) {
            EXPECT_EQ(calls.load(), 1);
        }
    }
}

TEST(ContourParallel, FailureReachesTheCallerAndThePoolStaysUsable)
{
    EXPECT_THROW(ContourParallelFor(1000, 1,
                                    [](int b, int e) {
                                        if (b <= 500 && 500 < e)
                                            throw std::runtime_error("range failed");
                                    }),
                 std::runtime_error);
    std::atomic<long> sum{0};
    ContourParallelFor(1000, 1, [&](int b, int e) {
        for (int i = b; i < e; ++i)
            sum += i;
    });
    EXPECT_EQ(sum.load(), 999L * 1000L / 2L);
}

TEST(ContourParallel, NestedAndConcurrentCallersFinish)
{
    std::atomic<long> inner{0};
    ContourParallelFor(64, 1, [&](int b, int e) {
        for (int i = b; i < e; ++i)
            ContourParallelFor(100, 1, [&](int ib, int ie) { inner += ie - ib; });
    });
    EXPECT_EQ(inner.load(), 64L * 100L);

    // A second thread asking while a job runs works on its own.
    std::atomic<long> total{0};
    auto job = [&] {
        for (int round = 0; round < 50; ++round)
            ContourParallelFor(200, 1, [&](int b, int e) { total += e - b; });
    };
    std::thread other(job);
    job();
    other.join();
    EXPECT_EQ(total.load(), 2L * 50L * 200L);
}

bool SameElements(const CContour& a, const CContour& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    for (int i = 0; i < a.GetSize(); ++i) {
        const CElementContour &x = a[i], &y = b[i];
        const auto bits = [](const CPoint3D& p, const CPoint3D& q) {
            return std::memcmp(&p.x, &q.x, sizeof p.x) == 0 &&
                   std::memcmp(&p.y, &q.y, sizeof p.y) == 0 &&
                   std::memcmp(&p.z, &q.z, sizeof p.z) == 0;
        };
        if (!bits(x.start, y.start) || !bits(x.end, y.end) || !bits(x.centre, y.centre) ||
            x.kind != y.kind || x.ccw != y.ccw || x.collapsed != y.collapsed || x.link != y.link)
            return false;
    }
    return true;
}

// Islands of uneven sizes on a staggered grid, so that they merge a few at a time, enclose
// pockets and vanish at different passes.
CContour StaggeredRegion()
{
    std::vector<CContour> islands;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 15; ++j) {
            const double x = 4.0 + 8.0 * i + (j % 2 ? 3.0 : 0.0);
            const double y = 5.0 + 9.5 * j;
            islands.push_back(Circle(x, y, 1.0 + 0.25 * ((i * 7 + j * 3) % 5)));
        }
    return WithIslands(Rect(0, 0, 200, 150), islands);
}

TEST(ContourParallel, ThreadsGiveTheSameOffsetAsTheCallingThreadAlone)
{
    const CContour region = StaggeredRegion();
    for (double distance : {0.8, 1.6, 2.4, 3.2, 4.0}) {
        SCOPED_TRACE("distance " + std::to_string(distance));
        CContour shared, alone;
        CListeContours sharedIslands, aloneIslands;
        CContour source = region;
        const int n = OffsetContours(&source, false, distance, &shared, &sharedIslands);
        // Inside a job every stage runs on the thread that asked.
        int m = -1;
        ContourParallelFor(1, 1, [&](int, int) {
            CContour again = region;
            m = OffsetContours(&again, false, distance, &alone, &aloneIslands);
        });
        ASSERT_GT(n, 0);
        EXPECT_EQ(n, m);
        EXPECT_TRUE(SameElements(shared, alone));
        ASSERT_EQ(sharedIslands.GetSize(), aloneIslands.GetSize());
        for (int i = 0; i < sharedIslands.GetSize(); ++i)
            EXPECT_TRUE(SameElements(sharedIslands[i], aloneIslands[i])) << "island " << i;
    }
}

// A regular grid of many small islands that the first pass clears around and later passes merge.
CContour GridRegion()
{
    std::vector<CContour> islands;
    for (int i = 0; i < 25; ++i)
        for (int j = 0; j < 16; ++j)
            islands.push_back(Circle(4.0 + 8.0 * i, 4.6875 + 9.375 * j, 1.5));
    return WithIslands(Rect(0, 0, 200, 150), islands);
}

struct Offset {
    int loops = 0;
    CContour result;
    CListeContours islands;
};

Offset OffsetWith(int threads, const CContour& region, double distance)
{
    SetContourThreads(threads);
    Offset o;
    CContour source = region;
    o.loops = OffsetContours(&source, false, distance, &o.result, &o.islands);
    SetContourThreads(0);
    return o;
}

TEST(ContourParallel, EveryThreadCountGivesTheSameOffsets)
{
    struct Case {
        const char* name;
        CContour region;
        std::vector<double> distances;
    };
    const Case cases[] = {{"staggered islands", StaggeredRegion(), {0.8, 2.4, 4.0}},
                          {"grid of islands", GridRegion(), {1.0, 1.8, 2.6, 3.4}}};
    for (const Case& c : cases)
        for (double distance : c.distances) {
            const Offset alone = OffsetWith(1, c.region, distance);
            ASSERT_GT(alone.loops, 0) << c.name << " at " << distance;
            // Fewer and more threads than the host may have processors for, and one over the
            // default so that the widest split is tried too.
            for (int threads : {2, 4, kDefaultContourThreads + 1}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(distance) + " with " +
                             std::to_string(threads) + " threads");
                const Offset shared = OffsetWith(threads, c.region, distance);
                EXPECT_EQ(shared.loops, alone.loops);
                EXPECT_TRUE(SameElements(shared.result, alone.result));
                ASSERT_EQ(shared.islands.GetSize(), alone.islands.GetSize());
                for (int i = 0; i < shared.islands.GetSize(); ++i)
                    EXPECT_TRUE(SameElements(shared.islands[i], alone.islands[i])) << "island " << i;
            }
        }
}

// A thread keeps what it prepared for the islands of its last call and takes it up again when
// the same islands come back, as they do pass after pass. Whatever came before, a call gives
// what the same call gives on a thread that never offset anything.
TEST(ContourParallel, RepeatedIslandsGiveWhatAFirstCallGives)
{
    std::vector<CContour> base;
    for (int i = 0; i < 20; ++i)
        base.push_back(Circle(6.0 + 9.0 * i, 20.0 + (i == 7 ? 0.5 : 0.0), 1.5));
    std::vector<CContour> moved = base;
    moved[3] = Circle(34.0, 21.0, 1.5);
    std::vector<CContour> reversed = base;
    for (CContour& c : reversed)
        c.Reverse();
    const std::vector<CContour> fewer(base.begin(), base.begin() + 12);
    const CContour outer = Rect(0, 0, 200, 60);
    struct Step {
        const char* name;
        CContour region;
        double distance;
        const char* tolerance;  // the chord setting; null: none set
        int threads;
    };
    // Islands are kept from their second call on: the changes come after two or more calls with
    // the same islands.
    const Step steps[] = {
        {"first call", WithIslands(outer, base), 1.0, nullptr, 1},
        {"same islands, next pass", WithIslands(outer, base), 2.6, nullptr, 1},
        {"same islands, shared among threads", WithIslands(outer, base), 4.2, nullptr, 4},
        {"same islands, fourth call", WithIslands(outer, base), 3.4, nullptr, 1},
        {"one island moved", WithIslands(outer, moved), 2.6, nullptr, 1},
        {"the island back", WithIslands(outer, base), 2.6, nullptr, 1},
        {"the island back, again", WithIslands(outer, base), 1.8, nullptr, 1},
        {"islands run the other way", WithIslands(outer, reversed), 2.6, nullptr, 1},
        {"islands as before", WithIslands(outer, base), 2.6, nullptr, 1},
        {"islands as before, again", WithIslands(outer, base), 2.2, nullptr, 4},
        {"fewer islands", WithIslands(outer, fewer), 2.6, nullptr, 4},
        {"coarser chords", WithIslands(outer, base), 2.6, "0.05", 1},
        {"coarser chords, again", WithIslands(outer, base), 2.2, "0.05", 1},
        {"default chords again", WithIslands(outer, base), 2.6, nullptr, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string tolerance = step.tolerance ? step.tolerance : "";
        SetContourProfileReader(step.tolerance ? ContourProfileReader(
                                                     [tolerance](const std::string&,
                                                                 const std::string&,
                                                                 const std::string&) {
                                                         return tolerance;
                                                     })
                                               : ContourProfileReader());
        const Offset here = OffsetWith(step.threads, step.region, step.distance);
        Offset fresh;
        std::thread([&] { fresh = OffsetWith(1, step.region, step.distance); }).join();
        SetContourProfileReader(nullptr);
        ASSERT_GT(fresh.loops, 0);
        EXPECT_EQ(here.loops, fresh.loops);
        EXPECT_TRUE(SameElements(here.result, fresh.result));
        ASSERT_EQ(here.islands.GetSize(), fresh.islands.GetSize());
        for (int i = 0; i < here.islands.GetSize(); ++i)
            EXPECT_TRUE(SameElements(here.islands[i], fresh.islands[i])) << "island " << i;
    }
}

TEST(ContourParallel, TheSettingChoosesTheThreadCount)
{
    struct Case {
        int setting;
        int threads;
    };
    const int usable = UsableProcessors();
    ASSERT_GE(usable, 1);
    const Case cases[] = {{1, 1},
                          {3, 3},
                          {0, std::min(usable, kDefaultContourThreads)},
                          {-2, std::min(usable, kDefaultContourThreads)},
                          {1000, kMaxContourThreads}};
    for (const Case& c : cases) {
        SetContourThreads(c.setting);
        EXPECT_EQ(ContourThreads(), c.threads) << "setting " << c.setting;
        // A job on each count covers every index once, on a pool resized for it.
        std::vector<std::atomic<int>> hits(500);
        ContourParallelFor(500, 1, [&](int b, int e) {
            for (int i = b; i < e; ++i)
                ++hits[static_cast<size_t>(i)];
        });
        for (size_t i = 0; i < hits.size(); ++i)
            ASSERT_EQ(hits[i].load(), 1) << "setting " << c.setting << ", index " << i;
    }
    SetContourThreads(0);
}

}  // namespace
