// Mining inside the node, for networks whose difficulty allows it.

#include "common/hex_forms.h"
#include "consensus/pow.h"
#include "interfaces/mining.h"
#include "keys/key_io.h"
#include "mempool/mempool.h"
#include "mining/block_assembler.h"
#include "primitives/merkle.h"
#include "rpc/methods/mining/mining.h"
#include "rpc/methods/node_access.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "serialize/streams.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr uint32_t LAST_NONCE{std::numeric_limits<uint32_t>::max()};

/// Gives `block` the smallest merged-mining proof, and searches the nonces of that proof's parent header. Every miss
/// costs one of `tries_left`. Null if those or the nonces run out, or the node is stopping.
std::shared_ptr<const CBlock> MineOneBlock(const ChainstateManager& chainman, CBlock block, uint64_t& tries_left)
{
    block.hashMerkleRoot = BlockMerkleRoot(block);
    CPureBlockHeader& parent{CAuxPow::initAuxPow(block)};
    for (; tries_left > 0 && parent.nNonce != LAST_NONCE && !chainman.m_interrupt.IsSet();
         ++parent.nNonce, --tries_left) {
        if (CheckProofOfWork(parent.GetHash(), block.nBits, chainman.GetConsensus())) {
            return std::make_shared<const CBlock>(std::move(block));
        }
    }
    return nullptr;
}

void SubmitMinedBlock(ChainstateManager& chainman, const std::shared_ptr<const CBlock>& block)
{
    if (!chainman.ProcessNewBlock(block, /*force_processing=*/true, /*min_work_proven=*/true, /*new_block=*/nullptr)) {
        throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "ProcessNewBlock, block not accepted");
    }
}

/// The hashes of the blocks mined, which are fewer than `count` if the tries run out or the node is stopping.
JsonValue GenerateBlocks(const node::NodeContext& node, const CScript& payout_script, int count, uint64_t tries_left)
{
    interfaces::Mining& miner{EnsureNodeMining(node)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    JsonValue hashes{JsonValue::Array};
    while (std::cmp_less(hashes.size(), count) && tries_left > 0 && !chainman.m_interrupt.IsSet()) {
        const auto block_template{miner.createNewBlock({.coinbase_output_script = payout_script}, /*cooldown=*/false)};
        if (chainman.m_interrupt.IsSet()) break;
        if (const auto block{MineOneBlock(chainman, CheckNonFatal(block_template)->getBlock(), tries_left)}) {
            SubmitMinedBlock(chainman, block);
            hashes.Append(block->GetHash().GetHex());
        }
    }
    return hashes;
}

/// Nothing, with the parser's message in `error`, if the text is no descriptor. Throws if it is one that does not stand
/// for a single output.
std::optional<CScript> GetScriptFromDescriptor(std::string_view text, std::string& error)
{
    FlatSigningProvider keys;
    const auto descriptors{Parse(text, keys, error, /*require_checksum=*/false)};
    if (descriptors.empty()) return std::nullopt;
    if (descriptors.size() > 1) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Multipath descriptor not accepted");
    if (descriptors.front()->IsRange()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Ranged descriptor not accepted. Maybe pass through deriveaddresses first?");
    }

    FlatSigningProvider derived;
    std::vector<CScript> scripts;
    if (!descriptors.front()->Expand(0, keys, scripts, derived)) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys");
    }
    // Only combo() gives several. The middle one pays to the key's hash, as a witness program if the key allows it.
    CheckNonFatal(scripts.size() > 0 && scripts.size() <= 4);
    return scripts[scripts.size() / 2];
}

CScript GetScriptFromDescriptorOrAddress(std::string_view text)
{
    std::string error;
    if (auto script{GetScriptFromDescriptor(text, error)}) return std::move(*script);
    const CTxDestination destination{DecodeDestination(text)};
    if (!IsValidDestination(destination)) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid address or descriptor");
    }
    return GetScriptForDestination(destination);
}

/// `text` is the txid of a transaction in the mempool, or a whole transaction.
CTransactionRef ResolveTransaction(const CTxMemPool& mempool, const std::string& text)
{
    if (const auto txid{Txid::FromHex(text)}) {
        if (CTransactionRef tx{mempool.get(*txid)}) return tx;
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Transaction %s not in mempool.", text));
    }
    CMutableTransaction tx;
    if (!DecodeHexTx(tx, text)) {
        throw JSONRPCErrorObject(
            RPC_UNDECODABLE,
            strprintf("Transaction decode failed for %s. Make sure the tx has at least one input.", text));
    }
    return MakeTransactionRef(std::move(tx));
}

/// A block on the tip that is valid but for its work. Its coinbase claims no fees.
CBlock BuildBlockWith(interfaces::Mining& miner, ChainstateManager& chainman, const CScript& payout_script,
                      const std::vector<CTransactionRef>& txs)
{
    LOCK(cs_main);
    const auto block_template{
        miner.createNewBlock({.use_mempool = false, .coinbase_output_script = payout_script}, /*cooldown=*/false)};
    CBlock block{CheckNonFatal(block_template)->getBlock()};
    CheckNonFatal(block.vtx.size() == 1);
    block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
    node::RegenerateWitnessCommitment(block, chainman);

    const BlockValidationState state{
        TestBlockValidity(chainman.CurrentChainstate(), block, /*check_pow=*/false, /*check_merkle_root=*/false)};
    if (!state.IsValid()) {
        throw JSONRPCErrorObject(RPC_VERIFICATION_FAILED, strprintf("TestBlockValidity failed: %s", state.ToString()));
    }
    return block;
}

JsonValue GenerateToAddress(const RPCCall& call)
{
    const int count{call.ArgValue<int>("nblocks")};
    // A negative number wraps around, and so stands for no limit.
    const auto tries{static_cast<uint64_t>(call.ArgValue<int>("maxtries"))};
    const CTxDestination destination{DecodeDestination(call.ArgValue<std::string_view>("address"))};
    if (!IsValidDestination(destination)) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Error: Invalid address");
    }
    return GenerateBlocks(EnsureAnyNodeContext(call.context), GetScriptForDestination(destination), count, tries);
}

JsonValue GenerateToDescriptor(const RPCCall& call)
{
    const int count{call.ArgValue<int>("num_blocks")};
    const auto tries{call.ArgValue<uint64_t>("maxtries")};
    std::string error;
    const auto script{GetScriptFromDescriptor(call.ArgValue<std::string_view>("descriptor"), error)};
    if (!script) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
    return GenerateBlocks(EnsureAnyNodeContext(call.context), *script, count, tries);
}

JsonValue GenerateBlock(const RPCCall& call)
{
    const CScript payout_script{GetScriptFromDescriptorOrAddress(call.ArgValue<std::string_view>("output"))};
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    interfaces::Mining& miner{EnsureNodeMining(node)};
    const CTxMemPool& mempool{EnsureNodeMempool(node)};
    std::vector<CTransactionRef> txs;
    for (const JsonValue& element : call.Arg("transactions").GetArray().GetValues())
        txs.push_back(ResolveTransaction(mempool, element.GetString()));
    const bool submit{call.ArgValue<bool>("submit")};
    ChainstateManager& chainman{EnsureNodeChainman(node)};

    uint64_t tries_left{DEFAULT_MAX_TRIES};
    const auto block{MineOneBlock(chainman, BuildBlockWith(miner, chainman, payout_script, txs), tries_left)};
    if (!block) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Failed to make block.");

    JsonValue result{JsonValue::Object};
    result.AppendMember("hash", block->GetHash().GetHex());
    if (submit) {
        SubmitMinedBlock(chainman, block);
    } else {
        DataStream bytes;
        bytes << WITH_WITNESS(*block);
        result.AppendMember("hex", HexStr(bytes));
    }
    return result;
}

JsonValue Generate(const RPCCall& call)
{
    throw JSONRPCErrorObject(RPC_METHOD_NOT_FOUND, call.method.ToString());
}

RPCArg MaxTriesArg()
{
    return {"maxtries", ArgType::NUM, RPCArg::Default{DEFAULT_MAX_TRIES}, "How many iterations to try."};
}

RPCResults GeneratedHashesDoc()
{
    return {{ResultType::ARR, "", "hashes of blocks generated", {{ResultType::STR_HEX, "", "blockhash"}}}};
}

} // namespace

RPCMethod GenerateToAddressMethod()
{
    return {
        .name = "generatetoaddress",
        .description = "Mine to a specified address and return the block hashes.",
        .args =
            {
                {"nblocks", ArgType::NUM, RPCArg::REQUIRED, "How many blocks are generated."},
                {"address", ArgType::STR, RPCArg::REQUIRED, "The address to send the newly generated quorvane to."},
                MaxTriesArg(),
            },
        .results = GeneratedHashesDoc(),
        .examples = "\nGenerate 11 blocks to myaddress\n" + CliUsageExample("generatetoaddress", R"(11 "myaddress")") +
                    strprintf("If you are using the %s wallet, you can get a new address to send the newly generated "
                              "quorvane to with:\n",
                              build::PRODUCT_NAME) +
                    CliUsageExample("getnewaddress", ""),
        .handler = GenerateToAddress,
    };
}

RPCMethod GenerateToDescriptorMethod()
{
    return {
        .name = "generatetodescriptor",
        .description = "Mine to a specified descriptor and return the block hashes.",
        .args =
            {
                {"num_blocks", ArgType::NUM, RPCArg::REQUIRED, "How many blocks are generated."},
                {"descriptor", ArgType::STR, RPCArg::REQUIRED,
                 "The descriptor to send the newly generated quorvane to."},
                MaxTriesArg(),
            },
        .results = GeneratedHashesDoc(),
        .examples = "\nGenerate 11 blocks to mydesc\n" + CliUsageExample("generatetodescriptor", R"(11 "mydesc")"),
        .handler = GenerateToDescriptor,
    };
}

RPCMethod GenerateBlockMethod()
{
    return {
        .name = "generateblock",
        .description =
            "Mine a set of ordered transactions to a specified address or descriptor and return the block hash.\n"
            "Transaction fees are not collected in the block reward.",
        .args =
            {
                {"output", ArgType::STR, RPCArg::REQUIRED,
                 "The address or descriptor to send the newly generated quorvane to."},
                {"transactions",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "An array of hex strings which are either txids or raw transactions.\n"
                 "Txids must reference transactions currently in the mempool.\n"
                 "All transactions must be valid and in valid order, otherwise the block will be rejected.",
                 {{"rawtx/txid", ArgType::STR_HEX, RPCArg::OPTIONAL, ""}}},
                {"submit", ArgType::BOOL, RPCArg::Default{true},
                 "Whether to submit the block before the RPC call returns or to return it as hex."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR_HEX, "hash", "hash of generated block"},
                         {ResultType::STR_HEX, "hex", RPCResult::OPTIONAL,
                          "hex of generated block, only present when submit=false"},
                     }}},
        .examples = "\nGenerate a block to myaddress, with txs rawtx and mempool_txid\n" +
                    CliUsageExample("generateblock", R"("myaddress" '["rawtx", "mempool_txid"]')"),
        .handler = GenerateBlock,
    };
}

RPCMethod GenerateMethod()
{
    return {
        .name = "generate",
        .description = "has been replaced by the -generate cli option. Refer to -help for more information.",
        .handler = Generate,
    };
}
