#pragma once

// Reading a request, and reaching the parts of the node on its behalf. Every failure is thrown as a `RestError`.

#include "rest/error.h"
#include "util/uint256.h"

#include <any>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CBlockIndex;
class ChainstateManager;
class CTxMemPool;
class HTTPRequest;

namespace node {
struct NodeContext;
} // namespace node

/// The most headers or filter headers that one request may ask for.
inline constexpr size_t REST_MAX_HEADER_COUNT{2000};

enum class RestDataFormat { UNKNOWN, BINARY, HEX, JSON };

struct RestRequest {
    /// Holds the `node::NodeContext*`.
    const std::any& context;
    HTTPRequest& http;
    /// The path behind the endpoint's prefix, without its format suffix and its query.
    std::string param;
    RestDataFormat format;

    /// `param` split at every '/'.
    std::vector<std::string> Fields() const;
    /// The decoded value of a query parameter, or `fallback` if it is absent.
    std::string Query(std::string_view key, std::string_view fallback = {}) const;
};

/// A client's text with each byte of a control character (C0, DEL or C1), of a line or paragraph separator or
/// bidirectional control, and each byte that is no part of a well-formed UTF-8 character written as %XX, so that an
/// error that repeats it stays one line of UTF-8 text, shown in the order written.
std::string RestEchoed(std::string_view text);

/// The path before its query, which the first '?' begins.
std::string_view RestPathWithoutQuery(std::string_view path_remainder);

/// Sets `param` to the path without its query and its suffix. A suffix that names no format stays in `param`.
RestDataFormat RestParseDataFormat(std::string& param, std::string_view path_remainder);

/// The suffixes of all formats, for error messages.
std::string RestAvailableFormatsText();
/// The suffixes of the binary and hexadecimal formats alone, for an endpoint that has no JSON form.
std::string RestByteFormatsText();

/// Fails while the node is starting up; until then its parts must not be touched.
void RestCheckWarmup();

/// A hash in its display form.
uint256 ParseRestHash(const std::string& text);

node::NodeContext& GetNodeContext(const RestRequest& request);
ChainstateManager& GetChainman(const RestRequest& request);
const CTxMemPool& RestGetMempool(const RestRequest& request);

/// The entry of any known header, which the client named by `hash_text`. It lives as long as the node.
const CBlockIndex& LookupRestBlock(ChainstateManager& chainman, const uint256& hash, const std::string& hash_text);

/// Consecutive blocks of the active chain, as the endpoints for headers and for filter headers ask for them.
struct BlockRun {
    uint256 first;
    size_t count;

    /// `fields` are the hash, with the count in the query, or the count and then the hash.
    static BlockRun Parse(const RestRequest& request, std::span<const std::string> fields);

    /// Fewer than `count` if the chain ends, and none unless `first` is in the active chain.
    std::vector<const CBlockIndex*> Collect(ChainstateManager& chainman) const;
};
