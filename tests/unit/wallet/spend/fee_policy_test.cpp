/*
 * Checks the wallet's fee decisions against a scripted chain instead of a running node. A test
 * sets the chain's answers, asks the policy for a rate or a lock time, and then compares both the
 * result and the question that reached the chain. Wallet, chain and coin control are built anew
 * for each test, but within one test their settings carry over from step to step. Chain calls that
 * these decisions should not need throw, so a new dependency shows up as a failing test.
 */
#include "coins/coin.h"
#include "fees/estimate.h"
#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "primitives/block.h"
#include "util/random.h"
#include "util/time.h"
#include "wallet/db/database.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/fee_policy.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wallet {
namespace {

/// A node that answers the fee questions as the test sets them, and no other question but its tip's height.
class FeeChain final : public interfaces::Chain
{
public:
    // The question is recorded before the answer is chosen, so a test can inspect it even when the
    // estimate fails. The answer names target + 1, which lets a test tell the target that was
    // answered from the one that was asked: asking for 6 reports 7.
    FeeRateEstimate estimateSmartFee(int target, bool conservative) override
    {
        asked_target = target;
        asked_conservative = conservative;
        // An empty estimate plays a node with too little data, which sends the policy to its
        // fallback.
        if (estimate) return FeeRateEstimation{FeeSource::BLOCK_POLICY, *estimate, target + 1};
        return util::Unexpected{FeeRateEstimationError{FeeSource::BLOCK_POLICY, target, "Insufficient data"}};
    }
    // The longest horizon on offer; the discard rate is expected to ask for exactly this target.
    uint32_t estimateMaxBlocks() override { return 1008; }
    CFeeRate mempoolMinFee() override { return mempool_min; }
    CFeeRate relayMinFee() override { return CFeeRate{100}; }
    CFeeRate relayIncrementalFee() override { return CFeeRate{100}; }
    // The lower bound of the discard rate in these tests.
    CFeeRate relayDustFee() override { return CFeeRate{3000}; }
    bool isInitialBlockDownload() override { return initial_download; }
    // Any hash is found, and its time is the present, so the tip looks fresh whichever hash a test
    // passes. The time is written only when the caller asked for it, since the pointer may be
    // null.
    bool findBlock(const uint256&, const interfaces::FoundBlock& block) override
    {
        if (block.m_time) *block.m_time = GetTimeSeconds();
        return true;
    }

    /// The anti-fee-sniping lock time stays at or below the node's tip.
    std::optional<int> getHeight() override { return 1000; }
    // The overrides from here down to the data members throw their own name, so the message of a
    // failing test tells which call was unexpected. Code under test that needs one of them calls
    // for a scripted answer in its place.
    uint256 getBlockHash(int) override { throw std::logic_error{"getBlockHash"}; }
    bool haveBlockOnDisk(int) override { throw std::logic_error{"haveBlockOnDisk"}; }
    std::optional<int> findLocatorFork(const CBlockLocator&) override { throw std::logic_error{"findLocatorFork"}; }
    bool hasBlockFilterIndex(BlockFilterType) override { throw std::logic_error{"hasBlockFilterIndex"}; }
    std::optional<bool> blockFilterMatchesAny(BlockFilterType, const uint256&, const GCSFilter::ElementSet&) override
    {
        throw std::logic_error{"blockFilterMatchesAny"};
    }
    bool findFirstBlockWithTimeAndHeight(int64_t, int, const interfaces::FoundBlock&) override
    {
        throw std::logic_error{"findFirstBlockWithTimeAndHeight"};
    }
    bool findAncestorByHeight(const uint256&, int, const interfaces::FoundBlock&) override
    {
        throw std::logic_error{"findAncestorByHeight"};
    }
    bool findAncestorByHash(const uint256&, const uint256&, const interfaces::FoundBlock&) override
    {
        throw std::logic_error{"findAncestorByHash"};
    }
    bool findCommonAncestor(const uint256&, const uint256&, const interfaces::FoundBlock&,
                            const interfaces::FoundBlock&, const interfaces::FoundBlock&) override
    {
        throw std::logic_error{"findCommonAncestor"};
    }
    void findCoins(std::map<COutPoint, Coin>&) override { throw std::logic_error{"findCoins"}; }
    double guessVerificationProgress(const uint256&) override { throw std::logic_error{"guessVerificationProgress"}; }
    bool hasBlocks(const uint256&, int, std::optional<int>) override { throw std::logic_error{"hasBlocks"}; }
    RBFTransactionState isRBFOptIn(const CTransaction&) override { throw std::logic_error{"isRBFOptIn"}; }
    bool isInMempool(const Txid&) override { throw std::logic_error{"isInMempool"}; }
    bool hasDescendantsInMempool(const Txid&) override { throw std::logic_error{"hasDescendantsInMempool"}; }
    bool broadcastTransaction(const CTransactionRef&, CAmount, node::BroadcastMethod, std::string&, bool) override
    {
        throw std::logic_error{"broadcastTransaction"};
    }
    void getTransactionAncestry(const Txid&, size_t&, size_t&, size_t*, CAmount*) override
    {
        throw std::logic_error{"getTransactionAncestry"};
    }
    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>&, const CFeeRate&) override
    {
        throw std::logic_error{"calculateIndividualBumpFees"};
    }
    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>&, const CFeeRate&) override
    {
        throw std::logic_error{"calculateCombinedBumpFee"};
    }
    void getPackageLimits(uint32_t&, uint32_t&) override { throw std::logic_error{"getPackageLimits"}; }
    util::Result<void> checkChainLimits(const CTransactionRef&) override { throw std::logic_error{"checkChainLimits"}; }
    bool havePruned() override { throw std::logic_error{"havePruned"}; }
    bool havePrunedBlocks(int, int) override { throw std::logic_error{"havePrunedBlocks"}; }
    std::optional<int> getPruneHeight() override { throw std::logic_error{"getPruneHeight"}; }
    bool isReadyToBroadcast() override { throw std::logic_error{"isReadyToBroadcast"}; }
    bool isCaughtUp() override { throw std::logic_error{"isCaughtUp"}; }
    bool shutdownRequested() override { throw std::logic_error{"shutdownRequested"}; }
    void waitForMempoolRestore() override { throw std::logic_error{"waitForMempoolRestore"}; }
    void initMessage(const std::string&) override { throw std::logic_error{"initMessage"}; }
    void initWarning(const bilingual_str&) override { throw std::logic_error{"initWarning"}; }
    void initWarningLines(const std::vector<bilingual_str>&) override { throw std::logic_error{"initWarningLines"}; }
    void initError(const bilingual_str&) override { throw std::logic_error{"initError"}; }
    void fatalError(const bilingual_str&) override { throw std::logic_error{"fatalError"}; }
    void showProgress(const std::string&, int, bool) override { throw std::logic_error{"showProgress"}; }
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications>) override
    {
        throw std::logic_error{"handleNotifications"};
    }
    void waitForNotificationsIfTipChanged(const uint256&, const Notifications&) override
    {
        throw std::logic_error{"waitForNotificationsIfTipChanged"};
    }
    void waitForNotifications() override { throw std::logic_error{"waitForNotifications"}; }
    void waitForClientNotifications(const Notifications&) override
    {
        throw std::logic_error{"waitForClientNotifications"};
    }
    void waitForNotificationsIfQueued(const Notifications&) override
    {
        throw std::logic_error{"waitForNotificationsIfQueued"};
    }
    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand&) override { throw std::logic_error{"handleRpc"}; }
    bool rpcEnableDeprecated(const std::string&) override { throw std::logic_error{"rpcEnableDeprecated"}; }
    JsonValue getSetting(const std::string&) override { throw std::logic_error{"getSetting"}; }
    std::vector<JsonValue> getSettingsList(const std::string&) override { throw std::logic_error{"getSettingsList"}; }
    JsonValue getRwSetting(const std::string&) override { throw std::logic_error{"getRwSetting"}; }
    bool updateRwSetting(const std::string&, const interfaces::SettingsUpdate&) override
    {
        throw std::logic_error{"updateRwSetting"};
    }
    bool overwriteRwSetting(const std::string&, JsonValue, interfaces::SettingsAction) override
    {
        throw std::logic_error{"overwriteRwSetting"};
    }
    bool deleteRwSettings(const std::string&, interfaces::SettingsAction) override
    {
        throw std::logic_error{"deleteRwSettings"};
    }
    void requestMempoolTransactions(Notifications&) override { throw std::logic_error{"requestMempoolTransactions"}; }
    bool hasAssumedValidChain() override { throw std::logic_error{"hasAssumedValidChain"}; }
    // The answer to the next fee question, in zeqn per 1000 vB; left empty, the estimator reports
    // an error.
    std::optional<CFeeRate> estimate;
    CFeeRate mempool_min;
    // The target and the mode of the latest fee question. Each new question overwrites them, so
    // compare them before asking again.
    int asked_target{0};
    bool asked_conservative{false};
    bool initial_download{false};
};

// GoogleTest creates a new fixture object for every test, so a rate or an estimate set in one test
// cannot reach another.
class FeePolicy : public testing::Test
{
protected:
    // Declared before the wallet, which is given a pointer to it: members are destroyed in reverse
    // order, so the chain outlives the wallet.
    FeeChain m_chain;
    CWallet m_wallet{&m_chain, "fees", nullptr};
    CCoinControl m_coin_control;
};

TEST_F(FeePolicy, TheEstimateDecidesAboveTheFloors)
{
    m_chain.estimate = CFeeRate{5000};
    const FeeRateChoice estimated{GetMinimumFeeRate(m_wallet, m_coin_control)};
    EXPECT_EQ(estimated.feerate, CFeeRate{5000});
    EXPECT_EQ(estimated.reason, FeeReason::ESTIMATOR);
    // The reported target is the estimator's answer of 7, not the 6 that the wallet asked for when
    // the coin control names no target.
    EXPECT_EQ(estimated.estimate_target, 7);
    EXPECT_EQ(m_chain.asked_target, 6);
    // 5000 per 1000 vB over 200 vB gives 5000 * 200 / 1000 = 1000.
    EXPECT_EQ(GetMinimumFee(estimated, 200), 1000);

    // Above the estimate of 5000, so the mempool's minimum takes over. The target is then dropped,
    // because the rate no longer comes from the estimator.
    m_chain.mempool_min = CFeeRate{6000};
    const FeeRateChoice raised{GetMinimumFeeRate(m_wallet, m_coin_control)};
    EXPECT_EQ(raised.feerate, CFeeRate{6000});
    EXPECT_EQ(raised.reason, FeeReason::MEMPOOL_MIN);
    EXPECT_FALSE(raised.estimate_target);

    // A caller's rate is held only against the wallet's floor, not the mempool's.
    m_coin_control.m_fee_rate = CFeeRate{2000};
    EXPECT_EQ(GetMinimumFeeRate(m_wallet, m_coin_control).reason, FeeReason::USER_SPECIFIED);
}

// An unset mode is decided by replaceability: a spend that can be replaced may start with a lower
// estimate and be bumped later, while one that cannot is estimated conservatively. A mode that is
// set explicitly wins over the signal, as the last two rows show. With neither given, the wallet's
// default leads to the economical estimate.
TEST_F(FeePolicy, AReplaceableSpendIsEstimatedEconomically)
{
    m_chain.estimate = CFeeRate{5000};
    for (const auto& [mode, signal_rbf, conservative] :
         std::vector<std::tuple<FeeEstimateMode, std::optional<bool>, bool>>{
             {FeeEstimateMode::UNSET, std::nullopt, false},
             {FeeEstimateMode::UNSET, false, true},
             {FeeEstimateMode::ECONOMICAL, false, false},
             {FeeEstimateMode::CONSERVATIVE, true, true},
         }) {
        m_coin_control.m_fee_mode = mode;
        m_coin_control.m_signal_rbf = signal_rbf;
        // Different from the default of 6, so the check on the target shows that the caller's
        // value reaches the estimator.
        m_coin_control.m_confirm_target = 12;
        // The returned rate is not looked at; the call is made for the question it leaves behind
        // in the chain.
        GetMinimumFeeRate(m_wallet, m_coin_control);
        EXPECT_EQ(m_chain.asked_conservative, conservative);
        EXPECT_EQ(m_chain.asked_target, 12);
    }
}

TEST_F(FeePolicy, TheDiscardRateIsTheLowerOfEstimateAndSettingButNotBelowDust)
{
    // No estimate is set yet, so the wallet's setting of 10'000 stands alone.
    EXPECT_EQ(GetDiscardRate(m_wallet), CFeeRate{10'000});
    // The lower of estimate and setting is taken first and then raised to the dust rate of 3000.
    // So 50'000 is cut to 10'000, 4000 passes unchanged, and 2000 is lifted to 3000.
    for (const auto& [estimate, discard] : std::vector<std::pair<CAmount, CAmount>>{
             {50'000, 10'000},
             {4000, 4000},
             {2000, 3000},
         }) {
        m_chain.estimate = CFeeRate{estimate};
        EXPECT_EQ(GetDiscardRate(m_wallet), CFeeRate{discard}) << estimate;
        // The discard rate looks at the longest horizon, because it asks what spending a small
        // output would cost when there is no hurry. The estimate is the economical one.
        EXPECT_EQ(m_chain.asked_target, 1008);
        EXPECT_FALSE(m_chain.asked_conservative);
    }
}

TEST_F(FeePolicy, NoAntiFeeSnipingLockTimeDuringInitialDownload)
{
    CMutableTransaction tx;
    // A lock time has no effect when every input has the final sequence number, so the input
    // carries the highest one that still leaves it in force.
    tx.vin.emplace_back(COutPoint{}, CScript{}, CTxIn::MAX_SEQUENCE_NONFINAL);
    FastRandomContext rng;
    // The default hash is enough, as the chain answers for any hash with the present time.
    EXPECT_TRUE(IsCurrentForAntiFeeSniping(m_chain, uint256{}));
    SetAntiFeeSnipingLockTime(tx, rng, m_chain, uint256{}, 1000);
    // The lock time may be drawn up to 99 blocks below the given height, so it lies between 901
    // and 1000. Being nonzero, it also makes the zero expected below proof that the second call
    // wrote the field.
    EXPECT_GE(tx.nLockTime, 1000u - 99);
    // The tip's time still looks current, so the download state alone turns the lock time off. A
    // node that is catching up does not know the real tip, and a height taken from it would mean
    // nothing.
    m_chain.initial_download = true;
    SetAntiFeeSnipingLockTime(tx, rng, m_chain, uint256{}, 1000);
    EXPECT_EQ(tx.nLockTime, 0u);
}

} // namespace
} // namespace wallet
