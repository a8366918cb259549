// Compact block filters and their headers.

#include "index/block_filter_index.h"
#include "rest/endpoints.h"
#include "rest/reply.h"
#include "serialize/streams.h"
#include "util/encodings.h"
#include "validation/chainstate_manager.h"

namespace {

// Separates a name that is no filter type from a known type whose index this node does not keep.
// The name is the client's own text, so both messages pass it through `RestEchoed`.
const BlockFilterIndex& FindFilterIndex(const std::string& type_name)
{
    BlockFilterType type;
    if (!BlockFilterTypeByName(type_name, type))
        throw RestError{HTTP_BAD_REQUEST, "Unknown filtertype " + RestEchoed(type_name)};
    const BlockFilterIndex* const index{GetBlockFilterIndex(type)};
    if (!index) throw RestError{HTTP_BAD_REQUEST, "Index is not enabled for filtertype " + RestEchoed(type_name)};
    return *index;
}

// The order of the cases matters: a block that was never connected has no filter to find, whatever
// the state of the index. Only for a connected block does a miss in a synchronised index point to
// corruption.
RestError FilterNotFound(bool block_was_connected, bool index_ready)
{
    std::string message{"Filter not found."};
    if (!block_was_connected) {
        message += " Block was not connected to active chain.";
    } else if (index_ready) {
        message += " This error is unexpected and indicates index corruption.";
    } else {
        message += " Block filters are still in the process of being indexed.";
    }
    return {HTTP_NOT_FOUND, message};
}

std::vector<uint256> LookUpFilterHeaders(const BlockFilterIndex& index, const std::vector<const CBlockIndex*>& entries)
{
    // Asked before the lookups on purpose. If it were asked after a miss, the index could have
    // caught up in between, and a mere delay would be reported as corruption.
    const bool index_ready{index.BlockUntilSyncedToCurrentChain()};
    std::vector<uint256> headers;
    headers.reserve(entries.size());
    for (const CBlockIndex* const entry : entries) {
        // The header is written straight into the new last element; on a miss the exception
        // discards the whole list. The entries come from the active chain, so they count as
        // connected.
        if (!index.LookupFilterHeader(*entry, headers.emplace_back()))
            throw FilterNotFound(/*block_was_connected=*/true, index_ready);
    }
    return headers;
}

} // namespace

void ServeRestBlockFilter(const RestRequest& request)
{
    const std::vector<std::string> fields{request.Fields()};
    if (fields.size() != 2)
        throw RestError{HTTP_BAD_REQUEST, "Invalid URI format. Expected /rest/blockfilter/<filtertype>/<blockhash>"};
    const uint256 hash{ParseRestHash(fields[1])};
    const BlockFilterIndex& index{FindFilterIndex(fields[0])};
    const CBlockIndex& entry{LookupRestBlock(GetChainman(request), hash, fields[1])};

    // `cs_main` guards the block's status, and it is released before the wait for the index below.
    const bool was_connected{WITH_LOCK(cs_main, return entry.IsValid(BLOCK_VALID_SCRIPTS))};
    const bool index_ready{index.BlockUntilSyncedToCurrentChain()};
    BlockFilter filter;
    if (!index.LookupFilter(entry, filter)) throw FilterNotFound(was_connected, index_ready);

    // JSON carries the encoded filter alone, whereas the byte forms carry the whole serialized
    // `BlockFilter`.
    if (request.format == RestDataFormat::JSON) {
        JsonValue result{JsonValue::Object};
        result.AppendMember("filter", HexStr(filter.GetEncodedFilter()));
        return RestSendJson(request, RestCaching::IMMUTABLE, result);
    }
    RestSendBytes(request, RestCaching::IMMUTABLE, DataStream{} << filter);
}

void ServeRestBlockFilterHeaders(const RestRequest& request)
{
    const std::vector<std::string> fields{request.Fields()};
    if (fields.size() != 2 && fields.size() != 3) {
        throw RestError{
            HTTP_BAD_REQUEST,
            "Invalid URI format. Expected /rest/blockfilterheaders/<filtertype>/<blockhash>.<ext>?count=<count>"};
    }
    // Dropping the filter type leaves the fields that `Parse` expects:
    // `<filtertype>/2/<blockhash>` becomes the count 2 and the hash.
    const BlockRun run{BlockRun::Parse(request, std::span{fields}.subspan(1))};
    const BlockFilterIndex& index{FindFilterIndex(fields[0])};
    const std::vector<uint256> headers{LookUpFilterHeaders(index, run.Collect(GetChainman(request)))};

    if (request.format == RestDataFormat::JSON) {
        JsonValue result{JsonValue::Array};
        for (const uint256& header : headers)
            result.Append(header.GetHex());
        return RestSendJson(request, RestCaching::NO_STORE, result);
    }
    // These are the hashes in their stored byte order, the reverse of what `GetHex` shows in the
    // JSON form.
    DataStream bytes;
    for (const uint256& header : headers)
        bytes << header;
    RestSendBytes(request, RestCaching::NO_STORE, bytes);
}
