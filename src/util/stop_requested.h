#pragma once

namespace util {

/// The one way a long step (a derivation, a rescan, a load, a migration) says that it gave up because the program is
/// stopping. A stop is no failure: this type derives from no standard exception, so that no handler of failures
/// (`catch (const std::exception&)`) takes it for one. Whoever started the step from outside catches it by name and
/// ends as the ordinary shutdown does: an RPC call answers -9 "Shutting down", a chain event stops recording, a load at
/// start-up ends start-up in order. A `catch (...)` on its way puts back what it must and lets it pass.
class StopRequested
{
public:
    /// What a caller is told.
    static constexpr const char* TEXT{"Shutting down"};

    const char* what() const noexcept { return TEXT; }
};

} // namespace util
