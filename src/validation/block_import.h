#pragma once

#include "kernel/cs_main.h"
#include "util/fs.h"

#include <functional>
#include <span>

class ChainstateManager;
struct bilingual_str;

namespace node {

/// Shows the user why a file gave no blocks, and logs it.
using ImportWarning = std::function<void(const bilingual_str&)>;

/// Carries out a pending reindex, takes in the blocks of the given files, and then activates the best chain.
/// Only one may run at a time. It returns early when interrupted, and after reporting a fatal error; a reindex that has
/// not finished then begins again at the next start. A file that the import cannot read, being obfuscated, is named to
/// `warn`, which is called on this thread.
void ImportBlocks(ChainstateManager& chainman, std::span<const fs::path> import_paths, const ImportWarning& warn)
    LOCKS_EXCLUDED(cs_main);

} // namespace node
