/*
 * Exercises how a wallet records transactions, moves them between states and keeps its file and
 * its in-memory indexes in step. Each test builds a WalletFixture, creates one or more wallets on
 * it and feeds them handmade transactions, mostly through LoadToWallet, which takes a record as
 * already stored, or AddToWallet, which also applies the rules for a new sighting. Several tests
 * put a FaultyDatabase under the wallet, whose shared switches count writes and make a chosen
 * change fail. The wallet's lock, cs_wallet, is held around direct calls and reads of its maps,
 * while the tests of mempool notices and of the notify command take it only for single steps.
 */
#include "interfaces/handler.h"
#include "script/opcodes.h"
#include "unit/support/log_capture.h"
#include "unit/support/patience.h"
#include "unit/support/wallet_fixture.h"
#include "util/fs.h"
#include "util/time.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace wallet;

namespace {

/// A transaction of the given inputs and outputs; nothing checks its signatures here.
CTransactionRef MakeTx(const std::vector<COutPoint>& inputs, const std::vector<CScript>& outputs, uint32_t version = 2)
{
    // The txid follows from the inputs, the outputs and the version alone, so equal arguments give
    // the same transaction, and tests must vary one of them to get separate records.
    CMutableTransaction tx;
    tx.version = version;
    for (const COutPoint& input : inputs)
        tx.vin.emplace_back(input);
    for (const CScript& output : outputs)
        tx.vout.emplace_back(10000, output);
    return MakeTransactionRef(std::move(tx));
}

COutPoint Outpoint(uint8_t id, uint32_t n = 0)
{
    return {Txid::FromUint256(uint256{id}), n};
}

CScript Foreign()
{
    // A script that the fixture's wallets hold no key for, so an output paying it counts as
    // someone else's.
    return CScript{} << OP_1;
}

/// A coinbase of its own height, so that no two are the same.
CTransactionRef MakeCoinbase(int height, const CScript& output)
{
    CMutableTransaction tx;
    // The default outpoint is the null one, which is what marks the input as a coinbase.
    tx.vin.emplace_back(COutPoint{}, CScript{} << height << OP_1);
    tx.vout.emplace_back(5000, output);
    return MakeTransactionRef(std::move(tx));
}

/// A wallet of `node` over a database that refuses what its switches say.
struct FaultyWallet {
    // Shared with the database, so a test can still steer and count its writes after the wallet
    // has taken the database over.
    std::shared_ptr<FaultyDatabase::Switches> switches;
    std::shared_ptr<CWallet> wallet;
};

FaultyWallet MakeFaultyWallet(WalletFixture& node)
{
    auto database{std::make_unique<FaultyDatabase>(MakeInMemoryDatabase())};
    // Copied before the database is moved into the wallet; afterwards `database` is null and its
    // switches could not be reached through it.
    auto switches{database->switches};
    return {std::move(switches), node.CreateWallet("", WALLET_FLAG_DESCRIPTORS, std::move(database))};
}

} // namespace

TEST(WalletStoreTest, SmartTimeFollowsTheLatestEntryWithinFiveMinutes)
{
    WalletFixture node;
    node.MineEmpty(1);
    const CBlockIndex& block{node.Tip()};
    const int64_t now{GetTimeSeconds()};
    const TxStateConfirmed confirmed{block.GetBlockHash(), block.nHeight, 1};

    struct Case {
        std::vector<int64_t> earlier; ///< Receive times of the entries added before, in order.
        int64_t expected;
    };
    // An entry 200 seconds ahead of now lies within the 300 second tolerance and sets the time.
    // One 400 seconds ahead is passed over, so the earlier entry at now - 1000 decides. With no
    // earlier entry the block's own time is used.
    const std::vector<Case> cases{
        {{now + 200}, now + 200},
        {{now - 1000, now + 400}, now - 1000},
        {{}, block.GetBlockTime()},
    };
    // Raised before each transaction so that every one spends an outpoint of its own. It also
    // keeps the wallet names apart: the three cases start at 1, 3 and 6.
    uint8_t id{1};
    for (const auto& c : cases) {
        const auto fresh{node.CreateWallet(strprintf("case %d", id))};
        LOCK(fresh->cs_wallet);
        for (const int64_t time : c.earlier) {
            // The receive time is taken from the clock, so the clock is moved before each entry
            // and set back to `now` for the one under test.
            SetMockTime(std::chrono::seconds{time});
            ASSERT_TRUE(fresh->AddToWallet(MakeTx({Outpoint(++id)}, {Foreign()}), TxStateInactive{}));
        }
        SetMockTime(std::chrono::seconds{now});
        const CWalletTx* const wtx{fresh->AddToWallet(MakeTx({Outpoint(++id)}, {Foreign()}), confirmed)};
        ASSERT_TRUE(wtx);
        EXPECT_EQ(wtx->m_time_smart, c.expected);
        // A rescan of an old block takes the block's time as it is.
        EXPECT_EQ(fresh->ComputeTimeSmart(*wtx, /*rescanning_old_block=*/true), block.GetBlockTimeMax());
    }
}

TEST(WalletStoreTest, RenumberingGivesUnplacedRecordsTheNextPositionsInOrderOfArrival)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    LOCK(wallet->cs_wallet);
    // Pairs of receive time and stored position, where -1 is unplaced. The second record already
    // holds 0, the position that the first one, which arrived earlier, should get.
    const std::vector<std::pair<uint32_t, int64_t>> loaded{{1, -1}, {2, 0}, {3, -1}};
    std::vector<Txid> txids;
    for (const auto& [time, position] : loaded) {
        CWalletTx wtx{MakeTx({Outpoint(static_cast<uint8_t>(time))}, {Foreign()}), TxStateInactive{}};
        wtx.m_time_received = time;
        wtx.m_order_pos = position;
        txids.push_back(wtx.GetHash());
        ASSERT_TRUE(wallet->LoadToWallet(std::move(wtx)));
    }
    // The same input and output as the first record give the same txid, and a record that is
    // already loaded is refused.
    EXPECT_FALSE(wallet->LoadToWallet(CWalletTx{MakeTx({Outpoint(1)}, {Foreign()}), TxStateInactive{}}));

    EXPECT_TRUE(RunWithinTxn(wallet->GetDatabase(), "test",
                             [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) {
                                 // The result of the lambda decides whether the database
                                 // transaction is committed, so anything but LOADED makes the
                                 // outer call return false.
                                 return wallet->RenumberTransactionOrder(batch) == DBErrors::LOADED;
                             }));
    std::vector<int64_t> positions;
    for (const Txid& txid : txids)
        positions.push_back(wallet->GetWalletTx(txid)->m_order_pos);
    // The first record takes 0 and pushes the second from 0 to 1; the third follows with 2, and
    // the next free position becomes 3.
    EXPECT_THAT(positions, testing::ElementsAre(0, 1, 2));
    EXPECT_EQ(wallet->m_order_pos_next, 3);
    // The order index follows the new positions.
    std::vector<std::pair<int64_t, Txid>> index;
    for (const auto& [position, wtx] : wallet->m_ordered_txs)
        index.emplace_back(position, wtx->GetHash());
    EXPECT_THAT(index, testing::ElementsAre(std::pair{0, txids[0]}, std::pair{1, txids[1]}, std::pair{2, txids[2]}));
}

TEST(WalletStoreTest, AnOutpointSpentInTheMempoolCountsSoWhateverElseSpendsIt)
{
    WalletFixture node;
    for (const bool mempool_first : {true, false}) {
        const auto wallet{node.CreateWallet(mempool_first ? "first" : "second")};
        LOCK(wallet->cs_wallet);
        // Both spenders of the outpoint are loaded in either order, so the answer cannot depend on
        // which one the wallet meets first among the spends.
        std::vector<TxState> states{TxStateInMempool{}, TxStateInactive{}};
        if (!mempool_first) std::swap(states[0], states[1]);
        for (size_t i{0}; i < states.size(); ++i) {
            // The loop index goes into the output script to give the two rivals different txids.
            ASSERT_TRUE(wallet->LoadToWallet(
                CWalletTx{MakeTx({Outpoint(1)}, {CScript{} << static_cast<int64_t>(i)}), states[i]}));
        }
        EXPECT_EQ(wallet->GetSpendState(Outpoint(1)), SpendState::SPENT_IN_MEMPOOL);
        EXPECT_EQ(wallet->GetSpendState(Outpoint(2)), SpendState::NOT_SPENT);
        EXPECT_TRUE(wallet->IsSpent(Outpoint(1)));
    }
}

TEST(WalletStoreTest, RemovingARecordTakesItsIndexesOnlyOnceTheTransactionCommits)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CScript mine{node.NewScript(*wallet)};
    LOCK(wallet->cs_wallet);
    // The two transactions spend the same outpoint, so the spend index holds two entries under one
    // key, and removal must take out just the right one.
    const CTransactionRef removed{MakeTx({Outpoint(1)}, {mine})};
    const CTransactionRef rival{MakeTx({Outpoint(1)}, {Foreign()})};
    ASSERT_TRUE(wallet->AddToWallet(removed, TxStateInactive{}));
    ASSERT_TRUE(wallet->AddToWallet(rival, TxStateInactive{}));
    ASSERT_TRUE(wallet->GetTXO({removed->GetHash(), 0}));

    const Txid unknown{Txid::FromUint256(uint256{99})};
    // One unknown txid refuses the whole request: the known transaction named beside it must still
    // be there afterwards.
    const auto refused{wallet->RemoveTxs({removed->GetHash(), unknown})};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().untranslated,
              strprintf("Transaction %s does not belong to this wallet", unknown.GetHex()));
    EXPECT_NE(wallet->GetWalletTx(removed->GetHash()), nullptr);

    std::vector<std::pair<Txid, ChangeType>> announced;
    // Connected only after the two additions and the refused removal, so the list can hold nothing
    // but what the successful removal announces. The handler must stay alive for as long as the
    // signal is to be heard.
    const auto handler{interfaces::MakeSignalHandler(wallet->NotifyTransactionChanged.connect(
        [&](const Txid& txid, ChangeType status) { announced.emplace_back(txid, status); }))};
    ASSERT_TRUE(wallet->RemoveTxs({removed->GetHash()}));
    EXPECT_EQ(wallet->GetWalletTx(removed->GetHash()), nullptr);
    EXPECT_FALSE(wallet->GetTXO({removed->GetHash(), 0}));
    // The rival's entry for the shared outpoint survives the removal of the other spender.
    EXPECT_EQ(wallet->m_tx_spends.count(Outpoint(1)), 1u);
    EXPECT_EQ(wallet->m_tx_spends.find(Outpoint(1))->second, rival->GetHash());
    EXPECT_THAT(announced, testing::ElementsAre(std::pair{removed->GetHash(), CT_DELETED}));

    // No transaction was begun on this batch. The overload that takes a batch leaves begin and
    // commit to its caller and refuses to run without them.
    WalletBatch batch{wallet->GetDatabase()};
    EXPECT_EQ(ResultErrorText(wallet->RemoveTxs(batch, {rival->GetHash()})).untranslated,
              "The transactions removal process can only be executed within a db txn");
}

TEST(WalletStoreTest, WhetherAStoredRecordPaysAScriptFollowsItsOutputsWhereverTheyAreFiled)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CScript mine{node.NewScript(*wallet)};
    const CScript other_mine{node.NewScript(*wallet)};
    // No stored output pays this script, so its answer stays false throughout and shows that the
    // check does not simply say yes.
    const CScript never{CScript{} << OP_2};
    LOCK(wallet->cs_wallet);
    const CTransactionRef paid{MakeTx({Outpoint(1)}, {mine, Foreign()})};
    ASSERT_TRUE(wallet->AddToWallet(paid, TxStateInactive{.abandoned = true}));
    const CTransactionRef kept{MakeTx({Outpoint(2)}, {other_mine})};
    ASSERT_TRUE(wallet->AddToWallet(kept, TxStateInactive{}));

    // Asks about the four scripts in a fixed order: the wallet's own, the foreign one, the own
    // script of the other record, and the one never paid.
    const auto answers{[&] {
        return std::vector<bool>{wallet->IsPaidByStoredTransaction(mine), wallet->IsPaidByStoredTransaction(Foreign()),
                                 wallet->IsPaidByStoredTransaction(other_mine),
                                 wallet->IsPaidByStoredTransaction(never)};
    }};
    // A given-up record pays its scripts as long as it is stored, the wallet's own as another's.
    EXPECT_EQ(answers(), (std::vector<bool>{true, true, true, false}));
    // An output filed again as not the wallet's, and one taken in as its own, still pay their scripts.
    wallet->DisownTxosPaying({mine});
    // Confirms that the output really left the wallet's own set, since otherwise the unchanged
    // answers below would prove nothing.
    ASSERT_FALSE(wallet->GetTXO({paid->GetHash(), 0}));
    EXPECT_EQ(answers(), (std::vector<bool>{true, true, true, false}));
    wallet->AdoptForeignTxos({mine});
    ASSERT_TRUE(wallet->GetTXO({paid->GetHash(), 0}));
    EXPECT_EQ(answers(), (std::vector<bool>{true, true, true, false}));
    // A removed record pays nothing, and takes nothing of another record's with it.
    ASSERT_TRUE(wallet->RemoveTxs({paid->GetHash()}));
    // Both outputs of the removed record go, the own one and the foreign one, while the script
    // paid by the other record stays answered.
    EXPECT_EQ(answers(), (std::vector<bool>{false, false, true, false}));
    ASSERT_TRUE(wallet->RemoveTxs({kept->GetHash()}));
    EXPECT_EQ(answers(), (std::vector<bool>{false, false, false, false}));
}

TEST(WalletStoreTest, AnInactiveCoinbaseAbandonsEachDescendantOnce)
{
    WalletFixture node;
    const auto [switches, wallet]{MakeFaultyWallet(node)};
    const CScript mine{node.NewScript(*wallet)};
    LOCK(wallet->cs_wallet);

    // The grandchild spends both outputs of the child, so the walk reaches it along two paths.
    const CTransactionRef coinbase{MakeCoinbase(7, mine)};
    const CTransactionRef child{MakeTx({{coinbase->GetHash(), 0}}, {mine, mine})};
    const CTransactionRef grandchild{MakeTx({{child->GetHash(), 0}, {child->GetHash(), 1}}, {mine})};
    for (const auto& tx : {coinbase, child, grandchild}) {
        // Loading leaves the coinbase and its descendants plain inactive, so the abandonment seen
        // below comes from the addition that follows.
        ASSERT_TRUE(wallet->LoadToWallet(CWalletTx{tx, TxStateInactive{}}));
    }

    const int before{switches->Writes("tx")};
    ASSERT_TRUE(wallet->AddToWallet(coinbase, TxStateInactive{}));
    // One write for each of the three records. Were the grandchild written once for every output
    // of the child that it spends, the count would be 4.
    EXPECT_EQ(switches->Writes("tx") - before, 3);
    for (const auto& tx : {coinbase, child, grandchild}) {
        EXPECT_TRUE(wallet->GetWalletTx(tx->GetHash())->isAbandoned());
    }
}

TEST(WalletStoreTest, ANewInactiveCoinbaseIsStoredOnlyWithWhatSpendsItGivenUp)
{
    // Each change of the coinbase's addition fails in turn, until the first that it does not reach: either the
    // coinbase is stored with the two records that spend it given up, or it is not stored, the addition says so, and
    // the file holds those two as they were.
    WalletFixture node;
    int failing{0};
    // Pass 0 makes the next change fail, pass 1 the one after it, and so on. The loop ends with
    // the pass whose chosen change is never reached, which is therefore a run without any failure.
    for (bool reached{true}; reached; ++failing) {
        SCOPED_TRACE(failing);
        const FaultyWallet faulty{MakeFaultyWallet(node)};
        const auto& [switches, wallet]{faulty};
        const CScript mine{node.NewScript(*wallet)};
        LOCK(wallet->cs_wallet);
        const CTransactionRef coinbase{MakeCoinbase(7, mine)};
        const CTransactionRef child{MakeTx({{coinbase->GetHash(), 0}}, {mine})};
        const CTransactionRef grandchild{MakeTx({{child->GetHash(), 0}}, {mine})};
        // The descendants are added before the coinbase that they spend from, so they start out in
        // the file as not abandoned.
        ASSERT_TRUE(wallet->AddToWallet(child, TxStateInactive{}));
        ASSERT_TRUE(wallet->AddToWallet(grandchild, TxStateInactive{}));
        // Reads through a fresh batch, so it tells what the file holds and not what the wallet has
        // in memory. The result is empty when there is no record, and otherwise says whether the
        // stored one is abandoned.
        const auto stored{[&](const CTransactionRef& tx) -> std::optional<bool> {
            CWalletTx record{tx, TxStateInactive{}};
            if (!wallet->GetDatabase().MakeBatch()->Read(std::pair{DBKeys::TX, tx->GetHash()}, record)) {
                return std::nullopt;
            }
            return record.isAbandoned();
        }};

        switches->failed_change = false;
        // `changes` counts the changes made so far, so adding `failing` aims past all the setup at
        // a change of the addition itself.
        switches->fail_change = switches->changes + failing;
        const bool added{wallet->AddToWallet(coinbase, TxStateInactive{}) != nullptr};
        // Switched off before the checks, so that nothing after the addition can trip it and set
        // `failed_change`.
        switches->fail_change = -1;
        reached = switches->failed_change;
        if (added) {
            for (const auto& tx : {coinbase, child, grandchild}) {
                EXPECT_EQ(stored(tx), true);
                EXPECT_TRUE(wallet->GetWalletTx(tx->GetHash())->isAbandoned());
            }
        } else {
            // A refused addition must have a cause: if no change was made to fail, the coinbase
            // has to be added.
            EXPECT_TRUE(reached);
            EXPECT_EQ(wallet->GetWalletTx(coinbase->GetHash()), nullptr);
            EXPECT_EQ(stored(coinbase), std::nullopt);
            EXPECT_EQ(stored(child), false);
            EXPECT_EQ(stored(grandchild), false);
        }
    }
    // The record's transaction, its order position, the record itself and the three that it gives up.
    EXPECT_GT(failing, 5);
}

TEST(WalletStoreTest, ASightingInAnotherFormOfTheSameStateReplacesIt)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    node.MineEmpty(2);
    LOCK(wallet->cs_wallet);
    const CTransactionRef tx{MakeTx({Outpoint(1)}, {Foreign()})};
    // Abandoned and plain inactive are the same alternative of the state and differ only in a
    // flag, so comparing the kind of state alone would miss the change below.
    ASSERT_TRUE(wallet->AddToWallet(tx, TxStateInactive{.abandoned = true}));

    // Committed again after it was abandoned.
    const CWalletTx* wtx{wallet->AddToWallet(tx, TxStateInactive{})};
    ASSERT_TRUE(wtx);
    EXPECT_TRUE(wtx->isInactive());
    EXPECT_FALSE(wtx->isAbandoned());

    // Met by a rescan in another block than the one it was recorded in.
    const CBlockIndex& tip{node.Tip()};
    // Two blocks were mined, so the tip is sure to have a predecessor to serve as the earlier
    // sighting.
    const CBlockIndex& previous{*tip.pprev};
    wallet->AddToWallet(tx, TxStateConfirmed{previous.GetBlockHash(), previous.nHeight, 1});
    wtx = wallet->AddToWallet(tx, TxStateConfirmed{tip.GetBlockHash(), tip.nHeight, 2});
    ASSERT_TRUE(wtx && wtx->isConfirmed());
    EXPECT_EQ(wtx->state<TxStateConfirmed>()->confirmed_block_hash, tip.GetBlockHash());
    // The position within the block changes from 1 to 2 along with the hash, so the whole state
    // must be replaced and not just its block.
    EXPECT_EQ(wtx->state<TxStateConfirmed>()->confirmed_block_index, 2);
}

TEST(WalletStoreTest, AConflictTakesOverOnlyWhenItIsDeeper)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    node.MineEmpty(20);
    const int tip{node.Tip().nHeight};
    // Made-up hashes are enough here, because the test gives the heights itself and the depth is
    // reckoned from those.
    const uint256 first{uint256{1}};
    const uint256 shallower{uint256{2}};
    const uint256 deeper{uint256{3}};
    LOCK(wallet->cs_wallet);
    const CTransactionRef parent{MakeTx({Outpoint(1)}, {Foreign()})};
    const CTransactionRef child{MakeTx({{parent->GetHash(), 0}}, {Foreign()})};
    ASSERT_TRUE(wallet->LoadToWallet(CWalletTx{parent, TxStateInactive{}}));
    ASSERT_TRUE(wallet->LoadToWallet(CWalletTx{child, TxStateInactive{}}));
    // Gives the conflicting block and its height, or a zero hash and -1 when the record is not in
    // conflict with a block.
    const auto conflict_of{[&](const CTransactionRef& tx) {
        // Clang's thread safety analysis does not carry the lock held outside into a lambda, so it
        // is stated again here.
        AssertLockHeld(wallet->cs_wallet);
        const auto* state{wallet->GetWalletTx(tx->GetHash())->state<TxStateBlockConflicted>()};
        return state ? std::pair{state->conflicting_block_hash, state->conflicting_block_height}
                     : std::pair{uint256{}, -1};
    }};

    // A block above the last processed one has no depth yet.
    EXPECT_TRUE(wallet->MarkConflicted(first, tip + 1, parent->GetHash()));
    EXPECT_EQ(conflict_of(parent).second, -1);

    EXPECT_TRUE(wallet->MarkConflicted(first, tip - 9, parent->GetHash()));
    // The block at tip - 9 is 10 deep, counting itself, and a conflict is given as a negative
    // depth.
    EXPECT_EQ(wallet->GetTxDepthInMainChain(*wallet->GetWalletTx(parent->GetHash())), -10);
    EXPECT_EQ(conflict_of(child), std::pair(first, tip - 9));

    // At tip - 1 this conflict is only 2 deep against the 10 already recorded, so the first one
    // stays.
    EXPECT_TRUE(wallet->MarkConflicted(shallower, tip - 1, parent->GetHash()));
    EXPECT_EQ(conflict_of(parent), std::pair(first, tip - 9));

    // At tip - 11 the conflict is 12 deep, more than 10, so it takes over, and the child that
    // spends the parent follows.
    EXPECT_TRUE(wallet->MarkConflicted(deeper, tip - 11, parent->GetHash()));
    EXPECT_EQ(conflict_of(parent), std::pair(deeper, tip - 11));
    EXPECT_EQ(conflict_of(child), std::pair(deeper, tip - 11));
}

TEST(WalletStoreTest, TheConflictOfAPaymentGivenUpIsStoredBesideItsRecordAndEndsWithIt)
{
    WalletFixture node;
    const auto [switches, wallet]{MakeFaultyWallet(node)};
    node.MineEmpty(20);
    // Two below the tip makes the conflict 3 deep, the -3 expected further down.
    const CBlockIndex& conflicting{*node.Tip().GetAncestor(node.Tip().nHeight - 2)};
    const CScript mine{node.NewScript(*wallet)};
    LOCK(wallet->cs_wallet);
    const CTransactionRef parent{MakeTx({Outpoint(1)}, {mine})};
    const CTransactionRef child{MakeTx({{parent->GetHash(), 0}}, {mine})};
    ASSERT_TRUE(wallet->AddToWallet(parent, TxStateInactive{}));
    ASSERT_TRUE(wallet->AddToWallet(child, TxStateInactive{}));
    // Giving up the parent gives up the child as well, since it spends the parent's output. Both
    // must be in that state before a conflict is stored beside them.
    ASSERT_EQ(wallet->AbandonTransaction(parent->GetHash()), true);
    // Reads the conflict record from the file, while `held` below asks the wallet's memory.
    // Comparing the two shows whether they ever part.
    const auto stored{[&](const CTransactionRef& tx) {
        uint256 block;
        const bool found{wallet->GetDatabase().MakeBatch()->Read(std::pair{DBKeys::TXCONFLICT, tx->GetHash()}, block)};
        return found ? std::optional{block} : std::nullopt;
    }};
    const auto held{[&](const CTransactionRef& tx) {
        AssertLockHeld(wallet->cs_wallet);
        const auto* conflict{wallet->GetWalletTx(tx->GetHash())->ConflictingBlock()};
        return conflict ? std::optional{conflict->conflicting_block_hash} : std::nullopt;
    }};

    // A conflict whose record cannot be written is held neither in the file nor in memory.
    switches->FailRecords({DBKeys::TXCONFLICT});
    EXPECT_FALSE(wallet->MarkConflicted(conflicting.GetBlockHash(), conflicting.nHeight, parent->GetHash()));
    switches->FailRecords({});
    for (const auto& tx : {parent, child}) {
        EXPECT_EQ(held(tx), std::nullopt);
        EXPECT_EQ(stored(tx), std::nullopt);
    }

    ASSERT_TRUE(wallet->MarkConflicted(conflicting.GetBlockHash(), conflicting.nHeight, parent->GetHash()));
    for (const auto& tx : {parent, child}) {
        EXPECT_EQ(held(tx), conflicting.GetBlockHash());
        EXPECT_EQ(stored(tx), conflicting.GetBlockHash());
        // The conflict is kept in addition to the abandoned state and does not replace it, yet it
        // still decides the depth.
        EXPECT_TRUE(wallet->GetWalletTx(tx->GetHash())->isAbandoned());
        EXPECT_EQ(wallet->GetTxDepthInMainChain(*wallet->GetWalletTx(tx->GetHash())), -3);
    }

    // Beside a state that is not given up the record is left, and read by no load, until the transaction is given
    // up again without a conflict; it goes with the transaction.
    ASSERT_TRUE(wallet->AddToWallet(parent, TxStateInMempool{}));
    EXPECT_EQ(stored(parent), conflicting.GetBlockHash());
    // Leaving the mempool for a plain inactive state does not clear the record either; only giving
    // the transaction up again does.
    ASSERT_TRUE(wallet->AddToWallet(parent, TxStateInactive{}));
    EXPECT_EQ(stored(parent), conflicting.GetBlockHash());
    ASSERT_EQ(wallet->AbandonTransaction(parent->GetHash()), true);
    EXPECT_EQ(held(parent), std::nullopt);
    EXPECT_EQ(stored(parent), std::nullopt);
    // The child was not touched since the conflict was marked, so its record is still in the file
    // until this removal.
    ASSERT_TRUE(wallet->RemoveTxs({child->GetHash()}));
    EXPECT_EQ(stored(child), std::nullopt);
}

TEST(WalletStoreTest, TheSiblingsOfAVersion3ChildInTheMempoolConflictWithItWhileItStays)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CScript mine{node.NewScript(*wallet)};
    // Version 3 relay policy lets an unconfirmed parent have a single unconfirmed child in the
    // mempool. The child and its sibling therefore exclude each other although they spend
    // different outputs, and a conflict found through shared inputs alone would miss it.
    const CTransactionRef parent{MakeTx({Outpoint(1)}, {mine, mine}, 3)};
    const CTransactionRef child{MakeTx({{parent->GetHash(), 0}}, {Foreign()}, 3)};
    const CTransactionRef sibling{MakeTx({{parent->GetHash(), 1}}, {mine}, 3)};
    const CTransactionRef nephew{MakeTx({{sibling->GetHash(), 0}}, {Foreign()}, 3)};
    {
        // The lock is held for the setup only; the mempool notices below are sent without it, and
        // each later read takes it anew.
        LOCK(wallet->cs_wallet);
        for (const auto& tx : {parent, sibling, nephew})
            ASSERT_TRUE(wallet->AddToWallet(tx, TxStateInactive{}));
    }
    const auto conflicts{[&](const CTransactionRef& tx) {
        LOCK(wallet->cs_wallet);
        return wallet->GetWalletTx(tx->GetHash())->m_mempool_conflicts;
    }};

    wallet->transactionAddedToMempool(child);
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(parent->GetHash())->m_truc_child_in_mempool),
              child->GetHash());
    EXPECT_THAT(conflicts(sibling), testing::ElementsAre(child->GetHash()));
    // The nephew spends the sibling, so it cannot enter the mempool either and inherits the same
    // conflict.
    EXPECT_THAT(conflicts(nephew), testing::ElementsAre(child->GetHash()));
    // The sibling spends this output, but a spender that conflicts with the mempool does not
    // count, so the output is free again.
    EXPECT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->IsSpent({parent->GetHash(), 1})));

    // When the child leaves without being mined, both the parent's mark and the conflicts derived
    // from it must go, or the siblings would stay blocked.
    wallet->transactionRemovedFromMempool(child, MemPoolRemovalReason::EXPIRY);
    EXPECT_TRUE(conflicts(sibling).empty());
    EXPECT_TRUE(conflicts(nephew).empty());
    EXPECT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(parent->GetHash())->m_truc_child_in_mempool));
}

TEST(WalletStoreTest, ANewWitnessFormIsStoredBesideTheRecord)
{
    WalletFixture node;
    auto database{std::make_unique<FaultyDatabase>(MakeInMemoryDatabase())};
    const auto switches{database->switches};
    const auto wallet{node.CreateWallet("", WALLET_FLAG_DESCRIPTORS, std::move(database))};
    // Only the witness changes, so the result has the txid of `tx` and belongs to the same record.
    const auto with_witness{[](const CTransactionRef& tx, size_t size) {
        CMutableTransaction copy{*tx};
        copy.vin[0].scriptWitness.stack = {std::vector<unsigned char>(size, 1)};
        return MakeTransactionRef(std::move(copy));
    }};
    const CTransactionRef bare{MakeTx({Outpoint(1)}, {Foreign()})};
    const CTransactionRef light{with_witness(bare, 10)};
    const CTransactionRef heavy{with_witness(bare, 100)};
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->AddToWallet(bare, TxStateInMempool{}));

    // The write counts are differences per step. The light form is stored as a variant and also
    // rewrites the record, because it becomes canonical. The heavy one adds only a variant, and
    // seeing it a second time writes nothing.
    struct Case {
        CTransactionRef tx;
        int variant_writes;
        int tx_writes;
        Wtxid canonical;
    };
    // The first witness form is canonical however heavy; a heavier second one is only stored.
    for (const Case& c : {Case{light, 1, 1, light->GetWitnessHash()}, Case{heavy, 1, 0, light->GetWitnessHash()},
                          Case{heavy, 0, 0, light->GetWitnessHash()}}) {
        const int variants_before{switches->Writes("wtxvariant")};
        const int txs_before{switches->Writes("tx")};
        const CWalletTx* const wtx{wallet->AddToWallet(c.tx, TxStateInMempool{})};
        ASSERT_TRUE(wtx);
        EXPECT_EQ(switches->Writes("wtxvariant") - variants_before, c.variant_writes);
        EXPECT_EQ(switches->Writes("tx") - txs_before, c.tx_writes);
        EXPECT_EQ(wtx->GetWitnessHash(), c.canonical);
    }
    // The bare form stays in the set after the canonical one has changed, which makes three with
    // the light and the heavy form.
    EXPECT_EQ(wallet->GetWalletTx(bare->GetHash())->m_txs.size(), 3u);

    CWalletTx& wtx{*wallet->GetWalletTx(bare->GetHash())};
    WalletBatch batch{wallet->GetDatabase()};
    const int writes_before{switches->Writes("tx") + switches->Writes("wtxvariant")};
    // This transaction spends another outpoint and so has another txid. It must be refused before
    // anything is written, even though a rewrite is asked for.
    EXPECT_FALSE(wtx.Update(MakeTx({Outpoint(2)}, {Foreign()}), TxStateInMempool{}, batch, /*rewrite_tx=*/true));
    EXPECT_EQ(switches->Writes("tx") + switches->Writes("wtxvariant"), writes_before);

    // A block confirms the heavy form, which then stands for the record whatever its weight.
    const CBlockIndex& tip{node.Tip()};
    wallet->AddToWallet(heavy, TxStateConfirmed{tip.GetBlockHash(), tip.nHeight, 1});
    EXPECT_EQ(wtx.GetWitnessHash(), heavy->GetWitnessHash());
}

TEST(WalletStoreTest, AMalleatedVariantSharesTheNotesOfTheOlderRecordAndItsReplacement)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CScript mine{node.NewScript(*wallet)};
    // Unlike a witness, the scriptSig is covered by the txid, so each result gets a record of its
    // own.
    const auto with_script_sig{[&](std::vector<unsigned char> script_sig) {
        CMutableTransaction tx{*MakeTx({Outpoint(1)}, {mine})};
        tx.vin[0].scriptSig = CScript(script_sig.begin(), script_sig.end());
        return MakeTransactionRef(std::move(tx));
    }};
    const CTransactionRef original{with_script_sig({OP_1})};
    const CTransactionRef malleated{with_script_sig({OP_1, OP_1})};
    const Txid replacement{Txid::FromUint256(uint256{77})};
    LOCK(wallet->cs_wallet);
    // The callback edits the record while it is being added, and returning true reports that it
    // changed something.
    ASSERT_TRUE(wallet->AddToWallet(original, TxStateInactive{}, [](CWalletTx& wtx, bool) {
        wtx.m_comment = "rent";
        return true;
    }));
    // Without moving the clock, the two records would get equal times anyway and the comparison of
    // m_time_smart would show nothing.
    SetMockTime(GetMockedTime() + 1000s);
    const CWalletTx* const variant{wallet->AddToWallet(malleated, TxStateInactive{}, [](CWalletTx& wtx, bool) {
        wtx.m_comment = "overwritten";
        return true;
    })};
    ASSERT_TRUE(variant);
    const CWalletTx& first{*wallet->GetWalletTx(original->GetHash())};
    // The shared notes win over what the callback set for the newer record.
    EXPECT_EQ(variant->m_comment, "rent");
    EXPECT_EQ(variant->m_time_smart, first.m_time_smart);
    // The set includes the record that was asked about, so one original and one variant make two.
    EXPECT_EQ(wallet->GetMalleatedVariants(first).size(), 2u);

    // Only the original is named, but the mark has to reach its variant as well.
    EXPECT_TRUE(wallet->MarkReplaced(original->GetHash(), replacement));
    EXPECT_EQ(first.m_replaced_by_txid, replacement);
    EXPECT_EQ(variant->m_replaced_by_txid, replacement);

    // Inputs whose signatures are all in witnesses cannot be malleated.
    CMutableTransaction segwit{*MakeTx({Outpoint(3)}, {mine})};
    segwit.vin[0].scriptWitness.stack = {{1}};
    const CWalletTx* const witnessed{wallet->AddToWallet(MakeTransactionRef(std::move(segwit)), TxStateInactive{})};
    EXPECT_TRUE(wallet->GetMalleatedVariants(*witnessed).empty());
}

TEST(WalletStoreTest, AMarkOfAReplacementThatFailsNamesTheRecordWhoseWriteFailed)
{
    WalletFixture node;
    const auto [switches, wallet]{MakeFaultyWallet(node)};
    const CScript mine{node.NewScript(*wallet)};
    CMutableTransaction original{*MakeTx({Outpoint(1)}, {mine})};
    original.vin[0].scriptSig = CScript{} << OP_1;
    CMutableTransaction malleated{original};
    malleated.vin[0].scriptSig = CScript{} << OP_1 << OP_1;
    LOCK(wallet->cs_wallet);
    ASSERT_TRUE(wallet->AddToWallet(MakeTransactionRef(original), TxStateInactive{}));
    ASSERT_TRUE(wallet->AddToWallet(MakeTransactionRef(malleated), TxStateInactive{}));
    // Each change of the mark fails in turn: its begin, the write of each record and its commit. Records that are not
    // given up leave the record of a conflicting block be, which costs them no change.
    std::vector<std::string> told;
    // Pass 0 fails the begin, 1 the write of the original, 2 the write of the variant and 3 the
    // commit. Passes 1 and 2 are the only ones with a record to name, hence two messages from four
    // failures.
    for (int failing{0}; failing < 4; ++failing) {
        // Created anew in each pass, so a message is not collected again by the passes after it.
        const LogCapture log;
        switches->fail_change = switches->changes + failing;
        EXPECT_FALSE(wallet->MarkReplaced(original.GetHash(), Txid::FromUint256(uint256{77})));
        switches->fail_change = -1;
        std::istringstream lines{log.Text()};
        for (std::string line; std::getline(lines, line);) {
            // Cuts off whatever the log puts in front of the message, so that the text can be
            // compared exactly.
            if (const auto at{line.find("MarkReplaced: Updating")}; at != std::string::npos)
                told.push_back(line.substr(at));
        }
    }
    EXPECT_THAT(told,
                testing::ElementsAre("MarkReplaced: Updating batch tx " + original.GetHash().GetHex() + " failed",
                                     "MarkReplaced: Updating variant tx " + malleated.GetHash().GetHex() + " failed"));
}

TEST(WalletStoreTest, TheNotifyCommandIsToldOfEachChangeWithItsBlockAndItsWalletsNameAsOneWord)
{
    WalletFixture node;
    // A name that the shell would otherwise split, expand, redirect or run, and that holds a marker of its own.
    const std::string name{"it's $(touch notify-ran) %s  `x` \"q\" ;|&<>*?[a]~#!{b,c} $HOME\t%w"};
    const auto wallet{node.CreateWallet(name)};
    const fs::path out{node.DataDir() / "notified"};
    // The four markers give the txid, the block hash, the height and the wallet's name. Appending
    // keeps the line of the first change for the second check.
    wallet->m_walletnotify_command = "echo %s %b %h %w >> '" + PathToUtf8String(out) + "'";
    // The command runs on a thread of its own, which the wallet does not wait for.
    const auto wait_for_lines{[&](size_t count) {
        std::vector<std::string> lines;
        Eventually([&] {
            // Each attempt reads the file from the start, so the lines of an earlier, shorter read
            // must be dropped first.
            lines.clear();
            std::ifstream file{out};
            for (std::string line; std::getline(file, line);)
                lines.push_back(line);
            // Accepts more lines than asked for, so that a command run once too often can show up
            // in the comparison by the caller.
            return lines.size() >= count;
        });
        return lines;
    }};
    const CTransactionRef tx{MakeTx({Outpoint(1)}, {Foreign()})};
    WITH_LOCK(wallet->cs_wallet, wallet->AddToWallet(tx, TxStateInMempool{}));
    // Without a block, the hash is given as "unconfirmed" and the height as -1.
    EXPECT_THAT(wait_for_lines(1), testing::ElementsAre(tx->GetHash().GetHex() + " unconfirmed -1 " + name));

    const CBlockIndex& tip{node.Tip()};
    WITH_LOCK(wallet->cs_wallet, wallet->AddToWallet(tx, TxStateConfirmed{tip.GetBlockHash(), tip.nHeight, 1}));
    EXPECT_THAT(wait_for_lines(2),
                testing::ElementsAre(testing::_, strprintf("%s %s %d %s", tx->GetHash().GetHex(),
                                                           tip.GetBlockHash().GetHex(), tip.nHeight, name)));
    // The shell runs in the process's directory.
    EXPECT_FALSE(fs::exists("notify-ran"));
}
