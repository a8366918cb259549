/*
 * Runs the version bits state machine over chains made of bare index entries, without blocks or a
 * node. ParamsWith describes one deployment, SyntheticChain supplies heights, times and versions,
 * and a VersionBitsStateCache is asked for the state at chosen entries. Times equal heights, so
 * start and timeout can be read as heights shifted by the median time's lag.
 */
#include "validation/version_bits.h"

#include "consensus/block_index.h"
#include "consensus/chain_params.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

constexpr int PERIOD{10};
constexpr int BIT{3};
constexpr int32_t SIGNAL{VERSION_BITS_TOP_BITS | 1 << BIT};
constexpr auto DUMMY{Consensus::DEPLOYMENT_TESTDUMMY};

/// Each block's time is its height, so from height 10 on the median time past is the height less 5.
class SyntheticChain
{
public:
    void Append(int count, int32_t version)
    {
        for (; count > 0; --count) {
            CBlockIndex* prev{m_entries.empty() ? nullptr : &m_entries.back()};
            CBlockIndex& entry{m_entries.emplace_back()};
            entry.pprev = prev;
            entry.nTime = entry.nHeight = static_cast<int>(m_entries.size()) - 1;
            entry.nVersion = version;
            // BuildSkip works from the parent and the height, so both are set before it.
            entry.BuildSkip();
        }
    }

    // In each period the first blocks signal and the rest do not. A count must not exceed the
    // period, or the periods after it would be shifted.
    void AppendPeriods(const std::vector<int>& signals, int period = PERIOD)
    {
        for (const int count : signals) {
            Append(count, SIGNAL);
            Append(period - count, VERSION_BITS_TOP_BITS);
        }
    }

    const CBlockIndex& operator[](size_t height) const { return m_entries.at(height); }
    const CBlockIndex& Tip() const { return m_entries.back(); }

private:
    // A deque keeps its elements in place when it grows at the end, so the pprev pointers stay
    // valid.
    std::deque<CBlockIndex> m_entries;
};

Consensus::Params ParamsWith(int64_t start, int64_t timeout, int min_height = 0)
{
    Consensus::Params params;
    params.versionBitsDeployments[DUMMY] = {BIT, start, timeout, min_height, PERIOD, /*threshold=*/8};
    return params;
}

TEST(VersionBits, StatesFollowTheSignalsPeriodByPeriod)
{
    // A period's state is settled by the last block before it. For the third period that is height
    // 19 with median time 14, so a start of 14 begins signalling there and a start of 15 one
    // period later. Seven signals change nothing and eight lock in, even when the timeout is
    // reached at the same block. A minimum height of 40 allows activation at 40, while 41 has to
    // wait until 50.
    const struct {
        Consensus::Params params;
        std::vector<int> signals;
        /// The first letter of each period's state.
        std::string expected;
    } cases[]{
        {ParamsWith(14, 999), {10, 10, 7, 8, 0, 0}, "ddssla"},
        {ParamsWith(15, 999), {10, 10, 10, 8, 0, 0}, "dddsla"},
        {ParamsWith(0, 24), {0, 7, 7, 10, 10}, "dssff"},
        {ParamsWith(0, 25), {0, 7, 7, 7, 10}, "dsssf"},
        {ParamsWith(0, 24), {0, 7, 8, 0, 0}, "dssla"},
        {ParamsWith(0, 999, 40), {0, 8, 0, 0, 0}, "dslla"},
        {ParamsWith(0, 999, 41), {0, 8, 0, 0, 0, 0}, "dsllla"},
        {ParamsWith(-1, 0), {0, 0}, "aa"},
        {ParamsWith(-2, 0), {10, 10, 10}, "fff"},
    };
    for (const auto& [params, signals, expected] : cases) {
        SCOPED_TRACE(expected);
        SyntheticChain chain;
        chain.AppendPeriods(signals);
        VersionBitsStateCache cache;
        // Going down from the tip makes the first query work out the earlier periods on an empty
        // cache.
        for (int height{chain.Tip().nHeight}; height >= 0; --height) {
            const char state{expected[height / PERIOD]};
            const VersionBitsDeploymentInfo info{cache.DeploymentStatus(chain[height], params, DUMMY)};
            EXPECT_EQ(info.status.front(), state) << height;
            // A state that has been left does not return, so the first place of its letter is the
            // period where it began: in "ddssla", s gives 20.
            EXPECT_EQ(info.since, static_cast<int>(expected.find(state)) * PERIOD);
            EXPECT_EQ(cache.IsActiveAfterBlock(chain[height].pprev, params, DUMMY), state == 'a');
            EXPECT_EQ(cache.ExpectedBlockVersion(chain[height].pprev, params) == SIGNAL, state == 's' || state == 'l');
        }
    }
}

TEST(VersionBits, TheReportCountsThePeriodSoFar)
{
    const Consensus::Params params{ParamsWith(0, 999)};
    SyntheticChain chain;
    chain.AppendPeriods({0});
    chain.Append(1, SIGNAL);
    chain.Append(1, SIGNAL | 0x40000000);
    chain.Append(8, VERSION_BITS_TOP_BITS);
    chain.AppendPeriods({8, 0});
    VersionBitsStateCache cache;

    // Height 12 is the third block of its period. Block 11 sets the signal bit under other top
    // bits and does not count, which makes one signal and two misses. Ten blocks with a threshold
    // of 8 allow two misses, so the third, at height 13, rules out locking in.
    const VersionBitsDeploymentInfo started{cache.DeploymentStatus(chain[12], params, DUMMY)};
    EXPECT_EQ(started.signalling, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(started.statistics->count, 1u);
    EXPECT_TRUE(started.statistics->possible);
    EXPECT_FALSE(cache.DeploymentStatus(chain[13], params, DUMMY).statistics->possible);
    EXPECT_EQ(cache.GetBlockTemplateRules(chain[29], params).locked_in.at("testdummy").mask, 8u);

    EXPECT_FALSE(cache.DeploymentStatus(chain[38], params, DUMMY).height);
    // Height 39 ends the locked-in period, so the activation height is known from here on and not
    // at 38.
    const VersionBitsDeploymentInfo locked{cache.DeploymentStatus(chain[39], params, DUMMY)};
    EXPECT_EQ(locked.statistics->threshold, 0u);
    EXPECT_EQ(locked.status_next, "active");
    EXPECT_EQ(locked.height, 40);
}

TEST(VersionBits, AnUnknownBitLocksInAtThreeQuartersOfATestPeriod)
{
    const auto params{CChainParams::RegTest({})};
    SyntheticChain chain;
    VersionBitsStateCache cache;
    // Three quarters of 144 is 108. The 144 signals of the first period do not count, as
    // signalling has not started yet, and 107 in the second fall one short.
    chain.AppendPeriods({144, 107}, 144);
    EXPECT_TRUE(cache.UnknownBitActivations(&chain.Tip(), *params).empty());

    for (const bool active : {false, true}) {
        chain.AppendPeriods({108}, 144);
        const auto activations{cache.UnknownBitActivations(&chain.Tip(), *params)};
        ASSERT_EQ(activations.size(), 1u);
        EXPECT_EQ(activations[0].bit, BIT);
        EXPECT_EQ(activations[0].active, active);
    }
}

} // namespace
