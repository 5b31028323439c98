// The kit's growable arrays: their growth through the heap and the mapped blocks, refused
// allocations, and the background population of a large block's pages ahead of its writer.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "control/sim/cl/KitAlloc.h"
#include "control/sim/cl/KitPrefault.h"

namespace control::sim::testing {
namespace {

// Whether a freed block's pages go back to the system at once: glibc's malloc unmaps a freed
// chunk past its mapping threshold (which never rises past 32 MB), where a sanitizer keeps
// freed memory aside for a while.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreedBlocksUnmapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kFreedBlocksUnmapped = false;
#else
constexpr bool kFreedBlocksUnmapped = true;
#endif
#else
constexpr bool kFreedBlocksUnmapped = true;
#endif

struct Rec {
    std::int32_t a, b, c, d;
};
static_assert(sizeof(Rec) == 16);

constexpr std::int32_t kStep = 2000;

// Appends records numbered from the array's count, as the store does.
bool Append(KitArray<Rec>& array, std::int32_t records) {
    for (std::int32_t n = 0; n < records; ++n) {
        if (!array.Reserve(kStep)) return false;
        const std::int32_t i = array.count++;
        array[i] = Rec{i, -i, i * 3, 7};
    }
    return true;
}

bool Intact(const KitArray<Rec>& array) {
    for (std::int32_t i = 0; i < array.count; ++i) {
        const Rec& r = array[i];
        if (r.a != i || r.b != -i || r.c != i * 3 || r.d != 7) return false;
    }
    return true;
}

std::uintptr_t Page() { return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)); }

// Whether each page of [from, to) of the array's block is resident; the bounds are taken
// inward to whole pages.
std::vector<unsigned char> Resident(const KitArray<Rec>& array, std::size_t from, std::size_t to) {
    const auto base = reinterpret_cast<std::uintptr_t>(array.data);
    const std::uintptr_t first = (base + from + Page() - 1) & ~(Page() - 1);
    const std::uintptr_t last = (base + to) & ~(Page() - 1);
    if (last <= first) return {};
    std::vector<unsigned char> pages((last - first) / Page());
    if (::mincore(reinterpret_cast<void*>(first), last - first, pages.data()) != 0) return {};
    return pages;
}

bool AllResident(const std::vector<unsigned char>& pages) {
    for (unsigned char p : pages)
        if ((p & 1) == 0) return false;
    return !pages.empty();
}
bool NoneResident(const std::vector<unsigned char>& pages) {
    for (unsigned char p : pages)
        if ((p & 1) != 0) return false;
    return true;
}

// Whether this system populates memory on request at all.
bool PopulateWorks() {
    void* probe = ::mmap(nullptr, Page(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool works = KitPrefaultNow(probe, Page());
    ::munmap(probe, Page());
    return works;
}

class KitArrayTest : public ::testing::Test {
protected:
    void TearDown() override {
        KitSetAllocGuard({});
        array_.Release();
    }
    // The window ahead of the records written when the capacity last grew is brought in, and
    // nothing past it but what shares a huge page with its end (where they are always used).
    void ExpectWindowAhead() {
        if (!PopulateWorks()) GTEST_SKIP() << "memory is not populated on request here";
        KitPrefaultDrain();
        const std::size_t written = std::size_t(array_.count) * sizeof(Rec);
        const std::size_t asked = std::size_t(array_.capacity - kStep) * sizeof(Rec);
        const std::size_t block = std::size_t(array_.allocated) * sizeof(Rec);
        const std::size_t window = std::min(block, asked + kKitPrefaultWindow);
        EXPECT_TRUE(AllResident(Resident(array_, written, window)));
        const std::size_t hugePage = std::size_t(2) << 20;
        if (window + hugePage < block) {
            EXPECT_TRUE(NoneResident(Resident(array_, window + hugePage, block)));
        }
    }
    KitArray<Rec> array_;
};

TEST_F(KitArrayTest, GrowsKeepingItsRecordsWhereverTheBlockGoes) {
    struct Case {
        const char* name;
        std::int32_t records;
        std::int64_t allocatedBytes;  // 0: below the large block
    };
    const Case cases[] = {
        {"small, on the heap", 5000, 0},
        {"past a megabyte, mapped whole", (1 << 20) / 16 + 10, kKitMappedBlock},
        {"past the mapping, grown by half", kKitMappedBlock / 16 + 10, kKitMappedBlock + kKitMappedBlock / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        array_.Release();
        ASSERT_TRUE(Append(array_, c.records));
        EXPECT_EQ(array_.count, c.records);
        EXPECT_EQ(array_.capacity % kStep, 0);
        EXPECT_GE(array_.capacity, array_.count);
        EXPECT_TRUE(Intact(array_));
        if (c.allocatedBytes == 0) {
            EXPECT_LT(array_.allocated * std::int64_t(sizeof(Rec)), kKitLargeBlock);
        } else {
            EXPECT_EQ(array_.allocated * std::int64_t(sizeof(Rec)), c.allocatedBytes);
        }
        if (array_.Large()) ExpectWindowAhead();
    }
}

TEST_F(KitArrayTest, RefusedGrowthLeavesTheArrayAsItWas) {
    struct Case {
        const char* name;
        std::int32_t records;  // filled to this capacity before the refusal
    };
    const Case cases[] = {
        {"empty", 0},
        {"on the heap, next step would map it", (1 << 20) / 16 / kStep * kStep},
        {"inside the mapped block", 200000},
        {"at the end of the mapped block", static_cast<std::int32_t>(kKitMappedBlock / 16 / kStep * kStep)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        array_.Release();
        ASSERT_TRUE(Append(array_, c.records));
        ASSERT_EQ(array_.count, array_.capacity);
        const KitArray<Rec> before = array_;
        KitSetAllocGuard([](std::size_t) { return true; });
        EXPECT_FALSE(array_.Reserve(kStep));
        KitSetAllocGuard({});
        EXPECT_EQ(array_.data, before.data);
        EXPECT_EQ(array_.count, before.count);
        EXPECT_EQ(array_.capacity, before.capacity);
        EXPECT_EQ(array_.allocated, before.allocated);
        // Once room is granted again the array grows on with its records.
        ASSERT_TRUE(Append(array_, kStep + 1));
        EXPECT_TRUE(Intact(array_));
        if (array_.Large()) ExpectWindowAhead();
    }
}

TEST_F(KitArrayTest, BlocksReleasedOrMovedWhilePopulatedLeaveThePopulaterWorking) {
    // Each block is given back, or moved by its growth, right after the populater was asked
    // for its pages. Were a request to run on after the block is gone, it would fail on the
    // unmapped range (and the populater would be given up) or touch another block's pages.
    for (int round = 0; round < 12; ++round) {
        KitArray<Rec> other;
        ASSERT_TRUE(Append(other, (1 << 20) / 16 + 1));
        ASSERT_TRUE(Append(array_, (1 << 20) / 16 + 1));
        if (round % 2 == 0) {
            other.Release();
        } else {
            // Past the mapping: realloc moves or extends the block with a chunk in flight.
            ASSERT_TRUE(Append(other, kKitMappedBlock / 16));
            EXPECT_TRUE(Intact(other));
            other.Release();
        }
        array_.Release();
    }
    ASSERT_TRUE(Append(array_, (1 << 20) / 16 + 1));
    ExpectWindowAhead();
}

TEST(KitPrefault, NoRequestOutsideTheBlock) {
    if (!PopulateWorks()) GTEST_SKIP() << "memory is not populated on request here";
    // A block in the middle of its own mapping, with guard pages on either side that would
    // turn any populating outside it into a failure.
    const std::size_t page = Page();
    const std::size_t blockPages = 8;
    auto* map = static_cast<char*>(::mmap(nullptr, (blockPages + 2) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(::mprotect(map, page, PROT_NONE), 0);
    ASSERT_EQ(::mprotect(map + (blockPages + 1) * page, page, PROT_NONE), 0);
    char* block = map + page;
    struct Case {
        std::size_t from;
        std::size_t bytes;
    };
    for (const Case& c : {Case{0, blockPages * page}, Case{3 * page + 5, blockPages * page - 1}, Case{page - 1, page + 1}}) {
        KitPrefaultAhead(block, c.bytes, c.from);
        KitPrefaultDrain();
        KitPrefaultForget(block);
    }
    std::vector<unsigned char> pages(blockPages);
    ASSERT_EQ(::mincore(block, blockPages * page, pages.data()), 0);
    EXPECT_EQ(pages[0] & 1, 1);
    EXPECT_EQ(pages[blockPages - 1] & 1, 1);
    // Still at work: a failed request would have given it up.
    EXPECT_TRUE(PopulateWorks());
    ::munmap(map, (blockPages + 2) * page);
}

// Whether any page of [block, block + bytes) is still mapped.
bool Mapped(const void* block, std::size_t bytes) {
    const auto first = reinterpret_cast<std::uintptr_t>(block) & ~(Page() - 1);
    std::vector<unsigned char> pages((reinterpret_cast<std::uintptr_t>(block) + bytes - first + Page() - 1) / Page());
    return ::mincore(reinterpret_cast<void*>(first), pages.size() * Page(), pages.data()) == 0 || errno != ENOMEM;
}

TEST(KitPrefault, MemoryHandedOverIsGivenBack) {
    // Texts of every size leave the caller's text empty and reusable; one past the sizes the
    // heap keeps is unmapped once the background thread is done.
    for (const std::size_t size : {std::size_t(100), std::size_t(kKitLargeBlock), std::size_t(40) << 20}) {
        SCOPED_TRACE(size);
        std::string text(size, 'x');
        const void* where = text.data();
        KitDisposeLater(std::move(text));
        EXPECT_TRUE(text.empty());
        text = "reused";
        EXPECT_EQ(text, "reused");
        KitPrefaultDrain();
        if (kFreedBlocksUnmapped && size > (std::size_t(32) << 20)) {
            EXPECT_FALSE(Mapped(where, size));
        }
    }
    // A large array's released block, populated until then.
    KitArray<Rec> array;
    ASSERT_TRUE(Append(array, (1 << 20) / 16 + 1));
    const void* where = array.data;
    const std::size_t bytes = std::size_t(array.allocated) * sizeof(Rec);
    array.Release();
    EXPECT_EQ(array.data, nullptr);
    EXPECT_EQ(array.allocated, 0);
    KitPrefaultDrain();
    if (kFreedBlocksUnmapped) {
        EXPECT_FALSE(Mapped(where, bytes));
    }
}

}  // namespace
}  // namespace control::sim::testing
