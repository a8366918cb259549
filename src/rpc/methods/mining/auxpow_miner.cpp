#include "rpc/methods/mining/auxpow_miner.h"

#include "interfaces/mining.h"
#include "mempool/mempool.h"
#include "net/connman/connman.h"
#include "primitives/merkle.h"
#include "rpc/errors.h"
#include "rpc/methods/node_access.h"
#include "serialize/streams.h"
#include "util/arith_uint256.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/time.h"
#include "validation/chainstate_manager.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace {

/// For this long a block is handed out again even though the mempool has changed.
constexpr int64_t MIN_REBUILD_SECONDS{60};

/// Refuses to have work done that the network is unlikely to accept.
void AuxMiningCheck(const node::NodeContext& node)
{
    const CConnman& connman{EnsureNodeConnman(node)};
    const ChainstateManager& chainman{EnsureNodeChainman(node)};
    if (!chainman.GetParams().MineBlocksOnDemand()) {
        if (connman.CountConnections(PeerDirection::Both) == 0) {
            throw JSONRPCErrorObject(RPC_NOT_CONNECTED, "Quorvane is not connected!");
        }
        if (chainman.IsInitialBlockDownload()) {
            throw JSONRPCErrorObject(RPC_IN_INITIAL_DOWNLOAD, "Quorvane is downloading blocks...");
        }
    }
    LOCK(cs_main);
    if (chainman.ActiveHeight() + 1 < chainman.GetConsensus().nMergedMiningRpcHeight) {
        throw std::runtime_error{"mining auxblock method is not yet available"};
    }
}

/// A block whose hash is final: all that it lacks is the proof.
CBlock BuildAuxBlock(interfaces::Mining& miner, const CScript& payout_script)
{
    const auto block_template{miner.createNewBlock({.coinbase_output_script = payout_script}, /*cooldown=*/false)};
    if (!block_template) throw JSONRPCErrorObject(RPC_OUT_OF_MEMORY, "out of memory");
    CBlock block{block_template->getBlock()};
    block.hashMerkleRoot = BlockMerkleRoot(block);
    block.SetAuxpowFlag(true);
    return block;
}

uint256 ExpandTarget(uint32_t bits)
{
    bool negative{false};
    bool overflow{false};
    arith_uint256 target;
    target.SetCompact(bits, &negative, &overflow);
    if (negative || overflow || target == 0) throw std::runtime_error{"invalid difficulty bits in block"};
    return ArithToUint256(target);
}

JsonValue DescribeAuxBlock(const CBlock& block, int height)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("hash", block.GetHash().GetHex());
    result.AppendMember("chainid", block.GetChainId());
    result.AppendMember("previousblockhash", block.hashPrevBlock.GetHex());
    result.AppendMember("coinbasevalue", block.vtx.front()->vout.front().nValue);
    result.AppendMember("bits", strprintf("%08x", block.nBits));
    result.AppendMember("height", height);
    // Pools expect this one with its least significant byte first.
    result.AppendMember("_target", HexStr(ExpandTarget(block.nBits)));
    return result;
}

/// The proof that `hex` holds, refused as raw transactions are when the text is not hexadecimal or holds more than the
/// proof. Bytes that end early fail as the stream does.
std::unique_ptr<CAuxPow> DecodeProof(std::string_view hex)
{
    const auto bytes{ParseHexBytes(hex)};
    if (!bytes) throw JSONRPCErrorObject(RPC_UNDECODABLE, "AuxPow decode failed: the proof is not hexadecimal");
    DataStream stream{*bytes};
    auto proof{std::make_unique<CAuxPow>()};
    stream >> *proof;
    if (!stream.empty()) {
        const std::string rest{stream.size() == 1 ? "1 byte follows" : strprintf("%u bytes follow", stream.size())};
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "AuxPow decode failed: " + rest + " the proof");
    }
    return proof;
}

} // namespace

AuxpowMiner& AuxpowMiner::get()
{
    static AuxpowMiner instance;
    return instance;
}

JsonValue AuxpowMiner::createAuxBlock(const JSONRPCRequest& request, const CScript& payout_script)
{
    LOCK(m_mutex);
    const node::NodeContext& node{EnsureAuxMiningNodeContext(request)};
    AuxMiningCheck(node);
    const CTxMemPool& mempool{EnsureNodeMempool(node)};
    const ChainstateManager& chainman{EnsureNodeChainman(node)};
    interfaces::Mining& miner{EnsureNodeMining(node)};

    LOCK(cs_main);
    const CBlockIndex& tip{*CheckNonFatal(chainman.ActiveTip())};
    return DescribeAuxBlock(getCurrentBlock(tip, miner, mempool, payout_script), tip.nHeight + 1);
}

bool AuxpowMiner::submitAuxBlock(const JSONRPCRequest& request, std::string_view hash_hex,
                                 std::string_view auxpow_hex) const
{
    const node::NodeContext& node{EnsureAuxMiningNodeContext(request)};
    AuxMiningCheck(node);
    const auto block{std::make_shared<CBlock>(lookupSavedBlock(hash_hex))};

    block->SetAuxpow(DecodeProof(auxpow_hex));
    return EnsureNodeChainman(node).ProcessNewBlock(block, /*force_processing=*/true, /*min_work_proven=*/true,
                                                    /*new_block=*/nullptr);
}

const CBlock& AuxpowMiner::getCurrentBlock(const CBlockIndex& tip, interfaces::Mining& miner, const CTxMemPool& mempool,
                                           const CScript& payout_script)
{
    if (&tip != m_prev_tip) {
        m_current_by_script.clear();
        m_blocks_by_hash.clear();
    }
    const CScriptID script_id{payout_script};
    const auto current{m_current_by_script.find(script_id)};
    if (current != m_current_by_script.end() && !IsRebuildDue(mempool)) return *current->second;

    CBlock block{BuildAuxBlock(miner, payout_script)};
    m_prev_tip = &tip;
    m_tx_updated_last = mempool.GetTransactionsUpdated();
    m_built_at = GetTimeSeconds();

    const uint256 hash{block.GetHash()};
    const CBlock& saved{m_blocks_by_hash.try_emplace(hash, std::move(block)).first->second};
    m_current_by_script[script_id] = &saved;
    return saved;
}

bool AuxpowMiner::IsRebuildDue(const CTxMemPool& mempool) const
{
    if (mempool.GetTransactionsUpdated() == m_tx_updated_last) return false;
    const int64_t age{GetTimeSeconds() - m_built_at};
    return age < 0 || age > MIN_REBUILD_SECONDS;
}

CBlock AuxpowMiner::lookupSavedBlock(std::string_view hash_hex) const
{
    const auto hash{uint256::FromHex(hash_hex)};
    if (!hash) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "invalid block hash hex");
    LOCK(m_mutex);
    const auto saved{m_blocks_by_hash.find(*hash)};
    if (saved == m_blocks_by_hash.end()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "block hash unknown");
    return saved->second;
}
