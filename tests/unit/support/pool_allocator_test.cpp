/*
 * Checks, through the addresses handed out, how a pool for blocks of up to 152 bytes reuses freed
 * memory, uses up a chunk and passes on other requests.
 */
#include "support/pool_allocator.h"

#include <gtest/gtest.h>

namespace {

using Pool = PoolMemoryResource<152>;

TEST(PoolMemoryResource, ReusesReleasedBlocksOfTheSameRoundedSize)
{
    Pool pool;
    auto* const first{static_cast<std::byte*>(pool.Allocate(17, 8))};
    // 17 bytes round up to 24, so the next block starts there.
    EXPECT_EQ(pool.Allocate(8, 8), first + 24);
    pool.Deallocate(first, 17, 8);
    EXPECT_NE(pool.Allocate(16, 8), first);
    EXPECT_EQ(pool.Allocate(24, 8), first);
}

TEST(PoolMemoryResource, KeepsTheEndOfAFullChunkForASmallerRequest)
{
    Pool pool;
    std::byte* last{nullptr};
    for (int i{0}; i < 262144 / 152; ++i) {
        last = static_cast<std::byte*>(pool.Allocate(152, 8));
    }
    EXPECT_EQ(pool.DynamicMemoryUsage(), 262208);
    EXPECT_NE(pool.Allocate(152, 8), last + 152);
    EXPECT_EQ(pool.DynamicMemoryUsage(), 2 * 262208);
    // 1724 blocks of 152 bytes leave 96 of the 262144, which still serve this request.
    EXPECT_EQ(pool.Allocate(262144 % 152, 8), last + 152);
}

TEST(PoolMemoryResource, LeavesLargeAndOveralignedBlocksToTheGeneralAllocator)
{
    Pool pool;
    auto* const before{static_cast<std::byte*>(pool.Allocate(8, 8))};
    void* const large{pool.Allocate(153, 8)};
    void* const aligned{pool.Allocate(8, 64)};
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0);
    pool.Deallocate(large, 153, 8);
    pool.Deallocate(aligned, 8, 64);
    // Directly after `before`: neither of the two blocks took pool space.
    EXPECT_EQ(pool.Allocate(8, 8), before + 8);
}

} // namespace
