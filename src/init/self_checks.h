#pragma once

namespace kernel {
struct Context;
} // namespace kernel

// A failure of either has been reported to the user.

/// Tests the system's randomness and the curve library, and that no other node uses our directories.
[[nodiscard]] bool AppInitSelfChecks(const kernel::Context& kernel);

/// Claims the network's data directory and the blocks directory until the process ends.
[[nodiscard]] bool AppInitLockDataDirectories();
