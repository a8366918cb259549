#include "rest/service.h"

#include "http/dispatch.h"
#include "rest/endpoints.h"
#include "rest/reply.h"
#include "rest/request.h"

#include <array>

namespace {

struct RestEndpoint {
    const char* prefix;
    void (*handler)(const RestRequest&);
    /// The handler has checks that come before the one for the warm-up, which it then makes itself.
    bool checks_warmup{false};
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
    {"/rest/getutxos", ServeRestGetUtxos},
    {"/rest/deploymentinfo/", ServeRestDeploymentInfo},
    {"/rest/deploymentinfo", ServeRestDeploymentInfo},
    {"/rest/blockhashbyheight/", ServeRestBlockHashByHeight},
    {"/rest/spenttxouts/", ServeRestSpentTxOuts},
})};

void Serve(const RestEndpoint& endpoint, const std::any& context, HTTPRequest& http, std::string_view path_remainder)
{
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
