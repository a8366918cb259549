#pragma once

#include <chrono>
#include <cstdint>

class CScheduler;

namespace interfaces {

/// A user of the chain, such as the wallet loader, whose life the node manages. Start-up calls the first four
/// operations in this order; one that fails has told the user why.
class ChainClient
{
public:
    virtual ~ChainClient() = default;

    virtual void registerRpcs() = 0;
    /// Checks the client's configuration, before the chain state is loaded.
    virtual bool verify() = 0;
    virtual bool load() = 0;
    /// `scheduler` is the node's own, so a test that moves it forward moves the client's tasks too. False when the
    /// client could not start, after telling the user why.
    [[nodiscard]] virtual bool start(CScheduler& scheduler) = 0;
    /// Also called after a start-up that failed.
    virtual void stop() = 0;

    /// For tests.
    virtual void setMockTime(int64_t seconds) = 0;
    /// For tests: runs the client's scheduled tasks as if `delta_seconds` had passed. Only after `start`.
    virtual void schedulerMockForward(std::chrono::seconds delta_seconds) = 0;
};

} // namespace interfaces
