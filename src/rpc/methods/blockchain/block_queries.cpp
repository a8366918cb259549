// The commands that look up one block or header.

#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/block_json.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/difficulty.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "rpc/tx_doc.h"
#include "serialize/streams.h"
#include "util/encodings.h"
#include "validation/chainstate_manager.h"

#include <optional>
#include <utility>

namespace {

// Returns a height and not a number of blocks: a chain with only the genesis block gives 0, and
// one of 101 blocks gives 100.
JsonValue GetBlockCount(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    LOCK(cs_main);
    return chainman.ActiveHeight();
}

// Pairs the help text with its handler. The other builders here follow the same pattern, and
// RegisterBlockQueryRpcMethods lists them.
RPCMethod GetBlockCountMethod()
{
    return {
        .name = "getblockcount",
        .description = "Returns the height of the most-work fully-validated chain.\n"
                       "The genesis block has height 0.\n",
        .results = {{ResultType::NUM, "", "The current block count"}},
        .examples = UsageExamples("getblockcount"),
        .handler = GetBlockCount,
    };
}

// Reads the tip once and answers from that entry, so the hash is a snapshot that a new block may
// overtake before the caller sees it.
JsonValue GetBestBlockHash(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // The check stands before the dereference, for a node that has no tip yet.
    return CheckNonFatal(chainman.ActiveTip())->GetBlockHash().GetHex();
}

RPCMethod GetBestBlockHashMethod()
{
    return {
        .name = "getbestblockhash",
        .description = "Returns the hash of the best (tip) block in the most-work fully-validated chain.\n",
        .results = {{ResultType::STR_HEX, "", "the block hash, hex-encoded"}},
        .examples = UsageExamples("getbestblockhash"),
        .handler = GetBestBlockHash,
    };
}

// Converts the compact target of the current tip with the same function that PureHeaderToJSON
// uses, so the value equals the "difficulty" member shown for that block.
JsonValue GetDifficulty(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    return DifficultyFromBits(CheckNonFatal(chainman.ActiveTip())->nBits);
}

RPCMethod GetDifficultyMethod()
{
    return {
        .name = "getdifficulty",
        .description = "Returns the proof-of-work difficulty as a multiple of the minimum difficulty.\n",
        .results = {{ResultType::NUM, "", "the proof-of-work difficulty as a multiple of the minimum difficulty."}},
        .examples = UsageExamples("getdifficulty"),
        .handler = GetDifficulty,
    };
}

// Looks only in the active chain, so blocks on side branches cannot be found by this command.
JsonValue GetBlockHash(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // Held over both the lookup and the use of the entry, so that the chain does not change
    // between them.
    LOCK(cs_main);
    const CBlockIndex* const entry{chainman.ActiveChain()[call.ArgValue<int>("height")]};
    // A null entry means that the chain has no block at the height asked for, and it becomes a
    // parameter error instead of a null dereference.
    if (!entry) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Block height out of range");
    return entry->GetBlockHash().GetHex();
}

RPCMethod GetBlockHashMethod()
{
    // The argument name has to match the string that the handler passes to ArgValue.
    return {
        .name = "getblockhash",
        .description = "Returns hash of block in best-block-chain at height provided.\n",
        .args = {{"height", ArgType::NUM, RPCArg::REQUIRED, "The height index"}},
        .results = {{ResultType::STR_HEX, "", "The block hash"}},
        .examples = UsageExamples("getblockhash", "1000", "1000"),
        .handler = GetBlockHash,
    };
}

/// The members of a header's JSON. Those that a block adds go in among them.
RPCResults HeaderDoc(std::string_view chainwork_doc, const RPCResults& summary = {},
                     const RPCResults& transactions = {})
{
    // The list is built in pieces because the help shows fields in this order. For getblock it
    // runs hash, confirmations, the sizes and the coinbase, height to merkleroot, the
    // transactions, and then time onwards.
    RPCResults fields{
        {ResultType::STR_HEX, "hash", "the block hash (same as provided)"},
        {ResultType::NUM, "confirmations", "The number of confirmations, or -1 if the block is not on the main chain"},
    };
    // Captures `fields` by reference and adds at its end, so the order of the calls below is the
    // order in the help.
    const auto append{[&](const RPCResults& more) { fields.insert(fields.end(), more.begin(), more.end()); }};
    // Empty for a header, in which case nothing is added; the same goes for `transactions` below.
    append(summary);
    append({
        {ResultType::NUM, "height", "The block height or index"},
        {ResultType::NUM, "version", "The block version"},
        {ResultType::STR_HEX, "versionHex", "The block version formatted in hexadecimal"},
        {ResultType::STR_HEX, "merkleroot", "The merkle root"},
    });
    append(transactions);
    append({
        {ResultType::NUM_UNIX_TIME, "time", "The block time expressed in " + UNIX_EPOCH_TIME_TEXT},
        {ResultType::NUM_UNIX_TIME, "mediantime", "The median block time expressed in " + UNIX_EPOCH_TIME_TEXT},
        {ResultType::NUM, "nonce", "The nonce"},
        {ResultType::STR_HEX, "bits", BITS_DOC},
        {ResultType::STR_HEX, "target", "The difficulty target"},
        {ResultType::NUM, "difficulty", "The difficulty"},
        {ResultType::STR_HEX, "chainwork", chainwork_doc},
        {ResultType::NUM, "nTx", "The number of transactions in the block"},
        {ResultType::STR_HEX, "previousblockhash", RPCResult::OPTIONAL,
         "The hash of the previous block (if available)"},
        {ResultType::STR_HEX, "nextblockhash", RPCResult::OPTIONAL, "The hash of the next block (if available)"},
        AuxpowResultDoc(),
    });
    return fields;
}

// Has two forms. The hex form serializes the header as read from block storage, while the JSON
// form starts from the index and adds the proof if the block's data is there.
JsonValue GetBlockHeader(const RPCCall& call)
{
    const uint256 hash{ParseHashValue(call.Arg("blockhash"), "hash")};
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // An unknown hash ends the call here, so the entry below is a valid reference.
    const CBlockIndex& entry{LookupBlockOrThrow(chainman, hash)};
    // This form needs the stored header, so it fails for a block whose data cannot be read, even
    // where the verbose form would still answer.
    if (!call.ArgValue<bool>("verbose")) {
        DataStream stream;
        stream << ReadHeaderOrThrow(chainman.m_blockman, entry);
        return HexStr(stream);
    }

    // Uses one tip for all the fields that depend on the chain. The object is complete without any
    // disk read; only the proof is added afterwards.
    auto result = HeaderToJSON(*CheckNonFatal(chainman.ActiveTip()), entry, chainman.GetConsensus().powLimit);
    // The proof is stored with the block and nowhere else.
    if (WITH_LOCK(cs_main, return entry.nStatus & BLOCK_HAVE_DATA)) {
        // Reached only if the index says that the block data is stored; otherwise the JSON is
        // returned without "auxpow" and no error is raised. The lock is already released at this
        // point, so the read itself can still throw.
        const CBlockHeader header{ReadHeaderOrThrow(chainman.m_blockman, entry)};
        if (header.auxpow)
            result.AppendMember("auxpow", AuxpowProofToJSON(*header.auxpow, chainman.ActiveChainstate()));
    }
    return result;
}

// Shared by the help of getblockheader and getblock, whose hex forms are described with the same
// words.
constexpr std::string_view SERIALIZED_DOC{"A string that is serialized, hex-encoded data for block 'hash'"};

// Describes one result per form, in line with the two branches of GetBlockHeader. The default of
// true for "verbose" means that a call with only a hash gets the JSON object.
RPCMethod GetBlockHeaderMethod()
{
    return {
        .name = "getblockheader",
        .description =
            "If verbose is false, returns a string that is serialized, hex-encoded data for blockheader 'hash'.\n"
            "If verbose is true, returns an Object with information about blockheader <hash>.\n",
        .args =
            {
                {"blockhash", ArgType::STR_HEX, RPCArg::REQUIRED, "The block hash"},
                {"verbose", ArgType::BOOL, RPCArg::Default{true},
                 "true for a json object, false for the hex-encoded data"},
            },
        .results =
            {
                {"for verbose = true", ResultType::OBJ, "", "",
                 HeaderDoc("Expected number of hashes required to produce the current chain")},
                {"for verbose=false", ResultType::STR_HEX, "", SERIALIZED_DOC},
            },
        .examples = UsageExamples("getblockheader", EXAMPLE_BLOCK_HASH, EXAMPLE_BLOCK_HASH),
        .handler = GetBlockHeader,
    };
}

// Serves both as the fallback when the argument is parsed and as the default shown in the help, so
// the two cannot drift apart.
constexpr int DEFAULT_BLOCK_VERBOSITY{1};

// Expects a verbosity of at least 1, since GetBlock has already returned for lower values.
// Anything other than 1 or 2 gives the fullest form, so 3 and 7 have the same effect; a value of 0
// would do so as well.
TxVerbosity ToTxVerbosity(int verbosity)
{
    if (verbosity == 1) return TxVerbosity::SHOW_IDS;
    return verbosity == 2 ? TxVerbosity::SHOW_DETAILS : TxVerbosity::SHOW_PREVOUTS;
}

// Reads the serialized block once and uses those bytes for either form, so a request for hex never
// has to parse the block.
JsonValue GetBlock(const RPCCall& call)
{
    const uint256 hash{ParseHashValue(call.Arg("blockhash"), "blockhash")};
    // A boolean is accepted as well as a number, which is why the help entry for this argument
    // turns the type check off.
    const int verbosity{ParseVerbosityArg(call.Arg("verbosity"), DEFAULT_BLOCK_VERBOSITY, /*allow_bool=*/true)};
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    const CBlockIndex& entry{LookupBlockOrThrow(chainman, hash)};
    // Taken before the block is read from disk. Blocks connected during the read do not affect the
    // confirmations or the next hash in this answer.
    const CBlockIndex& tip{*CheckNonFatal(chainman.ActiveTip())};

    const std::vector<std::byte> bytes{ReadRawBlockOrThrow(chainman.m_blockman, entry)};
    // Negative values are treated like 0 and give the hex form.
    if (verbosity <= 0) return HexStr(bytes);

    CBlock block;
    // The witness has to be included when parsing, as the stored bytes contain it and the sizes,
    // the weight and the coinbase witness are computed from the result.
    SpanReader{bytes} >> WITH_WITNESS(block);
    auto result =
        blockToJSON(chainman.m_blockman, block, tip, entry, ToTxVerbosity(verbosity), chainman.GetConsensus().powLimit);
    // Appended last, after the transactions, because blockToJSON leaves the proof to its caller. A
    // block without a proof gets no such member at all.
    if (block.auxpow) result.AppendMember("auxpow", AuxpowProofToJSON(*block.auxpow, chainman.ActiveChainstate()));
    return result;
}

/// With `elision`, the help shows that text in place of all members but `transactions`.
RPCResults GetBlockResultDoc(const RPCResult& transactions, std::optional<std::string_view> elision = std::nullopt)
{
    // Matches what coinbaseTxToJSON writes, including the optional witness, so the two need to
    // change together.
    const RPCResults coinbase{
        {ResultType::NUM, "version", "The coinbase transaction version"},
        {ResultType::NUM, "locktime", "The coinbase transaction's locktime (nLockTime)"},
        {ResultType::NUM, "sequence", "The coinbase input's sequence number (nSequence)"},
        {ResultType::STR_HEX, "coinbase", "The coinbase input's script"},
        {ResultType::STR_HEX, "witness", RPCResult::OPTIONAL,
         "The coinbase input's first (and only) witness stack element, if present"},
    };
    // These are the members that a block adds before its height; HeaderDoc places them after
    // "confirmations".
    const RPCResults summary{
        {ResultType::NUM, "size", "The block size"},
        {ResultType::NUM, "strippedsize", "The block size excluding witness data"},
        {ResultType::NUM, "weight", "The block weight as defined in ZQP 141"},
        {ResultType::OBJ, "coinbase_tx", "Coinbase transaction metadata", coinbase},
    };
    // The braces wrap the single transaction entry in a list, as HeaderDoc takes lists for both
    // insertions.
    RPCResults fields{HeaderDoc("Expected number of hashes required to produce the chain up to this block (in hex)",
                                summary, {transactions})};
    // Without a text to show in their place, all members are spelled out.
    if (!elision) return fields;

    fields = ElideResults(std::move(fields), *elision);
    // The elision covers the transaction entry too, so it is put back here, found by its key. For
    // verbosity 2 the help then shows the summary text and the full "tx" array, which is the part
    // that differs.
    for (RPCResult& field : fields) {
        if (field.m_key == transactions.m_key) field = transactions;
    }
    return fields;
}

// Builds one result for each verbosity from 0 to 3, the levels that GetBlock tells apart.
RPCResults BlockResults()
{
    // Wraps the transaction fields in an array of objects under the key "tx". The key must be the
    // same for each level, as GetBlockResultDoc finds the entry by it.
    const auto decoded{[](const TxDocOptions& options) {
        return RPCResult{ResultType::ARR, "tx", "", {{ResultType::OBJ, "", "", TxDoc(options)}}};
    }};
    const RPCResult ids{
        ResultType::ARR, "tx", "The transaction ids", {{ResultType::STR_HEX, "", "The transaction id"}}};
    // Verbosity 2 adds the fee, which takes undo data to compute; hence the remark about when it
    // is omitted.
    const RPCResult details{decoded({
        .elision_mode = ElisionMode::WithSummary,
        .elision_summary =
            "The transactions in the format of the getrawtransaction RPC. Different from verbosity = 1 \"tx\" result",
        .fee = true,
        .hex = true,
        .fee_doc = "The transaction fee in " + CURRENCY_UNIT + ", omitted if block undo data is not available",
    })};
    // Verbosity 3 adds the spent outputs. They are marked optional because ReadUndoIfStored may
    // find no undo data, and the rest of each input is described by reference to the level below.
    const RPCResult with_prevouts{decoded({
        .elision_mode = ElisionMode::WithoutSummary,
        .prevout = true,
        .prevout_optional = true,
        .fee = true,
        .hex = true,
        .vin_item_doc = "",
        .prevout_doc = "(Only if undo information is available)",
        .vin_inner_elision = "The same output as verbosity = 2",
    })};
    // Only verbosity 1 is written out in full. Level 2 refers to level 1 and level 3 to level 2,
    // so a change to one level also changes what the next one says.
    return {
        {"for verbosity = 0", ResultType::STR_HEX, "", SERIALIZED_DOC},
        {"for verbosity = 1", ResultType::OBJ, "", "", GetBlockResultDoc(ids)},
        {"for verbosity = 2", ResultType::OBJ, "", "", GetBlockResultDoc(details, "Same output as verbosity = 1")},
        {"for verbosity = 3", ResultType::OBJ, "", "",
         GetBlockResultDoc(with_prevouts, "Same output as verbosity = 2")},
    };
}

RPCMethod GetBlockMethod()
{
    // The first name in "verbosity|verbose" is the one that the handler asks for; the second is an
    // alias for callers who pass the argument by name.
    return {
        .name = "getblock",
        .description =
            "If verbosity is 0, returns a string that is serialized, hex-encoded data for block 'hash'.\n"
            "If verbosity is 1, returns an Object with information about block <hash>.\n"
            "If verbosity is 2, returns the same Object with added information about each transaction.\n"
            "If verbosity is 3, returns the same Object with added prevout information for inputs (only for unpruned blocks in the current best chain).\n",
        .args =
            {
                {"blockhash", ArgType::STR_HEX, RPCArg::REQUIRED, "The block hash"},
                {"verbosity|verbose",
                 ArgType::NUM,
                 RPCArg::Default{DEFAULT_BLOCK_VERBOSITY},
                 "0 for hex-encoded data, 1 for a JSON object, 2 for JSON object with transaction data, and 3 for JSON object with transaction data including prevout information for inputs",
                 {.no_type_check = true}},
            },
        .results = BlockResults(),
        .examples = UsageExamples("getblock", EXAMPLE_BLOCK_HASH, EXAMPLE_BLOCK_HASH),
        .handler = GetBlock,
    };
}

} // namespace

// Hands over the builder functions themselves, not finished descriptions. A new command in this
// group needs a handler, a builder and an entry in this list.
void RegisterBlockQueryRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetBlockCountMethod, GetBestBlockHashMethod, GetDifficultyMethod,
                                             GetBlockHashMethod, GetBlockHeaderMethod, GetBlockMethod});
}
