/*
 * Builds the JSON that describes a header, a whole block or a merged-mining proof. The block form
 * extends the header form, which in turn extends the plain header fields; the proof form uses
 * those same plain fields for the parent block. Members are appended in sequence, so the order of
 * the calls is the order of the output. Block data that carries no undo information still gives a
 * result, with less detail on each transaction. The help for the proof is built here too, and has
 * to change together with the code that fills it in.
 */
#include "rpc/methods/blockchain/block_json.h"

#include "coins/undo.h"
#include "common/hex_forms.h"
#include "consensus/weight.h"
#include "rpc/errors.h"
#include "rpc/methods/difficulty.h"
#include "rpc/methods/tx_json.h"
#include "rpc/result_helpers.h"
#include "rpc/tx_doc.h"
#include "storage/block_manager.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"

#include <optional>
#include <span>
#include <utility>

namespace {

// Keeps the order of the hashes, which matters for a Merkle branch. An empty span gives an empty
// array, not null.
JsonValue HashesToJSON(std::span<const uint256> hashes)
{
    JsonValue result{JsonValue::Array};
    for (const uint256& hash : hashes)
        result.Append(hash.GetHex());
    return result;
}

// Summarises a coinbase from its first input; its outputs are not shown.
JsonValue coinbaseTxToJSON(const CTransaction& coinbase_tx)
{
    // Has to come before the front() below, which is undefined for an empty vector.
    CheckNonFatal(!coinbase_tx.vin.empty());
    const CTxIn& input{coinbase_tx.vin.front()};

    JsonValue result{JsonValue::Object};
    result.AppendMember("version", coinbase_tx.version);
    result.AppendMember("locktime", coinbase_tx.nLockTime);
    result.AppendMember("sequence", input.nSequence);
    result.AppendMember("coinbase", HexStr(input.scriptSig));
    // An empty stack leaves the member out, which is why the help marks "witness" as optional.
    // Otherwise exactly one element is expected, so showing the front one loses nothing.
    if (const auto& witness_stack{input.scriptWitness.stack}; !witness_stack.empty()) {
        CheckNonFatal(witness_stack.size() == 1);
        result.AppendMember("witness", HexStr(witness_stack.front()));
    }
    return result;
}

// Keeps two cases apart: nullopt means that no undo data is expected, while an exception means
// that it is recorded as present but could not be read.
std::optional<CBlockUndo> ReadUndoIfStored(const node::BlockManager& blockman, const CBlockIndex& entry)
{
    // The lock covers only the test of the flags, not the disk read below. Pruning can therefore
    // remove the data in between, and the read then fails with the error that mentions it.
    if (!WITH_LOCK(cs_main, return !blockman.IsBlockPruned(entry) && (entry.nStatus & BLOCK_HAVE_UNDO)))
        return std::nullopt;
    CBlockUndo undo;
    if (!blockman.ReadBlockUndo(undo, entry)) {
        throw JSONRPCErrorObject(
            RPC_INTERNAL_ERROR,
            "Undo data expected but can't be read. This could be due to disk corruption or a conflict with a pruning event.");
    }
    return undo;
}

// Lists the transactions in block order, either as bare ids or as objects.
JsonValue TransactionsToJSON(const node::BlockManager& blockman, const CBlock& block, const CBlockIndex& entry,
                             TxVerbosity verbosity)
{
    JsonValue result{JsonValue::Array};
    result.ReserveValues(block.vtx.size());
    // Ids need no undo data, so this path returns before anything is read from disk.
    if (verbosity == TxVerbosity::SHOW_IDS) {
        for (const CTransactionRef& tx : block.vtx)
            result.Append(tx->GetHash().GetHex());
        return result;
    }

    // Read once for the whole block; every transaction below points into this object, which must
    // outlive the loop.
    const std::optional<CBlockUndo> undo{ReadUndoIfStored(blockman, entry)};
    for (size_t index{0}; index < block.vtx.size(); ++index) {
        // The coinbase spends no coins and has no undo entry, so the entries are shifted by one:
        // transaction 3 uses tx_undos[2]. The at() throws if the undo data is shorter than the
        // block. A null pointer stands for the coinbase or for absent undo data.
        const CTxUndo* const tx_undo{undo && index > 0 ? &undo->tx_undos.at(index - 1) : nullptr};
        JsonValue tx{JsonValue::Object};
        // The block hash is left empty because blockToJSON puts this array inside an object that
        // already has the hash.
        TxToJsonValue(*block.vtx[index], /*block_hash=*/{}, tx, /*include_hex=*/true, tx_undo, verbosity);
        result.Append(std::move(tx));
    }
    return result;
}

// The usual transaction fields, followed by four that depend on the block. All four are optional,
// so the help still holds when they are absent.
RPCResults ParentCoinbaseDoc()
{
    RPCResults fields{TxDoc({.elision_mode = ElisionMode::WithSummary,
                             .elision_summary = "Same format as for decoded raw transactions",
                             .hex = true})};
    fields.push_back({ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL, "The parent block hash"});
    fields.push_back({ResultType::NUM, "confirmations", RPCResult::OPTIONAL, "The confirmations"});
    fields.push_back({ResultType::NUM_UNIX_TIME, "time", RPCResult::OPTIONAL, "The transaction time"});
    fields.push_back({ResultType::NUM_UNIX_TIME, "blocktime", RPCResult::OPTIONAL, "The block time"});
    return fields;
}

} // namespace

JsonValue PureHeaderToJSON(const CPureBlockHeader& header)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("hash", header.GetHash().GetHex());
    result.AppendMember("version", header.nVersion);
    // The cast makes the format print the bit pattern of a signed number: 536870912 gives
    // "20000000" and -1 gives "ffffffff".
    result.AppendMember("versionHex", strprintf("%08x", static_cast<uint32_t>(header.nVersion)));
    result.AppendMember("merkleroot", header.hashMerkleRoot.GetHex());
    result.AppendMember("time", header.nTime);
    result.AppendMember("nonce", header.nNonce);
    result.AppendMember("bits", strprintf("%08x", header.nBits));
    result.AppendMember("difficulty", DifficultyFromBits(header.nBits));
    // A first block has a null previous hash, so the member is omitted instead of showing zeros.
    if (!header.hashPrevBlock.IsNull()) result.AppendMember("previousblockhash", header.hashPrevBlock.GetHex());
    return result;
}

// Everything about the position is worked out against the one `tip` passed in, so the
// confirmations and the next hash agree even if the active chain moves on meanwhile.
JsonValue HeaderToJSON(const CBlockIndex& tip, const CBlockIndex& entry, const uint256& pow_limit)
{
    // The entry is in the chain only if the tip's ancestor at that height is the very same object;
    // a block on a side branch shares the height but not the address.
    const bool in_chain{tip.GetAncestor(entry.nHeight) == &entry};

    auto result = PureHeaderToJSON(entry.GetPureHeader());
    // The block itself counts as one: with the tip at 100, an entry at 98 has 3 confirmations and
    // the tip has 1. Off the chain it is -1.
    result.AppendMember("confirmations", in_chain ? tip.nHeight - entry.nHeight + 1 : -1);
    result.AppendMember("height", entry.nHeight);
    result.AppendMember("mediantime", entry.GetMedianTimePast());
    result.AppendMember("target", GetTarget(entry, pow_limit).GetHex());
    result.AppendMember("chainwork", entry.nChainWork.GetHex());
    result.AppendMember("nTx", WITH_LOCK(cs_main, return entry.nTx));
    // The tip has no successor, so it must be excluded before the lookup one height up is
    // dereferenced.
    if (in_chain && &entry != &tip) {
        result.AppendMember("nextblockhash", tip.GetAncestor(entry.nHeight + 1)->GetBlockHash().GetHex());
    }
    return result;
}

JsonValue blockToJSON(const node::BlockManager& blockman, const CBlock& block, const CBlockIndex& tip,
                      const CBlockIndex& entry, TxVerbosity verbosity, const uint256& pow_limit)
{
    // The first transaction is taken as the coinbase below, so there must be one.
    CheckNonFatal(!block.vtx.empty());
    auto result = HeaderToJSON(tip, entry, pow_limit);
    result.AppendMember("strippedsize", GetSerializeSize(WITHOUT_WITNESS(block)));
    result.AppendMember("size", GetSerializeSize(WITH_WITNESS(block)));
    result.AppendMember("weight", GetBlockWeight(block));
    result.AppendMember("coinbase_tx", coinbaseTxToJSON(*block.vtx.front()));
    result.AppendMember("tx", TransactionsToJSON(blockman, block, entry, verbosity));
    return result;
}

JsonValue AuxpowProofToJSON(const CAuxPow& proof, Chainstate& active_chainstate)
{
    JsonValue coinbase{JsonValue::Object};
    // Set ahead of the rest so that it is the first member.
    coinbase.SetMember("hex", EncodeHexTx(*proof.m_parent_coinbase));
    // Passes the hash of the parent block, not of the block that carries the proof, and fills the
    // same object that already holds "hex".
    TxToJSON(*proof.m_parent_coinbase, proof.m_parent_block.GetHash(), coinbase, active_chainstate);

    JsonValue result{JsonValue::Object};
    result.AppendMember("tx", std::move(coinbase));
    result.AppendMember("chainindex", proof.m_chain_index);
    result.AppendMember("merklebranch", HashesToJSON(proof.m_merkle_branch));
    result.AppendMember("chainmerklebranch", HashesToJSON(proof.m_chain_merkle_branch));
    result.AppendMember("parentblock", PureHeaderToJSON(proof.m_parent_block));
    return result;
}

// Mirrors the members that AuxpowProofToJSON writes. The object is optional because callers append
// it only for a block that has a proof.
RPCResult AuxpowResultDoc()
{
    const RPCResults branch{{ResultType::STR_HEX, "", "The Merkle branch hash"}};
    // Corresponds to PureHeaderToJSON; a field added there needs an entry here.
    const RPCResults parent_header{
        {ResultType::STR_HEX, "hash", "The block hash"},
        {ResultType::NUM, "version", "The block version"},
        {ResultType::STR_HEX, "versionHex", "The block version in hex"},
        {ResultType::STR_HEX, "merkleroot", "The merkle root"},
        {ResultType::NUM_UNIX_TIME, "time", "The block time"},
        {ResultType::NUM, "nonce", "The nonce"},
        {ResultType::STR_HEX, "bits", "The difficulty bits"},
        {ResultType::NUM, "difficulty", "The difficulty"},
        {ResultType::STR_HEX, "previousblockhash", RPCResult::OPTIONAL, "The previous block hash"},
    };
    return {ResultType::OBJ,
            "auxpow",
            RPCResult::OPTIONAL,
            "The auxpow object attached to this block",
            {
                {ResultType::OBJ, "tx", "The parent chain coinbase tx of this auxpow", ParentCoinbaseDoc()},
                {ResultType::ARR, "merklebranch", "Merkle branch of the parent coinbase", branch},
                {ResultType::NUM, "chainindex", "Index in the auxpow Merkle tree"},
                {ResultType::ARR, "chainmerklebranch", "Branch in the auxpow Merkle tree", branch},
                {ResultType::OBJ, "parentblock", "The parent block header", parent_header},
            }};
}
