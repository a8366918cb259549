#pragma once

// A snapshot chain state keeps its coins in a directory of its own. A file there names the base block; it is written
// last, so that a directory without it is known to be incomplete.

#include "util/fs.h"
#include "util/uint256.h"

#include <optional>

class Chainstate;

namespace node {

inline constexpr char SNAPSHOT_CHAINSTATE_DIR_NAME[]{"chainstate_snapshot"};
inline constexpr char SNAPSHOT_BLOCKHASH_FILENAME[]{"base_blockhash"};

/// The directory, if there is one in `data_dir`.
std::optional<fs::path> LocateSnapshotChainstateDir(const fs::path& data_dir);

/// `snapshot` must come from a snapshot. A failure is logged.
[[nodiscard]] bool WriteSnapshotBaseBlockhash(const Chainstate& snapshot);

/// Nothing, after a warning, if the file is missing or unreadable.
std::optional<uint256> ReadSnapshotBaseBlockhash(const fs::path& chainstate_dir);

/// Destroys a coins database that is closed, and returns whether its directory is gone.
[[nodiscard]] bool DeleteCoinsDBFromDisk(const fs::path& chainstate_dir, bool is_snapshot);

} // namespace node
