/*
 * Runs a node whose wallets are real files, and fills those files with made-up histories.
 * `WriteHistory`, `WriteCoins` and `WriteSpentHistory` each invent transactions; `WriteRecords`
 * confirms these in the node's blocks and stores them, bypassing validation and the wallet object
 * in memory. So the chain has to be grown first, and a filled wallet has to be unloaded and loaded
 * again before it shows them. Commands reach a wallet through `Call` by its name in
 * `wallet_context`, which also holds the list of loaded wallets.
 */
#include "bench/wallet_node.h"

#include "bench/funded_node.h"
#include "bench/sync_chain.h"
#include "keys/key_io.h"
#include "rpc/request.h"
#include "rpc/table.h"
#include "util/check.h"
#include "util/random.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"
#include "wallet/rpc/commands.h"
#include "wallet/transaction.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

using namespace wallet;

namespace {

/// What a stranger's inputs carry: a signature and a compressed key, as a payment to a version-0 key hash has.
constexpr size_t SIGNATURE_SIZE{72};
constexpr size_t PUBKEY_SIZE{33};
constexpr CAmount PAYMENT{COIN / 10};
constexpr CAmount FEE{2000};

// The hash is random, so the script belongs to no wallet here. Each call advances `random`, so the
// order of calls decides the results.
CScript StrangersScript(FastRandomContext& random)
{
    uint160 hash;
    random.FillBytes(hash);
    return GetScriptForDestination(WitnessV0KeyHash{hash});
}

CTxIn SignedInput(const COutPoint& outpoint)
{
    CTxIn input{outpoint};
    // Only the sizes are those of a real witness. The filler bytes would not verify, but these
    // transactions go straight to the database, and the txid does not cover them.
    input.scriptWitness.stack = {std::vector<unsigned char>(SIGNATURE_SIZE, 0x30),
                                 std::vector<unsigned char>(PUBKEY_SIZE, 0x02)};
    return input;
}

/// At least `count` scripts of the wallet's descriptor, which is topped up for them: a wallet gives every payment an
/// address of its own.
std::vector<CScript> ScriptsOf(const CWallet& wallet, bool internal, size_t count)
{
    auto* manager{dynamic_cast<DescriptorScriptPubKeyMan*>(wallet.GetScriptPubKeyMan(OutputType::BECH32, internal))};
    Assert(manager && manager->TopUp(static_cast<unsigned int>(count)));
    const ScriptPubKeySet scripts{manager->GetScriptPubKeys()};
    return {scripts.begin(), scripts.end()};
}

/// Writes one record for each transaction that `make` returns for the numbers below `count`, confirmed in the node's
/// blocks in their order, all in one database transaction.
void WriteRecords(WalletNode& node, CWallet& wallet, size_t count,
                  const std::function<CMutableTransaction(size_t number)>& make)
{
    const int height{node.Tip().nHeight};
    // At height 0 the formula below would name block 1, which does not exist.
    Assert(height > 0);
    // The wallet's lock comes before its database's transaction, in the wallet's lock order.
    LOCK(wallet.cs_wallet);
    const bool written{RunWithinTxn(wallet.GetDatabase(), "bench records", [&](WalletBatch& batch) {
        int64_t order_pos{wallet.m_order_pos_next};
        for (size_t number{0}; number < count; ++number) {
            // Rounds down over the range 1 to `height`. With 1000 records and 200 blocks, numbers
            // 0 to 4 fall in block 1 and number 999 in block 1 + 199800 / 1000 = 200.
            const int block_height{1 + static_cast<int>(number * static_cast<size_t>(height) / count)};
            const CBlockIndex& block{*node.Tip().GetAncestor(block_height)};
            CWalletTx wtx{MakeTransactionRef(make(number)),
                          TxStateConfirmed{block.GetBlockHash(), block_height, static_cast<int>(number % 1000) + 1}};
            wtx.m_time_received = static_cast<uint32_t>(block.GetBlockTime());
            wtx.m_time_smart = wtx.m_time_received;
            wtx.m_order_pos = order_pos++;
            if (!batch.WriteTxWithVariants(wtx)) return false;
        }
        // Kept in the same transaction as the records, so that a wallet loaded later continues
        // after them. The `m_order_pos_next` in memory stays as it was.
        return batch.WriteOrderPosNext(order_pos);
    })};
    Assert(written);
}

} // namespace

WalletNode::WalletNode() : WalletNode{DaemonOptions()} {}

WalletNode::WalletNode(ChainOptions options) : WalletFixture{std::move(options)}
{
    // This node has no fee estimates, as a fresh regtest node has none.
    gArgs.ForceSetArg("-fallbackfee", "0.0001");
}

WalletNode::~WalletNode()
{
    std::vector<std::shared_ptr<CWallet>> wallets{GetWallets(wallet_context)};
    while (!wallets.empty()) {
        // Taken out of the vector, since `UnloadDiskWallet` waits until no reference is left. A
        // caller's own pointer has to be gone by now too, or the wait never ends.
        std::shared_ptr<CWallet> wallet{std::move(wallets.back())};
        wallets.pop_back();
        UnloadDiskWallet(std::move(wallet));
    }
}

std::shared_ptr<CWallet> WalletNode::CreateDiskWallet(const std::string& name)
{
    DatabaseOptions options;
    ReadWalletDatabaseArgs(gArgs, options);
    options.require_create = true;
    options.create_flags = WALLET_FLAG_DESCRIPTORS;
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto wallet{wallet::CreateWallet(wallet_context, name, std::nullopt, options, status, error, warnings)};
    if (!wallet) throw std::runtime_error{"the wallet could not be created: " + error.untranslated};
    return wallet;
}

std::shared_ptr<CWallet> WalletNode::LoadDiskWallet(const std::string& name)
{
    DatabaseOptions options;
    ReadWalletDatabaseArgs(gArgs, options);
    options.require_existing = true;
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto wallet{LoadWallet(wallet_context, name, std::nullopt, options, status, error, warnings)};
    if (!wallet) throw std::runtime_error{"the wallet could not be loaded: " + error.untranslated};
    return wallet;
}

void WalletNode::UnloadDiskWallet(std::shared_ptr<CWallet>&& wallet)
{
    // Takes the wallet out of the context first, as the context's own reference would otherwise
    // keep it alive during the wait.
    RemoveWallet(wallet_context, wallet, std::nullopt);
    WaitForWalletRelease(std::move(wallet));
}

void WalletNode::MakeStoredWallet(const std::string& name, const std::function<void(CWallet&)>& fill)
{
    auto wallet{CreateDiskWallet(name)};
    fill(*wallet);
    UnloadDiskWallet(std::move(wallet));
}

JsonValue WalletNode::Call(const std::string& wallet_name, const std::string& method, const JsonValue& params)
{
    // Built on the first call and kept. `at` below throws `std::out_of_range` for a name that is
    // no wallet command, which the handler for `JsonValue` lets pass.
    static const std::map<std::string, const CRPCCommand*> commands{[] {
        std::map<std::string, const CRPCCommand*> by_name;
        for (const CRPCCommand& command : GetWalletRPCCommands())
            by_name.emplace(command.name, &command);
        return by_name;
    }()};
    JSONRPCRequest request;
    request.method = method;
    request.params = params;
    request.uri = "/wallet/" + wallet_name;
    request.context = &wallet_context;
    request.node_context = &context;
    JsonValue result;
    try {
        const bool handled{commands.at(method)->actor(request, result, /*last_handler=*/true)};
        Assert(handled);
    } catch (const JsonValue& error) {
        // Commands report failure by throwing a JSON object; callers get a `std::runtime_error`
        // with its text instead.
        throw std::runtime_error{method + " failed: " + error.Write()};
    }
    return result;
}

void WalletNode::GrowTo(int height)
{
    if (Tip().nHeight < height) MineEmpty(height - Tip().nHeight);
}

void WriteHistory(WalletNode& node, CWallet& wallet, size_t count)
{
    const std::vector<CScript> receiving{ScriptsOf(wallet, /*internal=*/false, count / 2)};
    const std::vector<CScript> change{ScriptsOf(wallet, /*internal=*/true, count / 2)};
    FastRandomContext random{uint256::ONE};
    // Carries the txid from one call to the next, so `WriteRecords` must call the lambda once for
    // each number, in order.
    Txid payment;
    WriteRecords(node, wallet, count, [&](size_t number) {
        CMutableTransaction tx;
        if (number % 2 == 0) {
            tx.vin.push_back(SignedInput({Txid::FromUint256(random.NextUInt256()), 0}));
            tx.vout.emplace_back(PAYMENT, receiving[number / 2 % receiving.size()]);
            tx.vout.emplace_back(PAYMENT * 7, StrangersScript(random));
        } else {
            // Spends output 0 of the payment just before. Of its 10,000,000 satoshis, 2,500,000 go
            // to a stranger, 2,000 are the fee and 7,498,000 come back as change.
            tx.vin.push_back(SignedInput({payment, 0}));
            tx.vout.emplace_back(PAYMENT / 4, StrangersScript(random));
            tx.vout.emplace_back(PAYMENT - PAYMENT / 4 - FEE, change[number / 2 % change.size()]);
        }
        const CTransaction made{tx};
        payment = made.GetHash();
        return tx;
    });
}

void WriteCoins(WalletNode& node, CWallet& wallet, size_t count)
{
    const std::vector<CScript> receiving{ScriptsOf(wallet, /*internal=*/false, count)};
    FastRandomContext random{uint256::ONE};
    std::vector<CAmount> values(count);
    for (size_t number{0}; number < count; ++number) {
        // Runs from 0 to just above -4: a `count` of 4 gives about 1, 0.1, 0.01 and 0.001 coin.
        const double exponent{-4.0 * static_cast<double>(number) / static_cast<double>(count)};
        values[number] = static_cast<CAmount>(std::pow(10.0, exponent) * COIN);
    }
    // Without this, the coins would get smaller with each later block.
    std::shuffle(values.begin(), values.end(), random);
    WriteRecords(node, wallet, count, [&](size_t number) {
        CMutableTransaction tx;
        tx.vin.push_back(SignedInput({Txid::FromUint256(random.NextUInt256()), 0}));
        tx.vout.emplace_back(values[number], receiving[number % receiving.size()]);
        tx.vout.emplace_back(PAYMENT, StrangersScript(random));
        return tx;
    });
}

void WriteSpentHistory(WalletNode& node, CWallet& wallet, size_t count)
{
    // A single transaction would be the incoming one, with nothing to spend it.
    Assert(count >= 2);
    const std::vector<CScript> receiving{ScriptsOf(wallet, /*internal=*/false, 1)};
    const std::vector<CScript> change{ScriptsOf(wallet, /*internal=*/true, count)};
    FastRandomContext random{uint256{uint8_t{2}}};
    COutPoint funds;
    CAmount value{COIN};
    WriteRecords(node, wallet, count, [&](size_t number) {
        CMutableTransaction tx;
        if (number == 0) {
            tx.vin.push_back(SignedInput({Txid::FromUint256(random.NextUInt256()), 0}));
            tx.vout.emplace_back(value, receiving.front());
        } else if (number + 1 < count) {
            tx.vin.push_back(SignedInput(funds));
            tx.vout.emplace_back(FEE, StrangersScript(random));
            // A stranger gets 2,000 satoshis and the fee takes 2,000, so each step costs 4,000.
            // One coin lasts for a `count` of up to 25,001, where 24,999 such steps leave 4,000
            // and the last payment is 2,000.
            value -= 2 * FEE;
            tx.vout.emplace_back(value, change[number % change.size()]);
        } else {
            tx.vin.push_back(SignedInput(funds));
            tx.vout.emplace_back(value - FEE, StrangersScript(random));
        }
        const CTransaction made{tx};
        // The wallet's output is the last one: index 0 in the first transaction and 1 in the
        // middle ones.
        funds = {made.GetHash(), static_cast<uint32_t>(made.vout.size() - 1)};
        return tx;
    });
}

void ServeHistoryWallet(const fs::path& destination, size_t count, std::ostream& output)
{
    WalletNode node;
    node.GrowTo(HISTORY_BLOCKS);
    auto wallet{node.CreateDiskWallet("history")};
    WriteHistory(node, *wallet, count);
    // The wallet is destroyed before the copy, so that its files are closed and complete.
    node.UnloadDiskWallet(std::move(wallet));
    fs::copy(GetWalletDir() / "history", destination, fs::copy_options::recursive);
    WriteChain(node, output);
}
