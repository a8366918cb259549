#pragma once

// Readers that fill the option records from the user's options. An option that is not given leaves its field alone.

#include "kernel/block_manager_options.h"
#include "kernel/chainstate_manager_options.h"
#include "kernel/db_options.h"
#include "util/result.h"

class ArgsManager;

/// The default of -par: as many script verification threads as there are cores.
inline constexpr int32_t DEFAULT_SCRIPT_CHECK_THREADS{0};

void ReadCoinsViewArgs(const ArgsManager& args, CoinsViewOptions& options);

namespace node {

void ReadDatabaseArgs(const ArgsManager& args, DBUserOptions& options);

/// These stop at the first bad value and return a message for the user.
[[nodiscard]] util::Result<void> ApplyArgsManOptions(const ArgsManager& args, kernel::BlockManagerOptions& options);
[[nodiscard]] util::Result<void> ApplyArgsManOptions(const ArgsManager& args,
                                                     kernel::ChainstateManagerOptions& options);

} // namespace node
