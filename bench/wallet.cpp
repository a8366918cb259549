#include "bench/funded_node.h"
#include "bench/ratio.h"
#include "bench/wallet_node.h"
#include "crypto/hmac.h"
#include "crypto/sha512.h"
#include "keys/ext_key.h"
#include "keys/key_io.h"
#include "mempool/mempool.h"
#include "serialize/streams.h"
#include "unit/wallet/db/records_fixture.h"
#include "util/check.h"
#include "util/random.h"
#include "validation/signals.h"
#include "wallet/db/sqlite.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include <secp256k1.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr int RUNS{31};
constexpr unsigned int TOP_UP_KEYS{1000};
constexpr size_t SMALL_HISTORY{1000};
constexpr size_t MEDIUM_HISTORY{10'000};
constexpr size_t LARGE_HISTORY{100'000};
constexpr size_t LISTINGS_PER_RUN{100};
/// The coins of both wallets of the send measurement, and the history of the larger one.
constexpr size_t SENDER_COINS{400};
constexpr size_t SENDER_HISTORY{20'000};
/// What a typical payment of the selection measurement sends.
constexpr CAmount SENT_AMOUNT{COIN / 10};

std::string StrangersAddress()
{
    return EncodeDestination(WitnessV0KeyHash{uint160{uint8_t{0x42}}});
}

// ---- Top-up.

/// The time that libsecp256k1 takes for `count` non-hardened children of `parent`, with the hash of each step.
Elapsed TimeDerivation(const CExtPubKey& parent, uint32_t first, uint32_t count)
{
    const secp256k1_context* context{secp256k1_context_static};
    secp256k1_pubkey parsed;
    Assert(secp256k1_ec_pubkey_parse(context, &parsed, parent.pubkey.data(), parent.pubkey.size()));
    return Time([&] {
        for (uint32_t index{first}; index < first + count; ++index) {
            unsigned char data[CPubKey::COMPRESSED_SIZE + 4];
            std::copy(parent.pubkey.begin(), parent.pubkey.end(), data);
            WriteBE32(data + CPubKey::COMPRESSED_SIZE, index);
            unsigned char hash[CSHA512::OUTPUT_SIZE];
            CHMAC_SHA512{parent.chain_code.data(), parent.chain_code.size()}.Write(data, sizeof(data)).Finalize(hash);
            secp256k1_pubkey child{parsed};
            Assert(secp256k1_ec_pubkey_tweak_add(context, &child, hash));
            unsigned char serialized[CPubKey::COMPRESSED_SIZE];
            size_t length{sizeof(serialized)};
            Assert(secp256k1_ec_pubkey_serialize(context, serialized, &length, &child, SECP256K1_EC_COMPRESSED));
        }
    });
}

void TopupVsDerivation(benchmark::State& state)
{
    WalletNode node;
    const auto wallet{node.CreateDiskWallet("keys")};
    auto& manager{*Assert(
        dynamic_cast<DescriptorScriptPubKeyMan*>(wallet->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/false)))};
    CExtKey seed;
    seed.SetSeed(uint256::ONE);
    const CExtPubKey parent{seed.Neuter()};
    MeasureRatio(state, [&] {
        const auto end{static_cast<uint32_t>(manager.GetCachedRangeEnd())};
        const Elapsed derivation{TimeDerivation(parent, end, TOP_UP_KEYS)};
        const Elapsed top_up{Time([&] { Assert(manager.TopUp(end + TOP_UP_KEYS)); })};
        Assert(manager.GetCachedRangeEnd() == static_cast<int32_t>(end + TOP_UP_KEYS));
        return Sides{derivation, top_up};
    });
}

// ---- Sending.

using Records = std::map<test::Bytes, test::Bytes>;

/// The records that are new or changed in `after`.
Records Written(const Records& before, const Records& after)
{
    Records written;
    for (const auto& [key, value] : after) {
        const auto found{before.find(key)};
        if (found == before.end() || found->second != value) written.emplace(key, value);
    }
    return written;
}

/// One database transaction that writes `records`.
Elapsed TimeCommit(WalletDatabase& database, const Records& records)
{
    return Time([&] {
        const auto batch{database.MakeBatch()};
        Assert(batch->TxnBegin());
        for (const auto& [key, value] : records)
            Assert(batch->WriteKey(DataStream{key}, DataStream{value}, /*overwrite=*/true));
        Assert(batch->TxnCommit());
    });
}

void SendVsCommit(benchmark::State& state)
{
    WalletNode node;
    const auto wallet{node.CreateDiskWallet("sender")};
    for (int count{0}; count < 8; ++count)
        node.MineTo(node.NewScript(*wallet));
    node.MineEmpty(COINBASE_MATURITY);
    // The blocks that confirm the sends pay a stranger, so that the wallet's coins stay the same.
    const CScript miner{GetScriptForDestination(DecodeDestination(StrangersAddress()))};

    const JsonValue params{[] {
        JsonValue array{JsonValue::Array};
        array.Append(StrangersAddress());
        array.Append(0.1);
        return array;
    }()};
    // Mined afterwards, so that every send finds the same confirmed coins.
    const auto send{[&] {
        const auto txid{Txid::FromHex(node.Call("sender", "sendtoaddress", params).GetString())};
        const CTransactionRef tx{node.Mempool().get(*Assert(txid))};
        Assert(tx && tx->vin.size() == 1);
        return tx;
    }};
    const Records before{test::AllRecords(wallet->GetDatabase())};
    const CTransactionRef first{send()};
    node.Sync();
    const Records records{Written(before, test::AllRecords(wallet->GetDatabase()))};
    node.MineTo(miner, {first});

    DatabaseOptions options;
    ReadWalletDatabaseArgs(gArgs, options);
    DatabaseStatus status;
    bilingual_str error;
    const auto database{MakeSQLiteDatabase(node.DataDir() / "commits", options, status, error)};
    Assert(database);
    MeasureRatio(state, [&] {
        const Elapsed commit{TimeCommit(*database, records)};
        CTransactionRef tx;
        const Elapsed sending{Time([&] { tx = send(); })};
        node.MineTo(miner, {tx});
        return Sides{commit, sending};
    });
}

// ---- Connecting.

/// Stores the block, and returns the time that it then takes to make it the tip and to tell the wallets.
Elapsed Connect(ChainFixture& node, const BlockRef& block)
{
    BlockValidationState state;
    WITH_LOCK(cs_main, node.Chainman().AcceptBlock(block, state, /*entry=*/nullptr, /*requested=*/true,
                                                   /*position=*/nullptr, /*new_block=*/nullptr,
                                                   /*min_work_proven=*/true));
    const Elapsed elapsed{Time([&] {
        node.Chainman().ActiveChainstate().ActivateBestChain(state, block);
        node.Signals().SyncWithValidationInterfaceQueue();
    })};
    Assert(node.Tip().GetBlockHash() == block->GetHash());
    return elapsed;
}

/// Gives `node` the blocks of `source` that it lacks.
void CopyChain(const ChainFixture& source, ChainFixture& node)
{
    for (int height{node.Tip().nHeight + 1}; height <= source.Tip().nHeight; ++height) {
        auto block{std::make_shared<CBlock>()};
        Assert(source.Chainman().m_blockman.ReadBlock(*block, *source.Tip().GetAncestor(height)));
        Assert(node.Submit(block));
    }
}

void ConnectWithWallet(benchmark::State& state)
{
    FundedNode source{COINS_FOR_FULL_BLOCKS};
    WalletNode without_wallet;
    WalletNode with_wallet;
    CopyChain(source, without_wallet);
    CopyChain(source, with_wallet);
    const auto wallet{with_wallet.CreateDiskWallet("idle")};
    MeasureRatio(state, [&] {
        const BlockRef block{source.BuildFullBlock(source.payer.FillBlock().txs)};
        Assert(source.Submit(block));
        const Elapsed alone{Connect(without_wallet, block)};
        const Elapsed beside_wallet{Connect(with_wallet, block)};
        Assert(WITH_LOCK(wallet->cs_wallet, return wallet->m_last_block_processed) == block->GetHash());
        return Sides{beside_wallet, alone};
    });
}

// ---- Large wallets.

/// A wallet named for the size of its history, written into the node's wallets directory and unloaded again.
std::string MakeHistoryWallet(WalletNode& node, size_t count)
{
    const std::string name{"history-" + std::to_string(count)};
    node.MakeStoredWallet(name, [&](CWallet& wallet) { WriteHistory(node, wallet, count); });
    return name;
}

Elapsed TimeLoad(WalletNode& node, const std::string& name)
{
    std::shared_ptr<CWallet> wallet;
    const Elapsed elapsed{Time([&] { wallet = node.LoadDiskWallet(name); })};
    node.UnloadDiskWallet(std::move(wallet));
    return elapsed;
}

void WalletLoadGrowth(benchmark::State& state)
{
    WalletNode node;
    node.GrowTo(HISTORY_BLOCKS);
    const std::string large{MakeHistoryWallet(node, Sized(LARGE_HISTORY, 100))};
    const std::string medium{MakeHistoryWallet(node, Sized(MEDIUM_HISTORY, 10))};
    MeasureRatio(state, [&] { return Sides{TimeLoad(node, large), TimeLoad(node, medium)}; });
}

/// The time of one `listtransactions "*" 10`, on average.
Elapsed TimeListing(WalletNode& node, const std::string& name)
{
    JsonValue params{JsonValue::Array};
    params.Append("*");
    params.Append(10);
    return Time([&] {
               for (size_t count{0}; count < LISTINGS_PER_RUN; ++count)
                   Assert(node.Call(name, "listtransactions", params).size() == 10);
           }) /
           LISTINGS_PER_RUN;
}

void ListtransactionsGrowth(benchmark::State& state)
{
    WalletNode node;
    node.GrowTo(HISTORY_BLOCKS);
    const std::string large{MakeHistoryWallet(node, Sized(LARGE_HISTORY, 100))};
    // The listing asks for ten.
    const std::string small{MakeHistoryWallet(node, Sized(SMALL_HISTORY, 10))};
    node.LoadDiskWallet(large);
    node.LoadDiskWallet(small);
    MeasureRatio(state, [&] { return Sides{TimeListing(node, large), TimeListing(node, small)}; });
}

/// A wallet named for its number of coins, loaded.
std::shared_ptr<CWallet> MakeCoinsWallet(WalletNode& node, size_t count)
{
    const std::string name{"coins-" + std::to_string(count)};
    node.MakeStoredWallet(name, [&](CWallet& wallet) { WriteCoins(node, wallet, count); });
    return node.LoadDiskWallet(name);
}

/// The time of making an unsigned payment, which lists the available coins and selects among them. The change
/// address is given, so that the wallet writes nothing.
Elapsed TimeSelection(CWallet& wallet)
{
    CCoinControl coin_control;
    coin_control.m_change_dest = *Assert(wallet.GetNewChangeDestination(OutputType::BECH32));
    const std::vector<CRecipient> recipients{{DecodeDestination(StrangersAddress()), SENT_AMOUNT, false}};
    return Time([&] {
        const auto created{CreateTransaction(wallet, recipients, std::nullopt, coin_control, /*sign=*/false)};
        if (!created) throw std::runtime_error{"no payment: " + created.error().untranslated};
    });
}

void SelectionGrowth(benchmark::State& state)
{
    WalletNode node;
    node.GrowTo(HISTORY_BLOCKS);
    const auto large{MakeCoinsWallet(node, Sized(MEDIUM_HISTORY, 100))};
    const auto small{MakeCoinsWallet(node, Sized(SMALL_HISTORY, 10))};
    MeasureRatio(state, [&] { return Sides{TimeSelection(*large), TimeSelection(*small)}; });
}

/// A wallet, loaded, with `history` transactions that left it no coin.
std::shared_ptr<CWallet> MakeSender(WalletNode& node, size_t history)
{
    const std::string name{"sender-" + std::to_string(history)};
    node.MakeStoredWallet(name, [&](CWallet& wallet) {
        if (history > 0) WriteSpentHistory(node, wallet, history);
    });
    return node.LoadDiskWallet(name);
}

/// Pays each wallet `SENDER_COINS` coins on the chain, each to an address of its own, with the same values in both,
/// spread evenly on a logarithmic scale between 0.0001 and 0.1 coin.
void FundSenders(WalletNode& node, const std::vector<CWallet*>& wallets)
{
    const auto funder{node.CreateFundedWallet()};
    std::vector<CTxOut> outputs;
    CAmount paid{0};
    const size_t coins{Sized(SENDER_COINS, 10)};
    for (CWallet* wallet : wallets) {
        for (size_t number{0}; number < coins; ++number) {
            const double exponent{-3.0 * static_cast<double>(number) / static_cast<double>(coins)};
            const auto value{static_cast<CAmount>(std::pow(10.0, exponent) * COIN / 10)};
            outputs.emplace_back(value, node.NewScript(*wallet));
            paid += value;
        }
    }
    const CScript stranger{GetScriptForDestination(DecodeDestination(StrangersAddress()))};
    outputs.emplace_back(funder.value - paid - COIN / 1000, stranger);
    node.MineTo(stranger, {node.Spend(*funder.wallet, {funder.coin}, outputs)});
}

/// The time of one `sendtoaddress` from the wallet, whose payment is then mined, paying a stranger, so that the
/// wallet keeps as many coins as it had.
Elapsed TimeSend(WalletNode& node, const CWallet& wallet)
{
    JsonValue params{JsonValue::Array};
    params.Append(StrangersAddress());
    params.Append(0.001);
    Txid txid;
    const Elapsed elapsed{
        Time([&] { txid = *Assert(Txid::FromHex(node.Call(wallet.GetName(), "sendtoaddress", params).GetString())); })};
    const CTransactionRef tx{node.Mempool().get(txid)};
    Assert(tx);
    node.MineTo(GetScriptForDestination(DecodeDestination(StrangersAddress())), {tx});
    return elapsed;
}

void SendHistoryGrowth(benchmark::State& state)
{
    WalletNode node;
    node.GrowTo(HISTORY_BLOCKS);
    const size_t history{Sized(SENDER_HISTORY, 2)};
    const auto large{MakeSender(node, history)};
    const auto fresh{MakeSender(node, 0)};
    FundSenders(node, {large.get(), fresh.get()});
    Assert(WITH_LOCK(large->cs_wallet, return large->mapWallet.size()) == history + 1);
    MeasureRatio(state, [&] { return Sides{TimeSend(node, *large), TimeSend(node, *fresh)}; });
}

} // namespace

MEASUREMENT(TopupVsDerivation, "topup_vs_derivation", RUNS);
MEASUREMENT(SendVsCommit, "send_vs_commit", RUNS);
MEASUREMENT(ConnectWithWallet, "connect_with_wallet", 15);
MEASUREMENT(WalletLoadGrowth, "wallet_load_growth", 5);
MEASUREMENT(ListtransactionsGrowth, "listtransactions_growth", RUNS);
MEASUREMENT(SelectionGrowth, "selection_growth", RUNS);
MEASUREMENT(SendHistoryGrowth, "send_history_growth", RUNS);
