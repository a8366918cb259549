#include "platform/socket_poll.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds MAX_TIMEOUT{std::numeric_limits<int>::max()};
constexpr short ERROR_EVENTS{POLLERR | POLLNVAL};

pollfd ToNativeEntry(const PollEntry& entry)
{
    const auto events{static_cast<short>((entry.want_read ? POLLIN : 0) | (entry.want_write ? POLLOUT : 0))};
    // Errors and hang-ups are reported unasked, so an idle entry is hidden altogether.
    return {.fd = events != 0 ? entry.socket : INVALID_SOCKET, .events = events, .revents = 0};
}

void StoreEvents(short events, PollEntry& entry)
{
    entry.readable = entry.want_read && (events & (POLLIN | POLLHUP | ERROR_EVENTS)) != 0;
    entry.writable = entry.want_write && (events & (POLLOUT | POLLHUP | ERROR_EVENTS)) != 0;
    entry.failed = entry.want_read && (events & ERROR_EVENTS) != 0;
}

bool PollThroughSignals(std::span<pollfd> descriptors, milliseconds timeout)
{
    const auto deadline{steady_clock::now() + timeout};
    while (::poll(descriptors.data(), descriptors.size(), static_cast<int>(timeout.count())) < 0) {
        if (errno != EINTR) return false;
        timeout = std::max(std::chrono::ceil<milliseconds>(deadline - steady_clock::now()), milliseconds::zero());
    }
    return true;
}

} // namespace

bool PollSockets(std::span<PollEntry> entries, milliseconds timeout)
{
    // Kept between calls so that the socket loops do not allocate on every pass.
    thread_local std::vector<pollfd> descriptors;
    descriptors.resize(entries.size());
    std::ranges::transform(entries, descriptors.begin(), ToNativeEntry);

    if (!PollThroughSignals(descriptors, std::clamp(timeout, milliseconds::zero(), MAX_TIMEOUT))) return false;

    for (size_t i = 0; i < entries.size(); ++i) {
        StoreEvents(descriptors[i].revents, entries[i]);
    }
    return true;
}

} // namespace platform
