/*
 * Finds the handler registered for a request's target and runs it on a thread pool.
 * MaybeDispatchRequestToWorker copies the first matching entry out of the table and queues it with
 * the request; a worker then calls the handler with the rest of the target. A request that cannot
 * be queued is answered at once on the calling thread. The table's mutex is held neither while
 * queuing nor while a handler runs, so entries may come and go while requests are served.
 */
#include "http/dispatch.h"

#include "http/request.h"
#include "logging/log.h"
#include "netbase/net_address.h"
#include "util/sync.h"
#include "util/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace {

struct HTTPPathHandler {
    std::string prefix;
    bool exact_match;
    /// Shared with the requests that wait for it, which may outlive the registration.
    std::shared_ptr<const HTTPRequestHandler> handler;

    // An exact match compares the whole target, query included: "/a?x=1" is not "/a".
    bool Matches(std::string_view uri) const { return exact_match ? uri == prefix : uri.starts_with(prefix); }
};

Mutex g_http_handlers_mutex;
std::vector<HTTPPathHandler> g_http_handlers GUARDED_BY(g_http_handlers_mutex);

ThreadPool g_threadpool_http{"http"};
std::atomic<size_t> g_max_queue_depth{100};

// Returns a copy, as a reference into the vector could dangle once the lock is released and
// another thread adds or erases an entry.
std::optional<HTTPPathHandler> FindHandler(std::string_view uri) LOCKS_EXCLUDED(g_http_handlers_mutex)
{
    LOCK(g_http_handlers_mutex);
    for (const HTTPPathHandler& entry : g_http_handlers) {
        if (entry.Matches(uri)) return entry;
    }
    return std::nullopt;
}

void AnswerHandlerFailure(HTTPRequest& request, std::string_view reason)
{
    // SendReply finds this header and has the connection end after the reply.
    request.AddResponseHeader("Connection", "close");
    request.SendUncachedReply(HTTP_INTERNAL_SERVER_ERROR, reason);
}

// Nothing thrown by the handler reaches the pool. A match guarantees that the target is at least
// as long as the prefix, so substr stays in range: prefix "/w/" and target "/w/a" give "a", and an
// exact match gives an empty suffix.
void RunHandler(const HTTPPathHandler& entry, HTTPRequest& request)
{
    try {
        (*entry.handler)(&request, request.GetURI().substr(entry.prefix.size()));
    } catch (const std::exception& error) {
        LogWarning("Unexpected error while processing request for '%s'. Error msg: '%s'", request.GetURI(),
                   error.what());
        AnswerHandlerFailure(request, error.what());
    } catch (...) {
        LogWarning("Unknown error while processing request for '%s'", request.GetURI());
        AnswerHandlerFailure(request, "unknown error");
    }
}

void QueueForWorker(HTTPPathHandler entry, const std::shared_ptr<HTTPRequest>& request)
{
    // At the default of 100, a request is refused when 100 are waiting and accepted when 99 are.
    if (g_threadpool_http.QueuedTaskCount() >= g_max_queue_depth) {
        LogWarning("Request rejected because http work queue depth exceeded, it can be increased with the "
                   "-rpcworkqueue= setting");
        request->SendUncachedReply(HTTP_SERVICE_UNAVAILABLE, "Work queue depth exceeded");
        return;
    }
    // The request is copied into the task, not moved, because the refusal below still needs it.
    const auto queued{g_threadpool_http.Submit([entry = std::move(entry), request] { RunHandler(entry, *request); })};
    if (!queued) {
        LogWarning("HTTP request rejected during server shutdown: '%s'", SubmitErrorText(queued.error()));
        request->SendUncachedReply(HTTP_SERVICE_UNAVAILABLE, "Request rejected during server shutdown");
    }
}

} // namespace

void RegisterHTTPHandler(const std::string& prefix, bool exact_match, const HTTPRequestHandler& handler)
{
    LogDebug(QZLog::HTTP, "Registering HTTP handler for %s (exactmatch %d)\n", prefix, int{exact_match});
    LOCK(g_http_handlers_mutex);
    // Duplicates are kept: a second identical entry takes over once the first is unregistered.
    g_http_handlers.push_back({prefix, exact_match, std::make_shared<const HTTPRequestHandler>(handler)});
}

void UnregisterHTTPHandler(const std::string& prefix, bool exact_match)
{
    LOCK(g_http_handlers_mutex);
    const auto found{std::ranges::find_if(g_http_handlers, [&](const HTTPPathHandler& entry) {
        return entry.prefix == prefix && entry.exact_match == exact_match;
    })};
    if (found == g_http_handlers.end()) return;
    LogDebug(QZLog::HTTP, "Unregistering HTTP handler for %s (exactmatch %d)\n", prefix, int{exact_match});
    g_http_handlers.erase(found);
}

void SetHTTPWorkQueueDepth(size_t depth)
{
    g_max_queue_depth = depth;
}

bool StartHTTPWorkers(int count)
{
    try {
        g_threadpool_http.Start(count);
        return true;
    } catch (const std::runtime_error& e) {
        // A failure without an interrupt is passed on to the caller.
        if (!g_threadpool_http.IsInterrupted()) throw;
        LogInfo("HTTP worker threads not started: %s", e.what());
        return false;
    }
}

void InterruptHTTPWorkers()
{
    g_threadpool_http.Interrupt();
}

void StopHTTPWorkers()
{
    g_threadpool_http.Stop();
}

void MaybeDispatchRequestToWorker(std::unique_ptr<HTTPRequest> request)
{
    // Checked before the lookup, so an unknown method gets this answer even for a target without a
    // handler.
    if (request->GetRequestMethod() == HTTPRequest::UNKNOWN) {
        LogDebug(QZLog::HTTP, "HTTP request from %s rejected: Unknown HTTP request method\n",
                 request->ClientAddress().ToStringAddrPort());
        request->SendUncachedReply(HTTP_METHOD_NOT_ALLOWED);
        return;
    }
    auto entry{FindHandler(request->GetURI())};
    if (!entry) {
        request->SendUncachedReply(HTTP_NOT_FOUND);
        return;
    }
    QueueForWorker(std::move(*entry), std::move(request));
}

void RejectRequest(std::unique_ptr<HTTPRequest> request)
{
    LogDebug(QZLog::HTTP, "Rejecting request while shutting down");
    request->SendUncachedReply(HTTP_SERVICE_UNAVAILABLE);
}
