#include "consensus/limits.h"
#include "interfaces/handler.h"
#include "keys/key_io.h"
#include "mempool/mempool.h"
#include "script/descriptor/descriptor.h"
#include "unit/support/log_capture.h"
#include "unit/support/stored_wallet.h"
#include "unit/support/wallet_fixture.h"
#include "util/time.h"
#include "wallet/db/database.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/lifecycle.h"
#include "wallet/receive.h"
#include "wallet/rpc/spend.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace wallet;

namespace {

/// What a payment whose transaction could not be stored answers when the disk has room: a failed record, a transaction
/// that could not begin and a failing disk all leave the wallet as it was, and say so.
constexpr const char* NOT_COMMITTED{
    "CommitTransaction: Wallet db error, transaction commit failed. The payment was not "
    "made, and the wallet is as it was."};

/// Commits a spend of the wallet's coin without letting it reach the node, and leaves broadcasting off.
CTransactionRef CommitUnbroadcast(WalletFixture& node, const WalletFixture::FundedWallet& funded)
{
    funded.wallet->m_broadcast_transactions = false;
    const CTransactionRef tx{node.Spend(*funded.wallet, {funded.coin}, node.NewScript(*funded.wallet), 1000)};
    funded.wallet->CommitTransaction(tx, {}, {}, {}, {}, {});
    return tx;
}

/// A payment of the wallet's coin to a stranger with the version and lock time given, signed by the wallet.
CTransactionRef SignedSpend(const WalletFixture::FundedWallet& funded, uint32_t version, uint32_t lock_time,
                            CAmount fee)
{
    CMutableTransaction tx;
    tx.version = version;
    tx.nLockTime = lock_time;
    tx.vin.emplace_back(funded.coin, CScript{}, CTxIn::MAX_SEQUENCE_NONFINAL);
    tx.vout.emplace_back(funded.value - fee, GetScriptForDestination(WalletFixture::Stranger()));
    LOCK(funded.wallet->cs_wallet);
    Assert(funded.wallet->SignTransaction(tx));
    return MakeTransactionRef(std::move(tx));
}

/// A stored wallet of that name, no longer loaded, whose one coin an unconfirmed payment to itself spends, which
/// the mempool has not seen.
CTransactionRef StoreUnbroadcastPayment(WalletFixture& node, const std::string& name)
{
    auto wallet{CreateStoredWallet(node, name)};
    const BlockRef funding{node.MineTo(node.NewScript(*wallet))};
    node.MineEmpty(COINBASE_MATURITY);
    wallet->m_broadcast_transactions = false;
    const CTransactionRef tx{
        node.Spend(*wallet, {{funding->vtx.front()->GetHash(), 0}}, node.NewScript(*wallet), 1000)};
    wallet->CommitTransaction(tx, {}, {}, {}, {}, {});
    EXPECT_TRUE(RemoveWallet(node.wallet_context, wallet, {}));
    WaitForWalletRelease(std::move(wallet));
    return tx;
}

/// A funded wallet on a database whose writes a test can make fail, a payment of its coin ready to commit, and the
/// user's stored lock on that coin.
struct LockedSpend {
    explicit LockedSpend(WalletFixture& node)
        : database{std::make_unique<FaultyDatabase>(MakeInMemoryDatabase())},
          switches{database->switches},
          funded{node.CreateFundedWallet(std::move(database))},
          wallet{*funded.wallet},
          tx{node.Spend(wallet, {funded.coin}, node.NewScript(wallet), 1000)}
    {
        EXPECT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.LockCoin(funded.coin, /*persist=*/true)));
    }

    std::unique_ptr<FaultyDatabase> database;
    const std::shared_ptr<FaultyDatabase::Switches> switches;
    const WalletFixture::FundedWallet funded;
    CWallet& wallet;
    const CTransactionRef tx;
};

/// The wallet's manager of change or receive addresses of the default type.
DescriptorScriptPubKeyMan& Manager(CWallet& wallet, bool internal)
{
    return *Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(wallet.GetScriptPubKeyMan(OutputType::BECH32, internal)));
}

/// The next index of the change or receive manager, in memory and as stored.
std::pair<int32_t, int32_t> NextIndex(CWallet& wallet, bool internal)
{
    DescriptorScriptPubKeyMan& manager{Manager(wallet, internal)};
    WalletDescriptor stored;
    EXPECT_TRUE(wallet.GetDatabase().MakeBatch()->Read(std::pair{DBKeys::WALLETDESCRIPTOR, manager.GetID()}, stored));
    return {WITH_LOCK(manager.cs_descriptor_manager, return manager.GetWalletDescriptor().next_index),
            stored.next_index};
}

std::pair<int32_t, int32_t> ChangeNextIndex(CWallet& wallet)
{
    return NextIndex(wallet, /*internal=*/true);
}

/// A funded wallet on a database that counts its commits and can refuse writes, which pays at the fallback fee rate
/// and broadcasts nothing, so that nothing but its sends writes to it.
struct Sender {
    explicit Sender(WalletFixture& node)
        : database{std::make_unique<FaultyDatabase>(MakeInMemoryDatabase())},
          switches{database->switches},
          funded{node.CreateFundedWallet(std::move(database))}
    {
        funded.wallet->m_broadcast_transactions = false;
        funded.wallet->m_allow_fallback_fee = true;
        funded.wallet->m_fallback_fee = CFeeRate{1000};
    }

    std::unique_ptr<FaultyDatabase> database;
    const std::shared_ptr<FaultyDatabase::Switches> switches;
    const WalletFixture::FundedWallet funded;
};

/// Sends `amount` to a stranger as sendtoaddress does.
void Send(CWallet& wallet, CAmount amount)
{
    std::vector<CRecipient> recipients{{WitnessV0KeyHash{uint160{}}, amount, /*subtract_fee_from_amount=*/false}};
    SendMoney(wallet, CCoinControl{}, recipients, std::nullopt, std::nullopt, /*verbose=*/false);
}

} // namespace

TEST(WalletCommitTest, TheNodesReasonIsFoundAloneOrBeforeItsDetails)
{
    const struct {
        std::string_view refusal;
        bool non_final;
    } cases[]{
        {"non-final", true},
        {"non-final, lock time 205 above the tip 204", true},
        {"non-finality", false},
        {"non-ZQP68-final", false},
        {"", false},
    };
    for (const auto& [refusal, non_final] : cases) {
        EXPECT_EQ(NodeRefusedFor(refusal, "non-final"), non_final) << refusal;
    }
    EXPECT_TRUE(NodeRefusedFor("bad-txns-inputs-missingorspent", "bad-txns-inputs-missingorspent"));
}

TEST(WalletCommitTest, ASendStoresItsChangeAddressAndItsTransactionInOneDatabaseTransaction)
{
    WalletFixture node;
    Sender sender{node};
    CWallet& wallet{*sender.funded.wallet};
    const auto [next, stored_next]{ChangeNextIndex(wallet)};
    ASSERT_EQ(next, stored_next);

    const int commits{sender.switches->commits};
    Send(wallet, COIN);
    EXPECT_EQ(sender.switches->commits - commits, 1);
    EXPECT_EQ(ChangeNextIndex(wallet), std::pair(next + 1, next + 1));
    EXPECT_EQ(WITH_LOCK(wallet.cs_wallet, return wallet.mapWallet.size()), 2U);
}

TEST(WalletCommitTest, AFailedSendLeavesItsChangeAddressStoredAsMemoryHasIt)
{
    WalletFixture node;
    Sender sender{node};
    CWallet& wallet{*sender.funded.wallet};
    const int32_t next{ChangeNextIndex(wallet).first};

    // Refused while it is built: the reserved address goes back.
    EXPECT_THROW(Send(wallet, 1000 * COIN), JsonValue);
    EXPECT_EQ(ChangeNextIndex(wallet), std::pair(next, next));

    // Refused when its record cannot be stored: no payment that the wallet stored or gave out pays the address, which
    // goes back in memory as it never reached the file, and the user's retry takes it again.
    sender.switches->FailRecords({DBKeys::TX});
    EXPECT_THAT([&] { Send(wallet, COIN); }, testing::ThrowsMessage<std::runtime_error>(NOT_COMMITTED));
    EXPECT_EQ(ChangeNextIndex(wallet), std::pair(next, next));
    EXPECT_EQ(WITH_LOCK(wallet.cs_wallet, return wallet.mapWallet.size()), 1U);

    sender.switches->FailRecords({});
    Send(wallet, COIN);
    EXPECT_EQ(ChangeNextIndex(wallet), std::pair(next + 1, next + 1));
}

TEST(WalletCommitTest, APaymentFoundToAnAddressNotYetHandedOutIsStoredWithTheAddressesItUsesUpInOneTransaction)
{
    WalletFixture node;
    auto faulty{std::make_unique<FaultyDatabase>(MakeInMemoryDatabase())};
    const std::shared_ptr<FaultyDatabase::Switches> switches{faulty->switches};
    const std::shared_ptr<CWallet> wallet{node.CreateWallet("", WALLET_FLAG_DESCRIPTORS, std::move(faulty))};
    DescriptorScriptPubKeyMan& receive{Manager(*wallet, /*internal=*/false)};
    const auto [next, stored_next]{NextIndex(*wallet, /*internal=*/false)};
    ASSERT_EQ(next, stored_next);
    const auto range_end{
        [&] { return WITH_LOCK(receive.cs_descriptor_manager, return receive.GetWalletDescriptor().GetEnd()); }};
    const int32_t end{range_end()};

    // A payment to the third address ahead uses up the two before it too, and all three are receive addresses.
    std::vector<CTxDestination> used;
    CScript paid;
    for (int32_t index{next}; index <= next + 2; ++index) {
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        const WalletDescriptor descriptor{
            WITH_LOCK(receive.cs_descriptor_manager, return receive.GetWalletDescriptor())};
        ASSERT_TRUE(descriptor.descriptor->ExpandFromCache(index, descriptor.cache, scripts, out));
        paid = scripts.front();
        ASSERT_TRUE(ExtractDestination(paid, used.emplace_back()));
    }
    CMutableTransaction payment;
    payment.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    payment.vout.emplace_back(COIN, paid);
    const CTransactionRef tx{MakeTransactionRef(std::move(payment))};
    const auto stored_labels{[&] {
        std::vector<bool> labelled;
        for (const CTxDestination& dest : used) {
            labelled.push_back(
                wallet->GetDatabase().MakeBatch()->Exists(std::pair{DBKeys::NAME, EncodeDestination(dest)}));
        }
        return labelled;
    }};

    // What a stop before the record's write leaves on disk: none of it, so that finding the payment again marks and
    // labels the addresses; and memory as the file holds it, so that a retry does so too.
    switches->FailRecords({DBKeys::TX});
    EXPECT_THROW(WITH_LOCK(wallet->cs_wallet, wallet->SyncTransaction(tx, TxStateInMempool{})), std::runtime_error);
    EXPECT_EQ(NextIndex(*wallet, /*internal=*/false), std::pair(next, next));
    EXPECT_EQ(stored_labels(), std::vector<bool>(3, false));
    EXPECT_EQ(range_end(), end);
    EXPECT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->mapWallet.contains(tx->GetHash())));

    switches->FailRecords({});
    const int commits{switches->commits};
    EXPECT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->SyncTransaction(tx, TxStateInMempool{})));
    EXPECT_EQ(switches->commits - commits, 1);
    EXPECT_EQ(NextIndex(*wallet, /*internal=*/false), std::pair(next + 3, next + 3));
    EXPECT_EQ(range_end(), end + 3);
    EXPECT_EQ(stored_labels(), std::vector<bool>(3, true));
    EXPECT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->mapWallet.contains(tx->GetHash())));
}

TEST(WalletCommitTest, ASendWhoseDatabaseTransactionCannotBeginStoresNothingAndKeepsNoChangeAddress)
{
    WalletFixture node;
    Sender sender{node};
    CWallet& wallet{*sender.funded.wallet};
    const int32_t next{ChangeNextIndex(wallet).first};

    // No write goes to the file outside a transaction, so a send whose transaction cannot begin stores neither its
    // transaction nor its change address. The address is taken back: memory holds the next index that the file holds.
    sender.switches->fail_txn_begin = true;
    const int stored_txs{sender.switches->Writes(DBKeys::TX)};
    EXPECT_THAT([&] { Send(wallet, COIN); }, testing::ThrowsMessage<std::runtime_error>(NOT_COMMITTED));
    EXPECT_EQ(sender.switches->Writes(DBKeys::TX), stored_txs);
    EXPECT_EQ(ChangeNextIndex(wallet), std::pair(next, next));

    sender.switches->fail_txn_begin = false;
    Send(wallet, COIN);
    EXPECT_EQ(sender.switches->Writes(DBKeys::TX), stored_txs + 1);
    EXPECT_EQ(ChangeNextIndex(wallet), std::pair(next + 1, next + 1));
}

TEST(WalletCommitTest, ACommittedTransactionKeepsItsNotesAndEntersTheMempool)
{
    WalletFixture node;
    const auto funded{node.CreateFundedWallet()};
    CWallet& wallet{*funded.wallet};
    std::vector<std::pair<Txid, ChangeType>> announced;
    const auto handler{interfaces::MakeSignalHandler(wallet.NotifyTransactionChanged.connect(
        [&](const Txid& txid, ChangeType status) { announced.emplace_back(txid, status); }))};

    const CTransactionRef tx{node.Spend(wallet, {funded.coin}, node.NewScript(wallet), 1000)};
    wallet.CommitTransaction(tx, {}, "rent", "landlord", {"for March"}, {});
    node.Sync();

    EXPECT_TRUE(node.Mempool().exists(tx->GetHash()));
    // The last is the mempool's own report of the transaction, which arrives later.
    EXPECT_THAT(announced,
                testing::ElementsAre(std::pair{tx->GetHash(), CT_NEW}, std::pair{funded.coin.hash, CT_UPDATED},
                                     std::pair{tx->GetHash(), CT_UPDATED}));
    LOCK(wallet.cs_wallet);
    const CWalletTx& wtx{*Assert(wallet.GetWalletTx(tx->GetHash()))};
    EXPECT_TRUE(wtx.InMempool());
    EXPECT_EQ(wtx.m_comment, "rent");
    EXPECT_EQ(wtx.m_comment_to, "landlord");
    EXPECT_EQ(wtx.m_messages, std::vector<std::string>{"for March"});
    EXPECT_TRUE(wallet.IsSpent(funded.coin));
}

TEST(WalletCommitTest, AParentOutsideTheWalletDoesNotStopTheSubmission)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CTransactionRef foreign{node.MatureCoinbases(1).front()};
    node.Sync();
    const CTransactionRef tx{MakeTransactionRef([&] {
        CMutableTransaction spend{SpendAnyone({{foreign->GetHash(), 0}}, {foreign->vout[0].nValue - 1000})};
        spend.vout[0].scriptPubKey = node.NewScript(*wallet);
        return spend;
    }())};
    EXPECT_NO_THROW(wallet->CommitTransaction(tx, {}, {}, {}, {}, {}));
    EXPECT_TRUE(node.Mempool().exists(tx->GetHash()));
}

TEST(WalletCommitTest, ATransactionWhoseWriteFailedIsNotKeptForResubmission)
{
    WalletFixture node;
    // The user's lock on the coin must survive the failed attempt to spend it, and so must its address's being
    // unused, or a wallet that avoids reuse would no longer offer the coin.
    const LockedSpend spend{node};
    const auto& [database, switches, funded, wallet, tx] = spend;
    wallet.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    CTxDestination funding_address;
    ASSERT_TRUE(ExtractDestination(
        WITH_LOCK(wallet.cs_wallet, return wallet.GetTXO(funded.coin)->GetTxOut().scriptPubKey), funding_address));
    switches->fail_writes = true;
    EXPECT_THAT([&] { wallet.CommitTransaction(tx, {}, {}, {}, {}, {}); },
                testing::ThrowsMessage<std::runtime_error>(NOT_COMMITTED));
    switches->fail_writes = false;
    {
        LOCK(wallet.cs_wallet);
        EXPECT_EQ(wallet.GetWalletTx(tx->GetHash()), nullptr);
        EXPECT_FALSE(wallet.IsSpent(funded.coin));
        EXPECT_EQ(wallet.m_ordered_txs.size(), wallet.mapWallet.size());
        EXPECT_TRUE(wallet.IsLockedCoin(funded.coin));
        EXPECT_FALSE(wallet.IsAddressPreviouslySpent(funding_address));
    }
    wallet.ResubmitWalletTransactions(node::BroadcastMethod::MEMPOOL_AND_RELAY, /*force=*/true);
    EXPECT_FALSE(node.Mempool().exists(tx->GetHash()));
}

TEST(WalletCommitTest, ASpendOfACoinWhoseLockIsStoredErasesTheLockAndStoresTheTransaction)
{
    WalletFixture node;
    const LockedSpend spend{node};
    const auto& [database, switches, funded, wallet, tx] = spend;
    const int stored_before{switches->Writes("tx")};

    // The lock's record is erased while the transaction's records are written.
    wallet.CommitTransaction(tx, {}, {}, {}, {}, {});
    EXPECT_GT(switches->Writes("tx"), stored_before);
    LOCK(wallet.cs_wallet);
    EXPECT_NE(wallet.GetWalletTx(tx->GetHash()), nullptr);
    EXPECT_FALSE(wallet.IsLockedCoin(funded.coin));
}

TEST(WalletCommitTest, UnconfirmedTransactionsAreResubmittedOnlyWhenTheirTimeHasCome)
{
    WalletFixture node;
    const auto funded{node.CreateFundedWallet()};
    CWallet& wallet{*funded.wallet};
    const CTransactionRef tx{CommitUnbroadcast(node, funded)};
    EXPECT_FALSE(node.Mempool().exists(tx->GetHash()));
    wallet.m_broadcast_transactions = true;
    const int64_t received{WITH_LOCK(wallet.cs_wallet, return wallet.GetWalletTx(tx->GetHash())->m_time_received)};

    // Five minutes must pass between receiving a transaction and the tip update that precedes its resubmission.
    wallet.m_last_tip_update_time = received + 299;
    wallet.ResubmitWalletTransactions(node::BroadcastMethod::MEMPOOL_AND_RELAY, /*force=*/false);
    EXPECT_FALSE(node.Mempool().exists(tx->GetHash()));

    // The periodic task waits for the wallet's own schedule, 12 to 36 hours ahead.
    wallet.m_last_tip_update_time = received + 300;
    WITH_LOCK(node.wallet_context.wallets_mutex, node.wallet_context.wallets.push_back(funded.wallet));
    const NodeClock::time_point start{NodeClock::now()};
    wallet.SetNextResend();
    EXPECT_GE(wallet.m_next_resend_time, start + 12h);
    EXPECT_LT(wallet.m_next_resend_time, start + 36h);
    MaybeResendWalletTxs(node.wallet_context);
    EXPECT_FALSE(node.Mempool().exists(tx->GetHash()));

    SetMockTime(GetMockedTime() + 36h);
    EXPECT_TRUE(wallet.ShouldResend());
    MaybeResendWalletTxs(node.wallet_context);
    EXPECT_TRUE(node.Mempool().exists(tx->GetHash()));
    EXPECT_GE(wallet.m_next_resend_time, NodeClock::now() + 12h);
    EXPECT_FALSE(wallet.ShouldResend());
    WITH_LOCK(node.wallet_context.wallets_mutex, node.wallet_context.wallets.clear());
}

TEST(WalletCommitTest, AfterLoadingUnconfirmedTransactionsReturnToTheMempoolWhateverTheirAge)
{
    WalletFixture node;
    const auto funded{node.CreateFundedWallet()};
    CWallet& wallet{*funded.wallet};
    const CTransactionRef tx{CommitUnbroadcast(node, funded)};
    wallet.postInitProcess();
    EXPECT_FALSE(node.Mempool().exists(tx->GetHash()));

    wallet.m_broadcast_transactions = true;
    wallet.postInitProcess();
    EXPECT_TRUE(node.Mempool().exists(tx->GetHash()));
    EXPECT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.GetWalletTx(tx->GetHash())->InMempool()));
}

TEST(WalletCommitTest, AReloadedWalletPutsItsUnconfirmedTransactionsBackIntoTheMempool)
{
    WalletFixture node;
    const CTransactionRef tx{StoreUnbroadcastPayment(node, "saver")};
    ASSERT_FALSE(node.Mempool().exists(tx->GetHash()));

    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto reloaded{LoadWallet(node.wallet_context, "saver", {}, DatabaseOptions{}, status, error, warnings)};
    ASSERT_TRUE(reloaded) << error.untranslated;
    EXPECT_TRUE(node.Mempool().exists(tx->GetHash()));
    EXPECT_TRUE(WITH_LOCK(reloaded->cs_wallet, return reloaded->GetWalletTx(tx->GetHash())->InMempool()));
    // No peer was seen to take it, so it is announced until one asks for it.
    EXPECT_TRUE(node.Mempool().IsUnbroadcastTx(tx->GetHash()));
    ASSERT_TRUE(RemoveWallet(node.wallet_context, reloaded, {}));
    WaitForWalletRelease(std::move(reloaded));
}

TEST(WalletCommitTest, BalancesReadBeforeTheLoadedWalletGaveItsPaymentsBackCountNoCoinTheySpend)
{
    // Between its load and its post-load step the wallet is open to readers while its unconfirmed payment is not yet
    // back in the mempool: the coin that the payment spends is no coin to spend, and the balance says so.
    WalletFixture node;
    const CTransactionRef tx{StoreUnbroadcastPayment(node, "payer")};
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase("payer", DatabaseOptions{}, status, error)};
    ASSERT_TRUE(database) << error.untranslated;
    const std::shared_ptr<CWallet> loaded{
        CWallet::LoadExisting(node.wallet_context, "payer", std::move(database), error, warnings)};
    ASSERT_TRUE(loaded) << error.untranslated;
    Balance balance{GetBalance(*loaded, 0, true, /*include_nonmempool=*/true)};
    EXPECT_EQ(balance.trusted, 0);
    EXPECT_EQ(balance.untrusted_pending, 0);
    EXPECT_EQ(balance.nonmempool, 0);

    loaded->postInitProcess();
    ASSERT_TRUE(node.Mempool().exists(tx->GetHash()));
    balance = GetBalance(*loaded, 0, true, /*include_nonmempool=*/true);
    EXPECT_EQ(balance.trusted, tx->GetValueOut());
    EXPECT_EQ(balance.nonmempool, 0);
    loaded->DisconnectChainNotifications();
}

TEST(WalletCommitTest, APaymentThatABlockConflictedIsOfferedAgainAtTheNextTipUpdateOnceThatBlockLeavesTheChain)
{
    WalletFixture node;
    const auto funded{node.CreateFundedWallet()};
    CWallet& wallet{*funded.wallet};
    WalletFixture::BroadcastWithFallbackFee(wallet);
    const CTransactionRef payment{SignedSpend(funded, CMutableTransaction::DEFAULT_VERSION, 0, 1000)};
    wallet.CommitTransaction(payment, {}, {}, {}, {}, {});
    ASSERT_TRUE(node.Mempool().exists(payment->GetHash()));

    // Another spend of the coin, of a version that the mempool does not take, so that it does not come back to the
    // mempool when its block leaves the chain.
    const CTransactionRef conflict{SignedSpend(funded, 4, 0, 2000)};
    const BlockRef block{node.MineTo(AnyoneCanSpendScript(), {conflict})};
    ASSERT_FALSE(node.Mempool().exists(payment->GetHash()));
    ASSERT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.GetWalletTx(payment->GetHash())->isBlockConflicted()));
    // While the block holds it back, no tip update has anything to offer: the payment is filed again only when the
    // block leaves the chain, and does not stay in the file for as long as the wallet is loaded.
    EXPECT_FALSE(WITH_LOCK(wallet.cs_wallet, return wallet.m_offer_again.contains(payment->GetHash())));
    EXPECT_FALSE(wallet.m_any_offer_again);

    node.Invalidate(block);
    node.Sync();
    ASSERT_FALSE(node.Mempool().exists(conflict->GetHash()));
    node.MineEmpty(1);
    EXPECT_TRUE(node.Mempool().exists(payment->GetHash()));
    EXPECT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.GetWalletTx(payment->GetHash())->InMempool()));
    EXPECT_FALSE(node.Mempool().exists(conflict->GetHash()));
}

TEST(WalletCommitTest, APaymentThatTheNodeRefusedAfterTheLoadIsOfferedAtEachTipUpdateUntilTheNodeTakesIt)
{
    WalletFixture node;
    const auto funded{node.CreateFundedWallet()};
    CWallet& wallet{*funded.wallet};
    // Final only in the block three above the tip, as a payment is to a node that has still to catch up with it.
    const int tip{*node.chain->getHeight()};
    const CTransactionRef payment{
        SignedSpend(funded, CMutableTransaction::DEFAULT_VERSION, static_cast<uint32_t>(tip + 2), 1000)};
    wallet.m_broadcast_transactions = false;
    wallet.CommitTransaction(payment, {}, {}, {}, {}, {});
    WalletFixture::BroadcastWithFallbackFee(wallet);

    wallet.postInitProcess();
    EXPECT_FALSE(node.Mempool().exists(payment->GetHash()));
    // The node has caught up, and still refuses it at the first tip update.
    node.MineEmpty(1);
    EXPECT_FALSE(node.Mempool().exists(payment->GetHash()));
    node.MineEmpty(1);
    EXPECT_TRUE(node.Mempool().exists(payment->GetHash()));
    EXPECT_TRUE(WITH_LOCK(wallet.cs_wallet, return wallet.GetWalletTx(payment->GetHash())->InMempool()));
}

TEST(WalletCommitTest, AGivenUpPaymentStaysGivenUpThroughABlocksConflictThatComesAndGoes)
{
    for (const bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "reloaded while the conflict holds" : "loaded throughout");
        WalletFixture node;
        std::shared_ptr<CWallet> wallet{CreateStoredWallet(node, "payer")};
        ASSERT_TRUE(wallet);
        const BlockRef funding{node.MineTo(node.NewScript(*wallet))};
        node.MineEmpty(COINBASE_MATURITY);
        const CTransactionRef& coinbase{funding->vtx.front()};
        WalletFixture::FundedWallet funded{wallet, {coinbase->GetHash(), 0}, coinbase->vout[0].nValue};

        // Made while the wallet handed nothing to the node, and given up by the user.
        wallet->m_broadcast_transactions = false;
        const CTransactionRef payment{SignedSpend(funded, CMutableTransaction::DEFAULT_VERSION, 0, 1000)};
        wallet->CommitTransaction(payment, {}, {}, {}, {}, {});
        ASSERT_EQ(wallet->AbandonTransaction(payment->GetHash()), true);
        WalletFixture::BroadcastWithFallbackFee(*wallet);

        // Another spend of the coin, of a version that the mempool does not take back, confirms and leaves the chain.
        const BlockRef block{node.MineTo(AnyoneCanSpendScript(), {SignedSpend(funded, 4, 0, 2000)})};
        funded.wallet.reset();
        if (reload) {
            ASSERT_TRUE(RemoveWallet(node.wallet_context, wallet, {}));
            WaitForWalletRelease(std::move(wallet));
            DatabaseStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            wallet = LoadWallet(node.wallet_context, "payer", {}, DatabaseOptions{}, status, error, warnings);
            ASSERT_TRUE(wallet) << error.untranslated;
        }
        node.Invalidate(block);
        node.Sync();
        node.MineEmpty(2);

        // Nothing but the user's own submission may send it now.
        EXPECT_FALSE(node.Mempool().exists(payment->GetHash()));
        EXPECT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(payment->GetHash())->isAbandoned()));
        ASSERT_TRUE(RemoveWallet(node.wallet_context, wallet, {}));
        WaitForWalletRelease(std::move(wallet));
    }
}

TEST(WalletCommitTest, AnIncomingPaymentWhoseOutsideParentABlockSpentOtherwiseIsOfferedOnceUntilTheChainGoesBack)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    WalletFixture::BroadcastWithFallbackFee(*wallet);
    const CTransactionRef foreign{node.MatureCoinbases(1).front()};
    const CTransactionRef parent{SpendAnyone(foreign, 1000)};
    CMutableTransaction incoming_tx{SpendAnyone({{parent->GetHash(), 0}}, {parent->vout[0].nValue - 1000})};
    incoming_tx.vout[0].scriptPubKey = node.NewScript(*wallet);
    const CTransactionRef incoming{MakeTransactionRef(std::move(incoming_tx))};
    node.Relay(parent);
    node.Relay(incoming);
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->GetWalletTx(incoming->GetHash())->InMempool()));

    // The parent is no transaction of the wallet's, so the wallet cannot see the block's spend as its conflict.
    CMutableTransaction rival{SpendAnyone({{foreign->GetHash(), 0}}, {foreign->vout[0].nValue - 2000})};
    rival.version = 4;
    const LogCapture log;
    const BlockRef block{node.MineTo(AnyoneCanSpendScript(), {MakeTransactionRef(std::move(rival))})};
    ASSERT_FALSE(node.Mempool().exists(incoming->GetHash()));
    for (int tip_update = 0; tip_update < 20; ++tip_update) {
        node.MineEmpty(1);
    }
    const std::string offer{"Submitting wtx " + incoming->GetHash().GetHex()};
    size_t offers{0};
    for (size_t at{log.Text().find(offer)}; at != std::string::npos; at = log.Text().find(offer, at + 1)) {
        ++offers;
    }
    EXPECT_EQ(offers, 1u);
    EXPECT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->m_offer_again.contains(incoming->GetHash())));

    // Once the block leaves the chain and a peer hands the parent back, the payment can confirm after all.
    node.Invalidate(block);
    node.Sync();
    node.Relay(parent);
    node.MineEmpty(1);
    EXPECT_TRUE(node.Mempool().exists(incoming->GetHash()));
}

TEST(WalletCommitTest, APaymentThatADisconnectedBlockPutsBackIntoTheMempoolIsAnnouncedUntilAPeerAsksForIt)
{
    WalletFixture node;
    const auto funded{node.CreateFundedWallet()};
    WalletFixture::BroadcastWithFallbackFee(*funded.wallet);
    const CTransactionRef payment{SignedSpend(funded, CMutableTransaction::DEFAULT_VERSION, 0, 1000)};
    funded.wallet->CommitTransaction(payment, {}, {}, {}, {}, {});
    ASSERT_TRUE(node.Mempool().IsUnbroadcastTx(payment->GetHash()));

    const BlockRef block{node.MineTo(AnyoneCanSpendScript(), {payment})};
    ASSERT_FALSE(node.Mempool().IsUnbroadcastTx(payment->GetHash()));
    node.Invalidate(block);
    node.Sync();
    ASSERT_TRUE(node.Mempool().exists(payment->GetHash()));
    node.MineEmpty(1);
    EXPECT_TRUE(node.Mempool().IsUnbroadcastTx(payment->GetHash()));
}
