// Proofs that transactions are included in a block.

#include "coins/coins_cache.h"
#include "index/tx_index.h"
#include "node/transaction.h"
#include "primitives/partial_merkle_tree.h"
#include "rpc/method.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/node_access.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "serialize/streams.h"
#include "util/encodings.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <set>

namespace {

// Collects the requested ids into a set, which drops the order of the request and lets
// GetTxOutProof compare counts. An empty list is refused, since FindBlock later reads the first
// element without checking.
std::set<Txid> ParseTxidSet(const JsonValue& texts)
{
    if (texts.empty()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Parameter 'txids' cannot be empty");
    std::set<Txid> txids;
    for (const JsonValue& text : texts.GetValues()) {
        // insert reports false in its second member when the id is already there, so [a, b, a]
        // fails on its third entry instead of shrinking silently to two.
        if (!txids.insert(Txid::FromUint256(ParseHashValue(text, "txid"))).second)
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated txid: " + text.GetString());
    }
    return txids;
}

/// The block of the first transaction that still has an unspent output, or null.
const CBlockIndex* FindBlockByCoins(ChainstateManager& chainman, const std::set<Txid>& txids)
{
    // One lock spans both the coin lookup and the chain lookup, because a coin's height names the
    // right block only in the chain that the coin set belongs to.
    LOCK(cs_main);
    Chainstate& chainstate{chainman.ActiveChainstate()};
    for (const Txid& txid : txids) {
        const Coin& coin{AccessByTxid(chainstate.CoinsTip(), txid)};
        if (!coin.IsSpent()) return chainstate.m_chain[coin.nHeight];
    }
    return nullptr;
}

// Finds the block through the transaction lookup, which reports the block's hash in its last
// argument. A transaction that is not found and one that comes without a block hash give the same
// error.
const CBlockIndex& FindBlockByIndex(ChainstateManager& chainman, const Txid& txid)
{
    // The wait comes before the lookup so that an index still catching up does not make a recently
    // confirmed transaction look missing. cs_main is not held at this point; it is taken further
    // down, just for the block index lookup.
    if (g_txindex) g_txindex->BlockUntilSyncedToCurrentChain();
    uint256 block_hash;
    const auto tx{node::GetTransaction(/*block=*/nullptr, /*mempool=*/nullptr, txid, chainman.m_blockman, block_hash)};
    if (!tx || block_hash.IsNull())
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not yet in block");

    const CBlockIndex* const entry{WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(block_hash))};
    // The hash came from the node's own data and not from the caller, so an unknown block is
    // reported as an internal error.
    if (!entry) throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "Transaction index corrupt");
    return *entry;
}

// Tries the cheapest source first: the block the caller named, then the unspent outputs, then the
// transaction lookup. The result is one block, chosen by a single transaction; whether the others
// are in it too is left for GetTxOutProof to check.
const CBlockIndex& FindBlock(ChainstateManager& chainman, const std::set<Txid>& txids, const JsonValue& block_hash)
{
    if (!block_hash.IsNull()) return LookupBlockOrThrow(chainman, ParseHashValue(block_hash, "blockhash"));
    if (const CBlockIndex* const entry{FindBlockByCoins(chainman, txids)}) return *entry;
    // This is the first id in set order, not in the order of the request.
    return FindBlockByIndex(chainman, *txids.begin());
}

JsonValue GetTxOutProof(const RPCCall& call)
{
    const std::set<Txid> txids{ParseTxidSet(call.Arg("txids"))};
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    const CBlockIndex& entry{FindBlock(chainman, txids, call.Arg("blockhash"))};

    // The lock covers the availability check alone, so the disk read below does not hold up other
    // users of cs_main. Undo data is not needed to build a proof.
    WITH_LOCK(cs_main, EnsureBlockDataAvailable(chainman.m_blockman, entry, /*check_for_undo=*/false));
    CBlock block;
    if (!chainman.m_blockman.ReadBlock(block, entry))
        throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "Can't read block from disk");

    // Both sides hold distinct ids, so equal counts mean that each requested transaction is in the
    // block. With three ids requested and two of them here, 2 != 3 and the request fails.
    const auto found{std::ranges::count_if(block.vtx, [&](const auto& tx) { return txids.contains(tx->GetHash()); })};
    if (found != std::ssize(txids))
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                 "Not all transactions found in specified or retrieved block");

    DataStream proof;
    proof << CMerkleBlock{block, /*filter=*/nullptr, &txids};
    return HexStr(proof);
}

// The argument names here are the ones that GetTxOutProof passes to call.Arg, so renaming one
// means changing both places.
RPCMethod GetTxOutProofMethod()
{
    return {
        .name = "gettxoutproof",
        .description = "Returns a hex-encoded proof that \"txid\" was included in a block.\n\n"
                       "NOTE: By default this function only works sometimes. This is when there is an\n"
                       "unspent output in the utxo for this transaction. To make it always work,\n"
                       "you need to maintain a transaction index, using the -txindex command line option or\n"
                       "specify the block in which the transaction is included manually (by blockhash).\n",
        .args = {{"txids",
                  ArgType::ARR,
                  RPCArg::REQUIRED,
                  "The txids to filter",
                  {{"txid", ArgType::STR_HEX, RPCArg::OPTIONAL, "A transaction hash"}}},
                 {"blockhash", ArgType::STR_HEX, RPCArg::OPTIONAL,
                  "If specified, looks for txid in the block with this hash"}},
        .results = {{ResultType::STR, "data", "A string that is a serialized, hex-encoded data for the proof."}},
        .handler = GetTxOutProof,
    };
}

// Checks a proof in two stages: first that it is consistent with its own header, then that this
// header belongs to a block in the active chain. An inconsistent proof yields an empty array,
// while an unknown block is an error.
JsonValue VerifyTxOutProof(const RPCCall& call)
{
    const auto bytes{ParseHexValue(call.Arg("proof"), "proof")};
    CMerkleBlock proof;
    SpanReader{bytes} >> proof;

    JsonValue result{JsonValue::Array};
    std::vector<Txid> matches;
    std::vector<unsigned int> positions;
    // ExtractMatches fills the matched ids and returns the root it computed from the partial tree.
    // Until that root equals the one in the header, the ids prove nothing.
    if (proof.m_tree.ExtractMatches(matches, positions) != proof.m_header.hashMerkleRoot) return result;

    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    LOCK(cs_main);
    const CBlockIndex* const entry{chainman.m_blockman.LookupBlockIndex(proof.m_header.GetHash())};
    // A known block may still lie on a branch that is not active, hence the Contains test. An nTx
    // of zero would leave no transaction count to compare the tree with below.
    if (!entry || !chainman.ActiveChain().Contains(entry) || entry->nTx == 0)
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");

    // A tree of another size could pass off an inner node as a transaction.
    if (entry->nTx != proof.m_tree.GetNumTransactions()) return result;
    for (const Txid& txid : matches)
        result.Append(txid.GetHex());
    return result;
}

RPCMethod VerifyTxOutProofMethod()
{
    return {
        .name = "verifytxoutproof",
        .description = "Verifies that a proof points to a transaction in a block, returning the transaction it "
                       "commits to\n"
                       "and throwing an RPC error if the block is not in our best chain\n",
        .args = {{"proof", ArgType::STR_HEX, RPCArg::REQUIRED, "The hex-encoded proof generated by gettxoutproof"}},
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::STR_HEX, "txid",
                       "The txid(s) which the proof commits to, or empty array if the proof cannot be validated."}}}},
        .handler = VerifyTxOutProof,
    };
}

} // namespace

void RegisterTxOutProofRpcMethods(CRPCTable& table)
{
    // The table receives the factory functions themselves, not finished method objects.
    table.Register("blockchain", {GetTxOutProofMethod, VerifyTxOutProofMethod});
}
