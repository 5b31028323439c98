/*
 * Checks the display cache as a container and as stored bytes. A cache holds groups, groups hold
 * polylines, and polylines hold points of three doubles. Serialize works both ways, writing to an
 * empty archive and reading from one made of bytes. The size field is not kept current while
 * polylines are added, so UpdateSize has to run before the size is read or stored.
 */
#include "editor/entities/CacheAffichage.h"
#include "platform/base/Archive.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

CCacheAffichage OnePolylineCache(int points)
{
    CCacheAffichage cache;
    CachePolyline& p = cache.AddGroup().AddPolyline(1, points);
    for (int i = 0; i < points; ++i)
        p.GetPoint(i)[0] = i;
    // Adding polylines does not touch the size: a new cache reports 0, and even an empty one
    // reports 16 only after this call.
    cache.UpdateSize();
    return cache;
}

TEST(CCacheAffichage, Defaults)
{
    CCacheAffichage cache;
    EXPECT_EQ(cache.GetSize(), 0);
    EXPECT_EQ(cache.GetTolerance(), 0.025);
    EXPECT_EQ(cache.GetGroupCount(), 0);
    EXPECT_EQ(cache.GetHeaderSize(), 16);
}

TEST(CCacheAffichage, FortyNinePointPolylineIs1204Bytes)
{
    CCacheAffichage cache = OnePolylineCache(49);
    EXPECT_EQ(cache.GetSize(), 1204);
    platform::Archive ar;
    ASSERT_TRUE(cache.Serialize(ar));
    ASSERT_EQ(ar.Size(), 1204u);
    int32_t size;
    // The first four bytes stored are the total size, this field included.
    std::memcpy(&size, ar.Bytes().data(), 4);
    EXPECT_EQ(size, 1204);
}

TEST(CCacheAffichage, EmptyCacheStoresSixteenBytes)
{
    CCacheAffichage cache;
    cache.UpdateSize();
    EXPECT_EQ(cache.GetSize(), 16);
    platform::Archive ar;
    cache.Serialize(ar);
    EXPECT_EQ(ar.Size(), 16u);
}

TEST(CCacheAffichage, RoundTrip)
{
    CCacheAffichage cache;
    cache.SetTolerance(0.5);
    cache.AddGroup().AddPolyline(2, 4).GetPoint(3)[2] = 7.5;
    // The reference stays usable because no further group is added while it is in use.
    CacheGroup& g = cache.AddGroup();
    g.AddPolyline(1, 2);
    g.AddPolyline(1, 0);
    cache.UpdateSize();
    platform::Archive out;
    cache.Serialize(out);
    ASSERT_EQ(out.Size(), static_cast<size_t>(cache.GetSize()));

    platform::Archive in(out.Bytes());
    CCacheAffichage back;
    ASSERT_TRUE(back.Serialize(in));
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(back.GetSize(), cache.GetSize());
    EXPECT_EQ(back.GetTolerance(), 0.5);
    ASSERT_EQ(back.GetGroupCount(), 2);
    EXPECT_EQ(back.GetGroup(0).polylines[0].kind, 2);
    EXPECT_EQ(back.GetGroup(0).polylines[0].GetPoint(3)[2], 7.5);
    EXPECT_EQ(back.GetGroup(1).GetPolylineCount(), 2);
    EXPECT_EQ(back.GetGroup(1).polylines[1].GetPointCount(), 0);
}

// Bytes of a stored cache with the given counts and no more data than written.
std::vector<uint8_t> Stored(std::initializer_list<int32_t> ints)
{
    platform::Archive ar;
    // Size (4 bytes), tolerance (8) and the group count that comes first in ints (4) make the 16
    // byte header. Then follow a polyline count and, for each polyline, its kind and point count.
    ar.WriteInt32(16);
    ar.WriteDouble(0.025);
    for (int32_t v : ints)
        ar.WriteInt32(v);
    return ar.TakeBytes();
}

TEST(CCacheAffichage, HostileCountsAreRefused)
{
    // Counts must be checked against the bytes left before memory is reserved for them. In "points
    // cut short" two points need 48 bytes but the six integers supply only 24.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"negative group count", Stored({-1})},
        {"huge group count", Stored({0x7FFFFFFF})},
        {"huge polyline count", Stored({1, 0x7FFFFFFF})},
        {"negative polyline count", Stored({1, -3})},
        {"huge point count", Stored({1, 1, 1, 0x7FFFFFFF})},
        {"negative point count", Stored({1, 1, 1, -1})},
        {"points cut short", Stored({1, 1, 1, 2, 0, 0, 0, 0, 0, 0})},
        {"fixed part cut short", std::vector<uint8_t>(10, 0)},
    };
    for (const auto& c : cases) {
        platform::Archive in(c.bytes);
        CCacheAffichage cache;
        EXPECT_FALSE(cache.Serialize(in)) << c.name;
        EXPECT_TRUE(in.Failed()) << c.name;
        // A failed read leaves the cache without groups, not half filled.
        EXPECT_EQ(cache.GetGroupCount(), 0) << c.name;
    }
}

TEST(CCacheAffichage, EveryTruncationOfAValidCacheIsRefused)
{
    platform::Archive out;
    OnePolylineCache(5).Serialize(out);
    const auto& bytes = out.Bytes();
    // Five points take 16 + 12 + 120 = 148 bytes, so each length from 0 to 147 is tried, cuts
    // inside a field included.
    for (size_t len = 0; len < bytes.size(); ++len) {
        platform::Archive in(bytes.data(), len);
        CCacheAffichage cache;
        EXPECT_FALSE(cache.Serialize(in)) << len;
    }
}

}  // namespace
