/*
 * Tests an arena that carves chunks out of one block, the pool that gets its arenas from a page
 * allocator, and the secure containers that use the process's own pool. Arenas run here on plain
 * memory and pools on a fake allocator whose limit and locking the test sets, so those results do
 * not depend on the machine. The last tests look at real effects: the kernel's flags for a
 * mapping, and the bytes left after a release.
 */
#include "support/locked_pool.h"

#include "platform/memory.h"
#include "support/secure_allocator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

/// Hands out heap blocks, and "locks" as many of them as it is told to.
struct FakePages final : LockedPageAllocator {
    int lockable_blocks{100};
    size_t limit{0};
    std::map<void*, std::vector<std::byte>> blocks;

    void* AllocateLockedPages(size_t length, bool& locked) override
    {
        // The first `lockable_blocks` calls report a locked block, and later ones still get
        // memory, but unlocked.
        locked = lockable_blocks-- > 0;
        std::vector<std::byte> block(length);
        void* const address{block.data()};
        // Moving a vector keeps its buffer, so the address taken above stays valid as the key.
        blocks.emplace(address, std::move(block));
        return address;
    }
    void FreeLockedPages(void* address, size_t) override { blocks.erase(address); }
    size_t GetLockingLimit() override { return limit; }
};

/// The kernel's flags for the mapping that holds `address`.
std::string MappingFlags(const void* address)
{
    const auto wanted{reinterpret_cast<uintptr_t>(address)};
    std::ifstream mappings{"/proc/self/smaps"};
    bool inside{false};
    for (std::string line; std::getline(mappings, line);) {
        uintptr_t start, end;
        char dash;
        // Only the line that opens a mapping parses as two hexadecimal numbers joined by a dash.
        // The attribute lines below it leave `inside` alone, so the flags are matched to the
        // latest range.
        if (std::istringstream{line} >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= wanted && wanted < end;
        }
        // The added space lets a search for " lo " find the flag even at the end of the line.
        if (inside && line.starts_with("VmFlags:")) return line + ' ';
    }
    return {};
}

TEST(Arena, CarvesTheBestFitFromItsEnd)
{
    alignas(16) std::byte block[256];
    Arena arena{block, sizeof(block), 16};
    EXPECT_EQ(arena.Allocate(0), nullptr);
    EXPECT_EQ(arena.Allocate(SIZE_MAX), nullptr);
    // Sizes round up to 16 and chunks come off the end: 1 byte takes 16 at 240, 17 bytes take 32
    // at 208, and 16 take 192.
    EXPECT_EQ(arena.Allocate(1), block + 240);
    void* const hole{arena.Allocate(17)};
    EXPECT_EQ(hole, block + 208);
    EXPECT_EQ(arena.Allocate(16), block + 192);

    arena.Free(hole);
    // The freed 32 bytes fit exactly and win over the 192 still free at the front, which are then
    // too few for 193.
    EXPECT_EQ(arena.Allocate(32), hole);
    EXPECT_EQ(arena.Allocate(193), nullptr);

    const auto refused{ThrowsMessage<std::runtime_error>(StrEq("Arena: invalid or double free"))};
    // This address is inside a live chunk but does not start one.
    EXPECT_THAT([&] { arena.Free(block + 224); }, refused);
    arena.Free(hole);
    EXPECT_THAT([&] { arena.Free(hole); }, refused);
}

TEST(Arena, ChunksNeverOverlapAndMergeBackIntoOne)
{
    std::vector<std::byte> block(64 * 1024);
    Arena arena{block.data(), block.size(), 16};
    std::mt19937 random{1};
    std::vector<std::span<std::byte>> live;
    const auto free_one{[&] {
        // A random chunk goes to the back, so chunks are freed in no order and merge with
        // neighbours on either side.
        std::swap(live[random() % live.size()], live.back());
        std::ranges::fill(live.back(), std::byte{0});
        arena.Free(live.back().data());
        live.pop_back();
    }};

    for (int step{0}; step < 5000; ++step) {
        const size_t size{1 + random() % 700};
        if (auto* const start{static_cast<std::byte*>(arena.Allocate(size))}) {
            const std::span<std::byte> chunk{live.emplace_back(start, size)};
            // The block starts as zeros and each chunk is zeroed before it is freed, so any other
            // byte here would belong to a live chunk.
            ASSERT_EQ(std::ranges::count(chunk, std::byte{0}), std::ssize(chunk));
            std::ranges::fill(chunk, std::byte{1});
        }
        // Freeing in three steps of four lets the arena fill up, so failed allocations are met
        // too. There is always a chunk to free: an empty arena has room for any of these sizes.
        if (random() % 4 != 0) free_one();
    }
    while (!live.empty())
        free_one();

    const Arena::Stats stats{arena.GetStats()};
    EXPECT_EQ(stats.chunks_used, 0U);
    EXPECT_EQ(stats.chunks_free, 1U);
    EXPECT_EQ(stats.free, block.size());
}

TEST(LockedPool, CutsOnlyTheFirstArenaToTheLimitAndCountsWhatIsLocked)
{
    auto pages{std::make_unique<FakePages>()};
    pages->limit = 4096;
    pages->lockable_blocks = 1;
    LockedPool pool{std::move(pages)};
    EXPECT_EQ(pool.Allocate(0), nullptr);
    // One byte more than an arena holds.
    EXPECT_EQ(pool.Allocate(262145), nullptr);

    void* const first{pool.Allocate(4096)};
    // The first arena, cut to 4096 bytes, is full, so this opens a second of full size, which the
    // fake leaves unlocked. The 100 bytes count as 112.
    ASSERT_NE(pool.Allocate(100), nullptr);
    const LockedPool::Stats stats{pool.GetStats()};
    EXPECT_EQ(stats.total, 4096U + 262144);
    EXPECT_EQ(stats.locked, 4096U);
    EXPECT_EQ(stats.used, 4096U + 112);

    pool.Free(first);
    EXPECT_EQ(pool.Allocate(4096), first);
    EXPECT_THAT([&] { pool.Free(&pool); },
                ThrowsMessage<std::runtime_error>(StrEq("LockedPool: invalid address not pointing to any arena")));
}

TEST(LockedPool, CallbackCanRefuseUnlockedMemory)
{
    auto pages{std::make_unique<FakePages>()};
    pages->lockable_blocks = 0;
    // The pool takes over the allocator, and the reference stays good for as long as the pool
    // lives.
    const FakePages& watched{*pages};
    LockedPool pool{std::move(pages), [] { return false; }};
    EXPECT_EQ(pool.Allocate(1), nullptr);
    // The block was allocated before the callback refused it, so the pool must have given it back.
    EXPECT_TRUE(watched.blocks.empty());
}

TEST(SecureMemory, IsReallyLockedAndLeftOutOfCoreDumps)
{
    if (platform::LockableBytes() < platform::PageSize()) GTEST_SKIP() << "this process may not lock memory";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers answer mlock with success and lock nothing";
#endif
    const auto secret{make_secure_unique<uint64_t>(42)};
    // The kernel writes "lo" for locked pages and "dd" for those kept out of core dumps.
    EXPECT_THAT(MappingFlags(secret.get()), HasSubstr(" lo "));
    EXPECT_THAT(MappingFlags(secret.get()), HasSubstr(" dd "));
    EXPECT_GT(SecureLockedPool().GetStats().locked, 0U);
}

TEST(SecureMemory, IsWipedOnReleaseAndBoundedInSize)
{
    const volatile char* where{nullptr};
    {
        // Forty characters are too many for a string's internal buffer, so they lie in the pool.
        const SecureString passphrase(40, 'x');
        where = passphrase.data();
    }
    // The pool keeps its pages, so they can still be read.
    EXPECT_EQ(std::count(where, where + 40, '\0'), 40);
    // The terminating null makes this larger than an arena.
    EXPECT_THROW(SecureString(LockedPool::ARENA_SIZE, 'x'), std::bad_alloc);
}

} // namespace
