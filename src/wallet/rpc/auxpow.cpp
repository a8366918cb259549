// Merged mining from a wallet: blocks whose coinbase pays to one of its addresses, and the proofs solved for them.

#include "interfaces/chain.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "util/format.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <map>
#include <set>
#include <stdexcept>

namespace wallet {
namespace {

/// The address that each wallet's merged-mined blocks pay to, until one of the blocks handed out with it is accepted.
/// Kept in memory only.
class MiningPayoutCache
{
public:
    /// The wallet's payout script, taking and keeping a new receive address when it has none.
    CScript GetPayoutScript(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK2(m_mutex, wallet.cs_wallet);
        const auto found{m_data.find(wallet.GetName())};
        // An entry of a wallet unloaded since then may name another wallet's address now that a new wallet has its
        // name: a block would pay someone else, so such an entry goes.
        if (found != m_data.end() && wallet.IsMine(found->second.payout_script)) return found->second.payout_script;
        if (found != m_data.end()) m_data.erase(found);

        ReservedDestination reserved{&wallet, wallet.m_address_type};
        const auto destination{reserved.HandOutReservedDestination(/*internal=*/false)};
        if (!destination) {
            throw JSONRPCErrorObject(RPC_WALLET_OUT_OF_KEYS, strprintf("Failed to generate mining address: %s",
                                                                       ResultErrorText(destination).untranslated));
        }
        reserved.KeepDestination();
        const CScript script{GetScriptForDestination(*destination)};
        m_data.emplace(wallet.GetName(), Entry{script, {}});
        return script;
    }

    /// Remembers a block handed out with the wallet's entry. An entry that an accepted block removed meanwhile stays
    /// removed, so that the next block takes a new address.
    void RecordIssuedBlock(const CWallet& wallet, const std::string& hash) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        if (const auto found{m_data.find(wallet.GetName())}; found != m_data.end())
            found->second.issued_hashes.insert(hash);
    }

    /// Drops the wallet's entry when `hash` is one of its blocks, so that the next block pays to a new address.
    void MarkSubmitted(const CWallet& wallet, const std::string& hash) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        const auto found{m_data.find(wallet.GetName())};
        if (found != m_data.end() && found->second.issued_hashes.contains(hash)) m_data.erase(found);
    }

private:
    struct Entry {
        CScript payout_script;
        std::set<std::string> issued_hashes;
    };

    /// Taken before any wallet's `cs_wallet`.
    RecursiveMutex m_mutex{LockRank::MINING_PAYOUT};
    std::map<std::string, Entry> m_data GUARDED_BY(m_mutex);
};

MiningPayoutCache g_mining_payout_cache;

JsonValue GetAuxBlock(const RPCCall& call)
{
    const size_t count{call.request.params.size()};
    if (count != 0 && count != 2) throw std::runtime_error{call.method.ToString()};
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
    }

    if (count == 0) {
        const CScript script{g_mining_payout_cache.GetPayoutScript(*wallet)};
        JsonValue block{wallet->chain().createAuxBlock(call.request, script)};
        g_mining_payout_cache.RecordIssuedBlock(*wallet, block["hash"].GetString());
        return block;
    }

    const std::string& hash{call.request.params[0].GetString()};
    const std::string& auxpow{call.request.params[1].GetString()};
    const bool accepted{wallet->chain().submitAuxBlock(call.request, hash, auxpow)};
    if (accepted) g_mining_payout_cache.MarkSubmitted(*wallet, hash);
    return accepted;
}

} // namespace

RPCMethod GetAuxBlockMethod()
{
    return {
        .name = "getauxblock",
        .description = "Creates or submits a merge-mined block.\n\nWithout arguments, creates a new block and returns "
                       "information\nrequired to merge-mine it.  With arguments, submits a solved\nauxpow for a "
                       "previously returned block.\n",
        .args =
            {
                {"hash", ArgType::STR_HEX, RPCArg::OPTIONAL, "Hash of the block to submit"},
                {"auxpow", ArgType::STR_HEX, RPCArg::OPTIONAL, "Serialised auxpow found"},
            },
        .results =
            {
                {"without arguments",
                 ResultType::OBJ,
                 "",
                 "",
                 {
                     {ResultType::STR_HEX, "hash", "hash of the created block"},
                     {ResultType::NUM, "chainid", "chain ID for this block"},
                     {ResultType::STR_HEX, "previousblockhash", "hash of the previous block"},
                     {ResultType::NUM, "coinbasevalue", "value of the block's coinbase"},
                     {ResultType::STR_HEX, "bits", "compressed target of the block"},
                     {ResultType::NUM, "height", "height of the block"},
                     {ResultType::STR_HEX, "_target", "target in reversed byte order, deprecated"},
                 }},
                {"with arguments", ResultType::BOOL, "", "whether the submitted block was correct"},
            },
        .examples = CliUsageExample("getauxblock", "") +
                    CliUsageExample("getauxblock", "\"hash\" \"serialised auxpow\"") +
                    JsonRpcUsageExample("getauxblock", ""),
        .handler = GetAuxBlock,
    };
}

} // namespace wallet
