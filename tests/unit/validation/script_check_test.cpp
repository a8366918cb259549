#include "validation/script_check.h"

#include "coins/coins_cache.h"
#include "keys/destination.h"
#include "keys/key.h"
#include "keys/pubkey.h"
#include "mempool/accept_result.h"
#include "unit/support/chain_fixture.h"
#include "unit/support/log_capture.h"
#include "util/random.h"
#include "validation/block_rules.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

constexpr ScriptVerifyFlags BLOCK_FLAGS{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS};

class ScriptChecks : public testing::Test
{
protected:
    ScriptChecks()
    {
        script << std::span{pubkey.data(), pubkey.size()} << OP_CHECKSIG;
        spend.vin.emplace_back(Txid::FromUint256(uint256::ONE), 3);
        spend.vout.emplace_back(900, script);
        coins.AddCoin(spend.vin[0].prevout, Coin{{1000, script}, 1, false}, false);

        sighash = SignatureHash(script, spend, 0, SIGHASH_ALL, 1000, SigVersion::BASE);
        EXPECT_TRUE(key.Sign(sighash, signature));
        std::vector<uint8_t> with_type{signature};
        with_type.push_back(SIGHASH_ALL);
        spend.vin[0].scriptSig << with_type;
    }

    TxValidationState Verify(ScriptVerifyFlags flags, bool store)
    {
        LOCK(cs_main);
        TxValidationState state;
        PrecomputedTransactionData txdata;
        const bool valid{CheckInputScripts(CTransaction{spend}, state, coins, flags, store, store, txdata, cache)};
        EXPECT_EQ(valid, state.IsValid());
        return state;
    }

    /// A transaction that the cache knows yields no checks.
    size_t DeferredChecks(ScriptVerifyFlags flags)
    {
        LOCK(cs_main);
        TxValidationState state;
        PrecomputedTransactionData txdata;
        std::vector<CScriptCheck> checks;
        EXPECT_TRUE(CheckInputScripts(CTransaction{spend}, state, coins, flags, true, true, txdata, cache, &checks));
        return checks.size();
    }

    bool SignatureIsCached()
    {
        return cache.m_signature_cache.Lookup(cache.m_signature_cache.ECDSAEntry(sighash, signature, pubkey), false);
    }

    const CKey key{GenerateRandomKey()};
    const CPubKey pubkey{key.GetPubKey()};
    CScript script;
    CMutableTransaction spend;
    uint256 sighash;
    std::vector<uint8_t> signature;
    CCoinsViewCache coins{&CoinsViewEmpty::Get()};
    ValidationCache cache{1 << 16, 1 << 16};
};

TEST_F(ScriptChecks, CachesOnlyWhatWasRunAndAskedToBeKept)
{
    EXPECT_TRUE(Verify(BLOCK_FLAGS, /*store=*/false).IsValid());
    EXPECT_FALSE(SignatureIsCached());
    EXPECT_EQ(DeferredChecks(BLOCK_FLAGS), 1U);
    EXPECT_EQ(DeferredChecks(BLOCK_FLAGS), 1U);

    EXPECT_TRUE(Verify(BLOCK_FLAGS, /*store=*/true).IsValid());
    EXPECT_TRUE(SignatureIsCached());
    EXPECT_EQ(DeferredChecks(BLOCK_FLAGS), 0U);
    EXPECT_EQ(DeferredChecks(BLOCK_FLAGS | SCRIPT_VERIFY_DERSIG), 1U);

    spend.vin[0].scriptWitness.stack = {{1}};
    EXPECT_FALSE(Verify(BLOCK_FLAGS, /*store=*/true).IsValid());
}

TEST_F(ScriptChecks, AFailureIsClassedByTheFlagsAndNeverCached)
{
    spend.vout[0].nValue += 1;
    for (int attempt{0}; attempt < 2; ++attempt) {
        const TxValidationState state{Verify(BLOCK_FLAGS, /*store=*/true)};
        EXPECT_EQ(state.GetResult(), TxValidationResult::TX_CONSENSUS);
        EXPECT_TRUE(state.GetRejectReason().starts_with("block-script-verify-flag-failed ("));
        EXPECT_TRUE(state.GetDebugMessage().starts_with("input 0 of " + spend.GetHash().GetHex()));
        EXPECT_TRUE(state.GetDebugMessage().ends_with("0001:3"));
    }
    const TxValidationState state{Verify(STANDARD_VERIFY_FLAG_SET, /*store=*/true)};
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_NOT_STANDARD);
    EXPECT_TRUE(state.GetRejectReason().starts_with("mempool-script-verify-flag-failed ("));
}

TEST_F(ScriptChecks, ACachedSignatureSkipsTheCurveAndVouchesForNothingElse)
{
    const CTransaction tx{spend};
    const PrecomputedTransactionData txdata{tx};
    SignatureCache& signatures{cache.m_signature_cache};
    const CachingTransactionSignatureChecker checker{&tx, 0, 1000, true, signatures, txdata};
    const std::vector<uint8_t> junk(SCHNORR_SIGNATURE_SIZE, 7);
    const XOnlyPubKey xonly{pubkey};

    EXPECT_FALSE(checker.VerifySchnorrSignature(junk, xonly, sighash));
    EXPECT_FALSE(checker.VerifySchnorrSignature(junk, xonly, sighash));
    signatures.Store(signatures.SchnorrEntry(sighash, junk, xonly));
    EXPECT_TRUE(checker.VerifySchnorrSignature(junk, xonly, sighash));

    EXPECT_FALSE(checker.VerifySchnorrSignature(junk, xonly, uint256::ONE));
    EXPECT_FALSE(checker.VerifySchnorrSignature(junk, XOnlyPubKey{GenerateRandomKey().GetPubKey()}, sighash));
    EXPECT_FALSE(checker.VerifyECDSASignature(junk, pubkey, sighash));
    EXPECT_NE(SignatureCache{0}.SchnorrEntry(sighash, junk, xonly), signatures.SchnorrEntry(sighash, junk, xonly));
}

// A block looks its transactions up in the script cache one ahead of their checks; each must find its own verdict.
TEST(BlockScripts, AKnownTransactionVouchesForNoNeighbour)
{
    ChainFixture node;
    const std::vector<CTransactionRef> coinbases{node.MatureCoinbases(2)};
    const CTransactionRef known{SpendAnyone(coinbases[0], /*fee=*/1000)};
    ASSERT_TRUE(WITH_LOCK(cs_main, return node.Chainman().ProcessTransaction(known)).m_state.IsValid());
    CMutableTransaction forged{*SpendAnyone(coinbases[1], /*fee=*/1000)};
    forged.vin[0].scriptWitness.stack = {{OP_2}};
    const CTransactionRef unknown{MakeTransactionRef(std::move(forged))};

    const CBlockIndex& tip{node.Tip()};
    for (const std::vector<CTransactionRef>& txs : {std::vector{known, unknown}, std::vector{unknown, known}}) {
        const BlockRef block{node.MineOn(tip, txs)};
        EXPECT_EQ(&node.Tip(), &tip);
        EXPECT_TRUE(WITH_LOCK(cs_main, return node.Entry(block).nStatus) & BLOCK_FAILED_VALID);
    }
    const BlockRef valid{node.MineOn(tip, {known})};
    EXPECT_EQ(&node.Tip(), &node.Entry(valid));
}

// A worker finds the bad script only once the block's coins have gone down into the coins cache: the block is refused
// and the cache holds what it held before, whichever of its spends is the bad one.
TEST(BlockScripts, ABlockThatAWorkerRefusesLeavesTheCoinsCacheAsItWas)
{
    ChainFixture node{{.script_check_threads = 2}};
    const std::vector<CTransactionRef> coinbases{node.MatureCoinbases(6)};
    std::vector<CTransactionRef> spends;
    for (const CTransactionRef& coinbase : coinbases)
        spends.push_back(SpendAnyone(coinbase, /*fee=*/1000));
    const auto coins_tip{[&]() -> CCoinsViewCache& {
        AssertLockHeld(cs_main);
        return node.Chainman().ActiveChainstate().CoinsTip();
    }};
    const auto counts{[&] {
        LOCK(cs_main);
        return std::tuple{coins_tip().GetBestBlock(), coins_tip().GetCacheSize(), coins_tip().GetDirtyCount()};
    }};
    const CBlockIndex& tip{node.Tip()};
    // Whatever the lookups below would bring into the cache is there from the start.
    for (const CTransactionRef& spend : spends)
        EXPECT_TRUE(WITH_LOCK(cs_main, return coins_tip().HaveCoin(spend->vin[0].prevout)));
    const auto before{counts()};

    for (const size_t bad : {size_t{0}, spends.size() / 2, spends.size() - 1}) {
        std::vector<CTransactionRef> txs{spends};
        CMutableTransaction forged{*txs[bad]};
        forged.vin[0].scriptWitness.stack = {{OP_2}};
        txs[bad] = MakeTransactionRef(std::move(forged));
        const BlockRef refused{node.MineOn(tip, txs)};
        EXPECT_EQ(&node.Tip(), &tip);
        EXPECT_TRUE(WITH_LOCK(cs_main, return node.Entry(refused).nStatus) & BLOCK_FAILED_VALID);
        EXPECT_EQ(counts(), before) << bad;
        LOCK(cs_main);
        for (size_t index{0}; index < spends.size(); ++index) {
            EXPECT_TRUE(coins_tip().HaveCoin(spends[index]->vin[0].prevout)) << bad;
            EXPECT_FALSE(coins_tip().HaveCoin({txs[index]->GetHash(), 0})) << bad;
        }
    }

    const BlockRef connected{node.MineOn(tip, spends)};
    ASSERT_EQ(&node.Tip(), &node.Entry(connected));
    LOCK(cs_main);
    EXPECT_EQ(coins_tip().GetBestBlock(), connected->GetHash());
    for (const CTransactionRef& spend : spends) {
        EXPECT_FALSE(coins_tip().HaveCoin(spend->vin[0].prevout));
        EXPECT_TRUE(coins_tip().HaveCoin({spend->GetHash(), 0}));
    }
}

// A branch that is better than the tip is refused at its last block, on a worker or by the connecting thread alone,
// after the tip's block was disconnected and the branch's first block connected: the node goes back to its tip, and
// its coins are those that it had there.
TEST(BlockScripts, ABranchRefusedAtItsLastBlockLeavesTheCoinsOfTheTipThatItHadBefore)
{
    for (const int threads : {0, 2}) {
        for (const bool bad_first : {true, false}) {
            ChainFixture node{{.script_check_threads = threads}};
            const std::vector<CTransactionRef> coinbases{node.MatureCoinbases(4)};
            const CBlockIndex& fork{node.Tip()};
            const BlockRef tip{node.MineOn(fork, {SpendAnyone(coinbases[0], /*fee=*/1000)})};
            const uint256 coins_before{node.UtxoHash()};

            const BlockRef first{node.MineOn(fork, {SpendAnyone(coinbases[1], /*fee=*/1000)})};
            ASSERT_EQ(&node.Tip(), &node.Entry(tip));
            std::vector<CTransactionRef> txs{SpendAnyone(coinbases[2], /*fee=*/1000),
                                             SpendAnyone(coinbases[3], /*fee=*/1000)};
            CMutableTransaction forged{*txs[bad_first ? 0 : 1]};
            forged.vin[0].scriptWitness.stack = {{OP_2}};
            txs[bad_first ? 0 : 1] = MakeTransactionRef(std::move(forged));
            const BlockRef refused{node.MineOn(node.Entry(first), txs)};

            EXPECT_TRUE(WITH_LOCK(cs_main, return node.Entry(refused).nStatus) & BLOCK_FAILED_VALID);
            EXPECT_EQ(&node.Tip(), &node.Entry(tip)) << threads << bad_first;
            EXPECT_EQ(node.UtxoHash(), coins_before) << threads << bad_first;
            EXPECT_TRUE(node.HaveCoin({first->vtx[1]->vin[0].prevout})) << threads << bad_first;
            EXPECT_FALSE(node.HaveCoin({first->vtx[1]->GetHash(), 0})) << threads << bad_first;
        }
    }
}

/// The spends of the blocks that would overwrite coins, each with many outputs so that the search for them takes a
/// while.
constexpr size_t SPEND_COUNT{120};
constexpr size_t OUTPUTS_PER_SPEND{40};
/// Entries that together fill fewer than two epochs of a validation cache of the fixture, and each enough of them to
/// take a good share of its free slots.
constexpr size_t FIRST_FLOOD{7000};
constexpr size_t SECOND_FLOOD{14'000};

/// Spends of coins without a witness that the mempool has checked, so that their scripts are in the script cache.
class OverwritingBlocks : public testing::Test
{
protected:
    OverwritingBlocks()
    {
        const CScript redeem{CScript{} << OP_1};
        const CTransactionRef coinbase{m_node.MatureCoinbases(1).front()};
        const CAmount value{(coinbase->vout[0].nValue - 10'000) / CAmount{SPEND_COUNT}};
        CMutableTransaction funding{SpendAnyone({{coinbase->GetHash(), 0}}, {})};
        funding.vout.assign(SPEND_COUNT, CTxOut{value, GetScriptForDestination(ScriptHash{redeem})});
        m_funding = MakeTransactionRef(std::move(funding));
        m_node.Mine({m_funding});

        for (uint32_t index{0}; index < SPEND_COUNT; ++index) {
            CMutableTransaction spend;
            spend.vin.emplace_back(COutPoint{m_funding->GetHash(), index},
                                   CScript{} << std::vector<unsigned char>(redeem.begin(), redeem.end()));
            // Many outputs, so that the search for overwritten coins takes a while.
            spend.vout.assign(OUTPUTS_PER_SPEND,
                              CTxOut{(value - 20'000) / CAmount{OUTPUTS_PER_SPEND}, AnyoneCanSpendScript()});
            m_spends.push_back(MakeTransactionRef(std::move(spend)));
            EXPECT_TRUE(
                WITH_LOCK(cs_main, return m_node.Chainman().ProcessTransaction(m_spends.back())).m_state.IsValid());
        }
    }

    /// How many of `txs` the script cache keeps after many other entries: one that a block has used up is as likely to
    /// be overwritten as a free slot.
    size_t CountKeptAfterAFlood(std::span<const CTransactionRef> txs, const CBlockIndex& entry, size_t flood_size)
    {
        ValidationCache& cache{m_node.Chainman().GetValidationCache()};
        LOCK(cs_main);
        const ScriptVerifyFlags flags{GetBlockScriptFlags(entry, m_node.Chainman())};
        for (size_t count{0}; count < flood_size; ++count)
            cache.m_script_execution_cache.Insert(m_rng.NextUInt256());
        return std::ranges::count_if(txs, [&](const CTransactionRef& tx) {
            AssertLockHeld(cs_main);
            return cache.m_script_execution_cache.Contains(cache.ScriptExecutionEntry(*tx, flags), /*erase=*/false);
        });
    }

    ChainFixture m_node;
    FastRandomContext m_rng{/*deterministic=*/true};
    CTransactionRef m_funding;
    std::vector<CTransactionRef> m_spends;
};

// The search for coins that a block would overwrite may still be running while its transactions are checked; a block
// refused for that leaves the script cache as it was, and one that overwrites nothing uses up what it found there.
TEST_F(OverwritingBlocks, OnlyABlockThatOverwritesNothingUsesUpTheScriptCache)
{
    const std::span<const CTransactionRef> refused_spends{std::span{m_spends}.first(SPEND_COUNT / 2)};
    const std::span<const CTransactionRef> connected_spends{std::span{m_spends}.last(SPEND_COUNT / 2)};
    const CBlockIndex& tip{m_node.Tip()};
    const LogCapture log;

    // The funding transaction again, last: its coins are unspent, and it would overwrite them.
    std::vector<CTransactionRef> repeating{refused_spends.begin(), refused_spends.end()};
    repeating.push_back(m_funding);
    const BlockRef refused{std::make_shared<const CBlock>(m_node.BuildBlock(tip, repeating))};
    m_node.Submit(refused);
    EXPECT_EQ(&m_node.Tip(), &tip);
    EXPECT_NE(log.Text().find("bad-txns-ZQP30"), std::string::npos);
    EXPECT_EQ(CountKeptAfterAFlood(refused_spends, m_node.Entry(refused), FIRST_FLOOD), refused_spends.size());

    const BlockRef connected{m_node.MineOn(tip, {connected_spends.begin(), connected_spends.end()})};
    ASSERT_EQ(&m_node.Tip(), &m_node.Entry(connected));
    EXPECT_LT(CountKeptAfterAFlood(connected_spends, m_node.Tip(), SECOND_FLOOD), connected_spends.size() * 9 / 10);
}

/// Signed spends whose signatures, and not their scripts, are in the cache, in a chain with workers that verify them.
class SignedOverwritingBlocks : public testing::Test
{
protected:
    SignedOverwritingBlocks()
    {
        const CPubKey pubkey{m_key.GetPubKey()};
        const CScript locking{CScript{} << std::span{pubkey.data(), pubkey.size()} << OP_CHECKSIG};
        const CTransactionRef coinbase{m_node.MatureCoinbases(1).front()};
        const CAmount value{(coinbase->vout[0].nValue - 10'000) / CAmount{SPEND_COUNT}};
        CMutableTransaction funding{SpendAnyone({{coinbase->GetHash(), 0}}, {})};
        funding.vout.assign(SPEND_COUNT, CTxOut{value, locking});
        m_funding = MakeTransactionRef(std::move(funding));
        m_node.Mine({m_funding});

        SignatureCache& signatures{m_node.Chainman().GetValidationCache().m_signature_cache};
        for (uint32_t index{0}; index < SPEND_COUNT; ++index) {
            CMutableTransaction spend;
            spend.vin.emplace_back(COutPoint{m_funding->GetHash(), index});
            spend.vout.assign(OUTPUTS_PER_SPEND,
                              CTxOut{(value - 20'000) / CAmount{OUTPUTS_PER_SPEND}, AnyoneCanSpendScript()});
            const uint256 sighash{SignatureHash(locking, spend, 0, SIGHASH_ALL, value, SigVersion::BASE)};
            std::vector<unsigned char> signature;
            EXPECT_TRUE(m_key.Sign(sighash, signature));
            m_entries.push_back(signatures.ECDSAEntry(sighash, signature, pubkey));
            signatures.Store(m_entries.back());
            signature.push_back(SIGHASH_ALL);
            spend.vin[0].scriptSig << signature;
            m_spends.push_back(MakeTransactionRef(std::move(spend)));
        }
    }

    /// How many of `entries` the signature cache keeps after many other entries.
    size_t CountKeptAfterAFlood(std::span<const uint256> entries, size_t flood_size)
    {
        SignatureCache& signatures{m_node.Chainman().GetValidationCache().m_signature_cache};
        for (size_t count{0}; count < flood_size; ++count)
            signatures.Store(m_rng.NextUInt256());
        return std::ranges::count_if(entries, [&](const uint256& entry) { return signatures.Lookup(entry, false); });
    }

    ChainFixture m_node{{.script_check_threads = 2}};
    const CKey m_key{GenerateRandomKey()};
    FastRandomContext m_rng{/*deterministic=*/true};
    CTransactionRef m_funding;
    std::vector<CTransactionRef> m_spends;
    std::vector<uint256> m_entries;
};

// The workers verify the scripts of a block while the search for coins that it would overwrite may still be running;
// a block refused for that leaves the signature cache as it was, and one that overwrites nothing uses up what its
// workers found there.
TEST_F(SignedOverwritingBlocks, OnlyABlockThatOverwritesNothingUsesUpTheSignaturesThatItsWorkersFound)
{
    const size_t half{SPEND_COUNT / 2};
    const CBlockIndex& tip{m_node.Tip()};
    const LogCapture log;

    std::vector<CTransactionRef> repeating{m_spends.begin(), m_spends.begin() + half};
    repeating.push_back(m_funding);
    const BlockRef refused{std::make_shared<const CBlock>(m_node.BuildBlock(tip, repeating))};
    m_node.Submit(refused);
    EXPECT_EQ(&m_node.Tip(), &tip);
    EXPECT_NE(log.Text().find("bad-txns-ZQP30"), std::string::npos);
    EXPECT_EQ(CountKeptAfterAFlood(std::span{m_entries}.first(half), FIRST_FLOOD), half);

    const BlockRef connected{m_node.MineOn(tip, {m_spends.begin() + half, m_spends.end()})};
    ASSERT_EQ(&m_node.Tip(), &m_node.Entry(connected));
    EXPECT_LT(CountKeptAfterAFlood(std::span{m_entries}.last(half), SECOND_FLOOD), half * 9 / 10);
}
} // namespace
