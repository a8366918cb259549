#pragma once

#include <functional>
#include <memory>

namespace qznsignals {
class connection;
} // namespace qznsignals

namespace interfaces {

/// One subscription to a notification. It ends at the first of `disconnect` and destruction.
class Handler
{
public:
    virtual ~Handler() = default;

    /// Ends the subscription now; further calls do nothing. A notification that is already being delivered on another
    /// thread may still be running afterwards.
    virtual void disconnect() = 0;
};

/// A handler that ends by disconnecting a signal's slot.
[[nodiscard]] std::unique_ptr<Handler> MakeSignalHandler(qznsignals::connection connection);

/// A handler that ends by calling `cleanup`, exactly once. `cleanup` may be empty.
[[nodiscard]] std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup);

} // namespace interfaces
