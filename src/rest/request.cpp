/*
 * Splits a request's path into parameter and format, parses what the parameter names, and finds
 * the node's parts and block entries for it. The query is cut off first, then the suffix; handlers
 * pass the rest to `ParseRestHash` or `BlockRun::Parse` and look up the result under `cs_main`.
 * Bad input and absent parts are thrown as `RestError`, but an unknown suffix is only recorded as
 * `UNKNOWN` for later refusal.
 */
#include "rest/request.h"

#include "http/request.h"
#include "node/any_context.h"
#include "node/context.h"
#include "rpc/server.h"
#include "util/check.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

struct FormatSuffix {
    RestDataFormat format;
    std::string_view suffix;
};

constexpr auto FORMAT_SUFFIXES{std::to_array<FormatSuffix>({
    {RestDataFormat::BINARY, ".bin"},
    {RestDataFormat::HEX, ".hex"},
    {RestDataFormat::JSON, ".json"},
})};

// Kept as text because it stands in for the query's value and goes through the same parsing.
constexpr std::string_view DEFAULT_HEADER_COUNT{"5"};

} // namespace

// Walks the text one character at a time, so "a" and a newline become "a%0A". A '%' in the input
// is left as it is, so the result is meant for reading and cannot be decoded back reliably.
std::string RestEchoed(std::string_view text)
{
    constexpr unsigned char FIRST_PRINTABLE{0x20};
    constexpr unsigned char DELETE{0x7f};

    std::string printable;
    printable.reserve(text.size());
    while (!text.empty()) {
        const size_t length{Utf8CharacterLength(text)};
        const auto lead{static_cast<unsigned char>(text[0])};
        // Beside the controls, a character that would break the line or turn the order of what follows where the
        // text is shown: the C1 controls among them.
        const bool control{length == 1 ? lead < FIRST_PRINTABLE || lead == DELETE : LayoutControlLength(text) > 0};
        // A byte that begins no character is written alone, and the next byte is looked at afresh.
        const std::string_view character{text.substr(0, std::max<size_t>(length, 1))};
        if (length == 0 || control) {
            for (const char c : character) {
                // Without the cast, a `char` above 0x7f could be negative and print as more than
                // two digits.
                printable += strprintf("%%%02X", static_cast<unsigned char>(c));
            }
        } else {
            printable += character;
        }
        // `character` holds at least one byte, even for malformed input, so the loop ends.
        text.remove_prefix(character.size());
    }
    return printable;
}

std::vector<std::string> RestRequest::Fields() const
{
    return SplitAtSeparators(std::string_view{param}, "/");
}

std::string RestRequest::Query(std::string_view key, std::string_view fallback) const
{
    return http.QueryParameter(key).value_or(std::string{fallback});
}

std::string_view RestPathWithoutQuery(std::string_view path_remainder)
{
    // Without a '?', `find` gives `npos`, and `substr` then keeps the whole path.
    return path_remainder.substr(0, path_remainder.find('?'));
}

// "ab.json?count=2" sets `param` to "ab" and gives `JSON`; "ab.xml" stays whole and gives
// `UNKNOWN`. The query has to go first, or the suffix would not be at the end.
RestDataFormat RestParseDataFormat(std::string& param, std::string_view path_remainder)
{
    const std::string_view path{RestPathWithoutQuery(path_remainder)};
    for (const auto& [format, suffix] : FORMAT_SUFFIXES) {
        if (!path.ends_with(suffix)) continue;
        param = WithoutSuffix(path, suffix);
        return format;
    }
    param = WithoutSuffix(path, ".");
    return RestDataFormat::UNKNOWN;
}

std::string RestAvailableFormatsText()
{
    return Join(FORMAT_SUFFIXES, ", ", &FormatSuffix::suffix);
}

std::string RestByteFormatsText()
{
    std::vector<std::string_view> suffixes;
    for (const auto& [format, suffix] : FORMAT_SUFFIXES) {
        if (format != RestDataFormat::JSON) suffixes.push_back(suffix);
    }
    return Join(suffixes, ", ");
}

void RestCheckWarmup()
{
    std::string status;
    if (RPCIsInWarmup(&status)) throw RestError{HTTP_SERVICE_UNAVAILABLE, "Service temporarily unavailable: " + status};
}

uint256 ParseRestHash(const std::string& text)
{
    const std::optional<uint256> hash{uint256::FromHex(text)};
    if (!hash) throw RestError{HTTP_BAD_REQUEST, "Invalid hash: " + RestEchoed(text)};
    return *hash;
}

node::NodeContext& GetNodeContext(const RestRequest& request)
{
    node::NodeContext* const node{node::FindNodeContext(request.context)};
    if (!node) throw RestError{HTTP_INTERNAL_SERVER_ERROR, FormatInternalBugMessage("Node context not found!")};
    return *node;
}

ChainstateManager& GetChainman(const RestRequest& request)
{
    const node::NodeContext* const node{node::FindNodeContext(request.context)};
    if (!node || !node->chainman)
        throw RestError{HTTP_INTERNAL_SERVER_ERROR,
                        FormatInternalBugMessage("Chainman disabled or instance not found!")};
    return *node->chainman;
}

const CTxMemPool& RestGetMempool(const RestRequest& request)
{
    const node::NodeContext* const node{node::FindNodeContext(request.context)};
    if (!node || !node->mempool) throw RestError{HTTP_NOT_FOUND, "Mempool disabled or instance not found"};
    return *node->mempool;
}

// `hash_text` enters the message unescaped, so it should be text that `ParseRestHash` has already
// accepted, as the handlers ensure by parsing first.
const CBlockIndex& LookupRestBlock(ChainstateManager& chainman, const uint256& hash, const std::string& hash_text)
{
    LOCK(cs_main);
    const CBlockIndex* const entry{chainman.m_blockman.LookupBlockIndex(hash)};
    if (!entry) throw RestError{HTTP_NOT_FOUND, hash_text + " not found"};
    return *entry;
}

// `fields` must not be empty, since `back()` needs an element. With two fields the count in the
// path wins, and the query is not looked at.
BlockRun BlockRun::Parse(const RestRequest& request, std::span<const std::string> fields)
{
    const std::string count_text{fields.size() > 1 ? fields.front() : request.Query("count", DEFAULT_HEADER_COUNT)};
    // Text that is no number becomes 0, which the range test refuses together with a real 0 and
    // with 2001.
    const size_t count{ToIntegral<size_t>(count_text).value_or(0)};
    if (count < 1 || count > REST_MAX_HEADER_COUNT) {
        throw RestError{HTTP_BAD_REQUEST, strprintf("Header count is invalid or out of acceptable range (1-%u): %s",
                                                    REST_MAX_HEADER_COUNT, RestEchoed(count_text))};
    }
    return {.first = ParseRestHash(fields.back()), .count = count};
}

std::vector<const CBlockIndex*> BlockRun::Collect(ChainstateManager& chainman) const
{
    std::vector<const CBlockIndex*> entries;
    entries.reserve(count);

    // The lock is held for the whole walk, so no reorganisation can mix blocks of two chains in
    // the result.
    LOCK(cs_main);
    const CChain& chain{chainman.ActiveChain()};
    const CBlockIndex* entry{chainman.m_blockman.LookupBlockIndex(first)};
    // With the tip at height 100, a start at 98 and a count of 5, this collects 98, 99 and 100,
    // then stops because `Next` gives null at the tip. An unknown or stale first block ends the
    // loop at once.
    for (; entry && chain.Contains(entry) && entries.size() < count; entry = chain.Next(entry))
        entries.push_back(entry);
    return entries;
}
