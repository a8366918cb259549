#pragma once

#include "kernel/cs_main.h"
#include "util/fs.h"

#include <span>

class ChainstateManager;

namespace node {

/// Carries out a pending reindex, takes in the blocks of the given files, and then activates the best chain.
/// Only one may run at a time. It returns early when interrupted, and after reporting a fatal error; a reindex that has
/// not finished then begins again at the next start.
void ImportBlocks(ChainstateManager& chainman, std::span<const fs::path> import_paths) LOCKS_EXCLUDED(cs_main);

} // namespace node
