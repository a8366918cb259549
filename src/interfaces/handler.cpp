/*
 * Wraps two ways of ending a subscription behind `Handler`: disconnecting a signal's slot, or
 * running a function. Both destructors call `disconnect`, so dropping the pointer that a factory
 * returned also ends the subscription.
 */
#include "interfaces/handler.h"

#include "util/signals.h"

#include <utility>

namespace interfaces {
namespace {

class SignalHandler final : public Handler
{
public:
    explicit SignalHandler(qznsignals::connection connection) : m_connection{std::move(connection)} {}
    ~SignalHandler() override { disconnect(); }

    void disconnect() override { m_connection.disconnect(); }

private:
    const qznsignals::connection m_connection;
};

class CleanupHandler final : public Handler
{
public:
    explicit CleanupHandler(std::function<void()> cleanup) : m_cleanup{std::move(cleanup)} {}
    ~CleanupHandler() override { disconnect(); }

    void disconnect() override
    {
        // The member is emptied before the call, so the destructor after an explicit `disconnect`,
        // or a cleanup that calls `disconnect` itself, finds nothing left to run.
        if (const auto cleanup{std::exchange(m_cleanup, nullptr)}) cleanup();
    }

private:
    std::function<void()> m_cleanup;
};

} // namespace

std::unique_ptr<Handler> MakeSignalHandler(qznsignals::connection connection)
{
    return std::make_unique<SignalHandler>(std::move(connection));
}

std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup)
{
    return std::make_unique<CleanupHandler>(std::move(cleanup));
}

} // namespace interfaces
