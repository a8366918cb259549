#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class HTTPRequest;

/// Runs on a worker with the request and what follows the registered prefix in its target. It must reply once, or
/// throw, which answers 500 and closes the connection.
using HTTPRequestHandler = std::function<void(HTTPRequest* request, const std::string& suffix)>;

/// Serves the targets that begin with `prefix`, or with `exact_match` only that one. The earliest match wins.
void RegisterHTTPHandler(const std::string& prefix, bool exact_match, const HTTPRequestHandler& handler);
/// Removes the earliest such registration, if there is one. Requests that it has accepted still run.
void UnregisterHTTPHandler(const std::string& prefix, bool exact_match);

// The rest is for the server.

/// How many requests may wait for a worker.
void SetHTTPWorkQueueDepth(size_t depth);
/// False, with no worker started, when the workers were interrupted first: a shutdown is under way.
[[nodiscard]] bool StartHTTPWorkers(int count);
/// Refuses further requests. Those that are queued still run.
void InterruptHTTPWorkers();
/// Returns when every queued request has been handled.
void StopHTTPWorkers();

/// Queues a complete request for its handler, or answers why that cannot be done.
void MaybeDispatchRequestToWorker(std::unique_ptr<HTTPRequest> request);
/// Answers that the server is shutting down.
void RejectRequest(std::unique_ptr<HTTPRequest> request);
