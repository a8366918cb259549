/*
 * Checks a fixed-size set that forgets old keys as new ones arrive: the slots a byte budget buys,
 * which keys survive later insertions, and what erasing does. The fixture draws its keys from a
 * deterministic generator and counts how many of a batch are still found, so the bounds meet the
 * same keys in each run.
 */
#include "support/cuckoo_cache.h"
#include "util/random.h"
#include "util/uint256.h"

#include <gtest/gtest.h>

#include <span>

namespace {

class CuckooSetTest : public testing::Test
{
protected:
    std::vector<uint256> InsertRandom(size_t count)
    {
        std::vector<uint256> keys(count);
        for (uint256& key : keys) {
            key = m_rng.NextUInt256();
            m_set.Insert(key);
        }
        return keys;
    }

    size_t CountFound(std::span<const uint256> keys, bool erase = false) const
    {
        return std::ranges::count_if(keys, [&](const uint256& key) { return m_set.Contains(key, erase); });
    }

    FastRandomContext m_rng{/*deterministic=*/true};
    CuckooSet<uint256> m_set;
};

TEST_F(CuckooSetTest, FitsItsBudgetWithAtLeastTwoSlots)
{
    // A slot takes 32 bytes and a remainder is dropped, so 100 bytes give 3 slots; a budget of 0
    // still gives 2.
    for (const auto& [budget, slots] : {std::pair{0, 2}, {64, 2}, {100, 3}, {1 << 20, 32768}}) {
        const auto capacity{CuckooSet<uint256>{}.SetupBytes(budget)};
        EXPECT_EQ(capacity.slots, slots);
        EXPECT_EQ(capacity.bytes, slots * 32);
    }
}

TEST_F(CuckooSetTest, ForgetsOldKeysAndKeepsTheLatestEpoch)
{
    m_set.Setup(4000);
    const auto oldest{InsertRandom(1800)};
    EXPECT_EQ(CountFound(oldest), 1800);
    EXPECT_FALSE(m_set.Contains(m_rng.NextUInt256(), false));

    // Five times the 4000 keys set up, so hardly any of the first batch can remain.
    InsertRandom(20'000);
    const auto latest{InsertRandom(1800)};
    EXPECT_EQ(CountFound(latest), 1800);
    EXPECT_LT(CountFound(oldest), 20);
}

TEST_F(CuckooSetTest, ErasedKeysAreFoundUntilOthersTakeTheirSlots)
{
    m_set.Setup(4000);
    const auto kept{InsertRandom(500)};
    const auto erased{InsertRandom(1000)};
    EXPECT_EQ(CountFound(erased, /*erase=*/true), 1000);
    EXPECT_EQ(CountFound(erased), 1000);

    // Inserting an erased key again revives it: it outlives the next 2000 keys, while much of its
    // batch gives way.
    m_set.Insert(erased.front());
    InsertRandom(2000);
    EXPECT_EQ(CountFound(kept), 500);
    EXPECT_TRUE(m_set.Contains(erased.front(), false));
    EXPECT_LT(CountFound(erased), 600);
}

} // namespace
