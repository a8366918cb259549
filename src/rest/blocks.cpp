// Blocks, parts of blocks, headers and the hash at a height.

#include "rest/endpoints.h"
#include "rest/reply.h"
#include "rpc/methods/blockchain/block_json.h"
#include "serialize/streams.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"
#include "validation/chainstate_manager.h"

#include <optional>
#include <utility>

namespace {

using node::BlockManager;

// Knowing a header does not mean having its block: the data may not have arrived yet, or pruning
// may have deleted it. The caller holds `cs_main` because `nStatus` may change under it.
void RequireBlockData(const BlockManager& blockman, const CBlockIndex& entry, const std::string& hash_text)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (entry.nStatus & BLOCK_HAVE_DATA) return;
    throw RestError{HTTP_NOT_FOUND,
                    hash_text + (blockman.IsBlockPruned(entry) ? " not available (pruned data)"
                                                               : " not available (not fully downloaded)")};
}

RestError UnreadableBlock(const std::string& hash_text)
{
    return {HTTP_INTERNAL_SERVER_ERROR, "I/O error reading " + hash_text};
}

// The position is copied under `cs_main` and the file is read after the lock is released, so a
// slow disk does not hold up validation. Without `part` the whole block is read.
std::vector<std::byte> ReadBlockBytes(const BlockManager& blockman, const CBlockIndex& entry,
                                      const std::string& hash_text, std::optional<BlockManager::ByteRange> part)
{
    FlatFilePos position;
    {
        LOCK(cs_main);
        RequireBlockData(blockman, entry, hash_text);
        position = node::BlockPosition(entry);
    }
    auto bytes{blockman.ReadRawBlock(position, part)};
    if (bytes) return std::move(*bytes);
    if (bytes.error() == node::ReadRawError::IO_FAILURE) throw UnreadableBlock(hash_text);

    // Errors other than an I/O failure are put down to the requested range, so `part` must be set
    // here; `value()` would throw `std::bad_optional_access` otherwise.
    const auto [offset, size]{part.value()};
    throw RestError{HTTP_BAD_REQUEST, strprintf("Bad block part offset/size %d/%d for %s", offset, size, hash_text)};
}

/// Without a `verbosity` there is no JSON form.
void ServeRestBlock(const RestRequest& request, std::optional<TxVerbosity> verbosity,
                    std::optional<BlockManager::ByteRange> part)
{
    const uint256 hash{ParseRestHash(request.param)};
    ChainstateManager& chainman{GetChainman(request)};
    const CBlockIndex& entry{LookupRestBlock(chainman, hash, request.param)};
    const auto bytes{ReadBlockBytes(chainman.m_blockman, entry, request.param, part)};
    // This refuses JSON when there is no verbosity, so `*verbosity` below is not reached with an
    // empty optional.
    if (!verbosity) RequireByteFormat(request);
    // The hash fixes the block's bytes, so they may be cached. The JSON form is built with the
    // current tip as well and can change as the chain grows, hence `NO_STORE` below.
    if (request.format != RestDataFormat::JSON) return RestSendBytes(request, RestCaching::IMMUTABLE, bytes);

    CBlock block;
    SpanReader{bytes} >> WITH_WITNESS(block);
    const CBlockIndex& tip{*CheckNonFatal(WITH_LOCK(cs_main, return chainman.ActiveChain().Tip()))};
    RestSendJson(request, RestCaching::NO_STORE,
                 blockToJSON(chainman.m_blockman, block, tip, entry, *verbosity, chainman.GetConsensus().powLimit));
}

/// The index holds all of a header but its merged-mining proof, which only the stored block has.
CBlockHeader ReadFullHeader(const BlockManager& blockman, const CBlockIndex& entry)
{
    // Only a merged-mined header needs the stored block. Other headers come from the index alone
    // and can be served even after their block has been pruned.
    if (entry.GetPureHeader().IsAuxpow())
        WITH_LOCK(cs_main, RequireBlockData(blockman, entry, entry.GetBlockHash().GetHex()));
    std::optional<CBlockHeader> header{entry.GetBlockHeader(blockman)};
    if (!header) throw UnreadableBlock(entry.GetBlockHash().GetHex());
    return std::move(*header);
}

} // namespace

void ServeRestFullBlock(const RestRequest& request)
{
    ServeRestBlock(request, TxVerbosity::SHOW_PREVOUTS, /*part=*/std::nullopt);
}

void ServeRestBlockNoTxDetails(const RestRequest& request)
{
    ServeRestBlock(request, TxVerbosity::SHOW_IDS, /*part=*/std::nullopt);
}

void ServeRestBlockPart(const RestRequest& request)
{
    // An absent parameter arrives as empty text, which is not a number, so one test covers both a
    // missing and a malformed value.
    const auto offset{ToIntegral<uint64_t>(request.Query("offset"))};
    if (!offset) throw RestError{HTTP_BAD_REQUEST, "Block part offset missing or invalid"};
    const auto size{ToIntegral<uint64_t>(request.Query("size"))};
    if (!size) throw RestError{HTTP_BAD_REQUEST, "Block part size missing or invalid"};

    RestCheckWarmup();
    ServeRestBlock(request, /*verbosity=*/std::nullopt, BlockManager::ByteRange{*offset, *size});
}

void ServeRestHeaders(const RestRequest& request)
{
    const std::vector<std::string> fields{request.Fields()};
    if (fields.size() > 2)
        throw RestError{HTTP_BAD_REQUEST, "Invalid URI format. Expected /rest/headers/<hash>.<ext>?count=<count>"};
    const BlockRun run{BlockRun::Parse(request, fields)};
    ChainstateManager& chainman{GetChainman(request)};
    // `RestSendBytes` would refuse an unknown format too, but only after the headers had been
    // collected and some perhaps read from disk.
    RequireKnownFormat(request);

    const CBlockIndex* tip;
    std::vector<const CBlockIndex*> entries;
    {
        // One lock covers both reads, so the tip belongs to the same chain as the entries.
        // `Collect` locks `cs_main` again, which works because the mutex is recursive.
        LOCK(cs_main);
        tip = chainman.ActiveChain().Tip();
        entries = run.Collect(chainman);
    }

    if (request.format == RestDataFormat::JSON) {
        JsonValue headers{JsonValue::Array};
        // An entry is collected only if the active chain contains it, so `tip` is not null when
        // the loop body runs. An unknown first block leaves an empty array, not an error.
        for (const CBlockIndex* const entry : entries)
            headers.Append(HeaderToJSON(*tip, *entry, chainman.GetConsensus().powLimit));
        return RestSendJson(request, RestCaching::NO_STORE, headers);
    }
    // The headers follow one another without a leading count, and no entries give an empty body.
    DataStream headers;
    for (const CBlockIndex* const entry : entries)
        headers << ReadFullHeader(chainman.m_blockman, *entry);
    RestSendBytes(request, RestCaching::NO_STORE, headers);
}

void ServeRestBlockHashByHeight(const RestRequest& request)
{
    // The text "-1" parses and is refused for its sign, while "2147483648" does not fit the type
    // and fails to parse; both give status 400. A height above the tip passes here and gives 404
    // below.
    const std::optional<int32_t> height{ToIntegral<int32_t>(request.param)};
    if (!height || *height < 0)
        throw RestError{HTTP_BAD_REQUEST, "Invalid height: " + SanitizeString(request.param, SanitizeRule::Uri)};
    ChainstateManager& chainman{GetChainman(request)};
    const CBlockIndex* const entry{WITH_LOCK(cs_main, return chainman.ActiveChain()[*height])};
    if (!entry) throw RestError{HTTP_NOT_FOUND, "Block height out of range"};
    const uint256 hash{entry->GetBlockHash()};

    // A reorganisation can put another block at this height, so none of the forms may be stored.
    if (request.format == RestDataFormat::JSON) {
        JsonValue result{JsonValue::Object};
        result.AppendMember("blockhash", hash.GetHex());
        return RestSendJson(request, RestCaching::NO_STORE, result);
    }
    // The text is the display form, ready for the next request, and so the reverse of the bytes.
    if (request.format == RestDataFormat::HEX) return RestSendText(request, RestCaching::NO_STORE, hash.GetHex());
    RestSendBytes(request, RestCaching::NO_STORE, AsBytes(hash));
}
