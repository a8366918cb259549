// Whether some outpoints are unspent.

#include "coins/coins_cache.h"
#include "http/request.h"
#include "mempool/coins_view.h"
#include "mempool/mempool.h"
#include "primitives/partial_merkle_tree.h"
#include "rest/endpoints.h"
#include "rest/reply.h"
#include "serialize/streams.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"
#include "validation/chainstate_manager.h"

#include <ios>
#include <optional>
#include <utility>

namespace {

constexpr size_t REST_MAX_OUTPOINTS{15};

struct UtxoQuery {
    bool check_mempool{false};
    std::vector<COutPoint> outpoints{};
};

struct UtxoAnswer {
    int32_t chain_height{0};
    uint256 tip_hash{};
    /// One for each outpoint of the query.
    std::vector<bool> hits{};
    /// One for each hit.
    std::vector<Coin> coins{};
};

RestError EmptyRequest()
{
    return {HTTP_BAD_REQUEST, "Error: empty request"};
}

RestError Unparsable()
{
    return {HTTP_BAD_REQUEST, "Parse error"};
}

/// Reads `<txid>-<index>`.
COutPoint ParseOutPoint(std::string_view text)
{
    const auto pieces{SplitAtSeparators<std::string_view>(text, "-")};
    if (pieces.size() != 2) throw Unparsable();
    const std::optional<Txid> txid{Txid::FromHex(pieces[0])};
    const std::optional<uint32_t> index{ToIntegral<uint32_t>(pieces[1])};
    if (!txid || !index) throw Unparsable();
    return {*txid, *index};
}

UtxoQuery ParsePathQuery(std::string_view path)
{
    const auto fields{SplitAtSeparators<std::string_view>(path, "/")};
    UtxoQuery query{.check_mempool = fields.front() == "checkmempool"};
    for (const std::string_view field : std::span{fields}.subspan(query.check_mempool ? 1 : 0))
        query.outpoints.push_back(ParseOutPoint(field));
    if (query.outpoints.empty()) throw EmptyRequest();
    return query;
}

/// A body is read behind the compact size of its length, as a flag byte, a count and that many outpoints. The flag is
/// thus the first byte of the length, which is never zero, so that the mempool is always consulted. Below 253 bytes the
/// count is the body's first byte; from 253 bytes on it is read from the rest of the length and the body, and is
/// seldom one that the body holds.
UtxoQuery ParseBodyQuery(std::span<const std::byte> body)
{
    DataStream stream;
    WriteCompactSize(stream, body.size());
    stream.write(body);
    UtxoQuery query;
    try {
        uint8_t flag;
        stream >> flag >> query.outpoints;
        query.check_mempool = flag != 0;
    } catch (const std::ios_base::failure&) {
        throw Unparsable();
    }
    return query;
}

UtxoQuery ParseQuery(const RestRequest& request)
{
    // The prefix of this endpoint stops short of the slash.
    const bool in_path{request.param.size() > 1};
    const std::string& raw_body{request.http.GetBody()};
    if (!in_path && (raw_body.empty() || request.format == RestDataFormat::JSON)) throw EmptyRequest();

    UtxoQuery query{in_path ? ParsePathQuery(std::string_view{request.param}.substr(1)) : UtxoQuery{}};
    RequireKnownFormat(request);
    if (request.format == RestDataFormat::JSON) return query;

    std::span<const std::byte> body{AsBytes(raw_body)};
    std::vector<std::byte> decoded;
    if (request.format == RestDataFormat::HEX) {
        // A body that is not hexadecimal holds no outpoints.
        decoded = ParseHex<std::byte>(raw_body);
        body = decoded;
    }
    if (body.empty()) return query;
    if (in_path) throw RestError{HTTP_BAD_REQUEST, "Combination of URI scheme inputs and raw post data is not allowed"};
    return ParseBodyQuery(body);
}

/// With a `mempool`, the coins that it spends count as gone.
UtxoAnswer LookUpInView(const UtxoQuery& query, const CChain& chain, const CCoinsView& view, const CTxMemPool* mempool)
{
    UtxoAnswer answer{.chain_height = chain.Height(), .tip_hash = CheckNonFatal(chain.Tip())->GetBlockHash()};
    for (const COutPoint& outpoint : query.outpoints) {
        std::optional<Coin> coin{mempool && mempool->isSpent(outpoint) ? std::nullopt : view.GetCoin(outpoint)};
        answer.hits.push_back(coin.has_value());
        if (coin) answer.coins.push_back(std::move(*coin));
    }
    return answer;
}

UtxoAnswer LookUp(const RestRequest& request, const UtxoQuery& query)
{
    ChainstateManager& chainman{GetChainman(request)};
    const CTxMemPool* const mempool{query.check_mempool ? &RestGetMempool(request) : nullptr};

    LOCK(cs_main);
    Chainstate& chainstate{chainman.ActiveChainstate()};
    if (!mempool) return LookUpInView(query, chainstate.m_chain, chainstate.CoinsTip(), /*mempool=*/nullptr);
    LOCK(mempool->cs);
    return LookUpInView(query, chainstate.m_chain, CCoinsViewMemPool{&chainstate.CoinsTip(), *mempool}, mempool);
}

DataStream SerializeAnswer(const UtxoAnswer& answer)
{
    constexpr uint32_t COIN_RECORD_VERSION{0};

    DataStream stream;
    stream << answer.chain_height << answer.tip_hash << BitsToBytes(answer.hits);
    WriteCompactSize(stream, answer.coins.size());
    for (const Coin& coin : answer.coins)
        stream << COIN_RECORD_VERSION << uint32_t{coin.nHeight} << coin.out;
    return stream;
}

JsonValue AnswerToJSON(const UtxoAnswer& answer)
{
    std::string bitmap;
    for (const bool hit : answer.hits)
        bitmap += hit ? '1' : '0';

    JsonValue utxos{JsonValue::Array};
    for (const Coin& coin : answer.coins) {
        JsonValue utxo{JsonValue::Object};
        utxo.AppendMember("height", uint32_t{coin.nHeight});
        AppendOutputMembers(coin.out, utxo);
        utxos.Append(std::move(utxo));
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("chainHeight", answer.chain_height);
    result.AppendMember("chaintipHash", answer.tip_hash.GetHex());
    result.AppendMember("bitmap", std::move(bitmap));
    result.AppendMember("utxos", std::move(utxos));
    return result;
}

} // namespace

void ServeRestGetUtxos(const RestRequest& request)
{
    const UtxoQuery query{ParseQuery(request)};
    if (query.outpoints.size() > REST_MAX_OUTPOINTS) {
        throw RestError{HTTP_BAD_REQUEST, strprintf("Error: max outpoints exceeded (max: %d, tried: %d)",
                                                    REST_MAX_OUTPOINTS, query.outpoints.size())};
    }
    const UtxoAnswer answer{LookUp(request, query)};
    if (request.format == RestDataFormat::JSON)
        return RestSendJson(request, RestCaching::NO_STORE, AnswerToJSON(answer));
    RestSendBytes(request, RestCaching::NO_STORE, SerializeAnswer(answer));
}
