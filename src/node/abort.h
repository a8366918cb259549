#pragma once

#include <atomic>
#include <functional>

struct bilingual_str;

namespace node {

class Warnings;

/// Turns an error that the node cannot recover from into a warning, a message to the user, a failing exit status and,
/// unless `request_shutdown` is empty, a shutdown request. `warnings` may be null. The calling thread goes on.
void AbortNode(const std::function<bool()>& request_shutdown, std::atomic<int>& exit_status,
               const bilingual_str& message, Warnings* warnings);

} // namespace node
