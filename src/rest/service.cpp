#include "rest/service.h"

#include "http/dispatch.h"
#include "http/request.h"
#include "rest/endpoints.h"
#include "rest/reply.h"
#include "rest/request.h"

#include <array>
#include <string_view>

namespace {

struct RestEndpoint {
    const char* prefix;
    void (*handler)(const RestRequest&);
    /// The handler has checks that come before the one for the warm-up, which it then makes itself.
    bool checks_warmup{false};
    /// A prefix that ends in the endpoint's name rather than in a '/' also serves the paths below that name.
    bool serves_paths_below{false};
};

/// The first prefix that matches wins, so a longer one stands before any that it begins with.
constexpr auto ENDPOINTS{std::to_array<RestEndpoint>({
    {"/rest/tx/", ServeRestTransaction},
    {"/rest/block/notxdetails/", ServeRestBlockNoTxDetails},
    {"/rest/block/", ServeRestFullBlock},
    {"/rest/blockpart/", ServeRestBlockPart, /*checks_warmup=*/true},
    {"/rest/blockfilter/", ServeRestBlockFilter},
    {"/rest/blockfilterheaders/", ServeRestBlockFilterHeaders},
    {"/rest/chaininfo", ServeRestChainInfo},
    {"/rest/mempool/", ServeRestMempool},
    {"/rest/headers/", ServeRestHeaders},
    {"/rest/getutxos", ServeRestGetUtxos, /*checks_warmup=*/false, /*serves_paths_below=*/true},
    {"/rest/deploymentinfo/", ServeRestDeploymentInfoAtBlock},
    {"/rest/deploymentinfo", ServeRestDeploymentInfo},
    {"/rest/blockhashbyheight/", ServeRestBlockHashByHeight},
    {"/rest/spenttxouts/", ServeRestSpentTxOuts},
})};

/// A prefix without its '/' is the endpoint's whole name, which only its format, its query or, where it has them, its
/// paths may follow. It also begins the paths of names that only start with the endpoint's, such as
/// /rest/chaininfoXYZ.json, and of ones that have more than one format, such as /rest/chaininfo.json.json: those name
/// no endpoint.
bool NamesEndpoint(const RestEndpoint& endpoint, std::string_view path_remainder)
{
    if (std::string_view{endpoint.prefix}.ends_with('/')) return true;
    if (path_remainder.starts_with('/')) return endpoint.serves_paths_below;
    const std::string_view path{RestPathWithoutQuery(path_remainder)};
    return path.empty() || (path.front() == '.' && path.find('.', 1) == std::string_view::npos);
}

void Serve(const RestEndpoint& endpoint, const std::any& context, HTTPRequest& http, std::string_view path_remainder)
{
    if (!NamesEndpoint(endpoint, path_remainder)) {
        http.SendUncachedReply(HTTP_NOT_FOUND);
        return;
    }
    std::string param;
    const RestDataFormat format{RestParseDataFormat(param, path_remainder)};
    try {
        if (!endpoint.checks_warmup) RestCheckWarmup();
        endpoint.handler({.context = context, .http = http, .param = std::move(param), .format = format});
    } catch (const RestError& error) {
        RestSendError(http, error);
    }
}

} // namespace

void StartREST(const std::any& context)
{
    for (const RestEndpoint& endpoint : ENDPOINTS) {
        RegisterHTTPHandler(endpoint.prefix, /*exact_match=*/false,
                            [endpoint, context](HTTPRequest* http, const std::string& path_remainder) {
                                Serve(endpoint, context, *http, path_remainder);
                            });
    }
}

void StopRestHandlers()
{
    for (const RestEndpoint& endpoint : ENDPOINTS)
        UnregisterHTTPHandler(endpoint.prefix, /*exact_match=*/false);
}
